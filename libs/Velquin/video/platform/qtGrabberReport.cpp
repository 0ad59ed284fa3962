/*
 * Writes a plain-text account of one capture channel to standard output. printSettingsReport
 * splits on whether the component is a device. For a device it opens a descriptor of its own and
 * hands it down to the helpers that walk the formats and the controls; otherwise it prints what
 * the records hold. Each walk asks the driver for one entry after another and takes the first
 * refused call as the end of the list. The records are only read.
 */
#include "qtGrabberReport.h"

#include "qtGrabberDevices.h"   // xioctl(), cardName(), intervalQuery()

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace grabberLayer;

//--- internal helpers -------------------------------------------------------
namespace {
// A capture format code, its first character in the lowest byte
void printPixelFormatCode(uint32_t code)
{
    char s[5];
    s[0] = (char)(code & 0xff);
    s[1] = (char)(code >> 8 & 0xff);
    s[2] = (char)(code >> 16 & 0xff);
    // The top bit is V4L2's big-endian mark, not part of the character. 0x56595559 prints as YUYV.
    s[3] = (char)(code >> 24 & 0x7f);
    s[4] = 0;
    printf("%s", s);
}

// Finishes the line its caller began with a size; with no usable interval it adds just the
// newline.
void printIntervals(int fd, uint32_t pixelformat, uint32_t w, uint32_t h)
{
    v4l2_frmivalenum iv = intervalQuery(pixelformat, w, h);
    bool bFirst = true;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; iv.index++) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A zero numerator would divide by zero; the index still moves on to the next entry.
            if (iv.discrete.numerator == 0) continue;
            // The driver gives seconds per frame, so the fraction is turned over: 1/30 becomes 30,
            // 1001/30000 about 29.97.
            printf("%s%s", bFirst ? ": " : ", ",
                   rateText((double)iv.discrete.denominator / iv.discrete.numerator).c_str());
            bFirst = false;
        } else {
            // continuous or stepwise: the range, slowest rate first
            const v4l2_fract& mn = iv.stepwise.min;
            const v4l2_fract& mx = iv.stepwise.max;
            if (mn.numerator == 0 || mx.numerator == 0) break;
            // The longest interval is the slowest rate, so max comes first: 1/60 to 1/5 prints as
            // 5 to 60.
            printf(": %s to %s", rateText((double)mx.denominator / mx.numerator).c_str(),
                   rateText((double)mn.denominator / mn.numerator).c_str());
            bFirst = false;
            break;
        }
    }
    printf("%s\n", bFirst ? "" : " fps");
}

void printDeviceFormats(int fd)
{
    printf("  formats:\n");
    v4l2_fmtdesc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; desc.index++) {
        printf("    ");
        printPixelFormatCode(desc.pixelformat);
        printf(" (%s)\n", cardName(desc.description, sizeof desc.description).c_str());
        v4l2_frmsizeenum fs;
        // Cleared for each format, so the size list starts again at index 0.
        memset(&fs, 0, sizeof fs);
        fs.pixel_format = desc.pixelformat;
        for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; fs.index++) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                printf("      %u x %u", fs.discrete.width, fs.discrete.height);
                printIntervals(fd, fs.pixel_format, fs.discrete.width, fs.discrete.height);
            } else {
                const v4l2_frmsize_stepwise& s = fs.stepwise;
                printf("      %u x %u to %u x %u, steps of %u x %u", s.min_width, s.min_height,
                       s.max_width, s.max_height, s.step_width, s.step_height);
                // Rates are asked for the largest size only; smaller ones may allow others.
                printIntervals(fd, fs.pixel_format, s.max_width, s.max_height);
                // A range is a single entry that covers the whole format.
                break;
            }
        }
    }
}

