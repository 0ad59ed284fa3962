// The runner never returns, so every scenario runs as a child program
// (runnerScenarioApp) driven by real X input and watched through its output.
#include "vqTestSupport.h"

#include "Velquin.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <sstream>
#include <thread>

namespace {

using vqtest::sleepMs;
using vqtest::waitUntil;

const std::string kApp = VQ_TEST_BIN_DIR "/runnerScenarioApp";


// A child program with its window found; killed when the test ends.
struct Scenario {
    vqtest::Child child;
    vqtest::XWin win = 0;

    explicit Scenario(const char* mode, const char* readyLine = nullptr,
                      std::vector<std::string> more = {})
    {
        more.insert(more.begin(), mode);
        child = vqtest::spawn(kApp, more);
        win = vqtest::waitForWindow(20000);
        if (win) vqtest::xPlaceWindow(win, 20, 20);
        if (readyLine) EXPECT_TRUE(vqtest::waitForOutput(child, readyLine, 20000)) << child.err();
    }
    ~Scenario() { vqtest::kill(child); }

    // Waits until the output has a line starting with prefix after the first skip lines of it.
    std::string lineAfter(const std::string& prefix, size_t from, int timeoutMs = 10000)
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
    // How many lines of the output after from start with prefix.
    int count(const std::string& prefix, size_t from = 0) const
    {
        std::istringstream in(child.out().substr(from));
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

// Where the X server has the window now: size and position on the screen.
struct Geometry { int x = 0, y = 0, w = 0, h = 0; };
Geometry xGeometry(vqtest::XWin w)
{
    Display* d = vqtest::xDisplay();
    XWindowAttributes a;
    Geometry g;
    if (!XGetWindowAttributes(d, w, &a)) return g;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.w = a.width;
    g.h = a.height;
    return g;
}

// The window's title as the X server holds it (UTF-8 _NET_WM_NAME, else WM_NAME).
std::string xTitle(vqtest::XWin w)
{
    Display* d = vqtest::xDisplay();
    XTextProperty p;
    std::string title = "<none>";
    if (XGetWMName(d, w, &p) && p.value) {
        title.assign((const char*)p.value, p.nitems);
        XFree(p.value);
    }
    return title;
}

// Polls the X server until want(geometry) holds; the last geometry seen.
template <typename Pred>
Geometry waitGeometry(vqtest::XWin w, Pred want, int timeoutMs = 10000)
{
    Geometry g;
    for (int t = 0; t < timeoutMs; t += 20) {
        g = xGeometry(w);
        if (want(g)) break;
        sleepMs(20);
    }
    return g;
}

TEST(vqRunApp, CallsSetupOnceThenFramesAndUpdates)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    EXPECT_TRUE(vqtest::waitForOutput(s.child, "update", 10000));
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
    EXPECT_NE(s.lineAfter("released", 0), "");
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
    EXPECT_EQ(vqtest::waitExit(s.child, 15000), 0);
    std::string out = s.child.out();
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out.substr(out.size() - 7), "key 27\n") << out;   // the last thing the app saw
}

TEST(vqRunApp, AnAppThatOverridesNothingIsClearedToGrey200)
{
    Scenario s("empty");
    ASSERT_NE(s.win, 0u);
    // the app says nothing: the first frame is there once the window is all grey
    // (a slow build takes a while); a later look sees frames drawn since
    for (int shot = 0; shot < 2; shot++) {
        int w = 0, h = 0;
        size_t off = 0;
        waitUntil([&] {
            std::vector<unsigned char> rgb = vqtest::xCapture(s.win, &w, &h);
            off = (size_t)std::count_if(rgb.begin(), rgb.end(), [](unsigned char c) { return c != 200; });
            return off == 0 && !rgb.empty();
        }, shot == 0 ? 20000 : 300, 50);
        ASSERT_EQ(w, 400);
        ASSERT_EQ(h, 300);
        EXPECT_EQ(off, 0u) << "shot " << shot;
        if (shot == 0) sleepMs(300);
    }
}

TEST(vqRunApp, FullScreenIsRequestedOnTheFirstFrame)
{
    Scenario s("fullscreen", "size");
    ASSERT_NE(s.win, 0u);
    ASSERT_TRUE(vqtest::waitForOutput(s.child, "size 1280 1024", 15000)) << s.child.out();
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
    ASSERT_EQ(vqtest::waitExit(c, 60000), 0) << c.err();
    std::string out = c.out();
    EXPECT_NE(out.find("after-first 0\n"), std::string::npos) << out;
    double measured = 0, estimate = 0, low = 0, high = 0;
    size_t p = out.find("measured ");
    ASSERT_NE(p, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + p, "measured %lf estimate %lf low %lf high %lf", &measured, &estimate,
                     &low, &high), 4);
    ASSERT_GT(measured, 5.0);
    ASSERT_LE(low, high) << out;
    // after four seconds of 0.1-weighted updates every 50 ms the estimate is about
    // the rate of the last half second or so: within the slowest and the fastest
    // half second of the last one and a half as the app saw them (which a busy
    // machine spreads apart), a tenth either way for the older updates' weight
    EXPECT_GE(estimate, low * 0.9) << out;
    EXPECT_LE(estimate, high * 1.1) << out;
}

