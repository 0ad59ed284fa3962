// The sound players' mixer, its own output checked sample for sample: the
// device stopped, the buffers rendered here (what the device would have been
// handed). Also the spectrum's scaling and the fuzz target's regression inputs.
#include "Velquin.h"
#include "soundMixer.h"
#include "vqSoundFiles.h"
#include "vqSoundFuzzInput.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using vqtest::leftGain;
using vqtest::makeSound;
using vqtest::toneSource;
using vqtest::wavSamples;

constexpr int kRate = 44100;
// the longest a stream's reader may take to serve a seek or a loop
constexpr int kWaitMs = 20000;

class vqSoundMixer : public testing::Test {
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

TEST_F(vqSoundMixer, LoopRepeatsTheFileSampleForSample)
{
    const std::string path = vqtest::loopTone();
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

TEST_F(vqSoundMixer, PositionIsReadBackAndSetExactly)
{
    const std::string path = vqtest::loopTone();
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

// Looping turned on or off in a stream's last stretch, which its reader has
// already read (the ring holds 1.5 s): what counts is looping as the sound
// reaches its end. On: the start follows the last frame without a gap. Off:
// the sound ends there, though the reader had gone on from the start.
TEST(vqSoundStream, LoopingAsTheEndIsReachedDecides)
{
    const std::string path = makeSound("ends3s.wav", toneSource(3.0, 441), {"-c:a", "pcm_f32le"});
    const std::vector<float> file = wavSamples(path);
    ASSERT_EQ(file.size(), (size_t)kRate * 3);
    const long last = (long)file.size() - 1;
    struct LoopCase { bool bLoopAtStart, bLoopAtEnd; };
    for (const LoopCase c : {LoopCase{false, true}, LoopCase{true, false}, LoopCase{true, true}, LoopCase{false, false}}) {
        SCOPED_TRACE(testing::Message() << "looping " << c.bLoopAtStart << " then " << c.bLoopAtEnd);
        std::string why;
        sdStream s = sdOpenStream(path.c_str(), kRate, &why);
        ASSERT_NE(s, nullptr) << why;
        sdStreamSetLoop(s, c.bLoopAtStart);
        // the last second: the reader reads it and the end at once
        sdStreamSeek(s, last - kRate + 1, 2);
        float lr[2];
        long place = -1;
        int got = 0;
        // up to the last frame, every frame the file's own
        long frames = 0;
        const bool bReached = vqtest::waitUntil([&] {
            while ((got = sdStreamNextFrame(s, 2, lr, &place)) > 0) {
                frames++;
                if (lr[0] != file[(size_t)place]) return true;
                if (place == last) return true;
            }
            return got < 0;
        }, kWaitMs, 1);
        ASSERT_TRUE(bReached);
        ASSERT_EQ(place, last);
        ASSERT_EQ(lr[0], file[(size_t)last]);
        EXPECT_EQ(frames, kRate);
        // the reader is past the end by now, and the decision is made only here
        vqtest::sleepMs(50);
        sdStreamSetLoop(s, c.bLoopAtEnd);
        ASSERT_TRUE(vqtest::waitUntil([&] { return (got = sdStreamNextFrame(s, 2, lr, &place)) != 0; }, kWaitMs, 1));
        if (c.bLoopAtEnd) {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(place, 0);
            EXPECT_EQ(lr[0], file[0]);
        } else {
            EXPECT_EQ(got, -1) << "went on at frame " << place;
            EXPECT_EQ(sdStreamNextFrame(s, 2, lr, &place), -1) << "the end stays the end";
        }
        sdCloseStream(s);
    }
}

TEST_F(vqSoundMixer, SumIsClampedAtFullScale)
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

TEST_F(vqSoundMixer, MultiPlayAddsAVoiceEachTimeElseStartsOver)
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

TEST_F(vqSoundMixer, ThirtyTwoOverlappingVoicesEachStartAtTheirOwnTime)
{
    // a click, then a tail at 0.01: the level tells how many voices sound
    const std::string path = vqtest::clickWithTail("clicktail.wav", 0.5);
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

TEST_F(vqSoundMixer, SpectrumShowsATonesAmplitudeInItsBand)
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

// Every sample of a rendered stretch is a number within full scale
bool withinFullScale(const std::vector<float>& out)
{
    for (float s : out)
        if (!(s >= -1.f && s <= 1.f)) return false;
    return true;
}

// NaN, the infinities and values far out of range given to each setter: NaN
// is refused (the setting stays), the rest held to the setter's range, and the
// mix stays a number within full scale. The sound is silent for its first
// quarter second, then a tone: a gain held at its top leaves silence silent.
enum class Setter { Volume, Pan, Speed, Master, Position };
struct NonFiniteCase {
    Setter setter;
    const char* name;
    float before, in, want;
};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const NonFiniteCase kNonFinite[] = {
    {Setter::Volume, "volume", 0.5f, kNaN, 0.5f},      {Setter::Volume, "volume", 0.5f, kInf, kMixMaxGain},
    {Setter::Volume, "volume", 0.5f, -kInf, 0.f},      {Setter::Volume, "volume", 0.5f, 1e30f, kMixMaxGain},
    {Setter::Volume, "volume", 0.5f, -1e30f, 0.f},     {Setter::Pan, "pan", 0.25f, kNaN, 0.25f},
    {Setter::Pan, "pan", 0.25f, kInf, 1.f},            {Setter::Pan, "pan", 0.25f, -kInf, -1.f},
    {Setter::Pan, "pan", 0.25f, 1e30f, 1.f},           {Setter::Pan, "pan", 0.25f, -1e30f, -1.f},
    {Setter::Speed, "speed", 1.5f, kNaN, 1.5f},        {Setter::Speed, "speed", 1.5f, kInf, 100.f},
    {Setter::Speed, "speed", 1.5f, -kInf, 0.f},        {Setter::Speed, "speed", 1.5f, 1e30f, 100.f},
    {Setter::Speed, "speed", 1.5f, -1e30f, 0.f},       {Setter::Master, "master", 0.5f, kNaN, 0.5f},
    {Setter::Master, "master", 0.5f, kInf, kMixMaxGain}, {Setter::Master, "master", 0.5f, -kInf, 0.f},
    {Setter::Master, "master", 0.5f, 1e30f, kMixMaxGain}, {Setter::Master, "master", 0.5f, -1e30f, 0.f},
    {Setter::Position, "position", 0.5f, kNaN, 0.5f},  {Setter::Position, "position", 0.5f, kInf, 1.f},
    {Setter::Position, "position", 0.5f, -kInf, 0.f},  {Setter::Position, "position", 0.5f, 1e30f, 1.f},
    {Setter::Position, "position", 0.5f, -1e30f, 0.f},
};

void setOne(vqSoundPlayer& p, Setter s, float v)
{
    switch (s) {
    case Setter::Volume: p.setVolume(v); break;
    case Setter::Pan: p.setPan(v); break;
    case Setter::Speed: p.setSpeed(v); break;
    case Setter::Master: vqSoundSetVolume(v); break;
    case Setter::Position: p.setPosition(v); break;
    }
}

float getOne(const vqSoundPlayer& p, Setter s)
{
    switch (s) {
    case Setter::Volume: return p.getVolume();
    case Setter::Pan: return p.getPan();
    case Setter::Speed: return p.getSpeed();
    case Setter::Master: return smGetMasterVolume();
    case Setter::Position: return p.getPosition();
    }
    return kNaN;
}

TEST_F(vqSoundMixer, SettersRefuseNaNAndHoldEverythingElseToTheirRange)
{
    const std::string path = makeSound("quietThenTone.wav", "aevalsrc=0.5*sin(2*PI*441*t)*gte(t\\,0.25):s=44100:d=0.5",
                                       {"-c:a", "pcm_f32le"});
    for (const NonFiniteCase& c : kNonFinite) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.before << " then " << c.in);
        vqSoundSetVolume(1);
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(path.c_str()));
        p.setLoop(true);
        // a position while stopped is where the next play starts, read back as given
        setOne(p, c.setter, c.before);
        setOne(p, c.setter, c.in);
        EXPECT_EQ(getOne(p, c.setter), c.want);
        p.play();
        const std::vector<float> out = render(kRate / 2);
        EXPECT_TRUE(withinFullScale(out));
        if (c.setter == Setter::Volume || c.setter == Setter::Master) {
            // the silent quarter second stays silent whatever the gain
            const std::vector<float> quiet(out.begin(), out.begin() + kRate / 4 * 2);
            EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0.f);
            EXPECT_EQ(*std::min_element(quiet.begin(), quiet.end()), 0.f);
        }
        EXPECT_GE(p.getPositionMS(), 0);
        EXPECT_LE(p.getPositionMS(), p.getLengthMS());
        EXPECT_GE(p.getPosition(), 0.f);
        EXPECT_LE(p.getPosition(), 1.f);
        p.stop();
        render(kMixBufferFrames);
    }
    vqSoundSetVolume(1);
    // the whole range of an int in milliseconds: the start and the end
    vqSoundPlayer p;
    ASSERT_TRUE(p.loadSound(path.c_str()));
    p.setPositionMS(INT_MIN);
    EXPECT_EQ(p.getPositionMS(), 0);
    p.setPositionMS(INT_MAX);
    EXPECT_EQ(p.getPositionMS(), p.getLengthMS());
    EXPECT_EQ(p.getPosition(), 1.f);
}

