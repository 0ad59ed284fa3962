#include "qtSequenceGrabber.h"

#include "qtDecodeFfmpeg.h"   // qtOpenDecoder(), qtReceiveFrames(), qtScaleToArgb()

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>   // VIDIOC_QUERYCAP, ENUM_FMT, ENUM_FRAMESIZES, QUERYCTRL ...
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

//--- layer records ----------------------------------------------------------
struct ComponentRecord {
    ComponentDescription desc;
    std::string name;     // as V4L2 reports the card, or as registered
    std::string input;    // the device path, or the registered FFmpeg input
    std::string format;   // FFmpeg input format; empty lets FFmpeg probe
    bool bDevice;         // a V4L2 node (else a registered input)
    bool bBusy = false;   // another program held it so that the last walk could not open it
};

// One captured picture: rows w * 4 bytes apart, alpha red green blue, top row first
struct CaptureSlot {
    std::vector<unsigned char> pixels;
    int w = 0;
    int h = 0;
};

struct SGChannelRecord {
    SeqGrabberRecord* owner = nullptr;
    Rect bounds = {0, 0, 0, 0};                 // as last set, on the owner's thread
    std::atomic<uint64_t> packedBounds{0};      // the same, for the capture thread
    long usage = 0;
    double frameRate = 0;                       // asked for; 0 for the device's own
    std::string deviceFormat;                   // a device's chosen format, FFmpeg's name
    int deviceWidth = 0;                        // and the size it was set to
    int deviceHeight = 0;

    // the input, opened in SGNewChannel (registered) or SGPrepare (devices)
    AVFormatContext* fmt = nullptr;
    AVCodecContext* decoder = nullptr;
    int streamIndex = -1;
    double sourceRate = 0;                      // frames per second the input declares
    int sourceWidth = 0;                        // the picture the input declares, kept at
    int sourceHeight = 0;                       // opening: the capture thread owns the input
    std::string sourceFormat;                   // pixel format or codec name
    SwsContext* scaler = nullptr;               // capture thread only
    AVFrame* frame = nullptr;                   // capture thread only
    AVPacket* packet = nullptr;                 // capture thread only

    // a registered FIFO is read here, not by FFmpeg's file reader, whose
    // blocking read a silent writer would hold forever
    int pipeFd = -1;
    AVIOContext* pipeIo = nullptr;
    bool bPipeWriterSeen = false;               // data came: a 0-byte read is the end now
};

struct SeqGrabberRecord {
    ComponentRecord* component = nullptr;
    bool bInitialized = false;
    qtOffscreenInfo offscreen = {};
    bool bHaveOffscreen = false;
    std::unique_ptr<SGChannelRecord> channel;
    bool bPrepared = false;
    bool bPausedHere = false;           // SGPause as the owner's thread last set it

    // hand-off between the capture thread and SGIdle: a triple buffer. The
    // capture thread fills slots[back], then swaps it with the middle one and
    // marks that fresh; SGIdle swaps its front slot with the middle one when the
    // fresh mark is set. One atomic exchange on each side, no lock, and the
    // newest picture always wins: a frame not drawn before the next one is
    // published is simply overwritten.
    CaptureSlot slots[3];
    std::atomic<int> middle{1};          // slot index, plus kFresh when unseen
    int back = 0;                        // capture thread only
    int front = 2;                       // owner's thread only

    std::thread thread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bPaused{false};
    std::atomic<bool> bEnded{false};
    std::atomic<bool> bLost{false};        // ended because the device or input failed
    // steady-clock nanoseconds past which the input's waits give up; 0 for none.
    // Set around opening (owner's thread, before capture) and around each read
    // (capture thread)
    std::atomic<int64_t> deadline{0};
};

