// Key events, the keys held and the modifiers, the wheel and the released button,
// through real X input into a child program (keyEventsApp) watched through its output.
#include "vqTestSupport.h"

#include "Velquin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using vqtest::sleepMs;
using vqtest::waitUntil;

const std::string kApp = VQ_TEST_BIN_DIR "/keyEventsApp";

// Starts a child once the last one's window is gone (the server closes a killed
// child's connection in its own time), so that the window found is the new one's.
vqtest::Child spawnAlone(const std::string& path, const std::vector<std::string>& args = {})
{
    EXPECT_TRUE(waitUntil([] { return vqtest::waitForWindow(1) == 0; }, 10000, 20))
        << "an earlier child's window is still there";
    return vqtest::spawn(path, args);
}

// The child with its window found and the pointer over it (the keyboard follows
// the pointer); killed when the test ends.
struct KeyScenario {
    vqtest::Child child;
    vqtest::XWin win = 0;

    explicit KeyScenario(const char* mode = nullptr)
    {
        child = spawnAlone(kApp, mode ? std::vector<std::string>{mode} : std::vector<std::string>{});
        win = vqtest::waitForWindow(20000);
        if (!win) return;
        vqtest::xPlaceWindow(win, 20, 20);
        EXPECT_TRUE(vqtest::waitForOutput(child, "ready", 20000)) << child.err();
        vqtest::xMove(win, 300, 200);
        vqtest::xSync();
        sleepMs(50);
    }
    ~KeyScenario() { vqtest::kill(child); }

