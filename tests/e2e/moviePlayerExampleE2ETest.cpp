// The movie player example as a user drives it: real key presses through XTest,
// the window captured from the X server. The position bar under the movie shows
// where the movie is, so the keys' effects are read from its length.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <string>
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

// The bar, and the span of the tests' clock in which the frame it shows was put
// on screen: after the capture before it (which still showed the value before)
// began, and before its own capture ended.
struct Reading { double fraction, from, to; };

// Captures until the bar shows another value than it did (at most timeoutMs;
// a still bar gives its last capture)
Reading freshReading(vqtest::XWin win, int timeoutMs = 5000)
{
    double from = vqtest::nowSeconds();
    const double was = barFraction(win);
    const vqtest::Clock::time_point t0 = vqtest::Clock::now();
    for (;;) {
        const double start = vqtest::nowSeconds();
        const double f = barFraction(win);
        const double end = vqtest::nowSeconds();
        if (f != was || vqtest::secondsSince(t0) * 1000 > timeoutMs) return {f, from, end};
        from = start;
    }
}

// The movie seconds the bar moved between two readings (the movie lasts 10 s)
// against speed times the real time between them, which lies between the
// readings' inner and outer spans. Four pixels of the 640 for the bar's edges,
// and a frame's drawing time, are the other slack.
void expectRate(const Reading& a, const Reading& b, double speed, const char* what)
{
    const double moved = (b.fraction - a.fraction) * 10;
    const double inner = std::fabs(speed) * (b.from - a.to), outer = std::fabs(speed) * (b.to - a.from);
    const double grain = 4 * 10.0 / 640 + 0.02 * outer + 0.02;
    const double dir = speed > 0 ? 1 : -1;
    EXPECT_GE(moved * dir, inner - grain) << what << ": from " << a.fraction << " to " << b.fraction
                                          << " in " << inner << " to " << outer << " s";
    EXPECT_LE(moved * dir, outer + grain) << what << ": from " << a.fraction << " to " << b.fraction
                                          << " in " << inner << " to " << outer << " s";
}

// Polls until the bar shows the same value over three captures 200 ms apart: the
// movie stands still; that value, or -1 on time-out
double stillBar(vqtest::XWin win, int timeoutMs = 20000)
{
    double still = -1;
    vqtest::waitUntil([&] {
        const double f = barFraction(win);
        for (int i = 0; i < 2; i++) {
            sleepMs(200);
            if (barFraction(win) != f) return false;
        }
        still = f;
        return true;
    }, timeoutMs, 0);
    return still;
}

// The bar captured, and when: before a key, or when it got where it was awaited
struct Before { double fraction, at; };
Before barBefore(vqtest::XWin win)
{
    const double f = barFraction(win);
    return {f, vqtest::nowSeconds()};
}

// Polls until the bar lies within tol of want; true if it did, with the bar as
// then captured and when
bool barReaches(vqtest::XWin win, double want, double tol, Before* reached, int timeoutMs = 20000)
{
    return vqtest::waitUntil([&] {
        *reached = barBefore(win);
        return std::fabs(reached->fraction - want) <= tol;
    }, timeoutMs, 10);
}

// A jump: the bar got from where it was before the key to where it is sooner
// than playing at speed could have taken it
void expectJump(const Before& before, const Before& reached, double speed, const char* what)
{
    const double moved = std::fabs(reached.fraction - before.fraction);
    const double played = speed * (reached.at - before.at) / 10;
    EXPECT_GT(moved, played + 0.02) << what << ": the bar moved from " << before.fraction << " to "
                                    << reached.fraction << " in " << reached.at - before.at
                                    << " s, as playing would";
}

} // namespace