//--- module state -----------------------------------------------------------
static std::deque<ComponentRecord> components;     // every one ever seen; never moves
static std::vector<ComponentRecord*> walkOrder;    // devices then sources, of the last walk
static std::vector<ComponentRecord*> sources;      // registered, in order
static std::set<SeqGrabberRecord*> openGrabbers;   // live instances
static std::set<SGChannelRecord*> openChannels;    // their channels

//--- internal helpers -------------------------------------------------------
namespace {

constexpr int kFresh = 4;
using Clock = std::chrono::steady_clock;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Arms an instance's deadline qtStreamTimeout from now for as long as it lives
struct Deadline {
    SeqGrabberRecord* g;
    explicit Deadline(SeqGrabberRecord* rec) : g(rec)
    {
        g->deadline.store(nowNs() + (int64_t)(qtStreamTimeout * 1e9), std::memory_order_relaxed);
    }
    ~Deadline() { g->deadline.store(0, std::memory_order_relaxed); }
};

SeqGrabberRecord* liveGrabber(SeqGrabComponent s)
{
    return s != nullptr && openGrabbers.count(s) ? s : nullptr;
}

SGChannelRecord* liveChannel(SGChannel c)
{
    return c != nullptr && openChannels.count(c) ? c : nullptr;
}

uint64_t packRect(const Rect& r)
{
    return (uint64_t)(uint16_t)r.top << 48 | (uint64_t)(uint16_t)r.left << 32 |
           (uint64_t)(uint16_t)r.bottom << 16 | (uint64_t)(uint16_t)r.right;
}

Rect unpackRect(uint64_t v)
{
    Rect r;
    r.top = (short)(uint16_t)(v >> 48);
    r.left = (short)(uint16_t)(v >> 32);
    r.bottom = (short)(uint16_t)(v >> 16);
    r.right = (short)(uint16_t)v;
    return r;
}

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

// The capture thread's reads and the owner's opening give up at once when the
// instance is closing, and when the deadline armed around them has passed: a
// dead network stream or a device that stopped delivering can hold neither
// CloseComponent nor initGrabber up.
int interruptCallback(void* opaque)
{
    SeqGrabberRecord* g = static_cast<SeqGrabberRecord*>(opaque);
    if (g->bStop.load(std::memory_order_relaxed)) return 1;
    const int64_t d = g->deadline.load(std::memory_order_relaxed);
    return d != 0 && nowNs() > d ? 1 : 0;
}

// Reads a registered FIFO without blocking: waits for data in short polls that
// see the interrupt. Until a writer has sent anything a 0-byte read only means
// no writer has come yet; after that it is the writer gone.
int readPipe(void* opaque, uint8_t* buf, int size)
{
    SGChannelRecord* ch = static_cast<SGChannelRecord*>(opaque);
    for (;;) {
        if (interruptCallback(ch->owner)) return AVERROR_EXIT;
        const ssize_t n = read(ch->pipeFd, buf, (size_t)size);
        if (n > 0) {
            ch->bPipeWriterSeen = true;
            return (int)n;
        }
        if (n == 0 && ch->bPipeWriterSeen) return AVERROR_EOF;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return AVERROR(errno);
        pollfd p = {ch->pipeFd, POLLIN, 0};
        poll(&p, 1, 20);
        // a writer that came and went without a byte
        if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) ch->bPipeWriterSeen = true;
    }
}

