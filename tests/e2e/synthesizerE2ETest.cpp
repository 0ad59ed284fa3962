// The real synthesizer as a child process under the headless rig: real X
// pointer, button and key events in, the null sink's monitor recorded out.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#ifndef VQ_SYNTH_BIN
#define VQ_SYNTH_BIN VQ_BINARY_DIR "/apps/synthesizer/synthesizer"
#endif

namespace {

using vqtest::sleepMs;

constexpr int kRate = 22050;
constexpr int kH = 768;


// The last `seconds` of what the sink has played so far.
struct Tail {
    vqtest::Stereo s;
    size_t begin = 0;
    double rmsL() const { return vqtest::rms(s.left, begin, s.size()); }
    double rmsR() const { return vqtest::rms(s.right, begin, s.size()); }
    double freqL() const { return vqtest::toneFrequency(s.left, begin, s.size(), kRate); }
};
Tail tail(const vqtest::SinkRecorder& rec, double seconds)
{
    Tail t;
    t.s = rec.take();
    const size_t n = (size_t)(seconds * kRate);
    t.begin = t.s.size() > n ? t.s.size() - n : 0;
    return t;
}

void tapPlus()
{
    vqtest::xKey("Shift_L", true);
    vqtest::xTap("plus");
    vqtest::xKey("Shift_L", false);
}

int countGrey(const std::vector<unsigned char>& rgb, int w, int x0, int y0, int x1, int y1, int grey)
{
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            n += p[0] == grey && p[1] == grey && p[2] == grey;
        }
    }
    return n;
}

// Rows of a top-row-first capture for the kit's bottom-up y.
int row(int y) { return kH - 1 - y; }

} // namespace

TEST(synthesizerE2E, PlaysWhatThePointerAndKeysAsk)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    vqtest::SinkRecorder rec;
    vqtest::Child synth = vqtest::spawn(VQ_SYNTH_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    ASSERT_NE(win, 0u) << synth.err();
    vqtest::xPlaceWindow(win, 0, 0);
    sleepMs(300);

    // before any motion the sine is silent
    vqtest::xMove(win, 512, kH / 2);   // 1000 Hz, pan 0.5
    bool sounding = false;
    for (int t = 0; t < 8000 && !sounding; t += 50) {
        sleepMs(50);
        sounding = tail(rec, 0.1).rmsL() > 0.01;
    }
    ASSERT_TRUE(sounding) << "no sound reached the sink; stderr: " << synth.err();

    // after the glide: the pitch of the pointer's height, equal channels
    sleepMs(2200);
    Tail t = tail(rec, 0.5);
    EXPECT_NEAR(t.freqL(), 1000, 5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0, 0.02);
    EXPECT_NEAR(t.rmsL(), 0.1 * 0.5 / std::sqrt(2.0), 0.001);

    // higher and to the left: 1500 Hz, right gain 0.25 against left 0.75
    vqtest::xMove(win, 256, kH - 576);
    sleepMs(2200);
    t = tail(rec, 0.5);
    EXPECT_NEAR(t.freqL(), 1500, 7.5);
    EXPECT_NEAR(vqtest::toneFrequency(t.s.right, t.begin, t.s.size(), kRate), 1500, 7.5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.01);
    const double level = t.rmsL();
    EXPECT_NEAR(level, 0.1 * 0.75 / std::sqrt(2.0), 0.0015);

    // volume: two "+" double it, "=" is no volume key, three "-" leave 0.05
    tapPlus();
    tapPlus();
    sleepMs(600);
    t = tail(rec, 0.3);
    EXPECT_NEAR(t.rmsL() / level, 2.0, 0.04);
    vqtest::xTap("equal");
    sleepMs(600);
    EXPECT_NEAR(tail(rec, 0.3).rmsL() / level, 2.0, 0.04);
    for (int i = 0; i < 3; i++) vqtest::xTap("minus");
    sleepMs(600);
    t = tail(rec, 0.3);
    EXPECT_NEAR(t.rmsL() / level, 0.5, 0.01);

    // a held button: white noise, the two channels independent. Its spectrum
    // is measured in ten bands up to the Nyquist frequency: the top three lie in
    // the roll-off of the resamplers between the stream's and the sink's rates,
    // the lower seven must be level and hold their share of the noise's power.
    vqtest::xButton(1, true);
    sleepMs(700);
    t = tail(rec, 0.5);
    const double noiseL = 0.05 * 0.75 / std::sqrt(3.0);   // uniform noise: peak / sqrt(3)
    const std::vector<double> bands = vqtest::bandPowers(t.s.left, t.begin, t.s.size(), 10);
    double lo = bands[0], hi = bands[0], inBand = 0;
    for (int b = 0; b < 7; b++) {
        lo = std::min(lo, bands[b]);
        hi = std::max(hi, bands[b]);
        inBand += bands[b];
    }
    EXPECT_LT(hi / lo, 1.3) << "the noise is not white";
    EXPECT_NEAR(inBand / (0.7 * noiseL * noiseL), 1.0, 0.1);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.03);
    EXPECT_LT(std::fabs(vqtest::correlation(t.s.left, t.s.right, t.begin, t.s.size())), 0.05);

    // dragging pans the noise and leaves the pitch
    vqtest::xMove(win, 768, 100);
    sleepMs(700);
    t = tail(rec, 0.4);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 3.0, 0.25);

    // release: the sine again, at the pitch of the last motion without a button
    vqtest::xButton(1, false);
    sleepMs(700);
    t = tail(rec, 0.4);
    EXPECT_NEAR(t.freqL(), 1500, 7.5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 3.0, 0.06);
    EXPECT_NEAR(t.rmsL(), 0.05 * 0.25 / std::sqrt(2.0), 0.0005);

    // full volume for a picture with visible waves
    for (int i = 0; i < 20; i++) tapPlus();
    sleepMs(500);
    int w = 0, h = 0;
    std::vector<unsigned char> shot = vqtest::xCapture(win, &w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, kH);
    EXPECT_TRUE(vqtest::savePng(VQ_BINARY_DIR "/synthesizer-screenshot.png", shot, w, h));
    // two dark-grey panels on white, each with a white wave, the text below
    EXPECT_EQ(countGrey(shot, w, 20, row(700), 90, row(600), 255), 70 * 100);
    EXPECT_EQ(countGrey(shot, w, 101, row(298), 110, row(290), 51), 9 * 8) << "left panel corner";
    EXPECT_EQ(countGrey(shot, w, 601, row(298), 610, row(290), 51), 9 * 8) << "right panel corner";
    EXPECT_GT(countGrey(shot, w, 100, row(300), 356, row(100), 255), 256 * 5) << "left wave";
    EXPECT_GT(countGrey(shot, w, 600, row(300), 856, row(100), 255), 256 * 20) << "right wave";
    EXPECT_GT(countGrey(shot, w, 80, row(95), 500, row(40), 51), 300) << "status text";

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(synth, 5000), 0) << synth.err();
}

