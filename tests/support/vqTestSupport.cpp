/*
 * Gives the tests their timing, pixel and texture read-back, file helpers, child processes and
 * real X input. The GL functions work on the context that is current, so a window must be open
 * first; a test calls beginFrame, draws, then reads the back buffer. A child starts in spawn, and
 * its pid, set to -1 once it is reaped, tells waitExit and kill whether a process is left to act
 * on. Window search, input and capture share the one connection xDisplay opens.
 */
#include "vqTestSupport.h"

#include "Velquin.h"

#include <FreeImage.h>
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vqtest {

namespace {
// Whole milliseconds, cut off rather than rounded: 9.9 ms counts as 9, so a loop that compares
// this with its time-out never stops early.
long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

void noDisplay() {}
} // namespace

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs)
{
    const auto t0 = Clock::now();
    for (;;) {
        if (done()) return true;
        // One last look after the deadline: the thread may have slept well past it, and a
        // condition met meanwhile still counts. A time-out of 0 therefore calls done up to twice.
        if (msSince(t0) >= timeoutMs) return done();
        sleepMs(stepMs);
    }
}

double sleepLateness(int ms, int stepMs)
{
    double worst = 0;
    const auto t0 = Clock::now();
    while (msSince(t0) < ms) {
        const auto s0 = Clock::now();
        sleepMs(stepMs);
        // Only the excess counts: a 5 ms sleep that took 7.5 ms gives 0.0025.
        worst = std::max(worst, secondsSince(s0) - stepMs / 1000.0);
    }
    return worst;
}