    size_t mark() const { return child.out().size(); }
    // The whole lines written after from.
    std::vector<std::string> linesAfter(size_t from) const
    {
        std::string out = child.out().substr(from);
        out.erase(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits until a line after from starts with prefix; all lines after from up to
    // and with it, or none on time-out.
    std::vector<std::string> until(const std::string& prefix, size_t from, int timeoutMs = 10000) const
    {
        std::vector<std::string> got;
        waitUntil([&] {
            got = linesAfter(from);
            for (size_t i = 0; i < got.size(); i++) {
                if (got[i].compare(0, prefix.size(), prefix) == 0) {
                    got.resize(i + 1);
                    return true;
                }
            }
            return false;
        }, timeoutMs, 5);
        if (got.empty() || got.back().compare(0, prefix.size(), prefix) != 0) got.clear();
        return got;
    }
};

// The lines of a list that start with prefix.
std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    }
    return out;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

struct KeyEventLine {
    int key = -99, character = -99, modifiers = -99, repeat = -99;
    int held = -99, now = -99, aHeld = -99;   // vqIsKeyDown(key), vqGetModifiers(), vqIsKeyDown('a')
};
KeyEventLine parse(const std::string& line)
{
    KeyEventLine k;
    char what[8];
    sscanf(line.c_str(), "%7s %d %d %d %d held %d mods %d a %d", what, &k.key, &k.character, &k.modifiers,
           &k.repeat, &k.held, &k.now, &k.aHeld);
    return k;
}

TEST(vqKeyEvent, EachKeyHasItsNameAndOnlyTheClassicCodesReachTheIntEvents)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    // intKey -1: keyPressed(int) and keyReleased(int) are not called at all
    struct Case { const char* keysym; int intKey; int key; int character; };
    const Case kKeys[] = {
        {"Shift_L", -1, VQ_KEY_SHIFT_LEFT, -1},   // GLUT's 112: was 'p'
        {"Shift_R", -1, VQ_KEY_SHIFT_RIGHT, -1},
        {"Control_L", -1, VQ_KEY_CONTROL_LEFT, -1},   // was 'r'
        {"Control_R", -1, VQ_KEY_CONTROL_RIGHT, -1},
        {"Alt_L", -1, VQ_KEY_ALT_LEFT, -1},   // was 't'
        {"Alt_R", -1, VQ_KEY_ALT_RIGHT, -1},
        {"Super_L", -1, VQ_KEY_SUPER_LEFT, -1},
        {"Super_R", -1, VQ_KEY_SUPER_RIGHT, -1},
        {"KP_Delete", -1, VQ_KEY_KP_DECIMAL, -1},   // Num Lock off: GLUT's 111, was 'o'
        {"KP_Begin", -1, VQ_KEY_KP_5, -1},           // GLUT's 110, was 'n'
        {"Num_Lock", -1, VQ_KEY_NUM_LOCK, -1},       // on: the keypad types digits
        {"KP_4", '4', VQ_KEY_KP_4, '4'},
        {"KP_Delete", '.', VQ_KEY_KP_DECIMAL, '.'},
        {"KP_Enter", 13, VQ_KEY_KP_ENTER, 13},
        {"Num_Lock", -1, VQ_KEY_NUM_LOCK, -1},       // off again
        {"KP_4", 100, VQ_KEY_KP_4, -1},              // the keypad's left arrow: GLUT's 100
        {"F1", 1, VQ_KEY_F1, -1},   // the classic codes unchanged
        {"F12", 12, VQ_KEY_F12, -1},
        {"Left", 100, VQ_KEY_LEFT, -1},
        {"Up", 101, VQ_KEY_UP, -1},
        {"Right", 102, VQ_KEY_RIGHT, -1},
        {"Down", 103, VQ_KEY_DOWN, -1},
        {"Prior", 104, VQ_KEY_PAGE_UP, -1},
        {"Next", 105, VQ_KEY_PAGE_DOWN, -1},
        {"Home", 106, VQ_KEY_HOME, -1},
        {"End", 107, VQ_KEY_END, -1},
        {"Insert", 108, VQ_KEY_INSERT, -1},
        {"d", 'd', 'd', 'd'},   // shares 100 with the left arrow in the int events only
        {"1", '1', '1', '1'},
        {"Delete", 127, VQ_KEY_DELETE, 127},
        {"Return", 13, VQ_KEY_RETURN, 13},
        {"Tab", 9, VQ_KEY_TAB, 9},
        {"BackSpace", 8, VQ_KEY_BACKSPACE, 8},
        {"eacute", 233, 233, 233},
    };
    for (const Case& c : kKeys) {
        const size_t m = s.mark();
        vqtest::xTap(c.keysym);
        const std::vector<std::string> lines = s.until("kup ", m);
        ASSERT_FALSE(lines.empty()) << c.keysym << ": no release event:\n" << join(s.linesAfter(m));
        const std::vector<std::string> downs = starting(lines, "kdown ");
        ASSERT_EQ(downs.size(), 1u) << c.keysym << ":\n" << join(lines);
        const KeyEventLine d = parse(downs[0]), u = parse(lines.back());
        EXPECT_EQ(d.key, c.key) << c.keysym;
        EXPECT_EQ(d.character, c.character) << c.keysym;
        EXPECT_EQ(d.repeat, 0) << c.keysym;
        EXPECT_EQ(d.held, 1) << c.keysym << ": vqIsKeyDown in its press";
        EXPECT_EQ(u.key, c.key) << c.keysym;
        EXPECT_EQ(u.held, 0) << c.keysym << ": vqIsKeyDown after its release";
        std::vector<std::string> ints = starting(lines, "key ");
        const std::vector<std::string> ups = starting(lines, "up ");
        ints.insert(ints.end(), ups.begin(), ups.end());
        if (c.intKey < 0) {
            EXPECT_TRUE(ints.empty()) << c.keysym << ":\n" << join(lines);
        } else {
            const std::vector<std::string> want = {"key " + std::to_string(c.intKey),
                                                   "up " + std::to_string(c.intKey)};
            EXPECT_EQ(ints, want) << c.keysym;
            // the int event first, then the key event
            EXPECT_EQ(lines.front(), want[0]) << c.keysym << ":\n" << join(lines);
        }
    }
}

