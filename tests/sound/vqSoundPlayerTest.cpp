// The sound player: files made with the ffmpeg command at test time, played
// into the headless rig's null sink and recorded from its monitor; the mixer's
// own output checked exactly with the device stopped (MixerOutput tests).
#include "Velquin.h"
#include "soundMixer.h"
#include "vqMovieFixtures.h"
#include "vqSoundAnalysis.h"
#include "vqSoundFuzzInput.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <set>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vqtest::sleepMs;

constexpr int kRate = 44100;   // the sink's and the mixer's rate: no resampling between
constexpr int kTimeoutMs = vqtest::kSoundTimeoutMs;

const std::string& dir()
{
    static const std::string d = vqtest::makeTempDir("vqsoundplayer");
    return d;
}

// Makes dir()/name with ffmpeg from a lavfi source and the given output options
std::string makeSound(const std::string& name, const std::string& source,
                      const std::vector<std::string>& outOptions)
{
    const std::string path = dir() + "/" + name;
    if (!vqtest::readFile(path).empty()) return path;
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", source};
    args.insert(args.end(), outOptions.begin(), outOptions.end());
    args.push_back(path);
    vqtest::Child c = vqtest::spawn("/usr/bin/ffmpeg", args);
    EXPECT_EQ(vqtest::waitExit(c, 120000), 0) << name << ": " << c.err();
    return path;
}

// A tone: left at leftHz, right at rightHz (0: a mono file at leftHz)
std::string toneSource(double seconds, double leftHz, double rightHz = 0, double amp = 0.5,
                       int rate = kRate)
{
    char src[256];
    if (rightHz > 0)
        snprintf(src, sizeof src, "aevalsrc=%g*sin(2*PI*%g*t)|%g*sin(2*PI*%g*t):s=%d:d=%g", amp, leftHz,
                 amp, rightHz, rate, seconds);
    else
        snprintf(src, sizeof src, "aevalsrc=%g*sin(2*PI*%g*t):s=%d:d=%g", amp, leftHz, rate, seconds);
    return src;
}

std::string monoTone()
{
    return makeSound("tone440.wav", toneSource(1.0, 440), {"-c:a", "pcm_f32le"});
}

// Waits for sound from `from` on and measures the tone of both channels over
// `seconds` from 50 ms after its start
struct Heard {
    bool bHeard = false;
    size_t at = 0;
    vqtest::Tone left, right;
};
Heard hear(const vqtest::SinkRecorder& rec, size_t from, double seconds)
{
    Heard h;
    h.bHeard = vqtest::waitForSound(rec, from, 0.02f, &h.at, kTimeoutMs);
    if (!h.bHeard) return h;
    const size_t b = h.at + kRate / 20, e = b + (size_t)(seconds * kRate);
    EXPECT_TRUE(vqtest::waitUntil([&] { return rec.frames() >= e; }, kTimeoutMs));
    const vqtest::Stereo s = vqtest::slice(rec.take(), b, e);
    h.left = vqtest::measureTone(s.left, kRate);
    h.right = vqtest::measureTone(s.right, kRate);
    return h;
}

// Waits until the sink has been quiet for 50 ms from `from` on; where it went quiet
bool waitQuiet(const vqtest::SinkRecorder& rec, size_t from, size_t* at)
{
    return vqtest::waitForSound(rec, from, 0.01f, at, kTimeoutMs, sleepMs, true, kRate / 20);
}

// The equal-power gains of a pan
double leftGain(double pan) { return std::cos((pan + 1) * M_PI / 4); }
double rightGain(double pan) { return std::sin((pan + 1) * M_PI / 4); }

class vqSoundPlayerSink : public testing::Test {
protected:
    void SetUp() override
    {
        vqSoundStopAll();
        vqSoundSetVolume(1);
        ASSERT_TRUE(rec.running());
    }
    void TearDown() override { vqSoundStopAll(); }
    vqtest::SinkRecorder rec{kRate};
};

// A sine's level as an RMS at amplitude a
double rmsOf(double a) { return a / std::sqrt(2.0); }

struct FormatCase {
    const char* name;
    bool bStereo;
    int rate;
    std::vector<std::string> options;
};