TEST(vqRunApp, KeyReleasesArriveWithThePressValues)
{
    Scenario s("events", "ready");
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 500, 400);
    sleepMs(50);
    struct Case { const char* keysym; const char* down; const char* up; };
    const Case kKeys[] = {
        {"a", "key 97", "up 97"},
        {"F1", "key 1", "up 1"},
        {"Left", "key 100", "up 100"},   // special codes unchanged on the way up too
        {"Down", "key 103", "up 103"},
        {"eacute", "key 233", "up 233"},
        {"minus", "key 45", "up 45"},
    };
    for (const Case& c : kKeys) {
        size_t m = s.mark();
        vqtest::xKey(c.keysym, true);
        EXPECT_EQ(s.lineAfter("key", m), c.down) << c.keysym;
        EXPECT_EQ(s.lineAfter("up ", m, 300), "") << c.keysym << ": released while held";
        vqtest::xKey(c.keysym, false);
        EXPECT_EQ(s.lineAfter("up ", m), c.up) << c.keysym;
    }
}

TEST(vqRunApp, AHeldKeyRepeatsItsPressAndIsReleasedOnce)
{
    // the second server sends a release and a press for every repeat
    for (const char* mode : {"events", "events-plain-repeat"}) {
        Scenario s(mode, "ready");
        ASSERT_NE(s.win, 0u);
        vqtest::xMove(s.win, 500, 400);
        // the server's own repeat: after 300 ms, 25 a second
        Display* d = vqtest::xDisplay();
        XAutoRepeatOn(d);
        XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 300, 40);
        vqtest::xSync();
        sleepMs(50);
        struct Case { const char* keysym; const char* down; const char* up; };
        for (const Case& c : {Case{"b", "key 98", "up 98"}, Case{"Left", "key 100", "up 100"}}) {
            size_t m = s.mark();
            vqtest::xKey(c.keysym, true);
            // held until the app has seen it repeat (however late the repeats come)
            const bool bRepeated = waitUntil([&] { return s.count(c.down, m) >= 6; }, 20000, 10);
            vqtest::xKey(c.keysym, false);
            // another key after it: once its release is told, everything the held
            // key gave has been told too (the server keeps the order)
            vqtest::xTap("x");
            EXPECT_EQ(s.lineAfter("up 120", m), "up 120") << mode;
            const std::string tail = s.child.out().substr(m);
            EXPECT_TRUE(bRepeated) << mode << ": the held key did not repeat:\n" << tail;
            EXPECT_EQ(s.count(c.up, m), 1) << mode << ":\n" << tail;
            EXPECT_EQ(s.count("up ", m), 2) << mode << ": only the two keys' releases:\n" << tail;
            // the release is the last thing the key gave, and it comes before the
            // next key's press, however soon that follows
            EXPECT_GT(tail.rfind(c.up), tail.rfind(c.down)) << mode;
            EXPECT_LT(tail.find(c.up), tail.find("key 120")) << mode << ":\n" << tail;
        }
    }
}