TEST(moviePlayerExampleE2E, KeysPauseTurnJumpAndStop)
{
    if (access(VQ_MOVIE_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_MOVIE_EXAMPLE_BIN;
    vqtest::Child app = vqtest::spawn(VQ_MOVIE_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(20000);
    ASSERT_NE(win, 0u) << app.err();
    vqtest::xPlaceWindow(win, 0, 0);
    // playing: the bar starts to fill (a sanitizer build may take a while to start)
    ASSERT_TRUE(vqtest::waitUntil([&] { return barFraction(win) >= 0.02; }, 30000, 50))
        << "the bar never moved\n" << app.out() << app.err();

    // forward at speed 1: a tenth of the bar a second
    const Reading a = freshReading(win);
    sleepMs(1000);
    expectRate(a, freshReading(win), 1.0, "speed 1");

    // space pauses: the bar stands still; space again plays on
    vqtest::xTap("space");
    const double paused = stillBar(win);
    ASSERT_GE(paused, 0) << "space did not pause";
    sleepMs(700);
    EXPECT_NEAR(barFraction(win), paused, 0.005);
    vqtest::xTap("space");
    EXPECT_TRUE(vqtest::waitUntil([&] { return barFraction(win) > paused + 0.03; }, 20000, 20))
        << "space did not play on";

    // a digit jumps to its tenth (one far from where the bar is, so that the jump
    // cannot be mistaken for playing there); r turns back, so the bar shrinks
    Before before = barBefore(win), reached;
    const int tenth = before.fraction < 0.6 ? 8 : 3;
    vqtest::xTap(std::to_string(tenth).c_str());
    EXPECT_TRUE(barReaches(win, tenth / 10.0, 0.04, &reached)) << tenth << " did not jump";
    expectJump(before, reached, 1.0, "the digit");
    vqtest::xTap("r");
    Reading back = freshReading(win);
    for (int i = 0; i < 100; i++) {   // the first reading shrunk since the one before
        const Reading next = freshReading(win);
        const bool bShrunk = next.fraction < back.fraction;
        back = next;
        if (bShrunk) break;
    }
    sleepMs(1000);
    expectRate(back, freshReading(win), -1.0, "after r");

    // two m: palindrome, then no looping; forward again from 9 runs to the end and stays
    vqtest::xTap("m");
    vqtest::xTap("m");
    vqtest::xTap("r");
    vqtest::xTap("9");
    const double end = stillBar(win);
    EXPECT_GT(end, 0.97) << "stood still at " << end << ", not at the end";
    sleepMs(500);
    EXPECT_NEAR(barFraction(win), end, 0.005);

    // + twice: 1.5 times speed, then from the middle (the keys are told in order, so
    // the frame that shows the jump comes after the speed was set)
    before = barBefore(win);
    vqtest::xTap("plus");
    vqtest::xTap("plus");
    vqtest::xTap("5");
    EXPECT_TRUE(barReaches(win, 0.5, 0.04, &reached)) << "5 did not jump half way";
    expectJump(before, reached, 1.5, "5 again");
    const Reading c = freshReading(win);
    sleepMs(1000);
    expectRate(c, freshReading(win), 1.5, "speed 1.5");

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(app, 15000), 0) << app.err();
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

// Polls until the level heard lies within tol of want in two looks 300 ms apart:
// the sink plays it steadily; the level last heard
double settledGain(const vqtest::SinkRecorder& rec, double want, double tol, int timeoutMs = 20000)
{
    double g = -1;
    vqtest::waitUntil([&] {
        if (std::fabs((g = heardGain(rec)) - want) > tol) return false;
        sleepMs(300);
        return std::fabs((g = heardGain(rec)) - want) <= tol;
    }, timeoutMs, 100);
    return g;
}

TEST(moviePlayerExampleE2E, VolumeKeysReachTheSound)
{
    if (access(VQ_MOVIE_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_MOVIE_EXAMPLE_BIN;
    vqtest::SinkRecorder rec(44100);
    vqtest::Child app = vqtest::spawn(VQ_MOVIE_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(20000);
    ASSERT_NE(win, 0u) << app.err();
    // the sound server starts the movie's stream after a moment
    EXPECT_NEAR(settledGain(rec, 1.0, 0.1, 30000), 1.0, 0.1) << app.err();

    // four steps down: half the level
    for (int i = 0; i < 4; i++) vqtest::xTap("bracketleft");
    EXPECT_NEAR(settledGain(rec, 0.5, 0.06), 0.5, 0.06);
    // u mutes, and u again brings back the level it had
    vqtest::xTap("u");
    EXPECT_LT(settledGain(rec, 0, 0.01), 0.01);
    vqtest::xTap("u");
    EXPECT_NEAR(settledGain(rec, 0.5, 0.06), 0.5, 0.06);
    // up past full volume: amplified
    for (int i = 0; i < 8; i++) vqtest::xTap("bracketright");
    EXPECT_NEAR(settledGain(rec, 1.5, 0.15), 1.5, 0.15);

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(app, 15000), 0) << app.err();
}