TEST_F(vqSoundPlayerSink, EachFormatPlaysAtItsPitchAndLevelOnItsChannels)
{
    // stereo files carry 440 Hz left and 660 Hz right; mono ones 440 Hz on both
    const FormatCase kFormats[] = {
        {"s16.wav", false, 44100, {"-c:a", "pcm_s16le"}},
        {"s16.aiff", true, 48000, {"-c:a", "pcm_s16be"}},
        {"lossless.flac", true, 22050, {"-c:a", "flac"}},
        {"vorbis.ogg", true, 44100, {"-c:a", "libvorbis", "-q:a", "6"}},
        {"voice.opus", false, 48000, {"-c:a", "libopus", "-b:a", "128k"}},
        {"lame.mp3", true, 44100, {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"aac.m4a", true, 44100, {"-c:a", "aac", "-b:a", "192k"}},
    };
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string path = makeSound(f.name, toneSource(1.0, 440, f.bStereo ? 660 : 0, 0.5, f.rate), f.options);
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(path.c_str()));
        EXPECT_FALSE(p.isStreaming());
        EXPECT_NEAR(p.getLengthMS(), 1000, 60);
        p.play();
        const Heard h = hear(rec, rec.frames(), 0.6);
        ASSERT_TRUE(h.bHeard);
        const double want = rmsOf(0.5 * leftGain(0));   // -3 dB on each side in the middle
        EXPECT_NEAR(h.left.hz, 440, 2);
        EXPECT_NEAR(h.right.hz, f.bStereo ? 660 : 440, 2);
        EXPECT_NEAR(h.left.level, want, want * 0.06);
        EXPECT_NEAR(h.right.level, want, want * 0.06);
        p.stop();
        size_t quiet;
        EXPECT_TRUE(waitQuiet(rec, h.at, &quiet));
    }
}

struct LevelCase {
    float volume, pan, master;
};

TEST_F(vqSoundPlayerSink, VolumeAndEqualPowerPanSetTheLevelOfEachSide)
{
    const LevelCase kLevels[] = {
        {1, 0, 1}, {0.5f, 0, 1}, {1, -1, 1}, {1, 1, 1}, {1, 0.5f, 1}, {0.8f, -0.5f, 0.5f},
    };
    const std::string path = monoTone();
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setLoop(true);
    for (const LevelCase& c : kLevels) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan << " master " << c.master);
        p.setVolume(c.volume);
        p.setPan(c.pan);
        vqSoundSetVolume(c.master);
        p.play();
        const Heard h = hear(rec, rec.frames(), 0.4);
        ASSERT_TRUE(h.bHeard);
        const double l = rmsOf(0.5 * c.volume * c.master * leftGain(c.pan));
        const double r = rmsOf(0.5 * c.volume * c.master * rightGain(c.pan));
        EXPECT_NEAR(h.left.level, l, 0.03 * rmsOf(0.5) + 1e-4);
        EXPECT_NEAR(h.right.level, r, 0.03 * rmsOf(0.5) + 1e-4);
        p.stop();
        size_t quiet;
        ASSERT_TRUE(waitQuiet(rec, h.at, &quiet));
    }
}

TEST_F(vqSoundPlayerSink, SpeedMovesThePitchAndTheLengthAsATape)
{
    const double kSpeeds[] = {0.5, 2.0};
    const std::string path = monoTone();
    for (double speed : kSpeeds) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(path.c_str()));
        p.setSpeed((float)speed);
        p.play();
        const size_t from = rec.frames();
        const Heard h = hear(rec, from, 0.3);
        ASSERT_TRUE(h.bHeard);
        EXPECT_NEAR(h.left.hz, 440 * speed, 2 * speed);
        size_t end;
        ASSERT_TRUE(waitQuiet(rec, h.at, &end));
        // the length on the sink's own clock: a few buffers of slack for the
        // first and the last buffer the sound shares with silence
        const double seconds = (double)(end - h.at) / kRate;
        EXPECT_NEAR(seconds, 1.0 / speed, 0.05 / speed + 4.0 * kMixBufferFrames / kRate);
        EXPECT_FALSE(p.isPlaying());
    }
}

