#include "vqAppRunner.h"

#include "vqSimpleApp.h"
#include "vqGraphics.h"
#include "vqUtils.h"
#include "vqKitHooks.h"
#include "vqKeyInput.h"
#include "vqStyle.h"
#include "vqVectorSave.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <GL/glxext.h>     // the swap-control entry points
#include <X11/XKBlib.h>    // XkbSetDetectableAutoRepeat()
#include <X11/Xatom.h>     // XA_WINDOW
#include <algorithm>       // std::min()
#include <cmath>           // std::isfinite()
#include <cstdio>          // printf()
#include <cstdlib>         // exit()
#include <cstring>         // strstr()
#include <ctime>           // clock_gettime()
#include <poll.h>          // ppoll()

//--- module state -----------------------------------------------------------
void (*vqFrameDrawnHook)() = nullptr;   // the recorder's, while one records
static int windowMode = 0;
static int width = 0;
static int height = 0;     // raised to at least 1 each frame; flips mouse y
static vqSimpleApp* VQSAptr = nullptr;
static float vqFrameRate = 0;
static int buttonInUse = 0;
static float timeNow = 0;
static float timeThen = 0;
static float fps = 0;
static int nFrames = 0;
static bool bMovieClockSeen = false;   // the clock the frame rate was measured on
static bool bReseedRate = false;
// NOTE: each GLUT size query is a round trip to the X server (about 90 us), four
// of them a frame cost a quarter of an empty frame. The size is read again only
// after GLUT has seen the window change (or on the first frame).
static bool bSizeStale = true;
static int liveWidth = 0;
static int liveHeight = 0;   // as GLUT reports it, before the clamp
// the size the application last saw: windowResized() tells it when this changes
static int appWidth = 0;
static int appHeight = 0;
static bool bFirstFrameDone = false;
static bool bWindowMade = false;
// frame pacing: 0 runs frames as fast as they come; otherwise the idle callback
// starts a frame only at frameDue, a monotonic time in seconds
static float targetFrameRate = 0;
static double frameDue = 0;
static bool bToldNoSwapControl = false;
// Without detectable repeats a held key gives a release and a press for every
// repeat. Its releases are then held back for kRepeatGap seconds: a press of the
// same key in that time shows the release was a repeat's, and it is dropped.
struct HeldRelease {
    int key;
    bool bSpecial;   // from the special-key callback: 100 is then the left arrow, not d
    double at;       // when it came, monotonic seconds
    vqKeyEvent ev;   // told with it
};
static const double kRepeatGap = 0.01;
static HeldRelease heldReleases[16];
static int nHeldReleases = 0;
// where the window was before the kit made it full screen, for going back
// when no window manager remembers it
static int windowedX = 0;
static int windowedY = 0;

