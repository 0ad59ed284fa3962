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

    // a resize is seen at once, not the size asked for at creation
    glutReshapeWindow(300, 200);
    vqtest::pumpEvents(300);
    EXPECT_EQ(vqGetWidth(), 300);
    EXPECT_EQ(vqGetHeight(), 200);
    glutReshapeWindow(vqtest::kWidth, vqtest::kHeight);
    vqtest::pumpEvents(300);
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
    int t0 = vqGetElapsedTimeMillis();
    auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    int t1 = vqGetElapsedTimeMillis();
    int wall = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - w0).count();
    EXPECT_GE(t1 - t0, 245);
    EXPECT_LE(t1 - t0, wall + 5);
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