TEST_F(vqSoundPlayerSink, PauseHoldsAndResumesStopSilences)
{
    const std::string path = monoTone();
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setLoop(true);
    p.play();
    EXPECT_TRUE(p.isPlaying());
    size_t at, quiet;
    ASSERT_TRUE(vqtest::waitForSound(rec, rec.frames(), 0.05f, &at, kTimeoutMs));
    p.setPaused(true);
    ASSERT_TRUE(waitQuiet(rec, at, &quiet));
    const int heldAt = p.getPositionMS();
    sleepMs(100);
    EXPECT_EQ(p.getPositionMS(), heldAt);   // held while paused
    EXPECT_TRUE(p.isPlaying());
    p.setPaused(false);
    const Heard h = hear(rec, quiet, 0.3);
    ASSERT_TRUE(h.bHeard);
    EXPECT_NEAR(h.left.hz, 440, 2);
    p.stop();
    ASSERT_TRUE(waitQuiet(rec, h.at, &quiet));
    EXPECT_FALSE(p.isPlaying());
    EXPECT_EQ(p.getPositionMS(), 0);
}

TEST_F(vqSoundPlayerSink, LoopedSineHasNoBreakAtTheWrapInTheSink)
{
    // 900 Hz at 44100 Hz: 49 samples a cycle, a quarter second 225 whole cycles
    const std::string path = makeSound("loop900.wav", toneSource(0.25, 900, 0, 0.5), {"-c:a", "pcm_f32le"});
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setLoop(true);
    p.setPan(-1);
    p.play();
    size_t at;
    ASSERT_TRUE(vqtest::waitForSound(rec, rec.frames(), 0.05f, &at, kTimeoutMs));
    const size_t b = at + kRate / 10, e = b + kRate;   // four wraps
    ASSERT_TRUE(vqtest::waitUntil([&] { return rec.frames() >= e; }, kTimeoutMs));
    const vqtest::Stereo s = vqtest::slice(rec.take(), b, e);
    const vqtest::Tone t = vqtest::measureTone(s.left, kRate);
    EXPECT_NEAR(t.hz, 900, 1);
    // the server now and then loses a piece on a loaded machine: each loss
    // breaks the tone twice, and shows as a piece below the median level
    const size_t breaks = vqtest::toneBreaks(s.left, 0, s.size(), 900, kRate, 0.5, 0.02).size();
    const size_t pieces = s.size() / 1024;
    EXPECT_LE(breaks, (size_t)(2 * std::lround(t.dropped * (double)pieces))) << "dropped " << t.dropped;
}

TEST_F(vqSoundPlayerSink, ThirtyTwoOverlappingClicksAreEachHeardAtTheirOwnTime)
{
    // one sample at 0.25 on the right, then two seconds at 0.01: by the last
    // play all 32 voices sound at once, and the level tells how many
    const std::string path = makeSound("clicktail2s.wav", "aevalsrc=0.25*lt(t\\,1/44100)+0.01*gte(t\\,1/44100):s=44100:d=2",
                                       {"-c:a", "pcm_f32le"});
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setMultiPlay(true);
    p.setPan(1);
    const size_t from0 = rec.frames();
    p.play();   // the first opens the stream when no test did
    size_t at;
    ASSERT_TRUE(vqtest::waitForSound(rec, from0, 0.005f, &at, kTimeoutMs));
    smStats before, after;
    smGetStats(&before);
    const size_t from = rec.frames() > at + 1 ? rec.frames() : at + 1;
    std::vector<double> played;
    for (int i = 0; i < 32; i++) {
        played.push_back(vqtest::nowSeconds());
        p.play();
        sleepMs(30);
    }
    ASSERT_TRUE(vqtest::waitUntil([&] { return rec.frames() > from + (size_t)kRate * 2; }, kTimeoutMs));
    smGetStats(&after);
    const vqtest::Stereo s = rec.take();
    std::vector<size_t> clicks;
    // a click: a step up of 0.25 (the voices' tails step by 0.01 only)
    for (size_t i = from; i < s.size(); i++)
        if (s.right[i] - s.right[i - 1] > 0.1f && (clicks.empty() || i - clicks.back() > 64)) clicks.push_back(i);
    ASSERT_EQ(clicks.size(), 32u);
    // just after the last click: the tails of the 32 voices, and of the first
    // play's when it still sounds
    const double tails = vqtest::rms(s.right, clicks.back() + 2, clicks.back() + 2 + kRate / 100);
    EXPECT_GE(tails, 0.32 - 0.002);
    EXPECT_LE(tails, 0.33 + 0.002);
    // each click as far from the one before as its play was from the one before,
    // give or take what the device holds: the play is taken by the next buffer
    const double slack = (double)(after.latencyFrames + 2 * after.bufferFrames);
    for (size_t i = 1; i < clicks.size(); i++) {
        const double gap = (double)(clicks[i] - clicks[i - 1]);
        EXPECT_NEAR(gap, (played[i] - played[i - 1]) * kRate, slack) << "click " << i;
    }
    float peak = 0;
    for (size_t i = from; i < s.size(); i++) peak = std::max(peak, std::max(std::fabs(s.left[i]), std::fabs(s.right[i])));
    EXPECT_LE(peak, 0.25f + 0.33f + 0.002f);   // within full scale: nothing held by the clamp
    EXPECT_EQ(after.droppedPlays, before.droppedPlays);
    EXPECT_EQ(after.clippedSamples, before.clippedSamples);
}