//--- internal helpers -------------------------------------------------------
namespace {

double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Reads the size again after GLUT has seen the window change, and tells the
// application of a new one, once, before whichever of update() and draw() comes first
void takeWindowSize()
{
    if (!bSizeStale && bFirstFrameDone) return;
    vqGetWindowSize(&liveWidth, &liveHeight);
    bSizeStale = false;
    if (!bFirstFrameDone) {
        appWidth = liveWidth;
        appHeight = liveHeight;
    } else if (liveWidth != appWidth || liveHeight != appHeight) {
        appWidth = liveWidth;
        appHeight = liveHeight;
        VQSAptr->windowResized(liveWidth, liveHeight);
    }
}

// With a target rate: true when the next frame is due. Otherwise sleeps until it
// is, or until the window system has an event for GLUT, whichever comes first,
// and returns false so that GLUT handles the event at once.
bool paceFrame()
{
    const double now = monoSeconds();
    const double period = 1.0 / targetFrameRate;
    if (now >= frameDue) {
        frameDue += period;
        // a frame that came late by more than a period does not bring a burst of
        // frames to catch up: the count starts again from now
        if (frameDue < now) frameDue = now + period;
        return true;
    }
    Display* dpy = glXGetCurrentDisplay();
    if (dpy && XPending(dpy) > 0) return false;
    double wait = frameDue - now;
    // a held-back key release is due sooner
    if (nHeldReleases > 0) wait = std::min(wait, std::max(0.0, heldReleases[0].at + kRepeatGap - now));
    timespec ts;
    ts.tv_sec = (time_t)wait;
    ts.tv_nsec = (long)((wait - (double)ts.tv_sec) * 1e9);
    pollfd pfd = {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0};
    ppoll(&pfd, dpy ? 1 : 0, &ts, nullptr);
    return false;
}

// Codes beyond GLUT's classic ones (the modifiers, Num Lock, the keypad's Delete
// and Begin, 109-119) would land on the letters m to w: only the key events tell them
bool isIntKey(int key, bool bSpecial)
{
    return !bSpecial || vqKeysIsClassicSpecial(key);
}

void tellRelease(HeldRelease& r)
{
    if (isIntKey(r.key, r.bSpecial)) VQSAptr->keyReleased(r.key);
    vqKeysRelease(r.ev);
    VQSAptr->keyReleased(r.ev);
}

// Tells the application of the releases held back for kRepeatGap (all of them
// when bAll), in the order they came
void passReleases(bool bAll = false)
{
    if (nHeldReleases == 0) return;
    const double now = monoSeconds();
    int kept = 0;
    for (int i = 0; i < nHeldReleases; i++) {
        if (bAll || now - heldReleases[i].at >= kRepeatGap) tellRelease(heldReleases[i]);
        else heldReleases[kept++] = heldReleases[i];
    }
    nHeldReleases = kept;
}

void holdRelease(int key, bool bSpecial)
{
    HeldRelease r = {key, bSpecial, monoSeconds(), vqKeysEvent(false, bSpecial, key)};
    // asked for each release: the server (or the application) may have it off
    Bool bSupported = False, bDetectable = False;
    Display* dpy = glXGetCurrentDisplay();
    if (dpy) bDetectable = XkbGetDetectableAutoRepeat(dpy, &bSupported) && bSupported;
    if (bDetectable) {
        tellRelease(r);
        return;
    }
    if (nHeldReleases == 16) passReleases(true);
    heldReleases[nHeldReleases++] = r;
}

// A press: a held-back release of the same key was a repeat's, and is dropped;
// any other held-back release was real (a repeat's release is followed at once
// by its key's press), and is told now, before this press
void takePress(int key, bool bSpecial)
{
    for (int i = 0; i < nHeldReleases; i++) {
        if (heldReleases[i].key == key && heldReleases[i].bSpecial == bSpecial) {
            for (int j = i + 1; j < nHeldReleases; j++) heldReleases[j - 1] = heldReleases[j];
            nHeldReleases--;
            break;
        }
    }
    passReleases(true);
}

bool haveWindow(const char* who)
{
    if (!bWindowMade) printf("%s: there is no window yet; call vqSetupOpenGL first\n", who);
    return bWindowMade;
}

bool hasGlxExtension(Display* dpy, const char* name)
{
    const char* all = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    if (!all) return false;
    // a whole name, not the start of a longer one (GLX_EXT_swap_control_tear)
    const size_t n = strlen(name);
    for (const char* p = strstr(all, name); p; p = strstr(p + 1, name)) {
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    }
    return false;
}

// True when a window manager that follows the EWMH conventions runs: it then
// places a full-screen window itself
bool haveWindowManager(Display* dpy)
{
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int r = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                     &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return r == Success && n == 1;
}

// GLUT sizes the window to the screen; with no window manager to place it, it
// stays where it was (or moves off by its own offset), so the kit puts it at
// the screen's top-left corner
void coverScreen(bool bFull)
{
    Display* dpy = glXGetCurrentDisplay();
    if (!dpy || haveWindowManager(dpy)) return;
    const Window win = glXGetCurrentDrawable();
    if (bFull) {
        Window child;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &windowedX, &windowedY,
                              &child);
        XMoveWindow(dpy, win, 0, 0);
    } else {
        XMoveWindow(dpy, win, windowedX, windowedY);
    }
    XFlush(dpy);
}

//--- GLUT callbacks ---------------------------------------------------------