TEST(vqRunApp, WindowResizedComesBeforeTheNextFrameAndNotOnTheFirst)
{
    Scenario s("events", "viewport 1024 768");
    ASSERT_NE(s.win, 0u);
    sleepMs(200);
    EXPECT_EQ(s.count("resized"), 0) << "the first frame's size is no change";
    struct Case { int w, h; };
    const Case kSizes[] = {{500, 400}, {500, 250}, {1100, 250}};
    for (const Case& c : kSizes) {
        size_t m = s.mark();
        vqtest::xResizeWindow(s.win, c.w, c.h);
        char want[64], viewport[64];
        snprintf(want, sizeof want, "resized %d %d %d %d", c.w, c.h, c.w, c.h);
        snprintf(viewport, sizeof viewport, "viewport %d %d", c.w, c.h);
        ASSERT_EQ(s.lineAfter("resized", m), want);
        ASSERT_EQ(s.lineAfter("viewport", m), viewport);
        const std::string out = s.child.out();
        EXPECT_LT(out.find("resized", m), out.find("viewport", m)) << "told after the frame";
        sleepMs(100);
        EXPECT_EQ(s.count("resized", m), 1) << "told more than once";
    }
    // a size given back unchanged is no resize
    size_t m = s.mark();
    vqtest::xResizeWindow(s.win, 1100, 250);
    sleepMs(300);
    EXPECT_EQ(s.count("resized", m), 0);
}

TEST(vqRunApp, FullScreenOnTheFirstFrameIsToldAsOneResize)
{
    Scenario s("fullscreen-resize", "size");
    ASSERT_NE(s.win, 0u);
    ASSERT_TRUE(vqtest::waitForOutput(s.child, "size 1280 1024", 15000)) << s.child.out();
    sleepMs(200);
    const std::string out = s.child.out();
    if (out.compare(0, 14, "size 1280 1024") == 0) {
        EXPECT_EQ(s.count("resized"), 0) << out;   // the first frame already had it
    } else {
        EXPECT_EQ(s.count("resized"), 1) << out;
        EXPECT_NE(out.find("resized 1280 1024\nsize 1280 1024"), std::string::npos) << out;
    }
}

TEST(vqWindowControl, TitleShapeAndPositionAreWhatTheServerHolds)
{
    Scenario s("window", "viewport 800 600");
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 300, 300);
    sleepMs(50);
    EXPECT_EQ(xTitle(s.win), "");

    vqtest::xTap("t");
    std::string title;
    waitUntil([&] { return (title = xTitle(s.win)) == "Velquin window \xE9t\xE9"; }, 10000, 20);
    EXPECT_EQ(title, "Velquin window \xE9t\xE9");   // Latin-1 bytes kept as they are
    vqtest::xTap("n");
    waitUntil([&] { return (title = xTitle(s.win)) == ""; }, 10000, 20);
    EXPECT_EQ(title, "") << "a null title is the empty one";

    // the shape: the server's size, the frame's viewport and the mouse flip follow
    size_t m = s.mark();
    vqtest::xTap("s");
    Geometry g = waitGeometry(s.win, [](const Geometry& g) { return g.w == 640; });
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 360);
    EXPECT_EQ(s.lineAfter("resized", m), "resized 640 360 640 360");
    EXPECT_EQ(s.lineAfter("viewport", m), "viewport 640 360");
    m = s.mark();
    vqtest::xMove(s.win, 30, 10);
    EXPECT_EQ(s.lineAfter("moved", m), "moved 30 350");

    // a size below one pixel: a message and no change
    m = s.mark();
    vqtest::xMove(s.win, 300, 300);
    vqtest::xTap("z");
    EXPECT_TRUE(vqtest::waitForOutput(s.child, "vqSetWindowShape: 0 x 100 is no window size", 10000));
    sleepMs(200);
    g = xGeometry(s.win);
    EXPECT_EQ(g.w, 640);
    EXPECT_EQ(g.h, 360);
    EXPECT_EQ(s.count("resized", m), 0);

    // the position of the top-left corner on the screen
    vqtest::xTap("p");
    g = waitGeometry(s.win, [](const Geometry& g) { return g.x == 100 && g.y == 50; });
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    EXPECT_EQ(g.w, 640) << "moving does not resize";
}