bool isFifo(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void closePipe(SGChannelRecord* ch)
{
    if (ch->pipeIo != nullptr) {
        av_freep(&ch->pipeIo->buffer);
        avio_context_free(&ch->pipeIo);
    }
    if (ch->pipeFd >= 0) close(ch->pipeFd);
    ch->pipeFd = -1;
    ch->bPipeWriterSeen = false;
}

bool formatHasOption(const AVInputFormat* f, const char* option)
{
    if (f == nullptr || f->priv_class == nullptr) return false;
    const AVClass* cls = f->priv_class;
    return av_opt_find(&cls, option, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

std::string rateText(double fps)
{
    char b[32];
    if (std::fabs(fps - std::lround(fps)) < 0.005) snprintf(b, sizeof b, "%ld", std::lround(fps));
    else snprintf(b, sizeof b, "%.3g", fps);
    return b;
}

void closeInput(SGChannelRecord* ch)
{
    sws_freeContext(ch->scaler);
    ch->scaler = nullptr;
    av_frame_free(&ch->frame);
    av_packet_free(&ch->packet);
    avcodec_free_context(&ch->decoder);
    avformat_close_input(&ch->fmt);   // leaves a FIFO's own reader alone
    closePipe(ch);
    ch->streamIndex = -1;
}

// Opens the channel's input with its decoder. A device is asked for the
// channel's size and rate; a registered input for the rate when its format
// takes one (x11grab, v4l2), else it delivers what it delivers.
OSErr openInput(SGChannelRecord* ch)
{
    SeqGrabberRecord* g = ch->owner;
    const ComponentRecord* comp = g->component;
    const AVInputFormat* iformat = nullptr;
    if (!comp->format.empty()) {
        iformat = av_find_input_format(comp->format.c_str());
        if (iformat == nullptr) return noDeviceForChannel;
    }
    AVDictionary* opts = nullptr;
    const int w = ch->bounds.right - ch->bounds.left;
    const int h = ch->bounds.bottom - ch->bounds.top;
    if (comp->bDevice && !ch->deviceFormat.empty()) {
        // the mode chosen when the rate was asked for
        av_dict_set(&opts, "input_format", ch->deviceFormat.c_str(), 0);
        av_dict_set(&opts, "video_size",
                    (std::to_string(ch->deviceWidth) + "x" + std::to_string(ch->deviceHeight)).c_str(), 0);
    } else if (comp->bDevice && w > 0 && h > 0) {
        // the driver picks its nearest size; frames are scaled to the bounds anyway
        av_dict_set(&opts, "video_size", (std::to_string(w) + "x" + std::to_string(h)).c_str(), 0);
    }
    if (ch->frameRate > 0 && (comp->bDevice || formatHasOption(iformat, "framerate")))
        av_dict_set(&opts, "framerate", rateText(ch->frameRate).c_str(), 0);

    AVFormatContext* fmt = avformat_alloc_context();
    if (fmt == nullptr) {
        av_dict_free(&opts);
        return memFullErr;
    }
    fmt->interrupt_callback.callback = interruptCallback;
    fmt->interrupt_callback.opaque = g;
    fmt->flags |= AVFMT_FLAG_NONBLOCK;   // the capture thread polls, so it can always stop
    if (!comp->bDevice && isFifo(comp->input)) {
        // opened without waiting for a writer; readPipe waits, under the deadline
        ch->pipeFd = open(comp->input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int kBuffer = 32768;
        unsigned char* buffer = ch->pipeFd >= 0 ? (unsigned char*)av_malloc(kBuffer) : nullptr;
        if (buffer != nullptr)
            ch->pipeIo = avio_alloc_context(buffer, kBuffer, 0, ch, readPipe, nullptr, nullptr);
        if (ch->pipeIo == nullptr) {
            av_free(buffer);
            closePipe(ch);
            avformat_free_context(fmt);
            av_dict_free(&opts);
            return noDeviceForChannel;
        }
        fmt->pb = ch->pipeIo;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // connecting, probing and the first look at the stream get qtStreamTimeout
    Deadline opening(g);
    int r = avformat_open_input(&fmt, comp->input.c_str(), iformat, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        closePipe(ch);   // fmt is freed on failure, a FIFO's reader is not
        return r == AVERROR(EBUSY) ? deviceBusyErr : noDeviceForChannel;
    }
    ch->fmt = fmt;
    // devices declare their stream at once; files and streams need a look
    if (!comp->bDevice && avformat_find_stream_info(fmt, nullptr) < 0) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    AVStream* st = fmt->streams[index];
    // one frame at a time: no decoder latency, no worker threads
    AVCodecContext* dec = qtOpenDecoder(st, 1, 0);
    if (dec == nullptr) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    // only the video stream is read
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if ((int)i != index) fmt->streams[i]->discard = AVDISCARD_ALL;
    ch->decoder = dec;
    ch->streamIndex = index;
    AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    ch->sourceRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    ch->sourceWidth = st->codecpar->width;
    ch->sourceHeight = st->codecpar->height;
    const char* pf = av_get_pix_fmt_name((AVPixelFormat)st->codecpar->format);
    ch->sourceFormat = pf != nullptr ? pf : avcodec_get_name(st->codecpar->codec_id);
    ch->frame = av_frame_alloc();
    ch->packet = av_packet_alloc();
    if (ch->frame == nullptr || ch->packet == nullptr) {
        closeInput(ch);
        return memFullErr;
    }
    return noErr;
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

// The question for the frame intervals a format offers at a size, from the first
v4l2_frmivalenum intervalQuery(uint32_t pixelformat, uint32_t w, uint32_t h)
{
    v4l2_frmivalenum iv;
    memset(&iv, 0, sizeof iv);
    iv.pixel_format = pixelformat;
    iv.width = w;
    iv.height = h;
    return iv;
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
        const bool bReaches = m.rate >= fps * 0.9999, bBestReaches = best.rate >= fps * 0.9999;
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

// Asks a V4L2 driver for a rate: sets the mode chosen for the channel's size
// (VIDIOC_S_FMT), then the frame interval 1 / fps (VIDIOC_S_PARM), and reads
// back what it set. 0 when the driver sets no rate (no V4L2_CAP_TIMEPERFRAME)
// or the node cannot be asked (gone, or busy with another program: *bBusy).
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

//--- the capture thread -----------------------------------------------------

struct Pacer {
    bool bStarted = false;
    Clock::time_point wallStart;
    double ptsStart = 0;
};

// Sleeps until the wall clock reaches the frame's time, in short steps so that
// stopping and pausing act at once. False when the instance is stopping.
bool waitUntil(SeqGrabberRecord* g, Clock::time_point t)
{
    for (;;) {
        if (g->bStop.load(std::memory_order_relaxed)) return false;
        Clock::time_point now = Clock::now();
        if (now >= t) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(t - now, std::chrono::milliseconds(5)));
    }
}

void publish(SeqGrabberRecord* g, SGChannelRecord* ch, AVFrame* f)
{
    const Rect b = unpackRect(ch->packedBounds.load(std::memory_order_acquire));
    const int w = b.right - b.left, h = b.bottom - b.top;
    if (w <= 0 || h <= 0 || f->width <= 0 || f->height <= 0) return;
    CaptureSlot& s = g->slots[g->back];
    const size_t need = (size_t)w * h * 4;
    if (s.pixels.size() < need) s.pixels.resize(need);   // only when the bounds grow
    if (!qtScaleToArgb(&ch->scaler, f, w, h, SWS_BILINEAR, s.pixels.data())) return;
    // a source with its own alpha could leave a pixel transparent; the offscreen's
    // alpha says "a frame is here", so every pixel is opaque
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA))
        for (size_t i = 0; i < need; i += 4) s.pixels[i] = 255;
    s.w = w;
    s.h = h;
    // The frame before may still be waiting for SGIdle, when the source caught
    // up after a stall or the application is a little late. A short wait here,
    // on this thread only, lets it be drawn rather than overwritten; an
    // application slower than the source still gets the newest frame.
    const double period = ch->sourceRate > 0 ? 1.0 / ch->sourceRate : 1.0 / 30;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::min(period / 2, 0.02)));
    while ((g->middle.load(std::memory_order_acquire) & kFresh) && Clock::now() < until &&
           !g->bStop.load(std::memory_order_relaxed) && !g->bPaused.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g->back = g->middle.exchange(g->back | kFresh, std::memory_order_acq_rel) & 3;
}

// A decoded frame: registered inputs are played at their own pace (a file or a
// test pattern would otherwise be read as fast as it decodes); devices deliver
// in real time already.
void handleFrame(SeqGrabberRecord* g, SGChannelRecord* ch, Pacer& pacer, bool bPaced)
{
    AVFrame* f = ch->frame;
    if (bPaced) {
        const AVRational tb = ch->fmt->streams[ch->streamIndex]->time_base;
        const int64_t ts = f->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            const double pts = ts * av_q2d(tb);
            const Clock::time_point now = Clock::now();
            double ahead = pacer.bStarted
                ? pts - pacer.ptsStart - std::chrono::duration<double>(now - pacer.wallStart).count()
                : 0;
            // a first frame, a jump back or a gap of more than a second starts the clock afresh
            if (!pacer.bStarted || ahead > 1.0 || pts < pacer.ptsStart) {
                pacer.bStarted = true;
                pacer.wallStart = now;
                pacer.ptsStart = pts;
                ahead = 0;
            }
            if (ahead > 0 &&
                !waitUntil(g, now + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(ahead))))
                return;
        }
    }
    if (g->bPaused.load(std::memory_order_acquire)) return;
    publish(g, ch, f);
}

// A live input's end is a loss: a device, a FIFO, a stream that cannot seek
// (its far end closed). A file or pattern simply ends.
bool isLive(const SeqGrabberRecord* g, const SGChannelRecord* ch)
{
    if (g->component->bDevice || ch->pipeFd >= 0) return true;
    const AVIOContext* pb = ch->fmt->pb;
    return pb != nullptr && !(ch->fmt->iformat->flags & AVFMT_NOFILE) &&
           !(pb->seekable & AVIO_SEEKABLE_NORMAL);
}

void captureLoop(SeqGrabberRecord* g)
{
    SGChannelRecord* ch = g->channel.get();
    const bool bPaced = !g->component->bDevice;
    Pacer pacer;
    bool bDraining = false, bFailed = false;
    Clock::time_point waitingSince{};   // the first of a run of reads with nothing to give
    bool bWaiting = false;
    const auto kTimeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(qtStreamTimeout));
    while (!g->bStop.load(std::memory_order_relaxed)) {
        if (bPaced && g->bPaused.load(std::memory_order_acquire)) {
            // a paused file or pattern stops where it is and goes on from there
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pacer.bStarted = false;
            bWaiting = false;
            continue;
        }
        int r = 0;
        if (!bDraining) {
            {
                // a read that blocks (a stream, a FIFO) gives up after the timeout
                Deadline reading(g);
                r = av_read_frame(ch->fmt, ch->packet);
            }
            if (r == AVERROR(EAGAIN)) {
                // a device asked without blocking: nothing for the timeout is a loss too
                const Clock::time_point now = Clock::now();
                if (!bWaiting) waitingSince = now;
                bWaiting = true;
                if (now - waitingSince <= kTimeout) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                r = AVERROR(ETIMEDOUT);
            }
            bWaiting = false;
            if (r < 0) {
                // the end of the input, an unplugged device, a broken stream:
                // what the decoder still holds comes out, then capture ends
                bDraining = true;
                bFailed = r != AVERROR_EOF || isLive(g, ch);
                avcodec_send_packet(ch->decoder, nullptr);
            } else {
                const bool bVideo = ch->packet->stream_index == ch->streamIndex;
                if (bVideo) r = avcodec_send_packet(ch->decoder, ch->packet);
                av_packet_unref(ch->packet);
                if (!bVideo || (r < 0 && r != AVERROR(EAGAIN))) continue;   // a damaged packet
            }
        }
        qtReceiveFrames(ch->decoder, ch->frame, [&](AVFrame*) {
            handleFrame(g, ch, pacer, bPaced);
            return true;
        });
        if (bDraining) break;
    }
    // an interrupt for closing is no failure of the input
    if (bFailed && !g->bStop.load()) g->bLost.store(true, std::memory_order_release);
    g->bEnded.store(true, std::memory_order_release);
}