void display()
{
    passReleases();
    // the request must come before this frame reads the size
    if (nFrames == 0 && windowMode == VQ_FULLSCREEN) glutFullScreen();

    takeWindowSize();
    width = liveWidth;
    height = liveHeight;
    if (height < 1) height = 1;
    glViewport(0, 0, width, height);
    vqBeginSmoothFrame(width, height);   // nothing unless samples were asked for

    const float* bg = vqBgColorPtr();
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    vqSetupScreen(liveWidth, liveHeight);
    VQSAptr->draw();
    vqEndSmoothFrame();
    vqEndVectorFrame();   // a PDF being saved: the next frame on a new page
    if (vqFrameDrawnHook) vqFrameDrawnHook();
    glutSwapBuffers();

    timeNow = vqGetElapsedTimef();
    // a frame-by-frame recording's start or end changes the clock: the count
    // starts again, and its first measure replaces the estimate, since the pace
    // of the movie's frames says nothing of the wall clock's
    if (vqMovieClockOn() != bMovieClockSeen) {
        bMovieClockSeen = vqMovieClockOn();
        timeThen = timeNow;
        nFrames = 0;
        bReseedRate = true;
    } else if (timeNow - timeThen > 0.05f || nFrames == 0) {
        fps = nFrames / (timeNow - timeThen);
        timeThen = timeNow;
        nFrames = 0;
        vqFrameRate = bReseedRate ? fps : vqFrameRate * 0.9f + fps * 0.1f;
        bReseedRate = false;
    }
    nFrames++;
    bFirstFrameDone = true;
}

// GLUT calls this for every change of the window's size; the frame sets its own
// viewport, so nothing is drawn or told to the application here
void reshape_cb(int, int)
{
    bSizeStale = true;
}

void idle_cb()
{
    passReleases();
    vqKeysPoll();
    // a frame-by-frame recording runs as fast as frames come: its clock is the movie's
    if (targetFrameRate > 0 && !vqMovieClockOn() && !paceFrame()) return;
    takeWindowSize();
    VQSAptr->update();
    glutPostRedisplay();
}

// GLUT's buttons 3 and 4 are the wheel turned up and down, 5 and 6 tilted left
// and right; each notch is a press and a release
void mouse_cb(int button, int state, int x, int y)
{
    if (state == GLUT_DOWN) {
        VQSAptr->mousePressed(x, height - y, button);
        if (button >= 3 && button <= 6) {
            const int dx = button == 5 ? -1 : button == 6 ? 1 : 0;
            const int dy = button == 3 ? 1 : button == 4 ? -1 : 0;
            VQSAptr->mouseScrolled(x, height - y, dx, dy);
        }
    } else if (state == GLUT_UP) {
        VQSAptr->mouseReleased();
        VQSAptr->mouseReleased(x, height - y, button);
    }
    buttonInUse = button;
}

void motion_cb(int x, int y)
{
    VQSAptr->mouseDragged(x, height - y, buttonInUse);
}

void passive_motion_cb(int x, int y)
{
    VQSAptr->mouseMoved(x, height - y);
}

void keyboard_cb(unsigned char key, int, int)
{
    vqKeyEvent ev = vqKeysEvent(true, false, key);
    takePress(key, false);
    vqKeysPress(ev);
    // unsigned char: characters above 127 arrive as 128..255
    VQSAptr->keyPressed(key);
    VQSAptr->keyPressed(ev);
    if (key == 27) exit(0);
}

void special_key_cb(int key, int, int)
{
    vqKeyEvent ev = vqKeysEvent(true, true, key);
    takePress(key, true);
    vqKeysPress(ev);
    if (isIntKey(key, true)) VQSAptr->keyPressed(key);
    VQSAptr->keyPressed(ev);
}

void keyboard_up_cb(unsigned char key, int, int)
{
    holdRelease(key, false);
}

void special_key_up_cb(int key, int, int)
{
    holdRelease(key, true);
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSetupOpenGL(int w, int h, int screenMode)
{
    // GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH (26); must hold at window creation
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);

    // GLUT sees only the program name, never the process's command line
    static char programName[] = "velquin";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    glutInit(&argc, argv);

    glutInitWindowSize(w, h);
    glutCreateWindow("");
    bWindowMade = true;

    windowMode = screenMode;

    vqBackground(200, 200, 200);
    vqSetColor(0xFFFFFF);
}