TEST(vqWindowControl, FullScreenFillsTheScreenAndGoesBack)
{
    Scenario s("window", "viewport 800 600");
    ASSERT_NE(s.win, 0u);
    Display* d = vqtest::xDisplay();
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    vqtest::xMove(s.win, 300, 300);
    sleepMs(50);

    struct Step { const char* key; bool bFull; };
    const Step kSteps[] = {
        {"f", true}, {"f", false},   // toggle there and back
        {"g", true}, {"g", true},    // asking for the state it has changes nothing
        {"w", false}, {"w", false},
    };
    for (const Step& st : kSteps) {
        size_t m = s.mark();
        vqtest::xTap(st.key);
        const int ww = st.bFull ? sw : 800, wh = st.bFull ? sh : 600;
        Geometry g = waitGeometry(s.win, [&](const Geometry& g) { return g.w == ww && g.h == wh; });
        EXPECT_EQ(g.w, ww) << st.key;
        EXPECT_EQ(g.h, wh) << st.key;
        // full screen covers it from the top-left corner; back in a window it is
        // where it was before
        EXPECT_EQ(g.x, st.bFull ? 0 : 20) << st.key;
        EXPECT_EQ(g.y, st.bFull ? 0 : 20) << st.key;
        // the frames draw at the new size (a request for the state it has draws on as before)
        char viewport[64];
        snprintf(viewport, sizeof viewport, "viewport %d %d", ww, wh);
        bool bSeen = false;
        for (int t = 0; t < 10000 && !bSeen; t += 20, sleepMs(20)) {
            const std::string out = s.child.out();
            bSeen = out.find(viewport, out.rfind("viewport") == std::string::npos ? 0 : out.rfind("viewport")) ==
                    out.rfind("viewport");
        }
        EXPECT_TRUE(bSeen) << st.key << ": " << s.child.out().substr(m);
        if (st.bFull) {
            // the mouse flip follows the full-screen height (the line of this move:
            // the one before may still be on its way)
            vqtest::xMove(s.win, 300, 300);
            size_t mm = s.mark();
            vqtest::xMove(s.win, 40, 20);
            EXPECT_EQ(s.lineAfter("moved 40 ", mm), "moved 40 " + std::to_string(sh - 20)) << st.key;
        }
    }
}

TEST(vqWindowControl, FullScreenCallsInSetupDecideTheFirstFrame)
{
    {
        Scenario s("window-toggle", "size");
        ASSERT_NE(s.win, 0u);
        EXPECT_TRUE(vqtest::waitForOutput(s.child, "size 1280 1024", 15000)) << s.child.out();
    }
    Scenario s("fullscreen-off", "size");
    ASSERT_NE(s.win, 0u);
    sleepMs(500);
    const std::string out = s.child.out();
    EXPECT_EQ(out.find("1280 1024"), std::string::npos) << out;
    EXPECT_EQ(s.count("size 640 480"), s.count("size")) << out;
}