void stopCapture(SeqGrabberRecord* g)
{
    g->bStop.store(true);
    if (g->thread.joinable()) g->thread.join();
}

//--- the settings report ----------------------------------------------------
// A capture format code, its first character in the lowest byte
void printPixelFormatCode(uint32_t code)
{
    char s[5];
    s[0] = (char)(code & 0xff);
    s[1] = (char)(code >> 8 & 0xff);
    s[2] = (char)(code >> 16 & 0xff);
    s[3] = (char)(code >> 24 & 0x7f);
    s[4] = 0;
    printf("%s", s);
}

void printIntervals(int fd, uint32_t pixelformat, uint32_t w, uint32_t h)
{
    v4l2_frmivalenum iv = intervalQuery(pixelformat, w, h);
    bool bFirst = true;
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; iv.index++) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (iv.discrete.numerator == 0) continue;
            printf("%s%s", bFirst ? ": " : ", ",
                   rateText((double)iv.discrete.denominator / iv.discrete.numerator).c_str());
            bFirst = false;
        } else {
            // continuous or stepwise: the range, slowest rate first
            const v4l2_fract& mn = iv.stepwise.min;
            const v4l2_fract& mx = iv.stepwise.max;
            if (mn.numerator == 0 || mx.numerator == 0) break;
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
                printIntervals(fd, fs.pixel_format, s.max_width, s.max_height);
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
    const bool bHave = (q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0 && xioctl(fd, VIDIOC_G_CTRL, &c) == 0;
    const char* name = reinterpret_cast<const char*>(q.name);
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
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    int n = 0;
    while (xioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            printControl(fd, q);
            n++;
        }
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
    const char* state = g->bEnded.load() ? "ended"
                      : g->thread.joinable() ? (g->bPausedHere ? "paused" : "previewing")
                      : "not started";
    printf(", %s\n", state);
}

} // namespace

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
    bool bKnown = false;
    for (const ComponentRecord& r : components) bKnown = bKnown || &r == c;
    if (!bKnown) return invalidComponentID;
    if (description != nullptr) {
        *description = c->desc;
        if (c->bBusy) description->componentFlags |= qtComponentBusy;
    }
    putPascal(name, c->name);
    putPascal(info, c->input);
    return noErr;
}

