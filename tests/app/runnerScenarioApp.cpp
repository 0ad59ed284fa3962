// A kit program the runner tests start as a child process: it reports every call
// the runner makes on one line of standard output, flushed at once.
//   runnerScenarioApp events      - every event operation, "ready W H" on the first frame
//   runnerScenarioApp fps         - the frame-rate estimate and the measured rate
//   runnerScenarioApp fullscreen  - asks for full screen, reports the size per frame
//   runnerScenarioApp fullscreen-resize - as fullscreen, also reporting windowResized
//   runnerScenarioApp fullscreen-off - as fullscreen, but setup() asks for a window
//   runnerScenarioApp window-toggle  - a window whose setup() toggles full screen
//   runnerScenarioApp empty       - the base application, overriding nothing
//   runnerScenarioApp events-plain-repeat - events, with the X server sending a
//                                   release and a press for every repeat of a held key
//   runnerScenarioApp window      - events, and keys that change the window:
//                                   t title, s shape, p position, f toggle full
//                                   screen, g full screen on, w full screen off
//   runnerScenarioApp pace FPS    - frames at a target rate: "frame N T" per frame,
//                                   "keyat T" after each key's line; key 0
//                                   switches the target to 0, key 1 to 1000
//   runnerScenarioApp vsync       - the swap interval after switching it on and off
//   runnerScenarioApp early       - window calls before the window exists
//   runnerScenarioApp save DIR    - saves DIR/inside.png halfway through the tenth
//                                   frame's draw, DIR/key.png when s is pressed
#include "Velquin.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/XKBlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

double wallSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class EventApp : public vqSimpleApp {
public:
    void setup() override { printf("setup\n"); fflush(stdout); }
    void update() override
    {
        if (!bUpdated) { printf("update\n"); fflush(stdout); bUpdated = true; }
    }
    void draw() override
    {
        if (frames++ == 0) { printf("ready %d %d\n", vqGetWidth(), vqGetHeight()); fflush(stdout); }
        // the viewport the runner set for this frame, reported when it changes
        GLint vp[4];
        glGetIntegerv(GL_VIEWPORT, vp);
        if (vp[2] != lastW || vp[3] != lastH) {
            lastW = vp[2];
            lastH = vp[3];
            printf("viewport %d %d\n", lastW, lastH);
            fflush(stdout);
        }
        // a marker the test can see in a screenshot: the pixel projection at work
        vqSetColor(255, 0, 0);
        vqRect(0, 0, 10, 10);
    }
    void keyPressed(int key) override { printf("key %d\n", key); fflush(stdout); }
    void mouseMoved(int x, int y) override { printf("moved %d %d\n", x, y); fflush(stdout); }
    void mouseDragged(int x, int y, int button) override
    {
        printf("dragged %d %d %d\n", x, y, button);
        fflush(stdout);
    }
    void mousePressed(int x, int y, int button) override
    {
        printf("pressed %d %d %d\n", x, y, button);
        fflush(stdout);
    }
    void mouseReleased() override { printf("released\n"); fflush(stdout); }
    void keyReleased(int key) override { printf("up %d\n", key); fflush(stdout); }
    void windowResized(int w, int h) override
    {
        // what the application is told, and what the queries give inside the call
        printf("resized %d %d %d %d\n", w, h, vqGetWidth(), vqGetHeight());
        fflush(stdout);
    }

private:
    bool bUpdated = false;
    long frames = 0;
    int lastW = 0, lastH = 0;
};

class FpsApp : public vqSimpleApp {
public:
    void draw() override
    {
        frames++;
        double now = wallSeconds();
        if (frames == 1) {
            start = now;
        }
        // the estimate as the previous frame left it
        if (frames == 2) { printf("after-first %g\n", vqGetFrameRate()); fflush(stdout); }
        if (now - start >= 3.0 && lastFrom == 0) { lastFrom = frames; lastStart = now; }
        if (now - start >= 1.0) stamps.push_back(now);
        if (now - start >= 4.0) {
            // the estimate follows the recent rate: compare it with the last second's,
            // and with the slowest and fastest rates over half-second windows (about
            // the estimate's memory) ending in the last second and a half
            double low = 1e9, high = 0;
            size_t from = 0;
            for (size_t j = 1; j < stamps.size(); j++) {
                while (from + 1 < j && stamps[j] - stamps[from + 1] > 0.5) from++;
                if (now - stamps[j] > 1.5 || stamps[j] - stamps[from] <= 0.5) continue;
                const double r = (j - from) / (stamps[j] - stamps[from]);
                low = std::min(low, r);
                high = std::max(high, r);
            }
            printf("measured %g estimate %g low %g high %g\n", (frames - lastFrom) / (now - lastStart),
                   vqGetFrameRate(), low, high);
            fflush(stdout);
            exit(0);
        }
    }

private:
    long frames = 0, lastFrom = 0;
    double start = 0, lastStart = 0;
    std::vector<double> stamps;
};

class FullscreenApp : public vqSimpleApp {
public:
    explicit FullscreenApp(int setupCall = 0, bool bReportResize = false)
        : setupCall(setupCall), bReportResize(bReportResize) {}
    void setup() override
    {
        if (setupCall == 1) vqSetFullscreen(false);
        if (setupCall == 2) vqToggleFullscreen();
    }
    void draw() override
    {
        if (frames++ < 30) { printf("size %d %d\n", vqGetWidth(), vqGetHeight()); fflush(stdout); }
    }
    void windowResized(int w, int h) override
    {
        if (bReportResize) { printf("resized %d %d\n", w, h); fflush(stdout); }
    }

private:
    int setupCall;
    bool bReportResize;
    long frames = 0;
};

