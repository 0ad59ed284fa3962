#include "qtGrabberDevices.h"

extern "C" {
#include <libavutil/rational.h>   // av_d2q()
}

#include <sys/ioctl.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

using namespace grabberLayer;

//--- module state -----------------------------------------------------------
static std::deque<ComponentRecord> components;     // every one ever seen; never moves
static std::vector<ComponentRecord*> walkOrder;    // devices then sources, of the last walk
static std::vector<ComponentRecord*> sources;      // registered, in order

//--- internal helpers -------------------------------------------------------
namespace {

// The capabilities of the node itself, not of the whole physical device
uint32_t nodeCaps(const v4l2_capability& cap)
{
    return (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
}

// The name of a node that cannot be opened: as an earlier walk found it, else
// as the kernel's device list has it, else its path
std::string busyNodeName(int number, const std::string& path)
{
    for (auto it = components.rbegin(); it != components.rend(); ++it)
        if (it->bDevice && it->input == path && it->name != path) return it->name;
    std::ifstream in("/sys/class/video4linux/video" + std::to_string(number) + "/name");
    std::string name;
    if (std::getline(in, name) && !name.empty()) return name;
    return path;
}

// A node the kernel lists as the second or later of its device (a webcam's
// metadata node), which cannot be asked while another program holds it
bool secondaryNode(int number)
{
    std::ifstream in("/sys/class/video4linux/video" + std::to_string(number) + "/index");
    int index = 0;
    return (in >> index) && index != 0;
}

struct FoundNode {
    std::string path;
    std::string card;
    bool bBusy;
};

// /dev/videoN nodes in number order that capture single-planar video by
// streaming, which is what FFmpeg's V4L2 input reads
std::vector<FoundNode> findCaptureNodes()
{
    std::vector<std::pair<int, std::string>> nodes;
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d)) {
            int n = 0;
            char tail = 0;
            if (sscanf(e->d_name, "video%d%c", &n, &tail) == 1 && n >= 0)
                nodes.push_back({n, std::string("/dev/") + e->d_name});
        }
        closedir(d);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<FoundNode> found;
    for (const auto& node : nodes) {
        int fd = open(node.second.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EBUSY) {
            // taken by another program: still a camera the user may wait for or
            // choose, whose capabilities cannot be asked now
            if (!secondaryNode(node.first))
                found.push_back({node.second, busyNodeName(node.first, node.second), true});
            continue;
        }
        if (fd < 0) continue;
        v4l2_capability cap;
        memset(&cap, 0, sizeof cap);
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            const uint32_t caps = nodeCaps(cap);
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
                found.push_back({node.second, cardName(cap.card, sizeof cap.card), false});
        }
        close(fd);
    }
    return found;
}

ComponentRecord* deviceRecord(const std::string& path, const std::string& card)
{
    for (ComponentRecord& c : components)
        if (c.bDevice && c.input == path && c.name == card) return &c;
    ComponentRecord c;
    c.desc = {SeqGrabComponentType, qtDeviceSubType, qtVelquinManufacturer, 0, 0};
    c.name = card;
    c.input = path;
    c.format = "video4linux2";
    c.bDevice = true;
    components.push_back(c);
    return &components.back();
}

bool matches(const ComponentRecord* c, const ComponentDescription* d)
{
    if (d == nullptr) return true;
    return (d->componentType == 0 || d->componentType == c->desc.componentType) &&
           (d->componentSubType == 0 || d->componentSubType == c->desc.componentSubType) &&
           (d->componentManufacturer == 0 ||
            d->componentManufacturer == c->desc.componentManufacturer);
}

void putPascal(Handle h, const std::string& s)
{
    if (h == nullptr || *h == nullptr) return;
    const size_t n = std::min<size_t>(s.size(), 255);
    unsigned char* p = reinterpret_cast<unsigned char*>(*h);
    p[0] = (unsigned char)n;
    memcpy(p + 1, s.data(), n);
}

// FFmpeg's name, as its V4L2 input_format option takes it, for the capture
// formats it reads; null for the others
const char* ffmpegFormatName(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return "yuyv422";
    case V4L2_PIX_FMT_UYVY: return "uyvy422";
    case V4L2_PIX_FMT_YUV420: return "yuv420p";
    case V4L2_PIX_FMT_NV12: return "nv12";
    case V4L2_PIX_FMT_RGB24: return "rgb24";
    case V4L2_PIX_FMT_BGR24: return "bgr24";
    case V4L2_PIX_FMT_GREY: return "gray";
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return "mjpeg";
    }
    return nullptr;
}

