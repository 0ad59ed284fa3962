/*
 * Keeps a live on-screen log of keyboard and window events next to a graph of frame intervals. The
 * event handlers draw nothing: they store strings, counters and the list of held keys in members,
 * and draw() turns these into text on each frame. Key events pass through describe(), which puts
 * the modifiers in front of the name keyName() finds. draw() also measures the time since its
 * previous call and keeps a bounded history of it for the graph.
 */
#include "testApp.h"

#include <algorithm>
#include <cstdio>

namespace {

// 0 stands for no target, and draw() words its line accordingly. keyPressed() wraps its index with
// % 3, so that number must follow the length of this list.
const float kTargets[] = {0, 30, 60};
// Both the length of the history and the number of bar slots across the graph; at 60 frames per
// second it covers 4 seconds.
const size_t kGraphFrames = 240;

struct KeyName { int key; const char* name; };
const KeyName kNames[] = {
    {VQ_KEY_BACKSPACE, "Backspace"}, {VQ_KEY_TAB, "Tab"}, {VQ_KEY_RETURN, "Return"},
    {VQ_KEY_ESCAPE, "Escape"}, {' ', "space"}, {VQ_KEY_DELETE, "Delete"},
    {VQ_KEY_LEFT, "left arrow"}, {VQ_KEY_UP, "up arrow"}, {VQ_KEY_RIGHT, "right arrow"},
    {VQ_KEY_DOWN, "down arrow"}, {VQ_KEY_PAGE_UP, "Page Up"}, {VQ_KEY_PAGE_DOWN, "Page Down"},
    {VQ_KEY_HOME, "Home"}, {VQ_KEY_END, "End"}, {VQ_KEY_INSERT, "Insert"}, {VQ_KEY_NUM_LOCK, "Num Lock"},
    {VQ_KEY_SHIFT_LEFT, "left Shift"}, {VQ_KEY_SHIFT_RIGHT, "right Shift"},
    {VQ_KEY_CONTROL_LEFT, "left Control"}, {VQ_KEY_CONTROL_RIGHT, "right Control"},
    {VQ_KEY_ALT_LEFT, "left Alt"}, {VQ_KEY_ALT_RIGHT, "right Alt"},
    {VQ_KEY_SUPER_LEFT, "left Super"}, {VQ_KEY_SUPER_RIGHT, "right Super"},
    {VQ_KEY_KP_DECIMAL, "keypad ."}, {VQ_KEY_KP_DIVIDE, "keypad /"}, {VQ_KEY_KP_MULTIPLY, "keypad *"},
    {VQ_KEY_KP_SUBTRACT, "keypad -"}, {VQ_KEY_KP_ADD, "keypad +"}, {VQ_KEY_KP_ENTER, "keypad Enter"},
    {VQ_KEY_KP_EQUAL, "keypad ="},
};

// The key event names every key without guessing: no character shares the
// named keys' values
std::string keyName(int key)
{
    // The table goes first because it holds the exceptions: space (32), for one, lies just below
    // the printable range tested further down and would otherwise come out as "key 32".
    for (const KeyName& k : kNames) {
        if (k.key == key) return k.name;
    }
    char buf[32];
    if (key >= VQ_KEY_F1 && key <= VQ_KEY_F12) snprintf(buf, sizeof buf, "F%d", key - VQ_KEY_F1 + 1);
    else if (key >= VQ_KEY_KP_0 && key <= VQ_KEY_KP_9) snprintf(buf, sizeof buf, "keypad %d", key - VQ_KEY_KP_0);
    else if (key > 32 && key < 127) snprintf(buf, sizeof buf, "%c", key);
    else snprintf(buf, sizeof buf, "key %d", key);
    return buf;
}

std::string describe(const vqKeyEvent& e)
{
    std::string s;
    if (e.modifiers & VQ_MOD_CONTROL) s += "Control+";
    if (e.modifiers & VQ_MOD_ALT) s += "Alt+";
    if (e.modifiers & VQ_MOD_SUPER) s += "Super+";
    if (e.modifiers & VQ_MOD_SHIFT) s += "Shift+";
    s += keyName(e.key);
    // The character is written as its number, so a typed "a" reads "(typed 97)"; a negative value
    // means there is none to show.
    if (e.character >= 0) s += "  (typed " + std::to_string(e.character) + ")";
    return s;
}

} // namespace

void testApp::setup()
{
    vqBackground(24, 26, 32);
    vqSetWindowTitle("eventsExample");
    vqSetFrameRate(kTargets[targetIndex]);
}