ComponentInstance OpenComponent(Component c)
{
    bool bKnown = false;
    for (const ComponentRecord& r : components) bKnown = bKnown || &r == c;
    if (!bKnown) return nullptr;
    SeqGrabberRecord* g = new SeqGrabberRecord();
    g->component = c;
    openGrabbers.insert(g);
    return g;
}

OSErr CloseComponent(ComponentInstance instance)
{
    SeqGrabberRecord* g = liveGrabber(instance);
    if (g == nullptr) return invalidComponentID;
    stopCapture(g);
    if (g->channel) {
        closeInput(g->channel.get());
        openChannels.erase(g->channel.get());
    }
    openGrabbers.erase(g);
    delete g;
    return noErr;
}

//--- the sequence grabber ---------------------------------------------------
OSErr SGInitialize(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (g->component->bDevice && access(g->component->input.c_str(), F_OK) != 0)
        return noDeviceForChannel;   // unplugged since the walk
    g->bInitialized = true;
    return noErr;
}

OSErr SGSetGWorld(SeqGrabComponent s, CGrafPtr offscreen, GDHandle)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (!g->bInitialized || g->thread.joinable()) return cantDoThatInCurrentMode;
    qtOffscreenInfo info;
    if (!qtGetOffscreenInfo(offscreen, &info) || info.pixelFormat != k32ARGBPixelFormat)
        return paramErr;
    g->offscreen = info;
    g->bHaveOffscreen = true;
    return noErr;
}