// A 32-bit float WAV of frames (mono), written here: a damaged file may hold
// any bit pattern
void writeFloatWav(const std::string& path, const std::vector<float>& frames)
{
    const uint32_t data = (uint32_t)(frames.size() * 4);
    std::vector<unsigned char> b(44 + data);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&b[at], &v, 2); };
    memcpy(&b[0], "RIFF", 4);
    put32(4, 36 + data);
    memcpy(&b[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 3);   // IEEE float
    put16(22, 1);
    put32(24, kRate);
    put32(28, kRate * 4);
    put16(32, 4);
    put16(34, 32);
    memcpy(&b[36], "data", 4);
    put32(40, data);
    memcpy(&b[44], frames.data(), data);
    ASSERT_TRUE(vqtest::writeFile(path, b));
}

TEST_F(vqSoundMixer, NonFiniteSamplesOfAFileAreSilence)
{
    // each value a thousand frames long, whole and streamed
    const float kValues[] = {0.5f, kNaN, kInf, -kInf, std::numeric_limits<float>::max(), -0.25f};
    std::vector<float> frames;
    for (float v : kValues) frames.insert(frames.end(), 1000, v);
    const std::string path = vqtest::soundDir() + "/nonfinite.wav";
    writeFloatWav(path, frames);
    for (const bool bStream : {false, true}) {
        SCOPED_TRACE(bStream ? "streamed" : "whole");
        vqSoundPlayer p;
        ASSERT_TRUE(p.loadSound(path.c_str(), bStream));
        p.setPan(-1);
        p.play();
        std::vector<float> out;
        // a stream's first frames come once its reader has served the play
        ASSERT_TRUE(vqtest::waitUntil([&] {
            const std::vector<float> b = render(kMixBufferFrames);
            for (size_t i = 0; i < b.size(); i += 2)
                if (!out.empty() || b[i] != 0.f) out.push_back(b[i]);
            return out.size() >= frames.size();
        }, kWaitMs, 1));
        const float kWant[] = {0.5f, 0.f, 0.f, 0.f, 1.f, -0.25f};   // the largest float held at full scale
        for (size_t v = 0; v < 6; v++)
            for (size_t i = 0; i < 1000; i++) ASSERT_EQ(out[v * 1000 + i], kWant[v]) << "value " << v << " frame " << i;
    }
    // the largest floats of opposite sign at the top gain: each side's sum is
    // +inf - inf, which the clamp makes silence
    const std::string plus = vqtest::soundDir() + "/plusmax.wav", minus = vqtest::soundDir() + "/minusmax.wav";
    writeFloatWav(plus, std::vector<float>(1000, std::numeric_limits<float>::max()));
    writeFloatWav(minus, std::vector<float>(1000, -std::numeric_limits<float>::max()));
    vqSoundPlayer a, b;
    ASSERT_TRUE(a.loadSound(plus.c_str()));
    ASSERT_TRUE(b.loadSound(minus.c_str()));
    for (vqSoundPlayer* p : {&a, &b}) {
        p->setVolume(kInf);
        p->setPan(-1);
        p->play();
    }
    const std::vector<float> out = render(kMixBufferFrames);
    EXPECT_TRUE(withinFullScale(out));
    for (int i = 0; i < kMixBufferFrames; i++) ASSERT_EQ(out[i * 2], 0.f) << i;
}