// The bad input table: every row refuses with a message and leaves a player
// that plays nothing
TEST_F(vqSoundPlayerSink, BadFilesAreRefusedWithAMessageAndPlayNothing)
{
    const std::string good = monoTone();
    const std::string text = dir() + "/notes.wav";
    const std::string words = "these are words, not sound\n";
    vqtest::writeFile(text, std::vector<unsigned char>(words.begin(), words.end()));
    const std::string empty = dir() + "/empty.mp3";
    vqtest::writeFile(empty, {});
    std::vector<unsigned char> head = vqtest::readFile(good);
    head.resize(40);   // the header cut before its data
    const std::string truncated = dir() + "/truncated.wav";
    vqtest::writeFile(truncated, head);
    vqtest::MovieSpec silent = vqtest::recipe(vqtest::MovieCodec::H264Mp4, 10);
    const std::string movie = vqtest::makeMovie(dir(), silent);
    ASSERT_FALSE(movie.empty());
    const std::string kBad[] = {dir() + "/no-such-file.wav", dir(), text, truncated, empty, movie};
    for (const std::string& path : kBad) {
        SCOPED_TRACE(path);
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(good.c_str()));   // a good sound first: the failure lets it go
        testing::internal::CaptureStderr();
        const bool ok = p.loadSound(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find("vqSoundPlayer::loadSound: could not load " + path + ": "), std::string::npos) << err;
        EXPECT_FALSE(p.isLoaded());
        p.play();
        EXPECT_FALSE(p.isPlaying());
        EXPECT_EQ(p.getPositionMS(), 0);
        EXPECT_EQ(p.getLengthMS(), 0);
    }
    // and nothing reached the sink
    const size_t from = rec.frames();
    sleepMs(200);
    size_t at;
    EXPECT_FALSE(vqtest::waitForSound(rec, from, 0.01f, &at, 300));
}

// A sanitizer's allocator keeps freed memory aside (quarantine, shadow pages),
// so the process's memory then grows with all it ever allocated: the bound on
// growth holds for the plain build, where CI checks it; sanitized builds print it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// The process's own resident memory in kB: its anonymous pages (the shared
// libraries' code, paged in at their first use, is not the process's growth)
long residentKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