TEST(vqWindowControl, CallsBeforeTheWindowExistsSaySoAndChangeNothing)
{
    Scenario s("early", "ready");
    ASSERT_NE(s.win, 0u);
    const std::string out = s.child.out();
    for (const char* fn : {"vqSetVerticalSync", "vqSetWindowTitle", "vqSetWindowShape",
                           "vqSetWindowPosition", "vqSetFullscreen", "vqToggleFullscreen"}) {
        EXPECT_NE(out.find(std::string(fn) + ": there is no window yet; call vqSetupOpenGL first\n"),
                  std::string::npos) << fn << "\n" << out;
    }
    EXPECT_NE(out.find("vqSaveScreen: cannot save \"early.png\": there is no window yet\nsaved 0\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("ready 400 300"), std::string::npos) << out;
    sleepMs(300);
    EXPECT_EQ(xTitle(s.win), "");
    Geometry g = xGeometry(s.win);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 300);
}

TEST(vqSetVerticalSync, SetsTheSwapIntervalOrSaysOnceThatItCannot)
{
    vqtest::Child c = vqtest::spawn(kApp, {"vsync"});
    ASSERT_TRUE(vqtest::waitForOutput(c, "done", 20000)) << c.err();
    vqtest::kill(c);
    const std::string out = c.out();
    const std::string kNone = "vqSetVerticalSync: the display has no swap control; vertical sync "
                              "stays as the driver sets it\n";
    if (out.find(kNone) == std::string::npos) {
        EXPECT_EQ(out, "interval 1\ninterval 0\ninterval 1\ndone\n");
    } else {
        // Mesa's software driver under Xvfb offers none: told once for three
        // calls, the interval left as it was, and the program carries on
        EXPECT_EQ(out, kNone + "interval 0\ninterval 0\ninterval 0\ndone\n");
    }
}

// Counts the pixels of a top-row-first RGB picture of width w that have colour c.
int countColour(const std::vector<unsigned char>& rgb, int r, int g, int b)
{
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return n;
}

TEST(vqSaveScreen, InsideDrawSavesTheFrameSoFarAndOutsideTheLastFrame)
{
    const std::string dir = vqtest::makeTempDir("savescreen-run");
    Scenario s("save", "ready", {dir});
    ASSERT_NE(s.win, 0u);
    EXPECT_NE(s.child.out().find("inside 1\n"), std::string::npos) << s.child.out();
    vqImage inside;
    inside.setUseTexture(false);
    inside.loadImage((dir + "/inside.png").c_str());
    ASSERT_EQ(inside.width, 400);
    ASSERT_EQ(inside.height, 300);
    // raw pixels are top row first: green at the bottom-left, no yellow yet
    std::vector<unsigned char> px(inside.getPixels(), inside.getPixels() + 400 * 300 * 3);
    EXPECT_EQ(countColour(px, 0, 160, 0), 200 * 150);
    EXPECT_EQ(countColour(px, 250, 200, 0), 0);
    EXPECT_EQ(px[(299 * 400) * 3 + 1], 160) << "not upright";

    // from a key, between frames: the last frame, as the window shows it
    vqtest::xMove(s.win, 100, 100);
    sleepMs(50);
    size_t m = s.mark();
    vqtest::xTap("s");
    EXPECT_EQ(s.lineAfter("key", m), "key 1");
    int w = 0, h = 0;
    const std::vector<unsigned char> shot = vqtest::xCapture(s.win, &w, &h);
    vqImage key;
    key.setUseTexture(false);
    key.loadImage((dir + "/key.png").c_str());
    ASSERT_EQ(key.width, w);
    ASSERT_EQ(key.height, h);
    EXPECT_TRUE(std::equal(shot.begin(), shot.end(), key.getPixels()));
    EXPECT_EQ(countColour(shot, 250, 200, 0), 200 * 150);
}

// Parses "frame N T" lines: the wall times of the frames.
std::vector<double> frameTimes(const std::string& out, size_t from = 0)
{
    std::vector<double> t;
    std::istringstream in(out.substr(from));
    std::string line;
    while (std::getline(in, line)) {
        long n;
        double when;
        if (sscanf(line.c_str(), "frame %ld %lf", &n, &when) == 2) t.push_back(when);
    }
    return t;
}

// The paced frames' promise: however late a frame came, the next is due a period
// after the one before it or after the late one, never sooner, so any two frames
// two apart are a period apart or more (less the slack between the runner's own
// check and the app's stamp). No burst of frames catches up.
void expectNoBurst(const std::vector<double>& t, double period, double slack, const char* what)
{
    int bursts = 0;
    std::string trail;
    for (size_t k = 2; k < t.size(); k++) {
        if (t[k] - t[k - 2] < period - slack) bursts++;
        trail += std::to_string(t[k] - t[k - 1]) + " ";
    }
    EXPECT_EQ(bursts, 0) << what << ": two frames within " << period - slack << " s; intervals " << trail;
}

double medianInterval(const std::vector<double>& t)
{
    std::vector<double> d;
    for (size_t k = 1; k < t.size(); k++) d.push_back(t[k] - t[k - 1]);
    if (d.empty()) return 0;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
}

TEST(vqSetFrameRate, ALowTargetSleepsBetweenFramesButNotThroughEvents)
{
    const double period = 0.2;
    Scenario s("pace", "frame 3", {"5"});
    ASSERT_NE(s.win, 0u);
    // how late this machine wakes a sleeping thread now: the slack of the bounds
    const double late = vqtest::sleepLateness(200);
    const double slack = 0.02 + 2 * late;
    // The first half second is left out: GLUT redraws at once for the window
    // system's own reasons (the window being mapped and placed), as it always has.
    std::vector<double> t;
    ASSERT_TRUE(waitUntil([&] {
        t = frameTimes(s.child.out());
        return t.size() > 1 && t.back() - t[0] > 0.5 + 8 * period;
    }, 30000, 20)) << s.child.out();
    t.erase(t.begin(), std::find_if(t.begin(), t.end(), [&](double x) { return x - t[0] >= 0.5; }));
    ASSERT_GE(t.size(), 6u);
    expectNoBurst(t, period, slack, "paced");
    // frames on their schedule: a late one now and then does not slow the rest
    EXPECT_LE(medianInterval(t), period + slack) << "paced slower than asked";

    // a frame held up by more than a period (the program stopped for a while): one
    // frame when it goes on, the next a period later
    size_t m = s.mark();
    ::kill(s.child.pid, SIGSTOP);
    sleepMs(700);
    ::kill(s.child.pid, SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return frameTimes(s.child.out(), m).size() >= 5; }, 20000, 10));
    expectNoBurst(frameTimes(s.child.out(), m), period, slack, "after a late frame");

    // a key reaches the application while the runner waits for the next frame:
    // tapped halfway between two frames, it is told nearer the tap than the next
    // frame. A tap that came late (the test held up) tells nothing.
    vqtest::xMove(s.win, 100, 100);
    sleepMs(100);
    int prompt = 0, told = 0;
    std::string trail;
    for (int tries = 0; tries < 10 && told < 6; tries++) {
        m = s.mark();
        std::vector<double> before;
        ASSERT_TRUE(waitUntil([&] { return !(before = frameTimes(s.child.out(), m)).empty(); }, 10000, 1));
        // halfway to the next frame: the runner is well into its wait
        const double half = before.back() + period / 2;
        if (half > vqtest::nowSeconds()) sleepMs((int)((half - vqtest::nowSeconds()) * 1000));
        const double tap = vqtest::nowSeconds();
        vqtest::xTap("a");
        const std::string at = s.lineAfter("keyat ", m);
        ASSERT_NE(at, "") << "the key never came";
        const double keyAt = atof(at.c_str() + 6);
        const size_t keyLine = s.child.out().find("\nkeyat ", m);
        std::vector<double> next;
        ASSERT_TRUE(waitUntil([&] { return !(next = frameTimes(s.child.out(), keyLine)).empty(); }, 10000));
        if (std::fabs(tap - half) > period / 4) continue;   // this thread came too late
        told++;
        trail += std::to_string(keyAt - tap) + " then " + std::to_string(next[0] - keyAt) + "; ";
        prompt += keyAt - tap < next[0] - keyAt;
    }
    ASSERT_GE(told, 4) << "this thread came too late after each frame: " << trail;
    EXPECT_GE(prompt, told - 1) << "keys waited for a frame (tap to key, key to frame): " << trail;

    // back to 0: as fast as frames can be drawn, far more often than a period
    m = s.mark();
    vqtest::xTap("0");
    ASSERT_NE(s.lineAfter("keyat ", m), "");
    m = s.mark();
    std::vector<double> fast;
    ASSERT_TRUE(waitUntil([&] { return (fast = frameTimes(s.child.out(), m)).size() >= 8; }, 20000, 10));
    EXPECT_LT(medianInterval(fast), period / 2) << "still paced after vqSetFrameRate(0)";
}

TEST(vqSetFrameRate, BadValuesSaySoAndRunUncapped)
{
    for (const char* bad : {"-30", "nan", "inf"}) {
        Scenario s("pace", "frame 1", {bad});
        ASSERT_NE(s.win, 0u);
        EXPECT_TRUE(vqtest::waitForOutput(s.child, "frame 40 ", 20000)) << bad;
        const std::string out = s.child.out();
        EXPECT_EQ(out.find("vqSetFrameRate: "), 0u) << out.substr(0, 200);
        EXPECT_NE(out.find("is not a frame rate; frames run as fast as they can\n"),
                  std::string::npos) << bad;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // no window of its own: the only window on this display is the child's
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