// The fastest rate a format offers at a size, 0 when the driver does not say
double fastestRate(int fd, uint32_t pixelformat, uint32_t w, uint32_t h)
{
    v4l2_frmivalenum iv = intervalQuery(pixelformat, w, h);
    double best = 0;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; iv.index++) {
        const v4l2_fract& f = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? iv.discrete : iv.stepwise.min;
        if (f.numerator > 0) best = std::max(best, (double)f.denominator / f.numerator);
        if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    return best;
}

struct DeviceMode {
    uint32_t pixelformat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double rate = 0;
    bool bCompressed = false;
};

// The size of a format to capture w x h from: the smallest one no smaller in
// either direction, else the largest there is
bool sizeFor(int fd, uint32_t pixelformat, uint32_t w, uint32_t h, uint32_t* outW, uint32_t* outH)
{
    v4l2_frmsizeenum fs;
    memset(&fs, 0, sizeof fs);
    fs.pixel_format = pixelformat;
    uint64_t coverArea = UINT64_MAX, largestArea = 0;
    uint32_t coverW = 0, coverH = 0, largestW = 0, largestH = 0;
    for (fs.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; fs.index++) {
        if (fs.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            // a range: the size asked for, brought into it and onto its steps
            const v4l2_frmsize_stepwise& r = fs.stepwise;
            const uint32_t sw = std::max<uint32_t>(r.step_width, 1), sh = std::max<uint32_t>(r.step_height, 1);
            uint32_t x = std::min(std::max(w, r.min_width), r.max_width);
            uint32_t y = std::min(std::max(h, r.min_height), r.max_height);
            x = r.min_width + (x - r.min_width + sw - 1) / sw * sw;
            y = r.min_height + (y - r.min_height + sh - 1) / sh * sh;
            *outW = std::min(x, r.max_width);
            *outH = std::min(y, r.max_height);
            return true;
        }
        const uint32_t x = fs.discrete.width, y = fs.discrete.height;
        const uint64_t area = (uint64_t)x * y;
        if (x >= w && y >= h && area < coverArea) {
            coverArea = area;
            coverW = x;
            coverH = y;
        }
        if (area > largestArea) {
            largestArea = area;
            largestW = x;
            largestH = y;
        }
    }
    if (coverW > 0) {
        *outW = coverW;
        *outH = coverH;
        return true;
    }
    *outW = largestW;
    *outH = largestH;
    return largestW > 0;
}

// The mode to capture w x h at fps from: a format that reaches fps at its
// size for w x h, uncompressed before compressed (which costs decoding), else
// the fastest. Webcams often give 720p at 30 fps only as Motion-JPEG.
bool chooseDeviceMode(int fd, uint32_t w, uint32_t h, double fps, DeviceMode* out)
{
    bool bFound = false;
    DeviceMode best;
    v4l2_fmtdesc desc;
    memset(&desc, 0, sizeof desc);
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; desc.index++) {
        if (ffmpegFormatName(desc.pixelformat) == nullptr) continue;
        DeviceMode m;
        m.pixelformat = desc.pixelformat;
        m.bCompressed = (desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
        if (!sizeFor(fd, m.pixelformat, w, h, &m.width, &m.height)) continue;
        m.rate = fastestRate(fd, m.pixelformat, m.width, m.height);
        const bool bReaches = m.rate >= fps * kRateSlack, bBestReaches = best.rate >= fps * kRateSlack;
        const bool bBetter = !bFound || (bReaches != bBestReaches ? bReaches
                                       : bReaches ? (m.bCompressed != best.bCompressed ? !m.bCompressed
                                                                                       : m.rate > best.rate)
                                                  : m.rate > best.rate);
        if (bBetter) {
            best = m;
            bFound = true;
        }
    }
    if (bFound) *out = best;
    return bFound;
}

} // namespace

