// cameraChoiceApp ID MS [again [ID2]]: a video grabber choosing among the
// emulated cameras (run with libvqFakeCamera.so preloaded; see vqFakeCamera.h).
// ID is the index given to setDeviceID, or "none" for no choice. initGrabber
// (160, 120), then frames are picked up for MS milliseconds; "again" calls
// initGrabber once more (after setDeviceID(ID2) when given) and picks up for MS
// more. Standard output gets nothing but what the kit prints; standard error
// one line per fact:
//   device I CAMERA BUSY INPUT|NAME   listDevices() before the first initGrabber
//   ready PHASE R
//   frame PHASE CAM SEQ LOST          a frame whose pattern read; LOST: isDeviceLost() then
//   bad PHASE PROBLEM                 a frame whose pattern did not read
//   lost PHASE                        the first grabFrame after which isDeviceLost()
#include "Velquin.h"
#include "vqFakeCamera.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void pickUp(vqQtVideoGrabber& g, int phase, int ms)
{
    bool bToldLost = false;
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms)) {
        g.grabFrame();
        if (g.isFrameNew()) {
            const vqfake::FakeFrame f = vqfake::readFakeFrame(g.getPixels(), g.width, g.height);
            if (f.bValid) fprintf(stderr, "frame %d %d %u %d\n", phase, f.camera, f.seq, g.isDeviceLost() ? 1 : 0);
            else fprintf(stderr, "bad %d %s\n", phase, f.problem.c_str());
        }
        if (g.isDeviceLost() && !bToldLost) {
            fprintf(stderr, "lost %d\n", phase);
            bToldLost = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void setUp(vqQtVideoGrabber& g, int phase, const char* id)
{
    if (strcmp(id, "none") != 0) g.setDeviceID(atoi(id));
    g.initGrabber(160, 120);
    fflush(stdout);
    fprintf(stderr, "ready %d %d\n", phase, g.bGrabberReady ? 1 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: cameraChoiceApp ID MS [again [ID2]]\n");
        return 2;
    }
    const int ms = atoi(argv[2]);
    vqSetupOpenGL(400, 300, VQ_WINDOW);
    vqQtVideoGrabber grabber;
    grabber.setUseTexture(false);   // the buffer is what is read
    const std::vector<vqVideoDevice> list = grabber.listDevices();
    for (size_t i = 0; i < list.size(); i++)
        fprintf(stderr, "device %zu %d %d %s|%s\n", i, list[i].bCamera ? 1 : 0, list[i].bBusy ? 1 : 0,
                list[i].input.c_str(), list[i].name.c_str());
    setUp(grabber, 0, argv[1]);
    pickUp(grabber, 0, ms);
    if (argc > 3 && strcmp(argv[3], "again") == 0) {
        setUp(grabber, 1, argc > 4 ? argv[4] : "none");
        pickUp(grabber, 1, ms);
    }
    fflush(stdout);
    return 0;
}
