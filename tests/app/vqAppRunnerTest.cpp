// The runner never returns, so every scenario runs as a child program
// (runnerScenarioApp) driven by real X input and watched through its output.
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace {

const std::string kApp = VQ_TEST_BIN_DIR "/runnerScenarioApp";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child program with its window found; killed when the test ends.
struct Scenario {
    vqtest::Child child;
    vqtest::XWin win = 0;

    explicit Scenario(const char* mode, const char* readyLine = nullptr)
    {
        child = vqtest::spawn(kApp, {mode});
        win = vqtest::waitForWindow(10000);
        if (win) vqtest::xPlaceWindow(win, 20, 20);
        if (readyLine) EXPECT_TRUE(vqtest::waitForOutput(child, readyLine, 10000)) << child.err();
    }
    ~Scenario() { vqtest::kill(child); }

    // Waits until the output has a line starting with prefix after the first skip lines of it.
    std::string lineAfter(const std::string& prefix, size_t from, int timeoutMs = 5000)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            std::string out = child.out();
            size_t pos = out.find("\n" + prefix, from ? from - 1 : 0);
            if (from == 0 && out.compare(0, prefix.size(), prefix) == 0) pos = 0;
            else if (pos != std::string::npos) pos += 1;
            if (pos != std::string::npos && pos >= from) {
                size_t end = out.find('\n', pos);
                if (end != std::string::npos) return out.substr(pos, end - pos);
            }
            if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(timeoutMs)) return "";
            sleepMs(10);
        }
    }
    size_t mark() const { return child.out().size(); }
};

TEST(vqRunApp, CallsSetupOnceThenFramesAndUpdates)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    EXPECT_TRUE(vqtest::waitForOutput(s.child, "update", 5000));
    std::string out = s.child.out();
    EXPECT_EQ(out.find("setup\n"), 0u) << out;   // setup comes before everything
    EXPECT_EQ(out.find("setup", 1), std::string::npos);
    EXPECT_NE(out.find("ready 1024 768"), std::string::npos) << out;
}

TEST(vqRunApp, MousePositionsArriveWithYFromTheBottom)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    struct Case { int x, y; const char* want; };
    const Case kMoves[] = {
        {100, 100, "moved 100 668"},
        {0, 0, "moved 0 768"},          // top row arrives as the height
        {1023, 767, "moved 1023 1"},    // bottom row as 1
        {512, 384, "moved 512 384"},
    };
    for (const Case& c : kMoves) {
        size_t m = s.mark();
        vqtest::xMove(s.win, c.x, c.y);
        EXPECT_EQ(s.lineAfter("moved", m), c.want);
    }

    // press: GLUT's button codes (0 left, 1 middle, 2 right), y flipped; release has no data
    vqtest::xMove(s.win, 200, 300);
    sleepMs(50);
    size_t m = s.mark();
    vqtest::xButton(1, true);
    EXPECT_EQ(s.lineAfter("pressed", m), "pressed 200 468 0");
    m = s.mark();
    vqtest::xButton(1, false);
    EXPECT_EQ(s.lineAfter("released", m), "released");
    m = s.mark();
    vqtest::xButton(3, true);
    EXPECT_EQ(s.lineAfter("pressed", m), "pressed 200 468 2");
    vqtest::xButton(3, false);
    EXPECT_NE(s.lineAfter("released", m), "");
}

TEST(vqRunApp, AResizedWindowGetsItsViewportAndMouseFlipOnTheNextFrames)
{
    Scenario s("events", "viewport 1024 768");
    ASSERT_NE(s.win, 0u);
    size_t m = s.mark();
    vqtest::xResizeWindow(s.win, 500, 400);
    EXPECT_EQ(s.lineAfter("viewport", m), "viewport 500 400");
    m = s.mark();
    vqtest::xMove(s.win, 10, 10);
    EXPECT_EQ(s.lineAfter("moved", m), "moved 10 390");
}

