//----------------------------------------------------------------------------
// vqTestSupport - the GL test environment, pixel read-back, child processes
// and real X input for the kit's tests
//----------------------------------------------------------------------------
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

namespace vqtest {

using XWin = unsigned long;   // an X window id, without pulling Xlib's macros into tests

// Size of the one window each test binary opens before its first test.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// The tests' clock: monotonic, never set back.
using Clock = std::chrono::steady_clock;
// Seconds from t0 to now.
double secondsSince(Clock::time_point t0);
// Seconds of the monotonic clock since its own epoch, for stamps shared between
// threads or written by a child process.
double nowSeconds();
// Sleeps about ms milliseconds (at least that long).
void sleepMs(int ms);

// Calls done every stepMs until it gives true or timeoutMs have passed; whether
// it did. For events that must come sooner or later: the time-out is generous,
// and a fast machine pays nothing for it.
bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 2);
// How late sleeps of about stepMs woke over about ms milliseconds, the worst of
// them in seconds: what the machine does to a thread that sleeps, for tolerances
// that widen on a busy or slow machine and stay tight on a quiet one.
double sleepLateness(int ms, int stepMs = 5);

// Lets GLUT handle pending window-system events for about ms milliseconds.
void pumpEvents(int ms);

// What the runner does before draw(): viewport, clear to the background
// colour, pixel projection. Tests then draw and read the back buffer.
void beginFrame();

struct Rgba { int r, g, b, a; };
// One pixel of the back buffer, window coordinates from the bottom-left.
Rgba readPixel(int x, int y);
// w x h RGB pixels of the back buffer, bottom row first, rows w * 3 bytes apart.
std::vector<unsigned char> readRgb(int x, int y, int w, int h);
// A texture's luminance-alpha texels, texture row 0 first, rows w * 2 bytes apart.
struct Texels {
    int w = 0, h = 0;
    std::vector<unsigned char> la;
    int at(int row, int col, int ch) const { return la[(size_t(row) * w + col) * 2 + ch]; }
    int lum(int row, int col) const { return at(row, col, 0); }
    int alpha(int row, int col) const { return at(row, col, 1); }
};
// Level 0 of a GL texture as luminance-alpha; leaves no texture bound.
Texels readTexture(unsigned int tex);

// Whole file as bytes; empty when it cannot be read.
std::vector<unsigned char> readFile(const std::string& path);
// Writes bytes to a file; false on failure.
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
// A fresh empty folder under the system's temporary folder.
std::string makeTempDir(const std::string& tag);
// The names in a folder other than "." and "..", in the order read; none when
// it cannot be read.
std::vector<std::string> filesIn(const std::string& dir);

// "LD_PRELOAD=..." for a child that runs on the emulated cameras: the sanitizer
// runtime this process runs with first, then the emulation (built with the same
// sanitizer)
std::string fakeCameraPreload();

// A program started with its standard output and error sent to files.
struct Child {
    int pid = -1;
    std::string outPath, errPath;
    std::string out() const;   // what it has written so far
    std::string err() const;
};
// Starts path with args; extraEnv entries are "NAME=value" (an empty value unsets).
Child spawn(const std::string& path, const std::vector<std::string>& args = {},
            const std::vector<std::string>& extraEnv = {});
// Waits up to timeoutMs; returns the exit status, 128 + signal, or -1 on time-out.
int waitExit(Child& c, int timeoutMs);
// Kills the child if still running and reaps it.
void kill(Child& c);
// Polls until the child's standard output contains text; false on time-out.
bool waitForOutput(const Child& c, const std::string& text, int timeoutMs);

// A second connection to the X server, for input and screenshots.
_XDisplay* xDisplay();
// The first mapped top-level window that appears (a child's GLUT window); 0 on time-out.
XWin waitForWindow(int timeoutMs, XWin ignore = 0);
// Moves a window to (x, y) on the screen, as a window manager would; without one a
// GLUT window sits at (-1, -1), its top row and left column beyond the screen.
void xPlaceWindow(XWin w, int x, int y);
// Resizes a window, as a user dragging its border would.
void xResizeWindow(XWin w, int width, int height);
// Real input through XTest: pointer position relative to the window.
void xMove(XWin w, int x, int y);
void xButton(int button, bool down);        // X buttons: 1 left, 2 middle, 3 right
void xKey(const char* keysymName, bool down);  // "Escape", "F1", "Left", "a", "eacute"
void xTap(const char* keysymName);
void xSync();
// The window's contents as RGB rows, top row first. The window must lie wholly on
// the screen (xPlaceWindow first).
std::vector<unsigned char> xCapture(XWin w, int* width, int* height);
// Saves top-row-first RGB rows as a PNG file; false on failure.
bool savePng(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h);

} // namespace vqtest
