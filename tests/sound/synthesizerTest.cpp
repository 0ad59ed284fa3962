// The synthesizer's arithmetic, driven directly: its operations set the
// controls and audioRequested fills our own buffers.
#include "testApp.h"

#include "Velquin.h"
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 256;
constexpr int kRate = 22050;

// One stereo buffer, pre-filled with a value no branch writes.
struct Buffer {
    explicit Buffer(int frames, int channels = 2, float fill = 7.f)
        : frames(frames), channels(channels), data((size_t)frames * channels, fill) {}
    float at(int frame, int channel) const { return data[(size_t)frame * channels + channel]; }
    void request(testApp& app) { app.audioRequested(data.data(), frames, channels); }
    int frames, channels;
    std::vector<float> data;
};

std::vector<std::string> lines(const testApp& app)
{
    char text[512];
    app.statusText(text, sizeof text);
    std::vector<std::string> out;
    std::string s(text);
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(s.substr(start, nl - start));
    }
    out.push_back(s.substr(start));
    return out;
}

// An app after its real setup, with the stream it opened ended again, so that
// only the test calls audioRequested from here on.
void setUpQuiet(testApp& app)
{
    app.setup();
    vqAudioEndStream();
}

} // namespace

TEST(synthesizer, WindowIsTheSizeTheArithmeticAssumes)
{
    ASSERT_EQ(vqGetWidth(), 1024);
    ASSERT_EQ(vqGetHeight(), 768);
}

TEST(synthesizer, SineIsSilentBeforeTheFirstMotionAndLeavesFurtherChannels)
{
    testApp app;
    Buffer buf(kFrames, 3);
    for (int n = 0; n < 3; n++) buf.request(app);
    for (int f = 0; f < kFrames; f++) {
        ASSERT_EQ(buf.at(f, 0), 0.f) << "frame " << f;
        ASSERT_EQ(buf.at(f, 1), 0.f) << "frame " << f;
        ASSERT_EQ(buf.at(f, 2), 7.f) << "a third channel is not the synthesizer's";
    }
    EXPECT_EQ(app.pan.load(), 0.5f);
    EXPECT_EQ(app.toneFrequency.load(), 0.f);
}

TEST(synthesizer, PointerSetsPanFrequencyAndTargetStep)
{
    struct Case { int x, y; float pan, freq, step; };
    const Case cases[] = {
        {512, 384, 0.5f, 1000.f, 0.28495172f},
        {1024, 768, 1.f, 2000.f, 0.56990343f},
        {0, 1, 0.f, 2.6041667f, 7.4206178e-4f},
        {-100, 576, -100 / 1024.f, 1500.f, 0.42742758f},   // not clamped
    };
    for (const Case& c : cases) {
        testApp app;
        app.mouseMoved(c.x, c.y);
        EXPECT_FLOAT_EQ(app.pan.load(), c.pan) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(app.toneFrequency.load(), c.freq) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(app.targetPhaseStep.load(), c.step) << c.x << "," << c.y;
    }
    // a drag pans but keeps the pitch; the press pans nothing
    testApp app;
    app.mouseMoved(512, 384);
    app.mousePressed(900, 10, 0);
    EXPECT_EQ(app.pan.load(), 0.5f);
    app.mouseDragged(256, 700, 0);
    EXPECT_EQ(app.pan.load(), 0.25f);
    EXPECT_FLOAT_EQ(app.toneFrequency.load(), 1000.f);
    EXPECT_FLOAT_EQ(app.targetPhaseStep.load(), 0.28495172f);
}