TEST(synthesizerE2E, WithoutAnyAudioSystemTheWindowKeepsWorking)
{
    const std::string dir = vqtest::makeTempDir("synth-nosound");
    vqtest::Child synth = vqtest::spawn(VQ_SYNTH_BIN, {}, vqtest::noAudioServerEnv(dir));
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    ASSERT_NE(win, 0u) << synth.err();
    vqtest::xPlaceWindow(win, 0, 0);
    sleepMs(500);

    std::vector<std::string> messages;
    for (const std::string& m : vqtest::libraryMessages(synth.err())) {
        if (m.compare(0, 2, "Rt") == 0) messages.push_back(m);
    }
    EXPECT_GE(messages.size(), 2u) << "the open and the start each report: " << synth.err();

    int w = 0, h = 0;
    vqtest::xMove(win, 512, 200);
    sleepMs(300);
    const std::vector<unsigned char> before = vqtest::xCapture(win, &w, &h);
    ASSERT_EQ(w, 1024);
    // the panels with flat plots: nothing but the middle line is white
    EXPECT_EQ(countGrey(before, w, 110, row(290), 340, row(205), 51), 230 * 85);
    EXPECT_EQ(countGrey(before, w, 610, row(195), 840, row(110), 51), 230 * 85);

    // it still answers keys and draws what they change: the volume line
    tapPlus();
    sleepMs(300);
    const std::vector<unsigned char> after = vqtest::xCapture(win, &w, &h);
    int changed = 0;
    for (int y = row(95); y < row(40); y++) {
        for (int x = 80; x < 500; x++) {
            changed += before[((size_t)y * w + x) * 3] != after[((size_t)y * w + x) * 3];
        }
    }
    EXPECT_GT(changed, 5) << "the status text did not follow the key";

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(synth, 5000), 0) << synth.err();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