TEST(vqKeyEvent, ModifiersHeldAreThoseOfTheMomentSuperIncludedCapsLockNot)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    struct Case { std::vector<const char*> held; int modifiers; int character; };
    const Case kCombos[] = {
        {{}, 0, 'a'},
        {{"Shift_L"}, VQ_MOD_SHIFT, 'A'},
        {{"Shift_R"}, VQ_MOD_SHIFT, 'A'},
        {{"Control_L"}, VQ_MOD_CONTROL, 1},
        {{"Alt_L"}, VQ_MOD_ALT, 'a'},
        {{"Super_L"}, VQ_MOD_SUPER, 'a'},
        {{"Super_R"}, VQ_MOD_SUPER, 'a'},
        {{"Control_R", "Shift_L", "Super_L"}, VQ_MOD_CONTROL | VQ_MOD_SHIFT | VQ_MOD_SUPER, 1},
        {{"Control_L", "Alt_R"}, VQ_MOD_CONTROL | VQ_MOD_ALT, 1},
    };
    for (const Case& c : kCombos) {
        std::string what;
        int want = 0;
        for (const char* k : c.held) {
            what += std::string(k) + "+";
            const size_t m = s.mark();
            vqtest::xKey(k, true);
            const std::vector<std::string> lines = s.until("kdown ", m);
            ASSERT_FALSE(lines.empty()) << k;
            // a modifier's own press has it held already
            const KeyEventLine d = parse(lines.back());
            want = d.modifiers;
            EXPECT_EQ(d.modifiers, d.now) << k << ": the event and vqGetModifiers agree";
        }
        EXPECT_EQ(want, c.modifiers) << what;
        size_t m = s.mark();
        vqtest::xTap("a");
        std::vector<std::string> lines = s.until("kup ", m);
        ASSERT_FALSE(lines.empty()) << what << "a";
        const KeyEventLine d = parse(starting(lines, "kdown ").at(0));
        EXPECT_EQ(d.key, 'a') << what << "a";
        EXPECT_EQ(d.character, c.character) << what << "a";
        EXPECT_EQ(d.modifiers, c.modifiers) << what << "a";
        EXPECT_EQ(d.now, c.modifiers) << what << "a: vqGetModifiers";
        for (auto k = c.held.rbegin(); k != c.held.rend(); ++k) {
            m = s.mark();
            vqtest::xKey(*k, false);
            ASSERT_FALSE(s.until("kup ", m).empty()) << *k;
        }
        // every modifier let go: none held
        EXPECT_EQ(parse(starting(s.linesAfter(m), "kup ").back()).now, 0) << what;
    }

    // Caps Lock types capitals but is no Shift
    size_t m = s.mark();
    vqtest::xTap("Caps_Lock");
    vqtest::xTap("a");
    std::vector<std::string> lines = s.until("kup 97", m);
    ASSERT_FALSE(lines.empty()) << join(s.linesAfter(m));
    KeyEventLine d = parse(starting(lines, "kdown 97").at(0));
    EXPECT_EQ(d.character, 'A');
    EXPECT_EQ(d.modifiers, 0);
    vqtest::xTap("Caps_Lock");

    // both Shifts down, one let go: Shift still held
    m = s.mark();
    vqtest::xKey("Shift_L", true);
    vqtest::xKey("Shift_R", true);
    vqtest::xKey("Shift_L", false);
    lines = s.until("kup ", m);
    ASSERT_FALSE(lines.empty());
    d = parse(lines.back());
    EXPECT_EQ(d.key, VQ_KEY_SHIFT_LEFT);
    EXPECT_EQ(d.modifiers, VQ_MOD_SHIFT);
    m = s.mark();
    vqtest::xKey("Shift_R", false);
    lines = s.until("kup ", m);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(parse(lines.back()).modifiers, 0);
}

TEST(vqKeyEvent, AKeyIsReleasedAsTheKeyItWasPressedAs)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    // a goes down, then Shift, then a comes up: GLUT's release says 'A'
    size_t m = s.mark();
    vqtest::xKey("a", true);
    ASSERT_FALSE(s.until("kdown 97", m).empty());
    vqtest::xKey("Shift_L", true);
    ASSERT_FALSE(s.until("kdown 368", m).empty());
    m = s.mark();
    vqtest::xKey("a", false);
    std::vector<std::string> lines = s.until("kup ", m);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(starting(lines, "up "), std::vector<std::string>{"up 65"}) << "the int event as before";
    const KeyEventLine u = parse(lines.back());
    EXPECT_EQ(u.key, 'a');
    EXPECT_EQ(u.character, 'A');
    EXPECT_EQ(u.held, 0) << "vqIsKeyDown('a') once a is up";
    vqtest::xKey("Shift_L", false);
}

TEST(vqKeyEvent, KeysLetGoWhileThePointerWasAwayAreUpOnceItIsBack)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    // the keyboard follows the pointer: a and Shift go down here and up elsewhere
    size_t m = s.mark();
    vqtest::xKey("a", true);
    vqtest::xKey("Shift_L", true);
    const std::vector<std::string> lines = s.until("kdown 368", m);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(parse(lines.back()).aHeld, 1);
    vqtest::xMove(s.win, 700, 550);   // beyond the 640 x 480 window
    vqtest::xSync();
    sleepMs(100);
    vqtest::xKey("a", false);
    vqtest::xKey("Shift_L", false);
    vqtest::xSync();
    sleepMs(100);
    vqtest::xMove(s.win, 300, 200);
    m = s.mark();
    vqtest::xTap("b");
    const std::vector<std::string> back = s.until("kup 98", m);
    ASSERT_FALSE(back.empty()) << join(s.linesAfter(m));
    EXPECT_EQ(starting(back, "kup 97"), std::vector<std::string>{}) << "no release was told";
    const KeyEventLine b = parse(starting(back, "kdown 98").at(0));
    EXPECT_EQ(b.aHeld, 0) << "a still counts as held";
    EXPECT_EQ(b.now, 0) << "Shift still counts as held";
}