TEST(synthesizer, FirstBufferFollowsTheGlideAndTheGainsExactly)
{
    testApp app;
    app.mouseMoved(256, 384);   // pan 0.25: left gain 0.75, right 0.25
    Buffer buf(kFrames);
    buf.request(app);

    // one buffer from rest moves the step 5 % of the way; the phase stays below
    // 2 pi within it, so the float sums are those of the plain formula
    const float step = 0.95f * 0.f + 0.05f * app.targetPhaseStep.load();
    EXPECT_EQ(app.phaseStep, step);
    float phase = 0;
    for (int f = 0; f < kFrames; f++) {
        phase += step;
        const float s = (float)std::sin((double)phase);
        ASSERT_EQ(buf.at(f, 0), 0.1f * s * 0.75f) << "frame " << f;
        ASSERT_EQ(buf.at(f, 1), 0.1f * s * 0.25f) << "frame " << f;
    }
}

TEST(synthesizer, GlideHalvesTheDistanceInAboutThirteenAndAHalfBuffers)
{
    testApp app;
    app.mouseMoved(512, 384);
    const float target = app.targetPhaseStep.load();
    Buffer buf(kFrames);
    for (int n = 1; n <= 40; n++) {
        buf.request(app);
        const double remaining = (target - app.phaseStep) / target;
        EXPECT_NEAR(remaining, std::pow(0.95, n), 1e-5) << "after buffer " << n;
    }
    // noise leaves the glide where it is; the sine resumes from it
    const float step = app.phaseStep, phase = app.phase;
    app.mousePressed(0, 0, 2);
    for (int n = 0; n < 10; n++) buf.request(app);
    EXPECT_EQ(app.phaseStep, step);
    EXPECT_EQ(app.phase, phase);
    app.mouseReleased();
    buf.request(app);
    EXPECT_EQ(app.phaseStep, 0.95f * step + 0.05f * target);
}

TEST(synthesizer, VolumeKeysStepThenClamp)
{
    struct Case { const char* keys; float startVolume; float want; const char* shown; };
    const Case cases[] = {
        {"++++++++++++++++++", 0.1f, 1.f, "1.000000"},          // 18 presses reach exactly 1
        {"+++++++++++++++++++++++++", 0.1f, 1.f, "1.000000"},   // and stay there
        {"--", 0.1f, 7.4505806e-10f, "0.000000"},               // a float remainder, not 0
        {"---", 0.1f, 0.f, "0.000000"},
        {"--------------------", 1.f, 0.f, "0.000000"},         // twenty from 1
        {"=", 0.1f, 0.1f, "0.100000"},
        {"a_*", 0.1f, 0.1f, "0.100000"},
    };
    for (const Case& c : cases) {
        testApp app;
        app.volume.store(c.startVolume);
        for (const char* k = c.keys; *k; k++) app.keyPressed(*k);
        EXPECT_FLOAT_EQ(app.volume.load(), c.want) << c.keys;
        EXPECT_EQ(lines(app)[0], std::string("volume: (") + c.shown + ") modify with -/+ keys")
            << c.keys;
    }
    testApp app;
    for (int i = 0; i < 2; i++) app.keyPressed('-');
    EXPECT_GT(app.volume.load(), 0.f);
    EXPECT_NEAR(app.volume.load(), 7.45e-10, 1e-12);
}

TEST(synthesizer, StatusTextLines)
{
    testApp app;
    app.mouseMoved(512, 384);
    EXPECT_EQ(lines(app), (std::vector<std::string>{"volume: (0.100000) modify with -/+ keys",
                                                    "pan: (0.500000)",
                                                    "synthesis: sine wave (1000.000000hz)"}));
    app.mousePressed(512, 384, 0);
    EXPECT_EQ(lines(app), (std::vector<std::string>{"volume: (0.100000) modify with -/+ keys",
                                                    "pan: (0.500000)", "synthesis: noise"}));
    // a text that does not fit is cut, never overrun
    char small[20];
    memset(small, 'x', sizeof small);
    app.mouseReleased();
    app.statusText(small, 12);
    EXPECT_STREQ(small, "volume: (0.");
    EXPECT_EQ(small[12], 'x');
}