//--- the layer's own --------------------------------------------------------
namespace grabberLayer {

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

std::string cardName(const unsigned char* s, size_t n)
{
    size_t len = strnlen(reinterpret_cast<const char*>(s), n);
    return std::string(reinterpret_cast<const char*>(s), len);
}

v4l2_frmivalenum intervalQuery(uint32_t pixelformat, uint32_t w, uint32_t h)
{
    v4l2_frmivalenum iv;
    memset(&iv, 0, sizeof iv);
    iv.pixel_format = pixelformat;
    iv.width = w;
    iv.height = h;
    return iv;
}

bool knownComponent(Component c)
{
    for (const ComponentRecord& r : components)
        if (&r == c) return true;
    return false;
}

OSErr checkCaptureNode(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? deviceBusyErr : noDeviceForChannel;
    v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    const bool bOk = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && (nodeCaps(cap) & V4L2_CAP_VIDEO_CAPTURE);
    close(fd);
    return bOk ? (OSErr)noErr : (OSErr)noDeviceForChannel;
}

std::string rateText(double fps)
{
    char b[32];
    if (std::fabs(fps - std::lround(fps)) < 0.005) snprintf(b, sizeof b, "%ld", std::lround(fps));
    else snprintf(b, sizeof b, "%.3g", fps);
    return b;
}

double askDeviceRate(SGChannelRecord* ch, const std::string& path, double fps, bool* bBusy)
{
    *bBusy = false;
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *bBusy = errno == EBUSY;
        return 0;
    }
    const int w = ch->bounds.right - ch->bounds.left, h = ch->bounds.bottom - ch->bounds.top;
    DeviceMode m;
    ch->deviceFormat.clear();
    if (w > 0 && h > 0 && chooseDeviceMode(fd, (uint32_t)w, (uint32_t)h, fps, &m)) {
        v4l2_format f;
        memset(&f, 0, sizeof f);
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = m.width;
        f.fmt.pix.height = m.height;
        f.fmt.pix.pixelformat = m.pixelformat;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        const int set = xioctl(fd, VIDIOC_S_FMT, &f);
        if (set == 0 && ffmpegFormatName(f.fmt.pix.pixelformat) != nullptr) {
            // what the driver set, which FFmpeg then asks for again
            ch->deviceFormat = ffmpegFormatName(f.fmt.pix.pixelformat);
            ch->deviceWidth = (int)f.fmt.pix.width;
            ch->deviceHeight = (int)f.fmt.pix.height;
        } else if (set != 0 && errno == EBUSY) {
            // another program streams from it: its format is theirs
            *bBusy = true;
            close(fd);
            return 0;
        }
    }
    v4l2_streamparm parm;
    memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    double got = 0;
    if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        AVRational q = av_d2q(fps, 1000000);
        parm.parm.capture.timeperframe.numerator = (uint32_t)q.den;
        parm.parm.capture.timeperframe.denominator = (uint32_t)q.num;
        if (xioctl(fd, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator > 0)
            got = (double)parm.parm.capture.timeperframe.denominator /
                  parm.parm.capture.timeperframe.numerator;
        else if (errno == EBUSY)
            *bBusy = true;
    }
    close(fd);
    return got;
}

} // namespace grabberLayer

//--- registered inputs ------------------------------------------------------
bool qtAddVideoSource(const char* name, const char* input, const char* format)
{
    if (input == nullptr || *input == 0) return false;
    if (format != nullptr && av_find_input_format(format) == nullptr) return false;
    ComponentRecord c;
    c.desc = {SeqGrabComponentType, qtSourceSubType, qtVelquinManufacturer, 0, 0};
    c.name = name != nullptr && *name != 0 ? name : input;
    c.input = input;
    c.format = format != nullptr ? format : "";
    c.bDevice = false;
    components.push_back(c);
    sources.push_back(&components.back());
    return true;
}

//--- the component walk -----------------------------------------------------
Component FindNextComponent(Component previous, ComponentDescription* looking)
{
    size_t i = 0;
    if (previous == nullptr) {
        walkOrder.clear();
        for (const FoundNode& node : findCaptureNodes()) {
            walkOrder.push_back(deviceRecord(node.path, node.card));
            walkOrder.back()->bBusy = node.bBusy;
        }
        walkOrder.insert(walkOrder.end(), sources.begin(), sources.end());
    } else {
        auto it = std::find(walkOrder.begin(), walkOrder.end(), previous);
        if (it == walkOrder.end()) return nullptr;
        i = (size_t)(it - walkOrder.begin()) + 1;
    }
    for (; i < walkOrder.size(); i++)
        if (matches(walkOrder[i], looking)) return walkOrder[i];
    return nullptr;
}

OSErr GetComponentInfo(Component c, ComponentDescription* description, Handle name,
                       Handle info, Handle /*icon*/)
{
    if (!knownComponent(c)) return invalidComponentID;
    if (description != nullptr) {
        *description = c->desc;
        if (c->bBusy) description->componentFlags |= qtComponentBusy;
    }
    putPascal(name, c->name);
    putPascal(info, c->input);
    return noErr;
}
