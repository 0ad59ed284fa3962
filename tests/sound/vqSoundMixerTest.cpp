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
#include <cmath>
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