OSErr SGNewChannel(SeqGrabComponent s, OSType mediaType, SGChannel* channel)
{
    if (channel != nullptr) *channel = nullptr;
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (channel == nullptr || mediaType != VideoMediaType) return paramErr;
    if (!g->bInitialized || g->channel) return cantDoThatInCurrentMode;
    if (g->component->bDevice) {
        // the node must still be there and capture; FFmpeg opens it in SGPrepare
        int fd = open(g->component->input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == EBUSY ? deviceBusyErr : noDeviceForChannel;
        v4l2_capability cap;
        memset(&cap, 0, sizeof cap);
        const bool bOk = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && (nodeCaps(cap) & V4L2_CAP_VIDEO_CAPTURE);
        close(fd);
        if (!bOk) return noDeviceForChannel;
    }
    g->channel.reset(new SGChannelRecord());
    g->channel->owner = g;
    if (!g->component->bDevice) {
        // a registered input is opened now: one that cannot be read fails here
        OSErr e = openInput(g->channel.get());
        if (e != noErr) {
            g->channel.reset();
            return e;
        }
    }
    openChannels.insert(g->channel.get());
    *channel = g->channel.get();
    return noErr;
}

OSErr SGSetDataRef(SeqGrabComponent s, Handle /*dataRef*/, OSType /*dataRefType*/, long flags)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    // nothing here writes movies: only "make no movie" can be honoured
    return (flags & seqGrabDontMakeMovie) ? (OSErr)noErr : (OSErr)cantDoThatInCurrentMode;
}