TEST(vqKeyEvent, TheWindowLosingTheKeyboardForgetsTheKeysHeld)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    Display* d = vqtest::xDisplay();
    XAutoRepeatOff(d);   // a repeat's press would tell a again, however slow the machine
    size_t m = s.mark();
    vqtest::xKey("a", true);
    ASSERT_FALSE(s.until("kdown 97", m).empty());
    // the keyboard taken away and given back, as a window manager does, with a
    // still down all along: the key is forgotten, as its release will go elsewhere
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    vqtest::xSync();
    sleepMs(100);
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    vqtest::xSync();
    m = s.mark();
    vqtest::xTap("b");
    const std::vector<std::string> lines = s.until("kup 98", m);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(parse(starting(lines, "kdown 98").at(0)).aHeld, 0) << join(lines);
    vqtest::xKey("a", false);
    XAutoRepeatOn(d);
}

TEST(vqKeyEvent, AHeldKeyRepeatsMarkedAsRepeatsAndIsReleasedOnce)
{
    // the second server sends a release and a press for every repeat
    for (const char* mode : {"detectable", "plain-repeat"}) {
        KeyScenario s(mode);
        ASSERT_NE(s.win, 0u);
        // the server's own repeat: after 300 ms, 25 a second
        Display* d = vqtest::xDisplay();
        XAutoRepeatOn(d);
        XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 300, 40);
        vqtest::xSync();
        struct Case { const char* keysym; int key; int intKey; };
        for (const Case& c : {Case{"b", 'b', 'b'}, Case{"Left", VQ_KEY_LEFT, 100},
                              Case{"KP_Delete", VQ_KEY_KP_DECIMAL, -1}}) {
            const std::string down = "kdown " + std::to_string(c.key) + " ";
            const std::string up = "kup " + std::to_string(c.key) + " ";
            const size_t m = s.mark();
            vqtest::xKey(c.keysym, true);
            const bool bRepeated = waitUntil([&] { return starting(s.linesAfter(m), down).size() >= 6; }, 20000, 10);
            vqtest::xKey(c.keysym, false);
            // another key after it: once its release is told, everything the held
            // key gave has been told too
            vqtest::xTap("x");
            const std::vector<std::string> lines = s.until("kup 120 ", m);
            ASSERT_FALSE(lines.empty()) << mode << " " << c.keysym;
            const std::string tail = join(lines);
            EXPECT_TRUE(bRepeated) << mode << " " << c.keysym << ": no repeats:\n" << tail;
            const std::vector<std::string> downs = starting(lines, down);
            ASSERT_GE(downs.size(), 2u) << tail;
            for (size_t i = 0; i < downs.size(); i++) {
                const KeyEventLine k = parse(downs[i]);
                EXPECT_EQ(k.repeat, i == 0 ? 0 : 1) << mode << " " << c.keysym << " press " << i;
                EXPECT_EQ(k.held, 1) << mode << " " << c.keysym << " press " << i;
            }
            const std::vector<std::string> ups = starting(lines, up);
            ASSERT_EQ(ups.size(), 1u) << mode << " " << c.keysym << ":\n" << tail;
            EXPECT_EQ(parse(ups[0]).held, 0);
            // the release after the last repeat, before x goes down
            size_t lastDown = 0, upAt = 0, xAt = 0;
            for (size_t i = 0; i < lines.size(); i++) {
                if (lines[i].compare(0, down.size(), down) == 0) lastDown = i;
                if (lines[i].compare(0, up.size(), up) == 0) upAt = i;
                if (lines[i].compare(0, 10, "kdown 120 ") == 0 && !xAt) xAt = i;
            }
            EXPECT_LT(lastDown, upAt) << mode << " " << c.keysym;
            EXPECT_LT(upAt, xAt) << mode << " " << c.keysym;
            // the int events repeat alongside, and a key past the classic codes has none
            const size_t nInt = starting(lines, "key " + std::to_string(c.intKey)).size();
            if (c.intKey < 0) EXPECT_EQ(starting(lines, "key ").size(), 1u) << "only x's:\n" << tail;
            else EXPECT_EQ(nInt, downs.size()) << mode << " " << c.keysym;
        }
    }
}

