// The sound player heard: files made with the ffmpeg command at test time,
// played into the headless rig's null sink and recorded from its monitor. The
// mixer's own output, checked sample for sample, is vqSoundMixerTest's.
#include "Velquin.h"
#include "soundMixer.h"
#include "vqMovieFixtures.h"
#include "vqSoundAnalysis.h"
#include "vqSoundFiles.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vqtest::leftGain;
using vqtest::makeSound;
using vqtest::monoTone;
using vqtest::rightGain;
using vqtest::sleepMs;
using vqtest::toneSource;

constexpr int kRate = 44100;   // the sink's and the mixer's rate: no resampling between
constexpr int kTimeoutMs = vqtest::kSoundTimeoutMs;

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
    const std::string path = vqtest::loopTone();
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
    // a click on the right, then two seconds at 0.01: by the last play all 32
    // voices sound at once, and the level tells how many
    const std::string path = vqtest::clickWithTail("clicktail2s.wav", 2);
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
    const std::string text = vqtest::soundDir() + "/notes.wav";
    const std::string words = "these are words, not sound\n";
    vqtest::writeFile(text, std::vector<unsigned char>(words.begin(), words.end()));
    const std::string empty = vqtest::soundDir() + "/empty.mp3";
    vqtest::writeFile(empty, {});
    std::vector<unsigned char> head = vqtest::readFile(good);
    head.resize(40);   // the header cut before its data
    const std::string truncated = vqtest::soundDir() + "/truncated.wav";
    vqtest::writeFile(truncated, head);
    vqtest::MovieSpec silent = vqtest::recipe(vqtest::MovieCodec::H264Mp4, 10);
    const std::string movie = vqtest::makeMovie(vqtest::soundDir(), silent);
    ASSERT_FALSE(movie.empty());
    const std::string kBad[] = {vqtest::soundDir() + "/no-such-file.wav", vqtest::soundDir(), text, truncated, empty, movie};
    for (const std::string& path : kBad) {
        SCOPED_TRACE(path);
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(good.c_str()));   // a good sound first: the failure lets it go
        testing::internal::CaptureStdout();
        const bool ok = p.loadSound(path.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok);
        EXPECT_EQ(out.find("vqSoundPlayer: cannot load \"" + path + "\": "), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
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

// A name is a file's name: one that looks like a URL ("12" a protocol, "pipe:0"
// the standard input) loads the file of that name, whole and streamed, as the
// same name with "./" before it does.
TEST_F(vqSoundPlayerSink, NamesThatLookLikeUrlsAreFiles)
{
    const std::vector<unsigned char> tone = vqtest::readFile(monoTone());
    ASSERT_FALSE(tone.empty());
    const std::string dir = vqtest::makeTempDir("vqsound-names");
    const char* kNames[] = {"12:00.wav", "pipe:0.wav", "file:x.wav", "http:y.wav"};
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const char* name : kNames) {
        ASSERT_TRUE(vqtest::writeFile(name, tone)) << name;
        vqSoundPlayer dotted;
        ASSERT_TRUE(dotted.loadSound(("./" + std::string(name)).c_str())) << name;
        for (bool bStream : {false, true}) {
            vqSoundPlayer p;
            testing::internal::CaptureStderr();
            const bool ok = p.loadSound(name, bStream);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(ok) << name << (bStream ? " streamed" : "") << "\n" << err;
            EXPECT_EQ(p.getLengthMS(), dotted.getLengthMS()) << name;
        }
    }
    EXPECT_EQ(chdir(cwd), 0);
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

// Threads of this process
size_t threadCount()
{
    return vqtest::filesIn("/proc/self/task").size();
}

// Whether this process holds path open
bool holdsOpen(const std::string& path)
{
    for (const std::string& fd : vqtest::filesIn("/proc/self/fd")) {
        char to[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), to, sizeof to - 1);
        if (n > 0 && std::string(to, (size_t)n) == path) return true;
    }
    return false;
}

bool suspendSink(bool bSuspend)
{
    const char* sink = getenv("VQ_SINK");
    if (sink == nullptr) return false;
    vqtest::Child c = vqtest::spawn("/usr/bin/pactl", {"suspend-sink", sink, bSuspend ? "1" : "0"});
    return vqtest::waitExit(c, kTimeoutMs) == 0;
}