TEST_F(vqSoundPlayerSink, LongMp3StreamsInBoundedMemoryAndSeeksPromptly)
{
    // three minutes: 440 Hz in the first half, 880 Hz in the second
    const std::string path = makeSound("long.mp3", "aevalsrc=0.5*sin(2*PI*if(lt(t\\,90)\\,440\\,880)*t):s=44100:d=180",
                                       {"-c:a", "libmp3lame", "-b:a", "128k"});
    // the device first: its own memory is not the stream's
    ASSERT_TRUE(smEnsureStream());
    const long before = residentKb();
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    EXPECT_TRUE(p.isStreaming());
    EXPECT_NEAR(p.getLengthMS(), 180000, 500);
    vqtest::RecordingClock clock(rec);
    const size_t from0 = rec.frames();
    const double t0 = vqtest::nowSeconds();
    p.play();
    // two seconds of it, before a recording is read into this process
    sleepMs(2000);
    const long grown = residentKb() - before;
    if (kPlainAllocator) EXPECT_LT(grown, 10 * 1024) << "kB";
    const Heard h = hear(rec, from0, 0.5);
    ASSERT_TRUE(h.bHeard);
    EXPECT_NEAR(h.left.hz, 440, 2);
    EXPECT_NEAR(h.left.level, rmsOf(0.5 * leftGain(0)), 0.03);
    const double startDelay = clock.wallAt((double)h.at) - t0;
    smStats st;
    smGetStats(&st);
    const double startServe = st.seekSeconds;

    // the jump: heard once the device has played what it held and the reader
    // has sought, which the start's own delay bounds (it also opened the file)
    const double t1 = vqtest::nowSeconds();
    p.setPosition(0.75f);
    const size_t from = clock.indexAt(t1);
    // a second and a half of the new place, before the recording is read again
    sleepMs(1500);
    const long grownAfterJump = residentKb() - before;
    if (kPlainAllocator) EXPECT_LT(grownAfterJump, 10 * 1024) << "kB after the jump";
    size_t high = 0;
    bool bHigh = false;
    const double tEnd = vqtest::nowSeconds() + kTimeoutMs / 1000.0;
    for (size_t b = from; !bHigh && vqtest::nowSeconds() < tEnd;) {
        const vqtest::Stereo s = rec.take();
        for (; b + 256 <= s.size(); b += 128) {
            if (std::fabs(vqtest::toneFrequency(s.left, b, b + 256, kRate) - 880) < 20) {
                bHigh = true;
                high = b;
                break;
            }
        }
        sleepMs(10);
    }
    ASSERT_TRUE(bHigh);
    const double seekDelay = clock.wallAt((double)high) - t1;
    smGetStats(&st);
    const double seekServe = st.seekSeconds, latency = (double)st.latencyFrames / kRate;
    // past the reader's own part, the jump takes the way the start took to the
    // sink, give or take one device latency of jitter
    EXPECT_LE(seekDelay - seekServe, startDelay - startServe + latency)
        << "start " << startDelay << " s (reader " << startServe << " s), jump " << seekDelay
        << " s (reader " << seekServe << " s)";
    printf("stream start heard after %.1f ms (reader %.1f ms), the jump after %.1f ms (reader %.1f ms), "
           "memory grew %ld kB (%ld kB after the jump)\n", startDelay * 1000, startServe * 1000, seekDelay * 1000,
           seekServe * 1000, grown, grownAfterJump);
    // read back: the jump's place, moved on by no more than the time since it
    // and what the device holds (the place read is that of the sound handed on)
    const int pos = p.getPositionMS();
    EXPECT_GE(pos, 135000);
    EXPECT_LE(pos, 135000 + (vqtest::nowSeconds() - t1 + latency) * 1000 + 2.0 * kMixBufferFrames * 1000 / kRate);
}

// A child that finds no audio system: one message of the library, silence,
// and it runs on to its end
TEST(vqSoundPlayer, WithoutAnAudioSystemPrintsOnceAndRunsOn)
{
    const std::string path = monoTone();
    const std::string d = vqtest::makeTempDir("vqsoundplayer-none");
    vqtest::Child c = vqtest::spawn(VQ_TEST_BIN_DIR "/soundPlayNoServerApp", {path}, vqtest::noAudioServerEnv(d));
    EXPECT_EQ(vqtest::waitExit(c, kTimeoutMs), 0) << c.err();
    EXPECT_EQ(c.out(), "loaded 1\nplaying 0\nran on\n");
    EXPECT_EQ(vqtest::libraryMessages(c.err()).size(), 1u) << c.err();
}

//--- the mixer's own output, exactly ------------------------------------------
class vqSoundPlayerMixer : public testing::Test {
protected:
    void SetUp() override
    {
        vqSoundStopAll();
        vqSoundSetVolume(1);
        smPauseDevice(true);
        render(kMixBufferFrames);   // takes the stop
    }
    void TearDown() override
    {
        vqSoundStopAll();
        render(kMixBufferFrames);
        smPauseDevice(false);
    }
    // n frames of the mix, interleaved
    std::vector<float> render(int n)
    {
        std::vector<float> out((size_t)n * 2);
        for (int done = 0; done < n; done += kMixBufferFrames)
            smRender(out.data() + done * 2, std::min(kMixBufferFrames, n - done));
        return out;
    }
};

