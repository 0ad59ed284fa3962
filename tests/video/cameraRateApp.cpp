// cameraRateApp BEFORE AFTER MS: the capture layer on its own, on the last
// emulated camera (run with libvqFakeCamera.so preloaded; see vqFakeCamera.h).
// Sets up a sequence grabber at 160 x 120 by hand, asks for BEFORE frames per
// second before SGPrepare and for AFTER after it (0: not asked), starts the
// preview and draws frames for MS milliseconds. Standard error, one line per fact:
//   rate WHEN ERR        SGSetFrameRate's result, WHEN "before" or "after"
//   prepare ERR / start ERR
//   mode FOURCC WxH FPS  what the camera streams, asked from a descriptor of its own
//   frame SEQ            a frame drawn whose pattern read
//   bad PROBLEM          a frame whose pattern did not read
#include "Velquin.h"
#include "qtSequenceGrabber.h"
#include "vqFakeCamera.h"

#include <linux/videodev2.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int kW = 160, kH = 120;

// The mode camera 0's capture node streams, as a second program would ask it
void reportMode(const char* path)
{
    const int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return;
    v4l2_format f;
    memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_streamparm p;
    memset(&p, 0, sizeof p);
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(fd, VIDIOC_G_FMT, &f) == 0 && ioctl(fd, VIDIOC_G_PARM, &p) == 0 &&
        p.parm.capture.timeperframe.numerator > 0) {
        const uint32_t c = f.fmt.pix.pixelformat;
        fprintf(stderr, "mode %c%c%c%c %ux%u %g\n", (char)c, (char)(c >> 8), (char)(c >> 16), (char)(c >> 24),
                f.fmt.pix.width, f.fmt.pix.height,
                (double)p.parm.capture.timeperframe.denominator / p.parm.capture.timeperframe.numerator);
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: cameraRateApp BEFORE AFTER MS\n");
        return 2;
    }
    const int before = atoi(argv[1]), after = atoi(argv[2]), ms = atoi(argv[3]);
    initializeQuicktime();

    std::vector<unsigned char> offscreen((size_t)kW * kH * 4, 0);
    std::vector<unsigned char> rgb((size_t)kW * kH * 3, 0);
    Rect bounds;
    MacSetRect(&bounds, 0, 0, kW, kH);
    GWorldPtr gworld = nullptr;
    if (QTNewGWorldFromPtr(&gworld, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, offscreen.data(),
                           kW * 4) != noErr)
        return 3;
    Component c = nullptr, last = nullptr;
    ComponentDescription d = {SeqGrabComponentType, qtDeviceSubType, 0, 0, 0};
    while ((c = FindNextComponent(c, &d)) != nullptr) last = c;
    SeqGrabComponent sg = OpenComponent(last);
    SGChannel channel = nullptr;
    if (SGInitialize(sg) != noErr || SGSetGWorld(sg, gworld, nullptr) != noErr ||
        SGNewChannel(sg, VideoMediaType, &channel) != noErr ||
        SGSetChannelUsage(channel, seqGrabPreview) != noErr || SGSetChannelBounds(channel, &bounds) != noErr)
        return 4;
    if (before > 0) fprintf(stderr, "rate before %d\n", SGSetFrameRate(channel, (Fixed)(before << 16)));
    fprintf(stderr, "prepare %d\n", SGPrepare(sg, false, true));
    if (after > 0) fprintf(stderr, "rate after %d\n", SGSetFrameRate(channel, (Fixed)(after << 16)));
    fprintf(stderr, "start %d\n", SGStartPreview(sg));
    reportMode("/dev/video0");

    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms)) {
        SGIdle(sg);
        if (offscreen[0] != 0) {
            offscreen[0] = 0;
            convertPixels(offscreen.data(), rgb.data(), kW, kH);
            const vqfake::FakeFrame f = vqfake::readFakeFrame(rgb.data(), kW, kH);
            if (f.bValid) fprintf(stderr, "frame %u\n", f.seq);
            else fprintf(stderr, "bad %s\n", f.problem.c_str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    CloseComponent(sg);
    DisposeGWorld(gworld);
    return 0;
}
