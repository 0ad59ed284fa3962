// grabberChildApp MODE: one video grabber set up in a fresh process, where the
// device walk holds only what MODE registers. Standard output gets nothing but
// what the kit prints; the grabber's state goes to standard error as
// "ready R pixels P frames N".
//   none      nothing registered, initGrabber(320, 240)
//   verbose   the same with the set-up report
//   two       two registered test patterns, verbose
//   missing   a registered file that does not exist, verbose
//   settings  one registered test pattern, then videoSettings
#include "Velquin.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Frames picked up until want came (at most ms: a loaded machine is slow to deliver)
int countFrames(vqQtVideoGrabber& g, int want, int ms)
{
    int n = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (n < want && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms)) {
        g.grabFrame();
        if (g.isFrameNew()) n++;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "none";
    vqSetupOpenGL(400, 300, VQ_WINDOW);
    vqQtVideoGrabber grabber;
    if (strcmp(mode, "two") == 0) {
        vqAddVideoSource("first pattern", "testsrc2=size=320x240:rate=30", "lavfi");
        vqAddVideoSource("second pattern", "testsrc=size=160x120:rate=30", "lavfi");
    } else if (strcmp(mode, "missing") == 0) {
        vqAddVideoSource("lost movie", "/nonexistent/velquin/movie.mp4", nullptr);
    } else if (strcmp(mode, "settings") == 0) {
        vqAddVideoSource("settings pattern", "testsrc2=size=640x480:rate=30", "lavfi");
    }
    grabber.setVerbose(strcmp(mode, "none") != 0 && strcmp(mode, "settings") != 0);
    grabber.initGrabber(320, 240);
    fflush(stdout);
    int frames = grabber.bGrabberReady ? countFrames(grabber, 10, 20000) : 0;
    if (strcmp(mode, "settings") == 0) {
        grabber.videoSettings();
        fflush(stdout);
        frames = countFrames(grabber, 10, 20000);   // capture goes on after the report
    }
    fprintf(stderr, "ready %d pixels %s frames %d\n", grabber.bGrabberReady ? 1 : 0,
            grabber.getPixels() ? "set" : "null", frames);
    return 0;
}