void pumpEvents(int ms)
{
    // freeglut wants a display callback before it will process window events
    static bool bHaveCallback = false;
    // glutDisplayFunc applies to GLUT's current window, so one must exist by the first call; the
    // flag makes the registration happen once per process.
    if (!bHaveCallback) {
        glutDisplayFunc(noDisplay);
        bHaveCallback = true;
    }
    auto t0 = Clock::now();
    // The body runs before the clock is checked, so even ms = 0 handles the events already
    // waiting.
    do {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (msSince(t0) < ms);
}

void beginFrame()
{
    int w = vqGetWidth(), h = vqGetHeight();
    glViewport(0, 0, w, h < 1 ? 1 : h);
    const float* bg = vqBgColorPtr();
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    vqSetupScreen();
}

Rgba readPixel(int x, int y)
{
    // Zeros to begin with, so a read that GL rejects gives 0, 0, 0, 0 and not leftover stack
    // bytes.
    unsigned char p[4] = {0, 0, 0, 0};
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

Texels readTexture(unsigned int tex)
{
    Texels t;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.h);
    // Two bytes a texel, so 4 x 3 texels take 24. Bytes that GL leaves unwritten stay 0xAB and do
    // not pass for black, transparent texels.
    t.la.assign(size_t(t.w) * t.h * 2, 0xAB);
    // Rows must be packed without gaps, as Texels::at computes its offsets from w alone. At an
    // alignment of 4, a row of 3 texels (6 bytes) would be padded to 8 and the read would run past
    // the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, t.la.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

std::vector<unsigned char> readRgb(int x, int y, int w, int h)
{
    std::vector<unsigned char> out((size_t)w * h * 3);
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // A row 5 pixels wide is 15 bytes, which an alignment of 4 would pad to 16; the caller's own
    // setting is put back after the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    return out;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::string makeTempDir(const std::string& tag)
{
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With neither, the tag "child" gives /tmp/vq-child-XXXXXX,
    // and mkdtemp writes the final name over the X's, hence the writable, null-terminated copy
    // below.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vq-" + tag + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

std::string Child::out() const
{
    // Reads the file anew on each call, so polling sees it grow; until the child has created it,
    // the result is empty.
    auto b = readFile(outPath);
    return std::string(b.begin(), b.end());
}

std::string Child::err() const
{
    auto b = readFile(errPath);
    return std::string(b.begin(), b.end());
}

// The child inherits the working folder of the moment of the fork, so a caller may change folder,
// spawn and change back at once. execv does not search PATH: path must lead to the program itself.
// If fork fails, pid is -1 and waitExit returns -1 straight away.
Child spawn(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnv)
{
    Child c;
    std::string dir = makeTempDir("child");
    c.outPath = dir + "/stdout";
    c.errPath = dir + "/stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fo, 1);
        dup2(fe, 2);
        // With /dev/null as its input, a child that reads gets end of file at once and does not
        // wait on the terminal.
        int fi = open("/dev/null", O_RDONLY);
        dup2(fi, 0);
        // Runs after the fork, so the parent's environment stays as it was. The split is at the
        // first '=': "A=b=c" sets A to "b=c", while "A=" and a bare "A" both unset it.
        for (const std::string& e : extraEnv) {
            size_t eq = e.find('=');
            std::string name = e.substr(0, eq), value = eq == std::string::npos ? "" : e.substr(eq + 1);
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written a second time; waitExit then
        // reports 127.
        _exit(127);
    }
    c.pid = pid;
    return c;
}

int waitExit(Child& c, int timeoutMs)
{
    // Also covers a child already reaped: waitpid with -1 would wait for any child and could take
    // another one's status.
    if (c.pid <= 0) return -1;
    auto t0 = Clock::now();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            // The system may give a reaped pid to a new process, so it is forgotten here and a
            // later kill does nothing.
            c.pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child ended by SIGKILL (9) gives 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        // On time-out pid is kept, so the caller can wait again or call kill.
        if (msSince(t0) >= timeoutMs) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void kill(Child& c)
{
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is normally short. It also reaps a child
    // that had already exited by itself.
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
}

// A program whose standard output is a file usually buffers it in full, so text it has printed but
// not flushed is not found until it flushes or exits.
bool waitForOutput(const Child& c, const std::string& text, int timeoutMs)
{
    auto t0 = Clock::now();
    while (msSince(t0) < timeoutMs) {
        if (c.out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return c.out().find(text) != std::string::npos;
}

_XDisplay* xDisplay()
{
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

namespace {
// a window listed a moment ago may be gone now (a killed child's, which the server
// destroys in its own time): asking after it is then no error
int ignoreBadWindow(Display*, XErrorEvent* e)
{
    // Returning lets the test go on, where Xlib's default handler would end the process.
    if (e->error_code != BadWindow) fprintf(stderr, "X error %d during the window search\n", e->error_code);
    return 0;
}
} // namespace

Window waitForWindow(int timeoutMs, Window ignore)
{
    Display* d = xDisplay();
    if (!d) return 0;
    // X errors arrive later than the requests that cause them. Syncing before the swap sends
    // earlier errors to the old handler, and the sync in Restore brings in the search's own errors
    // while ignoreBadWindow is still set. Restore does this on both ways out of the loop.
    XSync(d, False);
    auto* before = XSetErrorHandler(ignoreBadWindow);
    struct Restore {
        Display* d;
        int (*handler)(Display*, XErrorEvent*);
        ~Restore() { XSync(d, False); XSetErrorHandler(handler); }
    } restore{d, before};
    // this process's own GLUT window (the test environment's) is never the one wanted
    Window own = glXGetCurrentDrawable();
    auto t0 = Clock::now();
    while (msSince(t0) < timeoutMs) {
        Window root, parent, *kids = nullptr;
        unsigned int n = 0;
        Window found = 0;
        // Looks at direct children of the root window only. A window that was already mapped
        // counts too, so a caller passes one it knows of as ignore.
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned int i = 0; i < n && !found; i++) {
                XWindowAttributes a;
                // A window that has vanished since the listing makes XGetWindowAttributes return 0
                // and is passed over; input-only windows, which show nothing, are left out as
                // well.
                if (kids[i] != ignore && kids[i] != own && XGetWindowAttributes(d, kids[i], &a) &&
                    a.map_state == IsViewable && a.c_class == InputOutput) {
                    found = kids[i];
                }
            }
            if (kids) XFree(kids);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

void xPlaceWindow(Window w, int x, int y)
{
    Display* d = xDisplay();
    XMoveWindow(d, w, x, y);
    XSync(d, False);
    // wait until the server reports the new place
    for (int i = 0; i < 100; i++) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
        // At or beyond the target is enough, since a window manager's frame can push the contents
        // further in: asked for (50, 50), a 20-pixel title bar may give (50, 70). After 100 tries,
        // about a second, it returns regardless.
        if (rx >= x && ry >= y) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void xResizeWindow(Window w, int width, int height)
{
    Display* d = xDisplay();
    XResizeWindow(d, w, width, height);
    XSync(d, False);
}

void xMove(Window w, int x, int y)
{
    Display* d = xDisplay();
    int rx = 0, ry = 0;
    Window child;
    // XTest takes screen coordinates: with the window at (100, 50), the point (10, 20) becomes
    // (110, 70).
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, DefaultScreen(d), rx, ry, CurrentTime);
    XFlush(d);
}

void xButton(int button, bool down)
{
    Display* d = xDisplay();
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is sent without
    // one.
    XTestFakeButtonEvent(d, button, down, CurrentTime);
    XFlush(d);
}

void xKey(const char* keysymName, bool down)
{
    Display* d = xDisplay();
    KeySym sym = XStringToKeysym(keysymName);
    // This finds the key that carries the symbol, shifted or not, and presses no modifier: "A"
    // gives the same key as "a" unless the caller holds Shift.
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) {
        // not on the keyboard map: borrow an unused keycode for it
        int minK, maxK, per;
        XDisplayKeycodes(d, &minK, &maxK);
        KeySym* map = XGetKeyboardMapping(d, minK, maxK - minK + 1, &per);
        // The map holds per symbols for each keycode, starting at minK: with minK = 8 and per = 7,
        // keycode 10 starts at index 14. A keycode is free only if all its entries are NoSymbol.
        for (int k = maxK; k >= minK && !code; k--) {
            bool empty = true;
            for (int j = 0; j < per; j++)
                if (map[(k - minK) * per + j] != NoSymbol) empty = false;
            if (empty) code = (KeyCode)k;
        }
        XFree(map);
        // The same symbol goes in the plain and the shifted place, so Shift does not change what
        // the key gives. The new mapping holds for the whole X server, not just this connection.
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(d, code, 2, syms, 1);
        XSync(d, False);
    }
    XTestFakeKeyEvent(d, code, down, CurrentTime);
    XFlush(d);
}

void xTap(const char* keysymName)
{
    xKey(keysymName, true);
    xKey(keysymName, false);
}

void xSync()
{
    // Returns once the server has handled the requests sent so far; the program receiving the
    // input may not have read its events yet. Events queued on this connection are kept.
    XSync(xDisplay(), False);
}

std::vector<unsigned char> xCapture(Window w, int* width, int* height)
{
    Display* d = xDisplay();
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return {};
    XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<unsigned char> rgb((size_t)a.width * a.height * 3);
    for (int y = 0; y < a.height; y++) {
        for (int x = 0; x < a.width; x++) {
            unsigned long p = XGetPixel(img, x, y);
            unsigned char* o = &rgb[((size_t)y * a.width + x) * 3];
            // Expects 8 bits a channel with red on top: pixel 0x204060 gives 32, 64, 96.
            o[0] = (p & img->red_mask) >> 16;
            o[1] = (p & img->green_mask) >> 8;
            o[2] = p & img->blue_mask;
        }
    }
    XDestroyImage(img);
    *width = a.width;
    *height = a.height;
    return rgb;
}

bool savePng(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h)
{
    FIBITMAP* bmp = FreeImage_Allocate(w, h, 24);
    if (!bmp) return false;
    for (int y = 0; y < h; y++) {
        // Each row's address is asked for because FreeImage pads rows to 4 bytes; the order of the
        // colours within a pixel depends on the platform, hence the FI_RGBA constants.
        BYTE* row = FreeImage_GetScanLine(bmp, h - 1 - y);   // FreeImage rows bottom first
        for (int x = 0; x < w; x++) {
            const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            row[x * 3 + FI_RGBA_RED] = p[0];
            row[x * 3 + FI_RGBA_GREEN] = p[1];
            row[x * 3 + FI_RGBA_BLUE] = p[2];
        }
    }
    bool ok = FreeImage_Save(FIF_PNG, bmp, path.c_str(), 0);
    FreeImage_Unload(bmp);
    return ok;
}

std::string fakeCameraPreload()
{
    std::string found;
    // Walks the objects loaded in this process, returning 0 each time to go on to the next. A name
    // without a slash is kept whole, as npos + 1 is 0, and rfind(..., 0) == 0 tests for a prefix,
    // so version suffixes still match.
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string base = name.substr(name.rfind('/') + 1);
        if (base.rfind("libasan.so", 0) == 0 || base.rfind("libtsan.so", 0) == 0 ||
            base.rfind("libubsan.so", 0) == 0)
            *static_cast<std::string*>(data) += name + ":";
        return 0;
    }, &found);
    return "LD_PRELOAD=" + found + VQ_TEST_BIN_DIR + "/libvqFakeCamera.so";
}

} // namespace vqtest