void testApp::draw()
{
    const float now = vqGetElapsedTimef();
    // The first call has no earlier frame to measure from, so it only sets lastTime.
    if (lastTime > 0) intervals.push_back((now - lastTime) * 1000);
    // One interval at most is added per call, so dropping a single one keeps the limit.
    if (intervals.size() > kGraphFrames) intervals.erase(intervals.begin());
    lastTime = now;

    const float w = (float)vqGetWidth(), h = (float)vqGetHeight();
    char line[256];
    float y = h - 40;
    auto text = [&](const std::string& s, int colour) {
        vqSetColor(colour);
        vqDrawBitmapString(s.c_str(), 40, y);
        y -= 22;
    };

    text("eventsExample: everything the runner tells the application", 0xFFFFFF);
    y -= 10;
    text("last key pressed:  " + lastPressed +
             (repeats > 1 ? "  (repeated " + std::to_string(repeats) + " times while held)" : ""),
         0x9FD8FF);
    text("last key released: " + lastReleased, 0x9FD8FF);
    std::string down;
    for (int k : held) down += (down.empty() ? "" : ", ") + keyName(k);
    text("held now:          " + (down.empty() ? std::string("nothing") : down), 0x9FD8FF);
    y -= 10;
    if (resizes == 0) snprintf(line, sizeof line, "window: %d x %d, not resized yet", (int)w, (int)h);
    else snprintf(line, sizeof line, "window: %d x %d after %d resize%s (last told %d x %d)", (int)w, (int)h,
                  resizes, resizes == 1 ? "" : "s", resizedW, resizedH);
    text(line, 0xFFD27F);
    const float target = kTargets[targetIndex];
    if (target > 0) snprintf(line, sizeof line, "frame rate: %.1f fps, target %.0f", vqGetFrameRate(), target);
    else snprintf(line, sizeof line, "frame rate: %.1f fps, no target (as fast as it goes)", vqGetFrameRate());
    text(line, 0x8FE388);
    text("saved: " + saved, 0xE0E0E0);
    y -= 10;
    text("r cycles the target 0 / 30 / 60   s saves a PNG   f or F11 toggles full screen", 0x9A9A9A);
    text("w, a: window shape 800 x 600, 1024 x 768   Escape quits", 0x9A9A9A);

    // the frame intervals, one bar a frame, with lines at 1/60 s and 1/30 s
    const float gx = 40, gy = 60, gh = 200, msToPx = gh / 50.f;
    // In a window 1024 wide this gives min(944, 720) = 720, so 3 pixels per slot: a bar of 2 and a
    // gap of 1.
    const float gw = std::min(w - 80, (float)kGraphFrames * 3);
    vqSetColor(0x30343C);
    vqRect(gx, gy, gw, gh);
    const float barW = gw / kGraphFrames;
    vqSetColor(0x8FE388);
    for (size_t i = 0; i < intervals.size(); i++) {
        // At 4 pixels per ms, 16.7 ms stands about 67 high; anything over 50 ms is cut off at the
        // panel's top. In narrow windows bars stay at least 1 pixel wide.
        vqRect(gx + i * barW, gy, std::max(1.f, barW - 1), std::min(gh, intervals[i] * msToPx));
    }
    vqSetColor(0xFFD27F);
    for (float ms : {1000.f / 60, 1000.f / 30}) vqLine(gx, gy + ms * msToPx, gx + gw, gy + ms * msToPx);
    vqSetColor(0x9A9A9A);
    vqDrawBitmapString("frame intervals, 0 to 50 ms (lines at 1/60 s and 1/30 s)", gx, gy - 20);
}

void testApp::keyPressed(const vqKeyEvent& e)
{
    lastPressed = describe(e);
    if (e.bRepeat) {
        repeats++;   // the key is held: the system repeats its press
        return;
    }
    // Repeats have returned by now, so holding a key does not list it twice. Adding it before the
    // modifier test keeps Control and Alt combinations in the list too.
    held.push_back(e.key);
    repeats = 1;
    // the window keys act once per press, never on a repeat, and not with Control
    // or Alt held, which belong to the desktop's own shortcuts
    if (e.modifiers & (VQ_MOD_CONTROL | VQ_MOD_ALT)) return;
    if (e.key == 'r') {
        targetIndex = (targetIndex + 1) % 3;
        vqSetFrameRate(kTargets[targetIndex]);
    }
    if (e.key == 's') {
        char name[64];
        snprintf(name, sizeof name, "eventsExample_%03d.png", saveNum);
        if (vqSaveScreen(name)) {
            saved = name;
            // Moves on only after a successful save, so a failed one tries the same name again.
            saveNum++;
        } else {
            saved = std::string("could not save ") + name;
        }
    }
    if (e.key == 'f' || e.key == VQ_KEY_F11) vqToggleFullscreen();
    if (e.key == 'w') vqSetWindowShape(800, 600);
    if (e.key == 'a') vqSetWindowShape(1024, 768);
}

void testApp::keyReleased(const vqKeyEvent& e)
{
    // Removes by key code and keeps the others in the order they were pressed; a code that is not
    // listed changes nothing.
    held.erase(std::remove(held.begin(), held.end(), e.key), held.end());
    lastReleased = describe(e);
}

void testApp::windowResized(int w, int h)
{
    resizes++;
    resizedW = w;
    resizedH = h;
}