TEST(synthesizer, NoiseIsIndependentPerChannelAndScaledByGains)
{
    testApp app;
    setUpQuiet(app);
    app.mouseMoved(768, 384);   // pan 0.75
    app.mousePressed(768, 384, 0);
    app.volume.store(0.5f);
    Buffer buf(kFrames);
    std::vector<float> left, right;
    for (int n = 0; n < 40; n++) {
        buf.request(app);
        for (int f = 0; f < kFrames; f++) {
            left.push_back(buf.at(f, 0));
            right.push_back(buf.at(f, 1));
        }
    }
    for (size_t i = 0; i < left.size(); i++) {
        ASSERT_GE(left[i], -0.5f * 0.25f);
        ASSERT_LT(left[i], 0.5f * 0.25f);
        ASSERT_GE(right[i], -0.5f * 0.75f);
        ASSERT_LT(right[i], 0.5f * 0.75f);
    }
    // uniform noise has an RMS of 1 / sqrt(3) of its peak
    EXPECT_NEAR(vqtest::rms(left, 0, left.size()), 0.125 / std::sqrt(3.0), 0.003);
    EXPECT_NEAR(vqtest::rms(right, 0, right.size()), 0.375 / std::sqrt(3.0), 0.008);
    EXPECT_LT(std::fabs(vqtest::correlation(left, right, 0, left.size())), 0.05);
    EXPECT_LT(std::fabs(vqtest::correlation(left, left, 0, left.size() - 1, 1)), 0.05);
    // the plot shows the last buffer
    for (int f = 0; f < testApp::kDisplaySize; f++) {
        ASSERT_EQ(app.leftSamples[f].load(), buf.at(f, 0));
        ASSERT_EQ(app.rightSamples[f].load(), buf.at(f, 1));
    }
}

TEST(synthesizer, DisplayArraysStartAtZeroAndTakeAtMostTheirSize)
{
    testApp app;
    setUpQuiet(app);
    for (int f = 0; f < testApp::kDisplaySize; f++) {
        ASSERT_EQ(app.leftSamples[f].load(), 0.f);
        ASSERT_EQ(app.rightSamples[f].load(), 0.f);
    }
    app.mouseMoved(0, 768);   // all left, 2000 Hz
    app.volume.store(1.f);

    // a long buffer: the first 256 frames reach the plot, the rest only the output
    Buffer longBuf(1024);
    longBuf.request(app);
    for (int f = 0; f < testApp::kDisplaySize; f++) {
        ASSERT_EQ(app.leftSamples[f].load(), longBuf.at(f, 0));
        ASSERT_EQ(app.rightSamples[f].load(), 0.f);
    }
    EXPECT_NE(longBuf.at(1023, 0), 7.f);

    // a short buffer replaces only its own frames
    std::vector<float> before(testApp::kDisplaySize);
    for (int f = 0; f < testApp::kDisplaySize; f++) before[f] = app.leftSamples[f].load();
    Buffer shortBuf(100);
    shortBuf.request(app);
    for (int f = 0; f < testApp::kDisplaySize; f++) {
        ASSERT_EQ(app.leftSamples[f].load(), f < 100 ? shortBuf.at(f, 0) : before[f]) << f;
    }

    // a mono stream gets its one channel, nothing past the buffer
    Buffer mono(64, 1);
    mono.request(app);
    EXPECT_NE(mono.at(63, 0), 7.f);
}