OSErr SGSetChannelUsage(SGChannel c, long usage)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (usage & (seqGrabRecord | seqGrabPlayDuringRecord)) return cantDoThatInCurrentMode;
    ch->usage = usage;
    return noErr;
}

OSErr SGSetChannelBounds(SGChannel c, const Rect* bounds)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (bounds == nullptr) return paramErr;
    const SeqGrabberRecord* g = ch->owner;
    if (bounds->left < 0 || bounds->top < 0 || bounds->right <= bounds->left ||
        bounds->bottom <= bounds->top)
        return paramErr;
    if (g->bHaveOffscreen &&
        (bounds->right > g->offscreen.width || bounds->bottom > g->offscreen.height))
        return paramErr;   // frames are drawn only inside the offscreen
    ch->bounds = *bounds;
    ch->packedBounds.store(packRect(*bounds), std::memory_order_release);
    return noErr;
}

OSErr SGSetFrameRate(SGChannel c, Fixed framesPerSecond)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    const double fps = Fix2X(framesPerSecond);
    if (!(fps > 0)) return paramErr;
    SeqGrabberRecord* g = ch->owner;
    if (g->thread.joinable()) return cantDoThatInCurrentMode;
    ch->frameRate = fps;
    const double kSlack = 0.9999;   // a rate read back through a fraction; 29.97 is not 30
    if (g->component->bDevice) {
        // asked now to learn the answer; asked again when FFmpeg opens the node
        bool bBusy = false;
        const double got = askDeviceRate(ch, g->component->input, fps, &bBusy);
        if (bBusy) return deviceBusyErr;
        return got >= fps * kSlack ? (OSErr)noErr : (OSErr)notEnoughBandwidthErr;
    }
    if (ch->sourceRate >= fps * kSlack) return noErr;
    // an input that takes a rate (a screen grab, a camera as a source) is opened again with it
    const AVInputFormat* f = ch->fmt != nullptr ? ch->fmt->iformat : nullptr;
    if (!formatHasOption(f, "framerate")) return notEnoughBandwidthErr;
    closeInput(ch);
    if (openInput(ch) != noErr) return noDeviceForChannel;
    return ch->sourceRate >= fps * kSlack ? (OSErr)noErr : (OSErr)notEnoughBandwidthErr;
}