TEST(vqMouse, TheWheelScrollsAndEveryReleaseTellsItsPlaceAndButton)
{
    KeyScenario s;
    ASSERT_NE(s.win, 0u);
    vqtest::xMove(s.win, 200, 100);   // GLUT y 100 of 480: 380 from the bottom
    vqtest::xSync();
    sleepMs(50);
    // X buttons 4 to 7: the wheel up, down, tilted left and right
    struct Case { int xButton; std::vector<std::string> want; };
    const Case kButtons[] = {
        {1, {"pressed 200 380 0", "released", "released 200 380 0"}},
        {3, {"pressed 200 380 2", "released", "released 200 380 2"}},
        {4, {"pressed 200 380 3", "scrolled 200 380 0 1", "released", "released 200 380 3"}},
        {5, {"pressed 200 380 4", "scrolled 200 380 0 -1", "released", "released 200 380 4"}},
        {6, {"pressed 200 380 5", "scrolled 200 380 -1 0", "released", "released 200 380 5"}},
        {7, {"pressed 200 380 6", "scrolled 200 380 1 0", "released", "released 200 380 6"}},
    };
    for (const Case& c : kButtons) {
        const size_t m = s.mark();
        vqtest::xButton(c.xButton, true);
        vqtest::xButton(c.xButton, false);
        EXPECT_EQ(s.until("released ", m), c.want) << "X button " << c.xButton << ":\n" << join(s.linesAfter(m));
    }
    // a release where the pointer is then, not where the button went down
    size_t m = s.mark();
    vqtest::xButton(1, true);
    ASSERT_FALSE(s.until("pressed", m).empty());
    vqtest::xMove(s.win, 50, 400);
    vqtest::xButton(1, false);
    EXPECT_EQ(s.until("released ", m).back(), "released 50 80 0");
}

// The colour of one pixel of the window as the X server shows it, 0xRRGGBB; -1
// when the window cannot be read.
int xPixel(vqtest::XWin win, int x, int y)
{
    int w = 0, h = 0;
    const std::vector<unsigned char> rgb = vqtest::xCapture(win, &w, &h);
    if (rgb.empty() || x >= w || y >= h) return -1;
    const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
    return p[0] << 16 | p[1] << 8 | p[2];
}

#ifdef VQ_README_APP
TEST(ReadmeFirstApp, TheCircleFollowsTheMouseAndCChangesItsColour)
{
    vqtest::Child c = spawnAlone(VQ_README_APP);
    const vqtest::XWin win = vqtest::waitForWindow(20000);
    ASSERT_NE(win, 0u) << c.err();
    vqtest::xPlaceWindow(win, 20, 20);
    // the pointer moves once a frame is drawn: before the first frame the runner
    // has no height to turn mouse y around
    ASSERT_TRUE(waitUntil([&] { return xPixel(win, 300, 100) == 0xFFFFFF; }, 20000, 20)) << c.err();
    vqtest::xMove(win, 300, 300);
    int px = -1;
    // the circle under the pointer, in the app's blue; then each c flips it
    const int kColours[] = {0x3366CC, 0xCC3333, 0x3366CC};
    for (int i = 0; i < 3; i++) {
        const int want = kColours[i];
        if (i > 0) vqtest::xTap("c");
        waitUntil([&] { return (px = xPixel(win, 300, 300)) == want; }, 20000, 20);
        EXPECT_EQ(px, want) << std::hex << "wanted " << want << ", the circle is " << px;
        // it stays so, frame after frame
        sleepMs(200);
        EXPECT_EQ(xPixel(win, 300, 300), want) << std::hex << want;
    }
    EXPECT_EQ(xPixel(win, 300, 100), 0xFFFFFF) << "the white background away from the circle";
    vqtest::kill(c);
}
#else
TEST(ReadmeFirstApp, TheCircleFollowsTheMouseAndCChangesItsColour)
{
    FAIL() << "README.md has no first app: no cpp block that includes Velquin.h and calls vqRunApp";
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // no window of its own: the only window on this display is the child's
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
