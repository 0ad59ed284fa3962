// cameraCaptureApp W H MS [verbose] [settings] [again]: one video grabber on the
// emulated cameras (run with libvqFakeCamera.so preloaded; see vqFakeCamera.h).
// initGrabber(W, H), then frames are picked up for MS milliseconds; "settings"
// prints the settings report and picks up for MS more, "again" calls initGrabber
// a second time and picks up for MS more. Standard output gets nothing but what
// the kit prints; standard error one line per fact, for the test to read:
//   ready R
//   mode CAM FOURCC WxH FPS        what camera CAM streams, asked from a descriptor of its own
//   frame PHASE SEQ CAM LATENCY    a frame picked up in phase 0, 1, 2; LATENCY in seconds
//                                  after the camera's clock made it
//   bad PHASE PROBLEM              a frame whose pattern did not read
//   polled PHASE FRAMES MISSABLE   frames picked up, and how many late polls could have missed
#include "Velquin.h"
#include "vqFakeCamera.h"

#include <linux/videodev2.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct StreamInfo {
    double start = -1;   // monotonic seconds, from the emulated camera itself
    double fps = 0;
};
StreamInfo streams[8];

double monotonicNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int cameraCount()
{
    const char* v = getenv("VQ_FAKECAM_COUNT");
    return v != nullptr ? std::min(std::max(atoi(v), 0), 8) : 1;
}

// The mode of every camera that streams, as a second program would ask it
void reportModes()
{
    auto startOf = reinterpret_cast<double (*)(int)>(dlsym(RTLD_DEFAULT, "vqFakeCameraStreamStart"));
    if (startOf == nullptr) {
        fprintf(stderr, "bad 0 the emulated camera is not preloaded\n");
        return;
    }
    for (int cam = 0; cam < cameraCount(); cam++) {
        streams[cam] = StreamInfo();
        const double start = startOf(cam);
        if (start < 0) continue;
        const std::string path = "/dev/video" + std::to_string(2 * cam);
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_format f;
        memset(&f, 0, sizeof f);
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        v4l2_streamparm p;
        memset(&p, 0, sizeof p);
        p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(fd, VIDIOC_G_FMT, &f) == 0 && ioctl(fd, VIDIOC_G_PARM, &p) == 0 &&
            p.parm.capture.timeperframe.numerator > 0) {
            const uint32_t c = f.fmt.pix.pixelformat;
            const double fps = (double)p.parm.capture.timeperframe.denominator / p.parm.capture.timeperframe.numerator;
            fprintf(stderr, "mode %d %c%c%c%c %ux%u %g\n", cam, (char)c, (char)(c >> 8), (char)(c >> 16),
                    (char)(c >> 24), f.fmt.pix.width, f.fmt.pix.height, fps);
            streams[cam] = {start, fps};
        }
        close(fd);
    }
}

// Picks up frames for ms, polling every 2 ms, and reads each one's pattern
void pickUp(vqQtVideoGrabber& g, int phase, int ms)
{
    int frames = 0, missable = 0;
    double fps = 0;
    for (const StreamInfo& s : streams) fps = std::max(fps, s.fps);
    if (fps <= 0) fps = 30;
    const auto t0 = Clock::now();
    auto last = t0;
    while (Clock::now() - t0 < std::chrono::milliseconds(ms)) {
        g.grabFrame();
        const auto now = Clock::now();
        // a poll later than half a frame may have let a frame go by
        const double gap = std::chrono::duration<double>(now - last).count();
        if (gap > 0.5 / fps) missable += (int)std::ceil(gap * fps);
        last = now;
        if (g.isFrameNew()) {
            frames++;
            const double seen = monotonicNow();
            const vqfake::FakeFrame f = vqfake::readFakeFrame(g.getPixels(), g.width, g.height);
            if (!f.bValid) {
                fprintf(stderr, "bad %d %s\n", phase, f.problem.c_str());
            } else {
                const StreamInfo& s = streams[f.camera & 7];
                const double latency = s.fps > 0 ? seen - (s.start + f.seq / s.fps) : 0;
                fprintf(stderr, "frame %d %u %d %.6f\n", phase, f.seq, f.camera, latency);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fprintf(stderr, "polled %d %d %d\n", phase, frames, missable);
}

bool hasArg(int argc, char** argv, const char* word)
{
    for (int i = 4; i < argc; i++)
        if (strcmp(argv[i], word) == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: cameraCaptureApp W H MS [verbose] [settings] [again]\n");
        return 2;
    }
    const int w = atoi(argv[1]), h = atoi(argv[2]), ms = atoi(argv[3]);
    vqSetupOpenGL(400, 300, VQ_WINDOW);
    vqQtVideoGrabber grabber;
    // the buffer is what is read; a software GL's upload of every 1280 x 720 frame
    // would measure the GL, and the texture path has tests of its own
    grabber.setUseTexture(false);
    grabber.setVerbose(hasArg(argc, argv, "verbose"));
    grabber.initGrabber(w, h);
    fflush(stdout);
    fprintf(stderr, "ready %d\n", grabber.bGrabberReady ? 1 : 0);
    reportModes();
    pickUp(grabber, 0, ms);
    if (hasArg(argc, argv, "settings")) {
        grabber.videoSettings();
        fflush(stdout);
        pickUp(grabber, 1, ms);
    }
    if (hasArg(argc, argv, "again")) {
        grabber.initGrabber(w, h);
        fflush(stdout);
        fprintf(stderr, "ready %d\n", grabber.bGrabberReady ? 1 : 0);
        reportModes();
        pickUp(grabber, 2, ms);
    }
    return 0;
}