void vqRunApp(vqSimpleApp* app)
{
    VQSAptr = app;
    glutMouseFunc(mouse_cb);
    glutMotionFunc(motion_cb);
    glutPassiveMotionFunc(passive_motion_cb);
    glutIdleFunc(idle_cb);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard_cb);
    glutSpecialFunc(special_key_cb);
    glutReshapeFunc(reshape_cb);
    glutKeyboardUpFunc(keyboard_up_cb);
    glutSpecialUpFunc(special_key_up_cb);
    // NOTE: a held key makes the X server send a release and a press for every
    // repeat, which GLUT passes on as they come. Asked for detectable repeats it
    // sends only the presses: keyPressed repeats as before, keyReleased comes once.
    // Where it stays off, the release callbacks hold releases back a moment and
    // drop those that a press of the same key follows.
    if (Display* dpy = glXGetCurrentDisplay()) {
        Bool bSupported = False;
        XkbSetDetectableAutoRepeat(dpy, True, &bSupported);
        vqKeysOpen(dpy, glXGetCurrentDrawable());
    }

    VQSAptr->setup();
    glutMainLoop();
}

float vqGetFrameRate()
{
    if (vqMovieClockOn()) return vqMovieClockFps();
    return vqFrameRate;
}

void vqHideCursor()
{
    glutSetCursor(GLUT_CURSOR_NONE);
}

void vqShowCursor()
{
    glutSetCursor(GLUT_CURSOR_RIGHT_ARROW);
}

void vqSetFrameRate(float fps)
{
    if (!std::isfinite(fps) || fps < 0) {
        printf("vqSetFrameRate: %g is not a frame rate; frames run as fast as they can\n", fps);
        fps = 0;
    }
    targetFrameRate = fps;
    frameDue = monoSeconds();   // the first frame at the new rate is due now
}

void vqSetVerticalSync(bool bSync)
{
    if (!haveWindow("vqSetVerticalSync")) return;
    Display* dpy = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    const int interval = bSync ? 1 : 0;
    if (dpy && hasGlxExtension(dpy, "GLX_EXT_swap_control")) {
        auto swapInterval = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddressARB(
            (const GLubyte*)"glXSwapIntervalEXT");
        if (swapInterval) {
            swapInterval(dpy, drawable, interval);
            return;
        }
    }
    if (dpy && hasGlxExtension(dpy, "GLX_MESA_swap_control")) {
        auto swapInterval = (PFNGLXSWAPINTERVALMESAPROC)glXGetProcAddressARB(
            (const GLubyte*)"glXSwapIntervalMESA");
        if (swapInterval) {
            swapInterval(interval);
            return;
        }
    }
    // the oldest extension cannot switch the interval off
    if (dpy && bSync && hasGlxExtension(dpy, "GLX_SGI_swap_control")) {
        auto swapInterval = (PFNGLXSWAPINTERVALSGIPROC)glXGetProcAddressARB(
            (const GLubyte*)"glXSwapIntervalSGI");
        if (swapInterval) {
            swapInterval(1);
            return;
        }
    }
    if (!bToldNoSwapControl) {
        printf("vqSetVerticalSync: the display has no swap control; vertical sync stays as "
               "the driver sets it\n");
        bToldNoSwapControl = true;
    }
}

void vqSetWindowTitle(const char* title)
{
    if (!haveWindow("vqSetWindowTitle")) return;
    glutSetWindowTitle(title ? title : "");
}

void vqSetWindowShape(int w, int h)
{
    if (!haveWindow("vqSetWindowShape")) return;
    if (w < 1 || h < 1) {
        printf("vqSetWindowShape: %d x %d is no window size; the window keeps its size\n", w, h);
        return;
    }
    glutReshapeWindow(w, h);
}

void vqSetWindowPosition(int x, int y)
{
    if (!haveWindow("vqSetWindowPosition")) return;
    glutPositionWindow(x, y);
}

void vqSetFullscreen(bool bFull)
{
    if (!haveWindow("vqSetFullscreen")) return;
    if (!bFirstFrameDone) {
        // the first frame makes the request, as for the mode of vqSetupOpenGL
        windowMode = bFull ? VQ_FULLSCREEN : VQ_WINDOW;
        return;
    }
    const bool bNow = glutGet(GLUT_FULL_SCREEN) != 0;
    if (bFull != bNow) {
        if (bFull) glutFullScreen();
        else glutLeaveFullScreen();
        coverScreen(bFull);
    }
}

void vqToggleFullscreen()
{
    if (!haveWindow("vqToggleFullscreen")) return;
    if (!bFirstFrameDone) {
        windowMode = windowMode == VQ_FULLSCREEN ? VQ_WINDOW : VQ_FULLSCREEN;
        return;
    }
    const bool bWasFull = glutGet(GLUT_FULL_SCREEN) != 0;
    glutFullScreenToggle();
    coverScreen(!bWasFull);
}
