// Window and clock queries against GLUT and the C library's own answers.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

TEST(vqWindowQueries, ReportTheLiveClientSize)
{
    int w = -1, h = -1;
    vqGetWindowSize(&w, &h);
    EXPECT_EQ(w, vqtest::kWidth);
    EXPECT_EQ(h, vqtest::kHeight);
    EXPECT_EQ(vqGetWidth(), w);
    EXPECT_EQ(vqGetHeight(), h);

    // a resize is seen as soon as the window system has told it, not the size
    // asked for at creation
    auto resizedTo = [](int w, int h) {
        glutReshapeWindow(w, h);
        return vqtest::waitUntil([&] {
            vqtest::pumpEvents(10);
            return vqGetWidth() == w && vqGetHeight() == h;
        }, 10000, 0);
    };
    EXPECT_TRUE(resizedTo(300, 200));
    EXPECT_EQ(vqGetWidth(), 300);
    EXPECT_EQ(vqGetHeight(), 200);
    EXPECT_TRUE(resizedTo(vqtest::kWidth, vqtest::kHeight));
    EXPECT_EQ(vqGetWidth(), vqtest::kWidth);
}

TEST(vqElapsedTime, SecondsAndMillisAreViewsOfOneCounter)
{
    // the three forms read the counter separately: compare them within one tick
    for (int i = 0; i < 50; i++) {
        int ms = vqGetElapsedTimeMillis();
        float s = vqGetElapsedTimef();
        int part = vqGetMillis();
        int after = vqGetElapsedTimeMillis();
        if (after != ms) continue;   // the counter ticked in between; try again
        EXPECT_FLOAT_EQ(s, ms / 1000.0f);
        EXPECT_EQ(part, ms % 1000);
        return;
    }
    FAIL() << "the millisecond counter never held still";
}

TEST(vqElapsedTime, CountsRealMilliseconds)
{
    // the kit's reads lie between two pairs of the tests' clock: the counter moved
    // at least the inner span and at most the outer, a millisecond either way
    // for its grain, however long the thread was held up in between
    using vqtest::Clock;
    const auto outer0 = Clock::now();
    const int t0 = vqGetElapsedTimeMillis();
    const auto inner0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto inner1 = Clock::now();
    const int t1 = vqGetElapsedTimeMillis();
    const auto outer1 = Clock::now();
    const double inner = std::chrono::duration<double, std::milli>(inner1 - inner0).count();
    const double outer = std::chrono::duration<double, std::milli>(outer1 - outer0).count();
    EXPECT_GE(t1 - t0, inner - 1);
    EXPECT_LE(t1 - t0, outer + 1);
}

TEST(vqTimeOfDay, MatchesTheLocalClock)
{
    for (int i = 0; i < 20; i++) {
        time_t before = time(nullptr);
        int h = vqGetHours(), m = vqGetMinutes(), s = vqGetSeconds();
        time_t after = time(nullptr);
        if (before != after) continue;   // a second boundary fell between the reads
        struct tm t;
        localtime_r(&before, &t);
        EXPECT_EQ(h, t.tm_hour);
        EXPECT_EQ(m, t.tm_min);
        EXPECT_EQ(s, t.tm_sec);
        return;
    }
    FAIL() << "the clock never held still";
}

} // namespace