OSErr SGPrepare(SeqGrabComponent s, bool, bool)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    SGChannelRecord* ch = g->channel.get();
    if (ch == nullptr || !g->bHaveOffscreen) return cantDoThatInCurrentMode;
    if (ch->fmt == nullptr) {
        OSErr e = openInput(ch);
        if (e != noErr) return e;
    }
    g->bPrepared = true;
    return noErr;
}

OSErr SGStartPreview(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (g->thread.joinable()) return noErr;
    if (!g->bPrepared) {
        OSErr e = SGPrepare(s, true, false);
        if (e != noErr) return e;
    }
    if (g->channel->packedBounds.load() == 0) return cantDoThatInCurrentMode;
    g->thread = std::thread(captureLoop, g);
    return noErr;
}

OSErr SGIdle(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (!g->thread.joinable() || g->bPausedHere) return noErr;
    // read before the hand-off: the last frames were published before the loss
    const bool bLost = g->bLost.load(std::memory_order_acquire);
    if ((g->middle.load(std::memory_order_relaxed) & kFresh) == 0)
        return bLost ? (OSErr)deviceLostErr : (OSErr)noErr;
    g->front = g->middle.exchange(g->front, std::memory_order_acq_rel) & 3;
    const CaptureSlot& slot = g->slots[g->front];
    const Rect& b = g->channel->bounds;
    const qtOffscreenInfo& o = g->offscreen;
    // the frame goes at the bounds' corner, clipped to the offscreen
    const int w = std::min(slot.w, o.width - b.left);
    const int h = std::min(slot.h, o.height - b.top);
    if (w <= 0 || h <= 0) return noErr;
    for (int y = 0; y < h; y++)
        memcpy(o.base + (size_t)(b.top + y) * o.rowBytes + (size_t)b.left * 4,
               slot.pixels.data() + (size_t)y * slot.w * 4, (size_t)w * 4);
    return noErr;
}

OSErr SGGetChannelBounds(SGChannel c, Rect* bounds)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (bounds == nullptr) return paramErr;
    *bounds = ch->bounds;
    return noErr;
}

OSErr SGGetVideoRect(SGChannel c, Rect* r)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (r == nullptr) return paramErr;
    if (ch->sourceWidth > 0 && ch->sourceHeight > 0) {
        MacSetRect(r, 0, 0, (short)std::min(ch->sourceWidth, 32767),
                   (short)std::min(ch->sourceHeight, 32767));
    } else {
        *r = ch->bounds;
    }
    return noErr;
}

OSErr SGPause(SeqGrabComponent s, unsigned char pause)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    g->bPausedHere = pause != 0;
    g->bPaused.store(g->bPausedHere, std::memory_order_release);
    if (!g->bPausedHere) {
        // a frame published while pausing took effect is older than the pause: not shown
        if (g->middle.load() & kFresh) g->front = g->middle.exchange(g->front) & 3;
    }
    return noErr;
}

OSErr SGSettingsDialog(SeqGrabComponent s, SGChannel c, short, ConstComponentListPtr, long,
                       SGModalFilterUPP, long)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr || ch->owner != g) return paramErr;
    const ComponentRecord* comp = g->component;
    printf("video settings: %s\n", comp->name.c_str());
    if (comp->bDevice) {
        printf("  device: %s\n", comp->input.c_str());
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
        if (!comp->format.empty()) printf("  format: %s\n", comp->format.c_str());
        else if (ch->fmt != nullptr) printf("  format: probed, %s\n", ch->fmt->iformat->name);
        else printf("  format: probed\n");
        printCaptureState(g, ch);
        printf("  controls: none\n");
    }
    fflush(stdout);
    return noErr;
}

//--- windows ----------------------------------------------------------------
void BeginUpdate(WindowRef window)
{
    if (window != nullptr) window->bInUpdate = true;
}

void EndUpdate(WindowRef window)
{
    if (window == nullptr) return;
    window->bInUpdate = false;
    window->bUpdatePending = false;
}