void printControl(int fd, const v4l2_queryctrl& q)
{
    v4l2_control c;
    memset(&c, 0, sizeof c);
    c.id = q.id;
    // Write-only controls are never read; they and failed reads show a dash.
    const bool bHave = (q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0 && xioctl(fd, VIDIOC_G_CTRL, &c) == 0;
    const char* name = reinterpret_cast<const char*>(q.name);
    // The length is bounded by the array, so a name without a terminator is not overrun.
    const int nameLen = (int)strnlen(name, sizeof q.name);
    printf("    %.*s: ", nameLen, name);
    if (bHave) printf("%d", c.value);
    else printf("-");
    switch (q.type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
        printf(" (on or off, default %d)", q.default_value);
        break;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: {
        // Integer menus hold numbers rather than names, so only their index is shown.
        if (bHave && q.type == V4L2_CTRL_TYPE_MENU) {
            v4l2_querymenu m;
            memset(&m, 0, sizeof m);
            m.id = q.id;
            m.index = (uint32_t)c.value;
            if (xioctl(fd, VIDIOC_QUERYMENU, &m) == 0)
                printf(" \"%s\"", cardName(m.name, sizeof m.name).c_str());
        }
        printf(" (menu %d to %d, default %d)", q.minimum, q.maximum, q.default_value);
        break;
    }
    case V4L2_CTRL_TYPE_BUTTON:
        printf(" (button)");
        break;
    default:
        printf(" (%d to %d, step %d, default %d)", q.minimum, q.maximum, q.step, q.default_value);
        break;
    }
    if (q.flags & V4L2_CTRL_FLAG_INACTIVE) printf(", inactive now");
    printf("\n");
}

void printDeviceControls(int fd)
{
    printf("  controls:\n");
    v4l2_queryctrl q;
    memset(&q, 0, sizeof q);
    // The flag with id 0 asks for the first control; the driver writes the found id back.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    int n = 0;
    while (xioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            printControl(fd, q);
            n++;
        }
        // The answer replaced the id, flag included. Without setting it again the same control
        // would be returned forever.
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    if (n == 0) printf("    none\n");
}

void printCaptureState(const SeqGrabberRecord* g, const SGChannelRecord* ch)
{
    const int w = ch->bounds.right - ch->bounds.left, h = ch->bounds.bottom - ch->bounds.top;
    printf("  capture: %d x %d", w, h);
    if (ch->sourceWidth > 0) {
        printf(", from %d x %d %s", ch->sourceWidth, ch->sourceHeight, ch->sourceFormat.c_str());
        if (ch->sourceRate > 0) printf(" at %s fps", rateText(ch->sourceRate).c_str());
    }
    // The end is tested first: a finished thread stays joinable until it is joined and would pass
    // for previewing.
    const char* state = g->bEnded.load() ? "ended"
                      : g->thread.joinable() ? (g->bPausedHere ? "paused" : "previewing")
                      : "not started";
    printf(", %s\n", state);
}

} // namespace

//--- the layer's own --------------------------------------------------------
namespace grabberLayer {

void printSettingsReport(const SeqGrabberRecord* g, const SGChannelRecord* ch)
{
    const ComponentRecord* comp = g->component;
    printf("video settings: %s\n", comp->name.c_str());
    if (comp->bDevice) {
        printf("  device: %s\n", comp->input.c_str());
        // Printed before the open, so the state appears even when the device cannot be opened.
        printCaptureState(g, ch);
        int fd = open(comp->input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            printf("  the device cannot be opened: %s\n", strerror(errno));
        } else {
            v4l2_capability cap;
            memset(&cap, 0, sizeof cap);
            if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0)
                printf("  driver: %s, bus %s\n", cardName(cap.driver, sizeof cap.driver).c_str(),
                       cardName(cap.bus_info, sizeof cap.bus_info).c_str());
            printDeviceFormats(fd);
            printDeviceControls(fd);
            close(fd);
        }
    } else {
        printf("  input: %s\n", comp->input.c_str());
        // A format set on the component wins over the one the demuxer found.
        if (!comp->format.empty()) printf("  format: %s\n", comp->format.c_str());
        else if (ch->fmt != nullptr) printf("  format: probed, %s\n", ch->fmt->iformat->name);
        else printf("  format: probed\n");
        printCaptureState(g, ch);
        printf("  controls: none\n");
    }
    // Output to a pipe or file is buffered; this makes the report appear at once.
    fflush(stdout);
}

} // namespace grabberLayer