// A stream with looping on, started at its very end (a jump there, or a play
// from there): the start follows. Off: the voice ends. The sound has a level
// of its own from its first frame (0.3 + a tone), so the start is seen.
struct EndCase {
    const char* name;
    std::vector<std::string> options;
    bool bExact;   // decoded sample for sample as written
};

TEST_F(vqSoundMixer, StreamStartedAtItsEndLoopsOnFromItsStart)
{
    const std::string source = "aevalsrc=0.3+0.2*sin(2*PI*441*t):s=44100:d=1";
    const EndCase kFormats[] = {
        {"end.wav", {"-c:a", "pcm_f32le"}, true},
        {"end.aiff", {"-c:a", "pcm_s16be"}, false},
        {"end.flac", {"-c:a", "flac"}, false},
        {"end.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, false},
    };
    enum How { kJumpWhilePlaying, kPlayFromThere, kJumpInMs };
    for (const EndCase& f : kFormats) {
        const std::string path = makeSound(f.name, source, f.options);
        const std::vector<float> file = f.bExact ? wavSamples(path) : std::vector<float>();
        for (const How how : {kJumpWhilePlaying, kPlayFromThere, kJumpInMs}) {
            for (const bool bLoop : {true, false}) {
                SCOPED_TRACE(testing::Message() << f.name << ", way " << how << (bLoop ? ", looping" : ", not looping"));
                vqSoundPlayer p;
                ASSERT_TRUE(p.loadSound(path.c_str(), true));
                ASSERT_TRUE(p.isStreaming());
                p.setLoop(bLoop);
                p.setPan(-1);
                if (how == kPlayFromThere) p.setPosition(1);
                p.play();
                if (how != kPlayFromThere) {
                    // sounding from its start first, then the jump
                    ASSERT_TRUE(vqtest::waitUntil([&] { return render(kMixBufferFrames), p.getPositionMS() > 0; },
                                                  kWaitMs, 1));
                    if (how == kJumpWhilePlaying) p.setPosition(1);
                    else p.setPositionMS(p.getLengthMS());
                }
                // the first frames with sound after the jump: the sound's start
                std::vector<float> heard;
                const bool bHeard = vqtest::waitUntil([&] {
                    const std::vector<float> b = render(kMixBufferFrames);
                    for (size_t i = 0; i < b.size(); i += 2)
                        if (!heard.empty() || b[i] > 0.05f) heard.push_back(b[i]);
                    return heard.size() >= 4096 || !p.isPlaying();
                }, kWaitMs, 1);
                ASSERT_TRUE(bHeard);
                if (!bLoop) {
                    EXPECT_FALSE(p.isPlaying());
                    EXPECT_TRUE(heard.empty()) << heard.size() << " frames after the end";
                    continue;
                }
                ASSERT_TRUE(p.isPlaying());
                ASSERT_GE(heard.size(), 4096u);
                EXPECT_LT(p.getPositionMS(), 500);
                if (f.bExact) {
                    for (size_t i = 0; i < 4096; i++) ASSERT_EQ(heard[i], file[i]) << i;
                } else {
                    float lo = 1, hi = 0;
                    for (float v : heard) lo = std::min(lo, v), hi = std::max(hi, v);
                    EXPECT_NEAR(lo, 0.1, 0.03);
                    EXPECT_NEAR(hi, 0.5, 0.03);
                }
            }
        }
    }
}

// Thousands of orders given while no buffer is taken (the device's callback
// held up), with players let go among them: the next buffer plays what the
// last orders say, and nothing of a player let go
TEST_F(vqSoundMixer, OrdersGivenWhileNoBufferIsTakenEndInTheLatestState)
{
    const std::string path = vqtest::loopTone();
    const std::vector<float> file = wavSamples(path);
    const std::string click = vqtest::clickWithTail("clicktail.wav", 0.5);
    const std::string dc = makeSound("dc.wav", "aevalsrc=0.125:s=44100:d=0.5", {"-c:a", "pcm_f32le"});
    vqSoundPlayer a, b;
    ASSERT_TRUE(a.loadSound(path.c_str()));
    a.setLoop(true);
    a.setPan(-1);   // a on the left, exactly
    ASSERT_TRUE(b.loadSound(click.c_str()));
    b.setMultiPlay(true);
    b.setPan(1);    // b on the right
    auto c = std::make_unique<vqSoundPlayer>();
    ASSERT_TRUE(c->loadSound(dc.c_str(), true));   // a stream: its reader thread and file
    c->setLoop(true);
    c->setPan(-1);
    a.play();
    c->play();
    // the stream sounds once its reader has served the play
    ASSERT_TRUE(vqtest::waitUntil([&] { return render(kMixBufferFrames), c->getPositionMS() > 0; }, kWaitMs, 1));
    smStats before, after;
    smGetStats(&before);
    const size_t half = (size_t)std::lround(0.5 * (double)file.size());
    for (int i = 0; i < 1000; i++) {
        a.setPosition(i % 2 ? 0.25f : 0.75f);
        a.stop();
        a.play();
        b.play();
        if (i % 7 == 0) b.stop();
        if (i == 500) c.reset();   // let go among the orders
    }
    a.setPosition(0.5f);
    b.stop();
    for (int i = 0; i < 3; i++) b.play();
    const std::vector<float> out = render(256);
    smGetStats(&after);
    // a from its middle alone on the left (b's right side leaks cos(90 degrees),
    // 6e-17 of it); three clicks at once on the right
    for (int i = 0; i < 256; i++) ASSERT_NEAR(out[i * 2], file[half + i], 1e-9) << i;
    EXPECT_NEAR(out[1], 0.75, 1e-6);
    EXPECT_NEAR(out[101], 0.03, 1e-6);
    EXPECT_EQ(after.droppedPlays, before.droppedPlays);
    EXPECT_TRUE(a.isPlaying());
    EXPECT_TRUE(b.isPlaying());
    EXPECT_EQ(a.getPositionMS(), (int)((double)(half + 256) * 1000 / kRate));
    // more voices asked for in one buffer than the pool holds: as many as it
    // has room for sound, the rest are counted dropped
    b.stop();
    b.setVolume(0.5f);
    for (int i = 0; i < 1000; i++) b.play();
    const std::vector<float> many = render(256);
    smGetStats(&after);
    EXPECT_EQ(after.droppedPlays - before.droppedPlays, 1000 - (kMixVoices - 1));   // a holds one voice
    EXPECT_EQ(many[1], 1.f);   // held at full scale
    EXPECT_NEAR(many[101], 0.5 * 0.01 * (kMixVoices - 1), 1e-4);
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

TEST_F(vqSoundMixer, FuzzRegressionsLoadAsTheTableSaysAndMixWithinFullScale)
{
    const std::string regressions = std::string(VQ_SOURCE_DIR) + "/tests/fuzz/regressions/vqSoundPlayerLoadFuzz/";
    std::set<std::string> listed;
    for (const Replay& r : kReplays) {
        SCOPED_TRACE(r.file);
        listed.insert(r.file);
        const std::vector<unsigned char> input = vqtest::readFile(regressions + r.file);
        ASSERT_FALSE(input.empty());
        testing::internal::CaptureStderr();
        const vqfuzz::SoundRun run = vqfuzz::runSoundInput(vqtest::soundDir(), input.data(), input.size());
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(run.bWritten);
        EXPECT_EQ(run.bLoaded, r.bLoads);
        EXPECT_FALSE(run.bBadOutput);
    }
    // every file there has its row
    for (const std::string& n : vqtest::filesIn(regressions))
        if (n[0] != '.') EXPECT_EQ(listed.count(n), 1u) << n << " has no row";
}

} // namespace