// A server that cannot leave out the releases of repeats: turned off again after
// the runner asked for it.
class PlainRepeatApp : public EventApp {
public:
    void setup() override
    {
        Bool bSupported = False;
        XkbSetDetectableAutoRepeat(glXGetCurrentDisplay(), False, &bSupported);
        EventApp::setup();
    }
};

// Window control on keys; every other event is reported as EventApp does.
class WindowApp : public EventApp {
public:
    void keyPressed(int key) override
    {
        EventApp::keyPressed(key);
        if (key == 't') vqSetWindowTitle("Velquin window \xE9t\xE9");
        if (key == 'n') vqSetWindowTitle(nullptr);
        if (key == 's') vqSetWindowShape(640, 360);
        if (key == 'z') vqSetWindowShape(0, 100);
        if (key == 'p') vqSetWindowPosition(100, 50);
        if (key == 'f') vqToggleFullscreen();
        if (key == 'g') vqSetFullscreen(true);
        if (key == 'w') vqSetFullscreen(false);
    }
};

class PaceApp : public EventApp {
public:
    void draw() override
    {
        EventApp::draw();
        printf("frame %ld %.6f\n", ++frames, wallSeconds());
        fflush(stdout);
    }
    void keyPressed(int key) override
    {
        EventApp::keyPressed(key);
        printf("keyat %.6f\n", wallSeconds());
        fflush(stdout);
        if (key == '0') vqSetFrameRate(0);
        if (key == '1') vqSetFrameRate(1000);
    }

private:
    long frames = 0;
};

class VsyncApp : public vqSimpleApp {
public:
    void setup() override
    {
        // NOTE: Mesa's glXQueryDrawable crashes on a window drawable here; its
        // own query gives the drawable's interval, however it was set
        auto getInterval = (PFNGLXGETSWAPINTERVALMESAPROC)glXGetProcAddressARB(
            (const GLubyte*)"glXGetSwapIntervalMESA");
        for (bool b : {true, false, true}) {
            vqSetVerticalSync(b);
            printf("interval %d\n", getInterval ? getInterval() : -1);
        }
        printf("done\n");
        fflush(stdout);
    }
};

class SaveApp : public vqSimpleApp {
public:
    explicit SaveApp(const std::string& dir) : dir(dir) {}
    void draw() override
    {
        vqSetColor(0, 160, 0);
        vqRect(0, 0, 200, 150);   // bottom-left green
        if (++frames == 10) {
            printf("inside %d\n", vqSaveScreen((dir + "/inside.png").c_str()));
            fflush(stdout);
        }
        vqSetColor(250, 200, 0);
        vqRect(200, 150, 200, 150);   // top-right yellow, after the save
        if (frames == 12) { printf("ready\n"); fflush(stdout); }
    }
    void keyPressed(int key) override
    {
        if (key == 's') {
            printf("key %d\n", vqSaveScreen((dir + "/key.png").c_str()));
            fflush(stdout);
        }
    }

private:
    std::string dir;
    long frames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "events";
    if (strcmp(mode, "events-plain-repeat") == 0) {
        vqSetupOpenGL(1024, 768, VQ_WINDOW);
        PlainRepeatApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "window") == 0) {
        vqSetupOpenGL(800, 600, VQ_WINDOW);
        WindowApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "pace") == 0) {
        vqSetupOpenGL(320, 240, VQ_WINDOW);
        vqSetFrameRate(argc > 2 ? (float)atof(argv[2]) : 0);
        PaceApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "vsync") == 0) {
        vqSetupOpenGL(320, 240, VQ_WINDOW);
        VsyncApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "save") == 0) {
        vqSetupOpenGL(400, 300, VQ_WINDOW);
        SaveApp app(argc > 2 ? argv[2] : ".");
        vqRunApp(&app);
    } else if (strcmp(mode, "early") == 0) {
        vqSetVerticalSync(true);
        vqSetWindowTitle("early");
        vqSetWindowShape(100, 100);
        vqSetWindowPosition(10, 10);
        vqSetFullscreen(true);
        vqToggleFullscreen();
        printf("saved %d\n", vqSaveScreen("early.png"));
        fflush(stdout);
        vqSetupOpenGL(400, 300, VQ_WINDOW);
        EventApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "fullscreen-off") == 0) {
        vqSetupOpenGL(640, 480, VQ_FULLSCREEN);
        FullscreenApp app(1);
        vqRunApp(&app);
    } else if (strcmp(mode, "window-toggle") == 0) {
        vqSetupOpenGL(640, 480, VQ_WINDOW);
        FullscreenApp app(2);
        vqRunApp(&app);
    } else if (strcmp(mode, "fullscreen") == 0 || strcmp(mode, "fullscreen-resize") == 0) {
        vqSetupOpenGL(640, 480, VQ_FULLSCREEN);
        FullscreenApp app(0, strcmp(mode, "fullscreen-resize") == 0);
        vqRunApp(&app);
    } else if (strcmp(mode, "fps") == 0) {
        vqSetupOpenGL(320, 240, VQ_WINDOW);
        FpsApp app;
        vqRunApp(&app);
    } else if (strcmp(mode, "empty") == 0) {
        vqSetupOpenGL(400, 300, VQ_WINDOW);
        vqSimpleApp app;
        vqRunApp(&app);
    } else {
        vqSetupOpenGL(1024, 768, VQ_WINDOW);
        EventApp app;
        vqRunApp(&app);
    }
    return 0;
}