// The samples of a float WAV as the mixer holds them (mono on both sides)
std::vector<float> wavSamples(const std::string& path)
{
    const std::vector<unsigned char> bytes = vqtest::readFile(path);
    std::vector<float> out;
    // the data chunk of a float WAV made by ffmpeg
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t len;
        memcpy(&len, &bytes[i + 4], 4);
        if (memcmp(&bytes[i], "data", 4) == 0) {
            out.resize(std::min<size_t>(len, bytes.size() - i - 8) / 4);
            memcpy(out.data(), &bytes[i + 8], out.size() * 4);
            break;
        }
        i += 8 + len + (len & 1);
    }
    return out;
}

TEST_F(vqSoundPlayerMixer, LoopRepeatsTheFileSampleForSample)
{
    const std::string path = makeSound("loop900.wav", toneSource(0.25, 900, 0, 0.5), {"-c:a", "pcm_f32le"});
    const std::vector<float> file = wavSamples(path);
    ASSERT_EQ(file.size(), (size_t)kRate / 4);
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setLoop(true);
    p.setPan(-1);   // the left gain is exactly 1
    p.play();
    const size_t n = file.size() * 5 / 2;
    const std::vector<float> out = render((int)n);
    size_t wrong = 0;
    for (size_t i = 0; i < n; i++) wrong += out[i * 2] != file[i % file.size()] || out[i * 2 + 1] != 0.f;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(p.isPlaying());
}

TEST_F(vqSoundPlayerMixer, PositionIsReadBackAndSetExactly)
{
    const std::string path = makeSound("loop900.wav", toneSource(0.25, 900, 0, 0.5), {"-c:a", "pcm_f32le"});
    const std::vector<float> file = wavSamples(path);
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setPan(-1);
    EXPECT_EQ(p.getLengthMS(), 250);
    p.play();
    render(2205 * 2);   // 100 ms
    EXPECT_EQ(p.getPositionMS(), 100);
    EXPECT_NEAR(p.getPosition(), 0.4f, 1e-6);
    p.setPosition(0.5f);   // to the nearest frame
    std::vector<float> out = render(256);
    const size_t half = (size_t)std::lround(0.5 * (double)file.size());
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i * 2], file[half + i]) << i;
    p.setPositionMS(10);
    out = render(256);
    EXPECT_EQ(out[0], file[441]);
    // set while stopped: where the next play starts
    p.stop();
    p.setPositionMS(200);
    EXPECT_EQ(p.getPositionMS(), 200);
    p.play();
    out = render(256);
    EXPECT_EQ(out[0], file[8820]);
    // paused: silence, the place held; resumed: on from it
    p.setPaused(true);
    const int held = p.getPositionMS();
    out = render(512);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.f);
    EXPECT_EQ(p.getPositionMS(), held);
    p.setPaused(false);
    out = render(256);
    EXPECT_EQ(out[0], file[8820 + 256]);
    // the end of an unlooped sound ends the voice
    render(kRate / 4);
    EXPECT_FALSE(p.isPlaying());
}

TEST_F(vqSoundPlayerMixer, SumIsClampedAtFullScale)
{
    const std::string path = makeSound("loud.wav", "aevalsrc=0.8:s=44100:d=0.1", {"-c:a", "pcm_f32le"});
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setMultiPlay(true);
    p.setPan(1);
    smStats before, after;
    smGetStats(&before);
    p.play();
    std::vector<float> one = render(256);
    EXPECT_FLOAT_EQ(one[101], 0.8f);   // one voice: exact
    p.play();   // two: 1.6, held at 1
    std::vector<float> two = render(256);
    smGetStats(&after);
    EXPECT_EQ(two[101], 1.f);
    EXPECT_GE(after.clippedSamples - before.clippedSamples, 256);
}

TEST_F(vqSoundPlayerMixer, MultiPlayAddsAVoiceEachTimeElseStartsOver)
{
    // a click: one sample at 0.25, then silence
    const std::string path = makeSound("click.wav", "aevalsrc=0.25*lt(t\\,1/44100):s=44100:d=0.5", {"-c:a", "pcm_f32le"});
    struct Case {
        bool bMulti;
        float first;   // the first sample after two plays in a row
    };
    const Case kCases[] = {{true, 0.5f}, {false, 0.25f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bMulti ? "multi-play" : "restart");
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(path.c_str()));
        p.setMultiPlay(c.bMulti);
        p.setPan(1);
        p.play();
        p.play();
        const std::vector<float> out = render(256);
        EXPECT_EQ(out[1], c.first);
        EXPECT_EQ(out[3], 0.f);
        EXPECT_TRUE(p.isPlaying());
    }
}