// Resumes the sink however the test leaves
struct SinkSuspended {
    bool bOk = suspendSink(true);
    ~SinkSuspended() { suspendSink(false); }
};

// The device stalled (the sink suspended): thousands of plays, stops and jumps
// all return while the device takes no buffer, and a streamed looping sound let
// go meanwhile is let go for good once the device goes on: its voice silent,
// its file closed, its reader ended. The last orders are those played.
TEST_F(vqSoundPlayerSink, AStalledDeviceHoldsUpNoCallAndLosesNoOrder)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    ASSERT_TRUE(smEnsureStream());
    const std::string looped = vqtest::loopTone();
    const std::string tone = monoTone();
    const size_t threads = threadCount();
    auto loop = std::make_unique<vqSoundPlayer>();
    ASSERT_TRUE(loop->loadSound(looped.c_str(), true));
    loop->setLoop(true);
    loop->play();
    size_t at;
    ASSERT_TRUE(vqtest::waitForSound(rec, rec.frames(), 0.05f, &at, kTimeoutMs));
    ASSERT_TRUE(holdsOpen(looped));
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(tone.c_str()));
    smStats st, before, after;
    {
        SinkSuspended suspended;
        ASSERT_TRUE(suspended.bOk);
        // stalled: the device's buffers stop (it is blocked handing one on),
        // for half a second: nearly a hundred buffers' time, not a late thread
        long last = -1;
        int still = 0;
        ASSERT_TRUE(vqtest::waitUntil([&] {
            smGetStats(&st);
            still = st.buffers == last ? still + 1 : 0;
            last = st.buffers;
            return still >= 50;
        }, kTimeoutMs, 10));
        smGetStats(&before);
        for (int i = 0; i < 5000; i++) {
            p.play();
            p.setPosition(0.25f);
            p.stop();
            if (loop) loop->setPosition(0.5f);
            if (i == 2500) loop.reset();
        }
        p.play();
        p.setPosition(0.5f);
        smGetStats(&after);
        // every call returned with no buffer taken in between
        EXPECT_EQ(after.buffers, before.buffers);
        EXPECT_TRUE(p.isPlaying());
    }
    // on again: what the device held of the looping sound, the half second
    // the last jump left of the tone, then quiet for good
    const size_t from = rec.frames();
    size_t quiet;
    ASSERT_TRUE(waitQuiet(rec, from, &quiet));
    EXPECT_FALSE(p.isPlaying());
    size_t later;
    EXPECT_FALSE(vqtest::waitForSound(rec, quiet, 0.01f, &later, 500)) << "sound again " << later - quiet;
    const vqtest::Stereo s = rec.take();
    size_t tonePieces = 0, loopAfterTone = 0;
    for (size_t b = from; b + 1024 <= quiet; b += 1024) {
        // a tone of amplitude 0.35 has a mean square of 0.06
        const bool bTone = vqtest::tonePower(s.left, b, b + 1024, 440, kRate) > 0.02;
        tonePieces += bTone;
        if (tonePieces > 0 && !bTone) loopAfterTone += vqtest::tonePower(s.left, b, b + 1024, 900, kRate) > 0.02;
    }
    const double toneSeconds = (double)tonePieces * 1024 / kRate;
    EXPECT_GE(toneSeconds, 0.35);
    EXPECT_LE(toneSeconds, 0.6);
    EXPECT_EQ(loopAfterTone, 0u);
    EXPECT_TRUE(vqtest::waitUntil([&] { return !holdsOpen(looped) && threadCount() == threads; }, kTimeoutMs))
        << threadCount() << " threads, " << threads << " before";
}

// Measuring mode with no audio system: a sound let go while the device was
// given back is gone from the next buffer rendered, and the program runs on
TEST(vqSoundPlayer, MeasuringWithoutAnAudioSystemLetsASoundGoSafely)
{
    const std::string path = monoTone();
    const std::string d = vqtest::makeTempDir("vqsoundplayer-measure");
    vqtest::Child c = vqtest::spawn(VQ_TEST_BIN_DIR "/soundMeasureNoServerApp", {path}, vqtest::noAudioServerEnv(d));
    EXPECT_EQ(vqtest::waitExit(c, kTimeoutMs), 0) << c.err();
    EXPECT_EQ(c.out(), "loaded 1\nsounding 1\nafter release 0\nsounding again 1\nran on\n") << c.err();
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

} // namespace
