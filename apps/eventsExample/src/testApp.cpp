/*
 * Turns the runner's callbacks into a live status page. The key and resize handlers store codes,
 * counts and sizes in members, and draw reads these on each frame to print its text, so no handler
 * draws anything itself. Some keys also act at once on the window, the frame-rate target or a PNG
 * file. draw measures the time since its own last call as well, which feeds the bar graph near the
 * lower edge.
 */
#include "testApp.h"

#include <GL/freeglut.h>   // the special-key codes

#include <algorithm>
#include <cstdio>

namespace {

// keyPressed wraps its index with a literal 3, so a target added here needs that number changed
// too. 0 stands for no target.
const float kTargets[] = {0, 30, 60};
const size_t kGraphFrames = 240;

// Special keys share the value space of characters, so a name needs to know
// which callback the key came from: the example keeps it simple and names the
// codes of keys that are not printable characters.
std::string keyName(int key)
{
    // These cases must come before the ranges below: 8 and 9 would otherwise read as F8 and F9,
    // and 100 as a plain d.
    switch (key) {
    case GLUT_KEY_LEFT: return "100 (d, or the left arrow)";
    case GLUT_KEY_UP: return "101 (e, or the up arrow)";
    case GLUT_KEY_RIGHT: return "102 (f, or the right arrow)";
    case GLUT_KEY_DOWN: return "103 (g, or the down arrow)";
    case ' ': return "32 (space)";
    case 13: return "13 (return)";
    case 8: return "8 (backspace)";
    case 9: return "9 (tab)";
    default: break;
    }
    char buf[64];
    // Codes 1 to 12 count letters from a, so 3 gives "3 (F3, or control-c)".
    if (key >= 1 && key <= 12) snprintf(buf, sizeof buf, "%d (F%d, or control-%c)", key, key, 'a' + key - 1);
    else if (key > 32 && key < 127) snprintf(buf, sizeof buf, "%d (%c)", key, key);
    else snprintf(buf, sizeof buf, "%d", key);
    return buf;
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
    // A lastTime of 0 means no earlier frame, so the first call adds no interval.
    if (lastTime > 0) intervals.push_back((now - lastTime) * 1000);
    // One interval at most is added per frame, so dropping one is enough to stay at 240.
    if (intervals.size() > kGraphFrames) intervals.erase(intervals.begin());
    lastTime = now;

    const float w = (float)vqGetWidth(), h = (float)vqGetHeight();
    char line[256];
    float y = h - 40;
    // y is captured by reference: each call moves the next line down by 22, and the order of calls
    // is the layout.
    auto text = [&](const std::string& s, int colour) {
        vqSetColor(colour);
        vqDrawBitmapString(s.c_str(), 40, y);
        y -= 22;
    };

    text("eventsExample: everything the runner tells the application", 0xFFFFFF);
    y -= 10;
    text("last key pressed:  " + (lastPressed < 0 ? std::string("none yet") : keyName(lastPressed)) +
             (repeats > 1 ? "  (repeated " + std::to_string(repeats) + " times while held)" : ""),
         0x9FD8FF);
    text("last key released: " + (lastReleased < 0 ? std::string("none yet") : keyName(lastReleased)), 0x9FD8FF);
    std::string down;
    for (int k : held) down += (down.empty() ? "" : ", ") + std::to_string(k);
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
    text("r cycles the target 0 / 30 / 60   s saves a PNG   f toggles full screen", 0x9A9A9A);
    text("w, a: window shape 800 x 600, 1024 x 768   Escape quits", 0x9A9A9A);

    // the frame intervals, one bar a frame, with lines at 1/60 s and 1/30 s
    const float gx = 40, gy = 60, gh = 200, msToPx = gh / 50.f;
    // Three pixels a bar, 720 in all, until the window is narrower than 800; then the bars shrink
    // to fit. At 4 pixels per ms, a 20 ms frame stands 80 high.
    const float gw = std::min(w - 80, (float)kGraphFrames * 3);
    vqSetColor(0x30343C);
    vqRect(gx, gy, gw, gh);
    const float barW = gw / kGraphFrames;
    vqSetColor(0x8FE388);
    for (size_t i = 0; i < intervals.size(); i++) {
        vqRect(gx + i * barW, gy, std::max(1.f, barW - 1), std::min(gh, intervals[i] * msToPx));
    }
    vqSetColor(0xFFD27F);
    for (float ms : {1000.f / 60, 1000.f / 30}) vqLine(gx, gy + ms * msToPx, gx + gw, gy + ms * msToPx);
    vqSetColor(0x9A9A9A);
    vqDrawBitmapString("frame intervals, 0 to 50 ms (lines at 1/60 s and 1/30 s)", gx, gy - 20);
}

void testApp::keyPressed(int key)
{
    // A press of a key already in held is a repeat, so held never lists a code twice.
    if (std::find(held.begin(), held.end(), key) == held.end()) {
        held.push_back(key);
        repeats = 1;
    } else {
        repeats++;   // the key is held: the system repeats its press
    }
    lastPressed = key;
    if (key == 'r') {
        targetIndex = (targetIndex + 1) % 3;
        vqSetFrameRate(kTargets[targetIndex]);
    }
    if (key == 's') {
        char name[64];
        snprintf(name, sizeof name, "eventsExample_%03d.png", saveNum);
        // The number advances only after a successful save, so a failed name is tried again.
        if (vqSaveScreen(name)) {
            saved = name;
            saveNum++;
        } else {
            saved = std::string("could not save ") + name;
        }
    }
    if (key == 'f') vqToggleFullscreen();
    if (key == 'w') vqSetWindowShape(800, 600);
    if (key == 'a') vqSetWindowShape(1024, 768);
}

void testApp::keyReleased(int key)
{
    // Does nothing to the list when the key is not in it, and keeps the others in order.
    held.erase(std::remove(held.begin(), held.end(), key), held.end());
    lastReleased = key;
}

void testApp::windowResized(int w, int h)
{
    resizes++;
    resizedW = w;
    resizedH = h;
}