TEST(synthesizer, PitchStaysExactAfterAnHourOfBuffers)
{
    testApp app;
    app.mouseMoved(512, 576);   // 1500 Hz
    const double want = 1500.0;
    const long buffersPerHour = (long)std::ceil(3600.0 * kRate / kFrames);
    Buffer buf(kFrames);
    std::vector<float> start, end;
    float maxPhase = 0, minPhase = 0;
    for (long n = 0; n < buffersPerHour; n++) {
        buf.request(app);
        maxPhase = std::max(maxPhase, app.phase);
        minPhase = std::min(minPhase, app.phase);
        // a second of play after the glide has settled, and the last second
        if ((n >= 300 && n < 386) || n >= buffersPerHour - 86) {
            std::vector<float>& into = n < 386 ? start : end;
            for (int f = 0; f < kFrames; f++) into.push_back(buf.at(f, 0));
        }
    }
    EXPECT_LT(maxPhase, 6.2831855f);
    EXPECT_GE(minPhase, 0.f);
    const double f0 = vqtest::toneFrequency(start, 0, start.size(), kRate);
    const double f1 = vqtest::toneFrequency(end, 0, end.size(), kRate);
    EXPECT_NEAR(f0, want, want * 1e-4);
    EXPECT_NEAR(f1, want, want * 1e-4) << "the pitch drifted over the hour";
    EXPECT_NEAR(vqtest::rms(end, 0, end.size()), 0.05 / std::sqrt(2.0), 1e-4);
}

TEST(synthesizer, DrawShowsBothPanelsAndTheirWaveforms)
{
    testApp app;
    setUpQuiet(app);
    for (int f = 0; f < testApp::kDisplaySize; f++) {
        app.leftSamples[f].store(0.5f);
        app.rightSamples[f].store(-0.5f);
    }
    vqtest::beginFrame();
    app.draw();
    struct Probe { int x, y; int grey; const char* what; };
    const Probe probes[] = {
        {50, 400, 255, "white background"},
        {150, 280, 51, "left panel above its wave"},
        {150, 225, 255, "left wave, up from the middle"},
        {150, 150, 51, "left panel below the middle"},
        {650, 150, 255, "right wave, down from the middle"},
        {650, 250, 51, "right panel above the middle"},
        {450, 200, 255, "between the panels"},
    };
    for (const Probe& p : probes) {
        const vqtest::Rgba c = vqtest::readPixel(p.x, p.y);
        EXPECT_EQ(c.r, p.grey) << p.what;
        EXPECT_EQ(c.g, p.grey) << p.what;
        EXPECT_EQ(c.b, p.grey) << p.what;
    }
    // the status text is drawn in dark grey below the panels
    const std::vector<unsigned char> rgb = vqtest::readRgb(80, 50, 400, 45);
    int dark = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) dark += rgb[i] == 51;
    EXPECT_GT(dark, 200);
}

TEST(synthesizer, RunsAgainstTheRealStreamWhileTheMainThreadPlays)
{
    testApp app;
    app.setup();   // the real stream: audioRequested runs on the library's thread
    // the main thread keeps playing until it has seen the plot change under it
    // fifty times, each a buffer of the stream's thread; a fresh sink, a
    // sanitizer build or a busy machine may hold the first buffers back for seconds
    const int kChanges = 50;
    const auto t0 = vqtest::Clock::now();
    int n = 0, changes = 0;
    float seen = 0, last = 0;
    while (changes < kChanges && vqtest::secondsSince(t0) < 60) {
        app.mouseMoved(100 + n % 800, 300 + n % 400);
        if (n % 50 == 0) app.keyPressed(n % 100 == 0 ? '+' : '-');
        if (n % 70 == 0) app.mousePressed(0, 0, 0);
        if (n % 70 == 35) app.mouseReleased();
        app.mouseDragged(n % 1000, 0, 0);
        vqtest::beginFrame();
        app.draw();
        for (int f = 0; f < testApp::kDisplaySize; f++) {
            seen = std::max(seen, std::fabs(app.leftSamples[f].load()));
        }
        const float first = app.leftSamples[0].load();
        if (first != last) changes++;
        last = first;
        n++;
        vqtest::sleepMs(2);
    }
    vqAudioEndStream();
    EXPECT_GT(seen, 0.f) << "the stream's buffers never reached the plot";
    EXPECT_EQ(changes, kChanges) << "the plot stopped following the stream";
}