TEST_F(vqSoundPlayerMixer, ThirtyTwoOverlappingVoicesEachStartAtTheirOwnTime)
{
    // a click, then a tail at 0.01: the level tells how many voices sound
    const std::string path = makeSound("clicktail.wav", "aevalsrc=0.25*lt(t\\,1/44100)+0.01*gte(t\\,1/44100):s=44100:d=0.5",
                                       {"-c:a", "pcm_f32le"});
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setMultiPlay(true);
    p.setPan(1);
    smStats before, after;
    smGetStats(&before);
    std::vector<float> out;
    for (int i = 0; i < 32; i++) {
        p.play();   // each buffer one more voice: all 32 sound at once at the end
        const std::vector<float> b = render(256);
        out.insert(out.end(), b.begin(), b.end());
    }
    smGetStats(&after);
    for (int i = 0; i < 32; i++) {
        // the new voice's click over the tails of those before it, then all their tails
        EXPECT_NEAR(out[(size_t)i * 256 * 2 + 1], 0.25 + 0.01 * i, 1e-5) << "voice " << i;
        EXPECT_NEAR(out[((size_t)i * 256 + 100) * 2 + 1], 0.01 * (i + 1), 1e-5) << "voice " << i;
    }
    EXPECT_EQ(after.droppedPlays, before.droppedPlays);
    EXPECT_EQ(after.clippedSamples, before.clippedSamples);
}

TEST_F(vqSoundPlayerMixer, SpectrumShowsATonesAmplitudeInItsBand)
{
    // 64 bins of 43.07 Hz: 2756.25 Hz lies on a bin of the 1024-frame transform
    const std::string path = makeSound("bin64.wav", toneSource(0.5, 2756.25, 0, 0.5), {"-c:a", "pcm_f32le"});
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    render(2048);
    const float* quiet = vqSoundGetSpectrum(8);
    for (int b = 0; b < 8; b++) EXPECT_EQ(quiet[b], 0.f) << b;
    p.play();
    render(2048);
    struct Case {
        int bands, band;
    };
    const Case kCases[] = {{8, 1}, {512, 64}, {1, 0}};
    const double want = 0.5 * leftGain(0);   // each side -3 dB; left and right averaged
    for (const Case& c : kCases) {
        const float* s = vqSoundGetSpectrum(c.bands);
        EXPECT_NEAR(s[c.band], want, want * 0.01) << c.bands << " bands";
        for (int b = 0; b < c.bands; b++)
            if (std::abs(b - c.band) > 1) EXPECT_LT(s[b], 0.01 * want) << c.bands << " bands, band " << b;
    }
}

// The inputs the fuzz target found (tests/fuzz/regressions), replayed as the
// target ran them: each gives the load the table names, and a mix within full scale
struct Replay {
    const char* file;
    bool bLoads;
};
const Replay kReplays[] = {
    // an MP3 whose header claims 180 billion seconds: the place in milliseconds
    // overflowed an int; such a length is now taken as unknown
    {"mp3-huge-length-1", true},
};

TEST_F(vqSoundPlayerMixer, FuzzRegressionsLoadAsTheTableSaysAndMixWithinFullScale)
{
    const std::string regressions = std::string(VQ_SOURCE_DIR) + "/tests/fuzz/regressions/vqSoundPlayerLoadFuzz/";
    std::set<std::string> listed;
    for (const Replay& r : kReplays) {
        SCOPED_TRACE(r.file);
        listed.insert(r.file);
        const std::vector<unsigned char> input = vqtest::readFile(regressions + r.file);
        ASSERT_FALSE(input.empty());
        testing::internal::CaptureStderr();
        const vqfuzz::SoundRun run = vqfuzz::runSoundInput(dir(), input.data(), input.size());
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(run.bWritten);
        EXPECT_EQ(run.bLoaded, r.bLoads);
        EXPECT_FALSE(run.bBadOutput);
    }
    // every file there has its row
    DIR* d = opendir(regressions.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') EXPECT_EQ(listed.count(e->d_name), 1u) << e->d_name << " has no row";
    closedir(d);
}

} // namespace
