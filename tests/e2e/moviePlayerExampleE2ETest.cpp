// The movie player example as a user drives it: real key presses through XTest,
// the window captured from the X server. The position bar under the movie shows
// where the movie is, so the keys' effects are read from its length.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>
#include <unistd.h>

#ifndef VQ_MOVIE_EXAMPLE_BIN
#define VQ_MOVIE_EXAMPLE_BIN VQ_BINARY_DIR "/apps/moviePlayerExample/moviePlayerExample"
#endif

namespace {

using vqtest::sleepMs;

const int kW = 1024, kH = 768;
// the example centres its 640 x 360 movie 40 pixels above the middle; the bar
// lies 24 to 16 pixels below the movie, its filled part in light blue
const int kBarX = (kW - 640) / 2, kBarW = 640;
const int kBarY = (kH - 360) / 2 + 40 - 20;


// The filled fraction of the position bar, from a capture of the window.
double barFraction(vqtest::XWin win)
{
    int w = 0, h = 0;
    const std::vector<unsigned char> shot = vqtest::xCapture(win, &w, &h);
    if (w != kW || h != kH) return -1;
    const unsigned char* row = &shot[(size_t)(kH - 1 - kBarY) * w * 3];
    int filled = 0;
    for (int x = kBarX; x < kBarX + kBarW; x++) {
        const unsigned char* p = row + x * 3;
        filled += p[0] > 100 && p[0] < 140 && p[1] > 180 && p[1] < 220 && p[2] > 235;
    }
    return (double)filled / kBarW;
}

// The bar and the time it was read, for rates that hold however slow the capture.
struct Reading { double fraction, seconds; };
Reading read(vqtest::XWin win)
{
    const double f = barFraction(win);
    return {f, std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

// Movie seconds per real second between two readings (the movie lasts 10 s).
double rate(const Reading& a, const Reading& b)
{
    return (b.fraction - a.fraction) * 10 / (b.seconds - a.seconds);
}

} // namespace

TEST(moviePlayerExampleE2E, KeysPauseTurnJumpAndStop)
{
    if (access(VQ_MOVIE_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_MOVIE_EXAMPLE_BIN;
    vqtest::Child app = vqtest::spawn(VQ_MOVIE_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    ASSERT_NE(win, 0u) << app.err();
    vqtest::xPlaceWindow(win, 0, 0);
    // playing: the bar starts to fill (a sanitizer build may take a while to start)
    Reading a = read(win);
    for (int i = 0; i < 100 && a.fraction < 0.02; i++) {
        sleepMs(100);
        a = read(win);
    }
    ASSERT_GE(a.fraction, 0.02) << "the bar never moved\n" << app.out() << app.err();

    // forward at speed 1: a tenth of the bar a second
    sleepMs(1000);
    const Reading b = read(win);
    EXPECT_NEAR(rate(a, b), 1.0, 0.25) << "from " << a.fraction << " to " << b.fraction;

    // space pauses: the bar stands still; space again plays on
    vqtest::xTap("space");
    sleepMs(200);
    const double paused = barFraction(win);
    sleepMs(700);
    EXPECT_NEAR(barFraction(win), paused, 0.005);
    vqtest::xTap("space");
    sleepMs(700);
    EXPECT_GT(barFraction(win), paused + 0.03);

    // 5 jumps half way; r turns back, so the bar shrinks
    vqtest::xTap("5");
    sleepMs(150);
    EXPECT_NEAR(barFraction(win), 0.5, 0.04);
    vqtest::xTap("r");
    sleepMs(150);
    const Reading back = read(win);
    sleepMs(1000);
    EXPECT_NEAR(rate(back, read(win)), -1.0, 0.25);

    // two m: palindrome, then no looping; forward again from 9 runs to the end and stays
    vqtest::xTap("m");
    vqtest::xTap("m");
    vqtest::xTap("r");
    vqtest::xTap("9");
    sleepMs(1800);
    const double end = barFraction(win);
    EXPECT_GT(end, 0.97);
    sleepMs(500);
    EXPECT_NEAR(barFraction(win), end, 0.005);

    // + twice: 1.5 times speed from the middle
    vqtest::xTap("5");
    vqtest::xTap("plus");
    vqtest::xTap("plus");
    sleepMs(150);
    const Reading c = read(win);
    sleepMs(1000);
    EXPECT_NEAR(rate(c, read(win)), 1.5, 0.3);

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(app, 5000), 0) << app.err();
}

// The level of the example's 440 Hz tone (1/8 sine) in the last 300 ms the
// sink played, as a gain: the median of 1024-sample pieces
double heardGain(const vqtest::SinkRecorder& rec)
{
    const vqtest::Stereo s = rec.take();
    const size_t n = s.size(), span = rec.rate() * 3 / 10;
    if (n < span) return -1;
    std::vector<double> levels;
    for (size_t b = n - span; b + 1024 <= n; b += 1024) levels.push_back(vqtest::rms(s.left, b, b + 1024));
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() / 2] / (0.125 / M_SQRT2);
}

TEST(moviePlayerExampleE2E, VolumeKeysReachTheSound)
{
    if (access(VQ_MOVIE_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_MOVIE_EXAMPLE_BIN;
    vqtest::SinkRecorder rec(44100);
    vqtest::Child app = vqtest::spawn(VQ_MOVIE_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    ASSERT_NE(win, 0u) << app.err();
    // the sound server starts the movie's stream after a moment
    sleepMs(3000);
    EXPECT_NEAR(heardGain(rec), 1.0, 0.1) << app.err();

    // four steps down: half the level
    for (int i = 0; i < 4; i++) vqtest::xTap("bracketleft");
    sleepMs(600);
    EXPECT_NEAR(heardGain(rec), 0.5, 0.06);
    // u mutes, and u again brings back the level it had
    vqtest::xTap("u");
    sleepMs(600);
    EXPECT_LT(heardGain(rec), 0.01);
    vqtest::xTap("u");
    sleepMs(600);
    EXPECT_NEAR(heardGain(rec), 0.5, 0.06);
    // up past full volume: amplified
    for (int i = 0; i < 8; i++) vqtest::xTap("bracketright");
    sleepMs(600);
    EXPECT_NEAR(heardGain(rec), 1.5, 0.15);

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(app, 5000), 0) << app.err();
}