TEST(vqRunApp, DragReportsTheButtonOfTheLatestPressOrRelease)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 300, 300);
    sleepMs(50);
    vqtest::xButton(1, true);    // left held
    vqtest::xButton(3, true);
    vqtest::xButton(3, false);   // right pressed and released: latest event is button 2
    vqtest::xSync();
    sleepMs(100);
    size_t m = s.mark();
    vqtest::xMove(s.win, 310, 320);
    EXPECT_EQ(s.lineAfter("dragged", m), "dragged 310 448 2");
    vqtest::xButton(1, false);
    m = s.mark();
    vqtest::xMove(s.win, 320, 320);
    EXPECT_EQ(s.lineAfter("moved", m), "moved 320 448");   // no button: passive motion again
}

TEST(vqRunApp, KeysShareOneValueSpace)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 500, 400);   // keyboard focus follows the pointer
    sleepMs(50);
    struct Case { const char* keysym; const char* want; };
    const Case kKeys[] = {
        {"a", "key 97"},
        {"d", "key 100"},
        {"F1", "key 1"},         // GLUT special-key codes, unchanged
        {"F12", "key 12"},
        {"Left", "key 100"},     // the same value as the character d
        {"Up", "key 101"},
        {"Right", "key 102"},
        {"Down", "key 103"},
        {"eacute", "key 233"},   // above 127 as 128..255, never negative
        {"ydiaeresis", "key 255"},
        {"minus", "key 45"},
    };
    for (const Case& c : kKeys) {
        size_t m = s.mark();
        vqtest::xTap(c.keysym);
        EXPECT_EQ(s.lineAfter("key", m), c.want) << c.keysym;
    }
}

TEST(vqRunApp, EscapeReachesTheAppThenExitsWithStatusZero)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 500, 400);
    sleepMs(50);
    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(s.child, 5000), 0);
    std::string out = s.child.out();
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out.substr(out.size() - 7), "key 27\n") << out;   // the last thing the app saw
}

TEST(vqRunApp, AnAppThatOverridesNothingIsClearedToGrey200)
{
    Scenario s("empty");
    ASSERT_NE(s.win, 0u);
    for (int shot = 0; shot < 2; shot++) {
        sleepMs(300);
        int w = 0, h = 0;
        std::vector<unsigned char> rgb = vqtest::xCapture(s.win, &w, &h);
        ASSERT_EQ(w, 400);
        ASSERT_EQ(h, 300);
        size_t off = 0;
        for (size_t i = 0; i < rgb.size(); i++) {
            if (rgb[i] != 200) { off++; }
        }
        EXPECT_EQ(off, 0u) << "shot " << shot;
    }
}

TEST(vqRunApp, FullScreenIsRequestedOnTheFirstFrame)
{
    Scenario s("fullscreen", "size");
    ASSERT_NE(s.win, 0u);
    ASSERT_TRUE(vqtest::waitForOutput(s.child, "size 1280 1024", 5000)) << s.child.out();
    std::istringstream in(s.child.out());
    std::string first;
    std::getline(in, first);
    // the first frame reads the size after its request: the window manager-less
    // server applies it at once or a frame later, never a 640 x 480 frame after that
    std::string line;
    bool seenFull = first == "size 1280 1024";
    while (std::getline(in, line)) {
        if (line == "size 1280 1024") seenFull = true;
        else if (seenFull) ADD_FAILURE() << "size went back: " << line;
    }
    EXPECT_TRUE(seenFull);
}

TEST(vqGetFrameRate, ZeroAfterTheFirstFrameThenConvergesOnTheMeasuredRate)
{
    vqtest::Child c = vqtest::spawn(kApp, {"fps"});
    ASSERT_EQ(vqtest::waitExit(c, 20000), 0) << c.err();
    std::string out = c.out();
    EXPECT_NE(out.find("after-first 0\n"), std::string::npos) << out;
    double measured = 0, estimate = 0;
    size_t p = out.find("measured ");
    ASSERT_NE(p, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + p, "measured %lf estimate %lf", &measured, &estimate), 2);
    ASSERT_GT(measured, 5.0);
    // after four seconds of 0.1-weighted updates every 50 ms the estimate has settled
    // on the recent rate; the margin allows for a machine busy with other work
    EXPECT_NEAR(estimate, measured, measured * 0.3) << out;
}

} // namespace

int main(int argc, char** argv)
{
    // no window of its own: the only window on this display is the child's
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
