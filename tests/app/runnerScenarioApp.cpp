// A kit program the runner tests start as a child process: it reports every call
// the runner makes on one line of standard output, flushed at once.
//   runnerScenarioApp events      - every event operation, "ready W H" on the first frame
//   runnerScenarioApp fps         - the frame-rate estimate and the measured rate
//   runnerScenarioApp fullscreen  - asks for full screen, reports the size per frame
//   runnerScenarioApp empty       - the base application, overriding nothing
#include "Velquin.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        if (now - start >= 4.0) {
            // the estimate follows the recent rate: compare it with the last second's
            printf("measured %g estimate %g\n", (frames - lastFrom) / (now - lastStart),
                   vqGetFrameRate());
            fflush(stdout);
            exit(0);
        }
    }

private:
    long frames = 0, lastFrom = 0;
    double start = 0, lastStart = 0;
};

class FullscreenApp : public vqSimpleApp {
public:
    void draw() override
    {
        if (frames++ < 30) { printf("size %d %d\n", vqGetWidth(), vqGetHeight()); fflush(stdout); }
    }

private:
    long frames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "events";
    if (strcmp(mode, "fullscreen") == 0) {
        vqSetupOpenGL(640, 480, VQ_FULLSCREEN);
        FullscreenApp app;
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
