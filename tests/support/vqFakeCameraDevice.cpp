// The emulated webcams: modes, controls, pictures, buffers and ioctls, behind
// the calls vqFakeCamera.cpp interposes. What they emulate: vqFakeCamera.h.
#include "vqFakeCameraDevice.h"
#include "vqFakeCamera.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <linux/videodev2.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

using namespace vqfakedev;

//--- the emulated hardware --------------------------------------------------
namespace {

// Nothing here has a destructor, or it is never destroyed: a capture thread of the
// program may still be in an ioctl while its exit handlers run.
constexpr int kMaxRates = 2;
// One picture size in one pixel format. fps lists the rates fastest first; ratesOf() keeps that
// order, and its callers take front() as the fastest.
struct Mode {
    uint32_t fourcc, w, h;
    uint32_t fps[kMaxRates];
};
// nearestMode() needs at least one entry per format, and resetDevice() needs YUYV 640x480 in both
// size and format, because their results are dereferenced without a null check. Sizes are
// enumerated in the order they stand here.
const Mode kModes[] = {
    {V4L2_PIX_FMT_YUYV, 160, 120, {30, 15}},  {V4L2_PIX_FMT_YUYV, 176, 144, {30, 15}},
    {V4L2_PIX_FMT_YUYV, 320, 240, {30, 15}},  {V4L2_PIX_FMT_YUYV, 424, 240, {30, 15}},
    {V4L2_PIX_FMT_YUYV, 640, 480, {30, 15}},  {V4L2_PIX_FMT_YUYV, 1280, 720, {10, 5}},
    {V4L2_PIX_FMT_MJPEG, 640, 480, {30, 15}}, {V4L2_PIX_FMT_MJPEG, 1280, 720, {30, 15}},
};
const uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
// REQBUFS lowers a larger count to this and reports the lower number instead of failing.
constexpr uint32_t kMaxBuffers = 32;
constexpr int kMaxCameras = 8;

// The fixed description of a control. Its current value is kept per camera, in Camera::values at
// the same index as in kControls.
struct Control {
    uint32_t id;
    uint32_t type;
    const char* name;
    int32_t min, max, step, def;
};
// The ids must stay in ascending order: queryControl() answers a "next control" query with the
// first entry above the given id, so an entry out of order would be skipped or end the enumeration
// early.
const Control kControls[] = {
    {V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0},
    {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0},
    {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 1, 32},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1},
    {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature",
     2800, 6500, 10, 4600},
};
constexpr int kNumControls = sizeof kControls / sizeof kControls[0];
// The index is the control's value, so the length has to agree with the maximum of 2 in kControls
// and with the index check in VIDIOC_QUERYMENU.
const char* kPowerLineMenu[] = {"Disabled", "50 Hz", "60 Hz"};

// A buffer is with the program (neither flag), waiting for a frame (bQueued) or filled and waiting
// for DQBUF (bDone), never both at once. QBUF, advance() and dequeue() move it round in that
// order, and the flags mirror membership of Camera::queued and Camera::done.
struct Buffer {
    bool bQueued = false;
    bool bDone = false;
    uint32_t seq = 0;
};

// One emulated webcam, shared by its video and its metadata node. Once the configuration is
// loaded, its fields are read and changed with the module's lock held.
struct Camera {
    // configuration
    int index = 0;
    std::string name;
    int unplugAfter = 0;
    int replugMs = 0;
    int corruptEvery = 0;
    bool bBusyOpen = false;
    bool bBusySetup = false;
    bool bNoTimePerFrame = false;
    uint32_t maxFps = 0;
    // the device as it is now
    unsigned generation = 0;
    // Unplugging sets this and leaves the generation alone; plugging in again clears it and raises
    // the generation. Calls on a descriptor therefore test both to find out whether its camera is
    // gone.
    bool bUnplugged = false;
    double unpluggedAt = 0;
    // These three must match an entry of kModes, since G_FMT and the PARM calls dereference
    // findMode() for them. Only resetDevice() and S_FMT change them, and both take their values
    // from the table.
    uint32_t fourcc = V4L2_PIX_FMT_YUYV, w = 640, h = 480;
    uint32_t fps = 30;                    // the interval is 1 / fps
    int32_t values[kNumControls] = {};
    // streaming, by the descriptor that owns the camera
    int owner = -1;
    // Empty means nothing is allocated; otherwise the descriptor in owner holds the camera,
    // streaming or not.
    std::vector<Buffer> buffers;
    // Bytes of one picture, and the same rounded up to whole pages: the distance from one buffer
    // to the next in memory.
    uint32_t bufferSize = 0, bufferStride = 0;
    int memfd = -1;
    unsigned char* memory = nullptr;
    std::deque<uint32_t> queued;          // buffer indices, oldest first
    std::deque<uint32_t> done;
    bool bStreaming = false;
    double streamStart = 0;
    // It moves on for dropped frames too, which is what leaves the gaps in the sequence numbers.
    uint32_t nextSlot = 0;                // the sequence number of the next frame due
    int delivered = 0;                    // frames dequeued since plugged in
    // Motion-JPEG
    AVCodecContext* jpeg = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
};

// What a descriptor was opened on. The generation is the camera's at the time of opening; once the
// two differ, the descriptor belongs to a camera that was unplugged and gets ENODEV.
struct FakeFile {
    int camera = 0;
    bool bMeta = false;
    unsigned generation = 0;
};

//--- module state -----------------------------------------------------------
std::mutex lock;                              // every camera and descriptor
int numCameras = 1;
Camera* const cameras = new Camera[kMaxCameras];   // for the life of the process
// Indexed by descriptor. An entry has a meaning only while bFakeFd is true for the same index.
FakeFile files[kMaxFd];
std::atomic<bool> bFakeFd[kMaxFd];            // read without the lock on every close/read/poll
int logFd = -1;

//--- internal helpers -------------------------------------------------------
int envInt(int cam, const char* key, int def)
{
    char name[64];
    snprintf(name, sizeof name, "VQ_FAKECAM_%d_%s", cam, key);
    const char* v = getenv(name);
    // Only an unset or empty variable gives the default; text that is not a number reads as 0
    // through atoi.
    return v != nullptr && *v ? atoi(v) : def;
}

const Mode* findMode(uint32_t fourcc, uint32_t w, uint32_t h);
std::vector<uint32_t> ratesOf(const Camera& c, const Mode& m);

// As plugged in: 640 x 480 YUYV at its fastest rate, controls at their defaults
void resetDevice(Camera& c)
{
    c.fourcc = V4L2_PIX_FMT_YUYV;
    c.w = 640;
    c.h = 480;
    // MAX_FPS counts here as well: a camera limited to 20 starts at 15, the fastest rate of this
    // mode within the limit.
    c.fps = ratesOf(c, *findMode(c.fourcc, c.w, c.h)).front();
    for (int i = 0; i < kNumControls; i++) c.values[i] = kControls[i].def;
}

// Whether the camera is plugged in; plugs it in again when its time came
bool present(Camera& c)
{
    // No timer plugs the camera in. The time is compared whenever a call asks for the camera, so
    // callers that need the current state must come through here first, with the lock held. With
    // replugMs at 0 the camera stays away for good.
    if (c.bUnplugged && c.replugMs > 0 && now() >= c.unpluggedAt + c.replugMs / 1000.0) {
        c.bUnplugged = false;
        c.unplugAfter = 0;
        c.generation++;   // descriptors of before stay dead
        c.delivered = 0;
        resetDevice(c);
    }
    return !c.bUnplugged;
}

const Mode* findMode(uint32_t fourcc, uint32_t w, uint32_t h)
{
    for (const Mode& m : kModes)
        if (m.fourcc == fourcc && m.w == w && m.h == h) return &m;
    // Only exact sizes match; nearestMode() is the one that settles for something close.
    return nullptr;
}

// The rates a mode offers on this camera, fastest first
std::vector<uint32_t> ratesOf(const Camera& c, const Mode& m)
{
    std::vector<uint32_t> r;
    for (uint32_t f : m.fps)
        if (c.maxFps == 0 || f <= c.maxFps) r.push_back(f);
    // A limit below both rates becomes the single rate, so the list is never empty and front() is
    // valid. With MAX_FPS=7, a 30 and 15 fps mode offers just 7.
    if (r.empty()) r.push_back(c.maxFps);
    return r;
}

// The offered rate whose interval is nearest 1 / fps
uint32_t nearestRate(const Camera& c, const Mode& m, double fps)
{
    uint32_t best = 0;
    double bestD = 1e9;
    for (uint32_t f : ratesOf(c, m)) {
        // Intervals are compared, not rates, and the two can disagree. For 21 fps the interval is
        // 47.6 ms: 30 fps (33.3 ms) is 14.3 ms away and 15 fps (66.7 ms) is 19 ms away, so 30 wins
        // although 15 is the closer number. The lower bound on fps avoids a division by zero.
        const double d = std::fabs(1.0 / f - 1.0 / std::max(fps, 1e-3));
        if (d < bestD) {
            bestD = d;
            best = f;
        }
    }
    return best;
}

// The mode S_FMT settles on: the format if offered (else YUYV), its nearest size
const Mode& nearestMode(uint32_t fourcc, uint32_t w, uint32_t h)
{
    if (fourcc != V4L2_PIX_FMT_MJPEG) fourcc = V4L2_PIX_FMT_YUYV;
    const Mode* best = nullptr;
    long bestD = 0;
    for (const Mode& m : kModes) {
        if (m.fourcc != fourcc) continue;
        // The distance is the difference in width plus that in height. YUYV 800x600 is 160 + 120 =
        // 280 from 640x480 and 480 + 120 = 600 from 1280x720, so it becomes 640x480. On a tie the
        // earlier table entry stays. The casts keep the unsigned subtraction from wrapping.
        const long d = std::labs((long)m.w - (long)w) + std::labs((long)m.h - (long)h);
        if (best == nullptr || d < bestD) {
            best = &m;
            bestD = d;
        }
    }
    return *best;
}

// Writes the whole structure from the mode, so nothing the caller had left in it survives. G_FMT,
// TRY_FMT and S_FMT share it and so describe a mode alike.
void fillPix(v4l2_pix_format& p, const Mode& m)
{
    memset(&p, 0, sizeof p);
    p.width = m.w;
    p.height = m.h;
    p.pixelformat = m.fourcc;
    p.field = V4L2_FIELD_NONE;
    // Compressed data has no fixed row length, hence 0 for Motion-JPEG.
    p.bytesperline = m.fourcc == V4L2_PIX_FMT_YUYV ? m.w * 2 : 0;
    // For YUYV this is the exact picture size, for Motion-JPEG the room a frame may take. REQBUFS
    // computes its bufferSize by the same formula, and the two have to stay equal.
    p.sizeimage = m.w * m.h * 2;
    p.colorspace = m.fourcc == V4L2_PIX_FMT_YUYV ? V4L2_COLORSPACE_SRGB : V4L2_COLORSPACE_JPEG;
}

// Gives the camera back: buffers, stream and ownership go together. It copes with a half-finished
// REQBUFS, where there may be a memfd but no mapping yet.
void freeBuffers(Camera& c)
{
    // The mapping's length comes from the number of buffers, so this must run before buffers is
    // cleared.
    if (c.memory != nullptr) munmap(c.memory, (size_t)c.bufferStride * c.buffers.size());
    if (c.memfd >= 0) close(c.memfd);
    c.memory = nullptr;
    c.memfd = -1;
    c.buffers.clear();
    c.queued.clear();
    c.done.clear();
    c.bStreaming = false;
    c.owner = -1;
}

// Another program streams, or another descriptor of this one
bool busyFor(const Camera& c, int fd)
{
    // While no descriptor owns the camera, owner is -1 and nobody is kept out, unless the
    // configuration says another program has it.
    return c.bBusySetup || (c.owner >= 0 && c.owner != fd);
}

//--- the picture ------------------------------------------------------------
struct Yuv { int y, u, v; };

// BT.601; limited range for YUYV, full range (JFIF) for JPEG
Yuv toYuv(vqfake::Rgb8 c, bool bFull)
{
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double u = -0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
    const double v = 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
    // The clamp matters for saturated colours: the full-range V of pure red is 128 + 127.5 =
    // 255.5, which would round to 256 and become 0 once stored in a byte.
    auto byte = [](double x) { return (int)std::lround(std::min(std::max(x, 0.0), 255.0)); };
    if (bFull) return {byte(y), byte(128 + u), byte(128 + v)};
    // Pure red gives Y 81, U 90, V 240 here, against 76, 85, 255 in full range.
    return {byte(16 + y * 219 / 255), byte(128 + u * 224 / 255), byte(128 + v * 224 / 255)};
}

// The cell colours of a frame as YUV, and the cell of every column and row
struct Layout {
    Yuv cells[vqfake::kRows][vqfake::kCols];
    std::vector<int> colOf, rowOf;
};

// Works out the 48 cell colours once per frame and which cell a column or row falls in, so the
// renderers only look things up for each pixel.
void layout(Layout& l, const Camera& c, uint32_t seq, bool bFull)
{
    for (int r = 0; r < vqfake::kRows; r++)
        for (int k = 0; k < vqfake::kCols; k++)
            l.cells[r][k] = toYuv(vqfake::kColours[vqfake::cellColour(k, r, seq, c.index)], bFull);
    l.colOf.resize(c.w);
    l.rowOf.resize(c.h);
    // At 640 wide a cell is 80 columns, so x = 79 is in column 0 and x = 80 in column 1.
    // Multiplying before dividing spreads the cells over the full width.
    for (uint32_t x = 0; x < c.w; x++) l.colOf[x] = (int)(x * vqfake::kCols / c.w);
    for (uint32_t y = 0; y < c.h; y++) l.rowOf[y] = (int)(y * vqfake::kRows / c.h);
}

// Rows of one band of cells are all alike: each band's first row is drawn and
// copied down, which keeps a sanitizer build's camera at full rate
uint32_t renderYuyv(const Camera& c, uint32_t seq, unsigned char* out)
{
    Layout l;
    layout(l, c, seq, false);
    const size_t stride = (size_t)c.w * 2;
    for (uint32_t y = 0; y < c.h; y++) {
        unsigned char* p = out + y * stride;
        if (y > 0 && l.rowOf[y] == l.rowOf[y - 1]) {
            memcpy(p, p - stride, stride);
            continue;
        }
        const Yuv* row = l.cells[l.rowOf[y]];
        // Two pixels become four bytes, Y0 U Y1 V, with one chroma pair between them.
        for (uint32_t x = 0; x + 1 < c.w; x += 2, p += 4) {
            const Yuv& a = row[l.colOf[x]];
            const Yuv& b = row[l.colOf[x + 1]];
            p[0] = (unsigned char)a.y;
            // The two pixels may lie in different cells: at 424 wide a cell is 53 columns, so
            // columns 52 and 53 share a chroma sample. It gets the rounded mean of both.
            p[1] = (unsigned char)((a.u + b.u + 1) / 2);
            p[2] = (unsigned char)b.y;
            p[3] = (unsigned char)((a.v + b.v + 1) / 2);
        }
    }
    return c.w * c.h * 2;
}

// A JPEG of the frame, as 4:2:2 as webcams send it; 0 when encoding failed
uint32_t renderJpeg(Camera& c, uint32_t seq, unsigned char* out, uint32_t room)
{
    // An open encoder and its picture are tied to one size. They are kept from frame to frame and
    // made anew only after S_FMT chose another size.
    if (c.jpeg != nullptr && (c.jpeg->width != (int)c.w || c.jpeg->height != (int)c.h)) {
        avcodec_free_context(&c.jpeg);
        av_frame_free(&c.picture);
    }
    if (c.jpeg == nullptr) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        c.jpeg = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (c.jpeg == nullptr) return 0;
        c.jpeg->width = (int)c.w;
        c.jpeg->height = (int)c.h;
        // The full-range variant of 4:2:2, which goes with the full-range colours layout() is
        // asked for below.
        c.jpeg->pix_fmt = AV_PIX_FMT_YUVJ422P;
        c.jpeg->time_base = {1, 30};
        // With this flag the encoder works at the fixed quality set next instead of aiming at a
        // bit rate.
        c.jpeg->flags |= AV_CODEC_FLAG_QSCALE;
        c.jpeg->global_quality = FF_QP2LAMBDA * 4;
        // Frame threads would make the encoder hold frames back, while the code below expects the
        // packet right after sending its frame.
        c.jpeg->thread_count = 1;
        if (avcodec_open2(c.jpeg, codec, nullptr) < 0) {
            avcodec_free_context(&c.jpeg);
            return 0;
        }
        c.picture = av_frame_alloc();
        c.picture->format = AV_PIX_FMT_YUVJ422P;
        c.picture->width = (int)c.w;
        c.picture->height = (int)c.h;
        if (av_frame_get_buffer(c.picture, 0) < 0) return 0;
        if (c.packet == nullptr) c.packet = av_packet_alloc();
    }
    // The encoder may still hold a reference to the picture of the previous frame; this gives the
    // picture a buffer of its own before it is drawn over.
    if (av_frame_make_writable(c.picture) < 0) return 0;
    Layout l;
    layout(l, c, seq, true);
    AVFrame* f = c.picture;
    for (uint32_t y = 0; y < c.h; y++) {
        const Yuv* row = l.cells[l.rowOf[y]];
        unsigned char* py = f->data[0] + (size_t)y * f->linesize[0];
        unsigned char* pu = f->data[1] + (size_t)y * f->linesize[1];
        unsigned char* pv = f->data[2] + (size_t)y * f->linesize[2];
        if (y > 0 && l.rowOf[y] == l.rowOf[y - 1]) {
            // Each plane is copied with its own linesize, which may be larger than the visible
            // width because of alignment. The chroma planes are half as wide but, in 4:2:2, of
            // full height.
            memcpy(py, py - f->linesize[0], c.w);
            memcpy(pu, pu - f->linesize[1], c.w / 2);
            memcpy(pv, pv - f->linesize[2], c.w / 2);
            continue;
        }
        for (uint32_t x = 0; x < c.w; x++) py[x] = (unsigned char)row[l.colOf[x]].y;
        for (uint32_t x = 0; x + 1 < c.w; x += 2) {
            const Yuv& a = row[l.colOf[x]];
            const Yuv& b = row[l.colOf[x + 1]];
            pu[x / 2] = (unsigned char)((a.u + b.u + 1) / 2);
            pv[x / 2] = (unsigned char)((a.v + b.v + 1) / 2);
        }
    }
    f->pts = seq;
    f->quality = FF_QP2LAMBDA * 4;
    uint32_t size = 0;
    if (avcodec_send_frame(c.jpeg, f) == 0 && avcodec_receive_packet(c.jpeg, c.packet) == 0) {
        // A JPEG too large for the buffer is not copied and counts as a failure: size stays 0,
        // which dequeue() reports as a buffer with the error flag.
        if ((uint32_t)c.packet->size <= room) {
            memcpy(out, c.packet->data, c.packet->size);
            size = (uint32_t)c.packet->size;
        }
        av_packet_unref(c.packet);
    }
    return size;
}

//--- streaming --------------------------------------------------------------
double slotTime(const Camera& c, uint32_t slot)
{
    // Computed from the start of the stream and not added up frame by frame, so rounding errors do
    // not accumulate. At 30 fps, slot 45 is due 1.5 s after STREAMON.
    return c.streamStart + (double)slot / c.fps;
}

// Frames whose time has come fill the oldest queued buffer, or are dropped
void advance(Camera& c)
{
    // No thread produces frames. dequeue() and pollEvents() call this to catch up with the clock
    // before they look at done.
    if (!c.bStreaming || c.bUnplugged) return;
    const double t = now();
    // Example: 0.11 s after STREAMON at 30 fps, slots 0 to 3 are due. With two buffers queued,
    // they take slots 0 and 1; slots 2 and 3 are dropped, and nextSlot is 4. Only the number is
    // noted here; the picture is drawn in dequeue().
    while (slotTime(c, c.nextSlot) <= t) {
        if (!c.queued.empty()) {
            const uint32_t i = c.queued.front();
            c.queued.pop_front();
            c.buffers[i].bQueued = false;
            c.buffers[i].bDone = true;
            c.buffers[i].seq = c.nextSlot;
            c.done.push_back(i);
        }
        c.nextSlot++;
    }
}

// Describes buffer i in a structure cleared first, of which only the type is kept. Whatever
// belongs to a frame, such as bytesused, sequence and timestamp, has to be set after this call.
void fillBuffer(const Camera& c, uint32_t i, v4l2_buffer* b)
{
    const uint32_t type = b->type;
    memset(b, 0, sizeof *b);
    b->index = i;
    b->type = type;
    b->memory = V4L2_MEMORY_MMAP;
    // The offset to give mmap, and at the same time the position in the memfd. With 160x120
    // buffers and 4096-byte pages the stride is 40960, so buffer 2 is at 81920.
    b->m.offset = i * c.bufferStride;
    b->length = c.bufferSize;
    b->field = V4L2_FIELD_NONE;
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (c.buffers[i].bQueued) b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (c.buffers[i].bDone) b->flags |= V4L2_BUF_FLAG_DONE;
}

// The oldest filled buffer, rendered; EAGAIN when none is filled yet
int dequeue(Camera& c, v4l2_buffer* b)
{
    advance(c);
    if (c.done.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const uint32_t i = c.done.front();
    c.done.pop_front();
    Buffer& buf = c.buffers[i];
    // Cleared before fillBuffer() runs, so that the buffer goes to the program without the DONE
    // flag and can be queued again.
    buf.bDone = false;
    unsigned char* mem = c.memory + (size_t)i * c.bufferStride;
    // The frame is drawn only now, from the number advance() stored, so frames that are never
    // dequeued cost no rendering or encoding.
    const uint32_t used = c.fourcc == V4L2_PIX_FMT_MJPEG ? renderJpeg(c, buf.seq, mem, c.bufferSize)
                                                          : renderYuyv(c, buf.seq, mem);
    fillBuffer(c, i, b);
    b->bytesused = used;
    if (used == 0) b->flags |= V4L2_BUF_FLAG_ERROR;
    // The test is on the sequence number, not on frames delivered: with 3, frames 2, 5 and 8 are
    // damaged, and if frame 5 was dropped, no other takes its place.
    if (c.corruptEvery > 0 && buf.seq % c.corruptEvery == (uint32_t)c.corruptEvery - 1) {
        // packets lost on the bus: the frame is cut short and marked so
        b->bytesused = used / 2;
        b->flags |= V4L2_BUF_FLAG_ERROR;
    }
    b->sequence = buf.seq;
    const double t = slotTime(c, buf.seq);
    // The time the frame was due, not the time of this call: a stream started at 100.25 s gives
    // slot 15 at 30 fps the time 100.75, that is 100 s and 750000 us.
    b->timestamp.tv_sec = (time_t)t;
    b->timestamp.tv_usec = (suseconds_t)((t - (double)(time_t)t) * 1e6);
    c.delivered++;
    // The call still succeeds, so the program gets this frame; its next ioctl on the camera fails
    // with ENODEV. With 5, the fifth dequeued frame is the last.
    if (c.unplugAfter > 0 && c.delivered >= c.unplugAfter) {
        c.bUnplugged = true;   // this frame was the last
        c.unpluggedAt = now();
        trace("camera %d unplugged after %d frames", c.index, c.delivered);
    }
    return 0;
}

//--- the ioctls -------------------------------------------------------------
int queryControl(const Camera& c, uint32_t id, const Control** out)
{
    // With the NEXT_CTRL flag the id is a lower bound and the first control above it is meant. A
    // program starts with the bare flag, gets the class entry, then passes each id it received,
    // until the last one yields -1 and so EINVAL.
    const bool bNext = (id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    id &= ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    for (int i = 0; i < kNumControls; i++) {
        if (bNext ? kControls[i].id > id : kControls[i].id == id) {
            *out = &kControls[i];
            return i;
        }
    }
    (void)c;
    return -1;
}

uint32_t controlFlags(const Camera& c, int i)
{
    const Control& k = kControls[i];
    // Both flags together mark a heading that can be neither read nor written; G_CTRL and S_CTRL
    // refuse it as well.
    if (k.type == V4L2_CTRL_TYPE_CTRL_CLASS) return V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    // Worked out from the current automatic setting on each query, so switching that control
    // changes this one's flags at once. The flag is only reported; S_CTRL does not look at it.
    if (k.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE) {
        for (int j = 0; j < kNumControls; j++)
            if (kControls[j].id == V4L2_CID_AUTO_WHITE_BALANCE && c.values[j] != 0)
                return V4L2_CTRL_FLAG_INACTIVE;
    }
    return 0;
}

int metaIoctl(Camera& c, unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        v4l2_fmtdesc* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->type != V4L2_BUF_TYPE_META_CAPTURE || d->index > 0) return fail(EINVAL);
        // Index and type are saved because the structure is cleared before the answer is written;
        // other enumerations here do the same.
        const uint32_t index = d->index, type = d->type;
        memset(d, 0, sizeof *d);
        d->index = index;
        d->type = type;
        d->pixelformat = V4L2_META_FMT_UVC;
        snprintf((char*)d->description, sizeof d->description, "UVC Payload Header Metadata");
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        v4l2_format* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_META_CAPTURE) return fail(EINVAL);
        f->fmt.meta.dataformat = V4L2_META_FMT_UVC;
        f->fmt.meta.buffersize = 10240;
        return 0;
    }
    }
    (void)c;
    // The metadata node never gets buffers or a stream: these two requests count as known but not
    // possible, others as not implemented.
    return fail(request == VIDIOC_REQBUFS || request == VIDIOC_STREAMON ? EINVAL : ENOTTY);
}

int captureIoctl(Camera& c, int fd, unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_ENUM_FMT: {
        v4l2_fmtdesc* d = static_cast<v4l2_fmtdesc*>(arg);
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= 2) return fail(EINVAL);
        const uint32_t index = d->index, type = d->type;
        memset(d, 0, sizeof *d);
        d->index = index;
        d->type = type;
        d->pixelformat = kFormats[index];
        d->flags = kFormats[index] == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        snprintf((char*)d->description, sizeof d->description, "%s",
                 kFormats[index] == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        v4l2_frmsizeenum* s = static_cast<v4l2_frmsizeenum*>(arg);
        uint32_t n = 0;
        for (const Mode& m : kModes) {
            if (m.fourcc != s->pixel_format) continue;
            // Counts only the modes of the asked format, so indices run without gaps per format: 0
            // to 5 for YUYV, 0 and 1 for Motion-JPEG. An unknown format matches nothing and ends
            // in EINVAL.
            if (n++ == s->index) {
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete.width = m.w;
                s->discrete.height = m.h;
                memset(s->reserved, 0, sizeof s->reserved);
                return 0;
            }
        }
        return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        v4l2_frmivalenum* v = static_cast<v4l2_frmivalenum*>(arg);
        const Mode* m = findMode(v->pixel_format, v->width, v->height);
        if (m == nullptr) return fail(EINVAL);
        // The list depends on the camera's MAX_FPS, so the valid indices are taken from it and not
        // from the size of the table's array.
        const std::vector<uint32_t> rates = ratesOf(c, *m);
        if (v->index >= rates.size()) return fail(EINVAL);
        v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        v->discrete.numerator = 1;
        v->discrete.denominator = rates[v->index];
        memset(v->reserved, 0, sizeof v->reserved);
        return 0;
    }
    case VIDIOC_G_FMT: {
        v4l2_format* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        fillPix(f->fmt.pix, *findMode(c.fourcc, c.w, c.h));
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        v4l2_format* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        // Even the owner must release its buffers first, with REQBUFS and a count of 0: they were
        // sized for the present mode, and the renderers draw at the camera's current size. TRY_FMT
        // changes nothing and so passes on a busy camera.
        if (request == VIDIOC_S_FMT && (busyFor(c, fd) || !c.buffers.empty())) return fail(EBUSY);
        const Mode& m = nearestMode(f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height);
        fillPix(f->fmt.pix, m);
        if (request == VIDIOC_S_FMT) {
            c.fourcc = m.fourcc;
            c.w = m.w;
            c.h = m.h;
            // a driver that sets no rate runs each mode at its fastest
            c.fps = c.bNoTimePerFrame ? ratesOf(c, m).front() : nearestRate(c, m, c.fps);
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        v4l2_streamparm* p = static_cast<v4l2_streamparm*>(arg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        const Mode& m = *findMode(c.fourcc, c.w, c.h);
        if (request == VIDIOC_S_PARM) {
            if (busyFor(c, fd)) return fail(EBUSY);
            // A reference into the caller's structure, so it must be read before the memset
            // further down. A zero in either part means no particular wish and gives the fastest
            // rate. An asked interval of 1001/30000 is 29.97 fps and settles on 30.
            const v4l2_fract& asked = p->parm.capture.timeperframe;
            // a driver without TIMEPERFRAME keeps its rate, whatever is asked
            if (!c.bNoTimePerFrame)
                c.fps = asked.numerator == 0 || asked.denominator == 0
                    ? ratesOf(c, m).front()
                    : nearestRate(c, m, (double)asked.denominator / asked.numerator);
        }
        memset(&p->parm.capture, 0, sizeof p->parm.capture);
        p->parm.capture.capability = c.bNoTimePerFrame ? 0 : V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = {1, c.fps};
        return 0;
    }
    case VIDIOC_REQBUFS: {
        v4l2_requestbuffers* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
        if (busyFor(c, fd) || c.bStreaming) return fail(EBUSY);
        // Old buffers always go first, also when new ones are wanted. A count of 0 stops here,
        // with the camera free for other descriptors.
        freeBuffers(c);
        r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        if (r->count == 0) return 0;
        const uint32_t n = std::min(r->count, kMaxBuffers);
        const long page = sysconf(_SC_PAGESIZE);
        c.bufferSize = c.w * c.h * 2;
        // mmap takes only offsets on page boundaries, so every buffer starts on one. With
        // 4096-byte pages, 38400 bytes for 160x120 become 40960, while 614400 for 640x480 is a
        // whole number of pages already.
        c.bufferStride = (uint32_t)((c.bufferSize + page - 1) / page * page);
        // A memfd lets the library and the program map the same pages: frames are drawn through
        // c.memory and show up in the mapping the program made from bufferMemory().
        c.memfd = memfd_create("vqFakeCamera", MFD_CLOEXEC);
        if (c.memfd < 0 || ftruncate(c.memfd, (off_t)c.bufferStride * n) != 0) {
            freeBuffers(c);
            return fail(ENOMEM);
        }
        void* mem = mmap(nullptr, (size_t)c.bufferStride * n, PROT_READ | PROT_WRITE, MAP_SHARED, c.memfd, 0);
        if (mem == MAP_FAILED) {
            freeBuffers(c);
            return fail(ENOMEM);
        }
        c.memory = static_cast<unsigned char*>(mem);
        c.buffers.assign(n, Buffer());
        // Ownership starts with the buffers, not with STREAMON, and is taken last, when nothing
        // can fail any more.
        c.owner = fd;
        r->count = n;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
        v4l2_buffer* b = static_cast<v4l2_buffer*>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
        // Buffers belong to the descriptor that requested them. Another descriptor gets EBUSY
        // while there is an owner, and EINVAL when no buffers exist.
        if (c.owner != fd) return fail(c.owner >= 0 ? EBUSY : EINVAL);
        if (request == VIDIOC_DQBUF) {
            if (!c.bStreaming) return fail(EINVAL);
            return dequeue(c, b);
        }
        if (b->index >= c.buffers.size()) return fail(EINVAL);
        if (request == VIDIOC_QBUF) {
            Buffer& buf = c.buffers[b->index];
            // A buffer already waiting, or filled and not yet dequeued, cannot be queued again;
            // otherwise its index would stand in the lists twice.
            if (buf.bQueued || buf.bDone) return fail(EINVAL);
            buf.bQueued = true;
            c.queued.push_back(b->index);
        }
        fillBuffer(c, b->index, b);
        return 0;
    }
    case VIDIOC_STREAMON: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        if (busyFor(c, fd)) return fail(EBUSY);
        if (c.owner != fd || c.buffers.empty()) return fail(EINVAL);
        // A second STREAMON succeeds without touching the running stream, so neither the time base
        // nor the numbering jumps.
        if (!c.bStreaming) {
            c.bStreaming = true;
            c.streamStart = now();
            c.nextSlot = 0;
        }
        return 0;
    }
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        if (c.owner != fd) return fail(c.owner >= 0 ? EBUSY : EINVAL);
        // The buffers and the ownership stay, so the program can queue and start again without
        // another REQBUFS. Buffers filled but not dequeued are lost, and the next STREAMON numbers
        // frames from 0.
        c.bStreaming = false;
        for (Buffer& b : c.buffers) b.bQueued = b.bDone = false;
        c.queued.clear();
        c.done.clear();
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
        v4l2_input* in = static_cast<v4l2_input*>(arg);
        if (in->index != 0) return fail(EINVAL);
        memset(in, 0, sizeof *in);
        snprintf((char*)in->name, sizeof in->name, "Camera 1");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_QUERYCTRL: {
        v4l2_queryctrl* q = static_cast<v4l2_queryctrl*>(arg);
        const Control* k = nullptr;
        const int i = queryControl(c, q->id, &k);
        if (i < 0) return fail(EINVAL);
        memset(q, 0, sizeof *q);
        q->id = k->id;
        q->type = k->type;
        snprintf((char*)q->name, sizeof q->name, "%s", k->name);
        q->minimum = k->min;
        q->maximum = k->max;
        q->step = k->step;
        q->default_value = k->def;
        q->flags = controlFlags(c, i);
        return 0;
    }
    case VIDIOC_QUERY_EXT_CTRL: {
        v4l2_query_ext_ctrl* q = static_cast<v4l2_query_ext_ctrl*>(arg);
        const Control* k = nullptr;
        const int i = queryControl(c, q->id, &k);
        if (i < 0) return fail(EINVAL);
        memset(q, 0, sizeof *q);
        q->id = k->id;
        q->type = k->type;
        snprintf(q->name, sizeof q->name, "%s", k->name);
        q->minimum = k->min;
        q->maximum = k->max;
        q->step = (uint64_t)k->step;
        q->default_value = k->def;
        q->flags = controlFlags(c, i);
        // Each control here is a single 32-bit value.
        q->elem_size = 4;
        q->elems = 1;
        return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        v4l2_control* v = static_cast<v4l2_control*>(arg);
        const Control* k = nullptr;
        const int i = queryControl(c, v->id, &k);
        if (i < 0 || k->type == V4L2_CTRL_TYPE_CTRL_CLASS) return fail(EINVAL);
        if (request == VIDIOC_S_CTRL) {
            // A menu value out of range is an error, as there is no nearest item to take; the
            // other types are clamped below.
            if (k->type == V4L2_CTRL_TYPE_MENU && (v->value < k->min || v->value > k->max))
                return fail(EINVAL);
            // integers are brought into the range and onto the steps, as drivers do
            int32_t x = std::min(std::max(v->value, k->min), k->max);
            // Rounds to the nearest step counted from the minimum. For the white balance
            // temperature (from 2800 by 10), 4604 gives (1804 + 5) / 10 = 180 steps, so 4600, and
            // 4605 gives 181 steps, so 4610. The value set is handed back to the caller.
            x = k->min + (x - k->min + k->step / 2) / std::max(k->step, 1) * std::max(k->step, 1);
            c.values[i] = std::min(x, k->max);
        }
        v->value = c.values[i];
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        v4l2_querymenu* m = static_cast<v4l2_querymenu*>(arg);
        if (m->id != V4L2_CID_POWER_LINE_FREQUENCY || m->index > 2) return fail(EINVAL);
        const uint32_t id = m->id, index = m->index;
        memset(m, 0, sizeof *m);
        m->id = id;
        m->index = index;
        snprintf((char*)m->name, sizeof m->name, "%s", kPowerLineMenu[index]);
        return 0;
    }
    }
    return fail(ENOTTY);   // no video standards, no overlay, no read I/O: what a webcam has not
}

// One attempt at a request, under the lock and without waiting. When it fails with EAGAIN, nextDue
// holds the time at which trying again makes sense; fakeIoctl() does the waiting.
int fakeIoctlOnce(int fd, unsigned long request, void* arg, double* nextDue)
{
    std::lock_guard<std::mutex> guard(lock);
    const FakeFile& f = files[fd];
    Camera& c = cameras[f.camera];
    // Called for its effect: a camera whose time has come is plugged in again here. The descriptor
    // then still fails the generation test, so the program has to open the node anew.
    present(c);
    if (c.bUnplugged || f.generation != c.generation) return fail(ENODEV);
    if (arg == nullptr) return fail(EFAULT);
    if (request == VIDIOC_QUERYCAP) {
        v4l2_capability* cap = static_cast<v4l2_capability*>(arg);
        memset(cap, 0, sizeof *cap);
        snprintf((char*)cap->driver, sizeof cap->driver, "vqfakecam");
        snprintf((char*)cap->card, sizeof cap->card, "%s", c.name.c_str());
        snprintf((char*)cap->bus_info, sizeof cap->bus_info, "usb-vqfake-%d", c.index + 1);
        // Packed like the kernel's KERNEL_VERSION: 6.1.0.
        cap->version = (6 << 16) | (1 << 8);
        const uint32_t video = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        const uint32_t meta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
        // the whole device's capabilities, the node's own in device_caps
        cap->capabilities = video | meta | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = f.bMeta ? meta : video;
        return 0;
    }
    const int r = f.bMeta ? metaIoctl(c, request, arg) : captureIoctl(c, fd, request, arg);
    if (r != 0 && errno == EAGAIN) {
        if (c.queued.empty()) return fail(EINVAL);   // nothing could ever be filled
        *nextDue = slotTime(c, c.nextSlot);
        errno = EAGAIN;
    }
    return r;
}

// A descriptor opened without O_NONBLOCK waits in DQBUF for the next frame
int fakeIoctl(int fd, unsigned long request, void* arg)
{
    for (;;) {
        double nextDue = 0;
        const int r = fakeIoctlOnce(fd, request, arg, &nextDue);
        // Other requests and other errors go straight back; only a DQBUF with buffers queued but
        // none filled is worth waiting for.
        if (r == 0 || errno != EAGAIN || request != VIDIOC_DQBUF) return r;
        // Asked of the real descriptor each time round, so a change made with fcntl after opening
        // counts too.
        if (fcntl(fd, F_GETFL) & O_NONBLOCK) return fail(EAGAIN);
        const double wait = nextDue - now();
        if (wait > 0) {
            // The lock is not held during the sleep, so other threads can queue buffers or stop
            // the stream meanwhile. If a signal cuts the sleep short, the loop tries again and
            // waits for the rest.
            timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
            nanosleep(&t, nullptr);
        }
    }
}

void loadConfiguration()
{
    // Held between 0 and 8; text that is not a number gives 0 cameras.
    if (const char* v = getenv("VQ_FAKECAM_COUNT")) numCameras = std::min(std::max(atoi(v), 0), kMaxCameras);
    if (const char* v = getenv("VQ_FAKECAM_LOG")) {
        logFd = open(v, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    for (int i = 0; i < kMaxCameras; i++) {
        Camera& c = cameras[i];
        c.index = i;
        char b[64];
        snprintf(b, sizeof b, "VQ_FAKECAM_%d_NAME", i);
        const char* name = getenv(b);
        snprintf(b, sizeof b, "Velquin Camera %d", i);
        // b was used for the variable's name and now holds the default; name points into the
        // environment, so it is not affected by the reuse.
        c.name = name != nullptr && *name ? name : b;
        c.unplugAfter = envInt(i, "UNPLUG_AFTER", 0);
        c.replugMs = envInt(i, "REPLUG_MS", 0);
        c.corruptEvery = envInt(i, "CORRUPT_EVERY", 0);
        snprintf(b, sizeof b, "VQ_FAKECAM_%d_BUSY", i);
        const char* busy = getenv(b);
        c.bBusyOpen = busy != nullptr && strcmp(busy, "open") == 0;
        c.bBusySetup = busy != nullptr && strcmp(busy, "setup") == 0;
        c.bNoTimePerFrame = envInt(i, "NO_TIMEPERFRAME", 0) != 0;
        c.maxFps = (uint32_t)std::max(envInt(i, "MAX_FPS", 0), 0);
        // Comes last because the starting rate depends on maxFps.
        resetDevice(c);
    }
}


} // namespace

//--- the interface to the interposed calls ------------------------------------
namespace vqfakedev {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Takes no lock, since it is called by functions that already hold it and the mutex is not
// recursive.
void trace(const char* fmt, ...)
{
    if (logFd < 0) return;
    char b[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(b, sizeof b - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had. For 300 characters, 254 are kept
    // and the newline takes the place of the terminating zero, so 255 bytes go out in one write
    // and the line is appended together with its end.
    n = std::min(n, (int)sizeof b - 2);
    b[n++] = '\n';
    if (write(logFd, b, n) < 0) return;
}

int fail(int e)
{
    errno = e;
    return -1;
}

int nodeCount()
{
    return 2 * numCameras;
}

// Node numbers from 0 to nodeCount() - 1 are expected; the number is not checked here. Like the
// other functions here that take the lock, it must not be called with the lock held.
bool nodePresent(int node)
{
    std::lock_guard<std::mutex> guard(lock);
    return present(cameras[node / 2]);
}

// The range test comes first, as the program may pass any number. The acquire load pairs with the
// release store in openNode(): whoever sees true also sees the entry in files.
bool isFake(int fd)
{
    return fd >= 0 && fd < kMaxFd && bFakeFd[fd].load(std::memory_order_acquire);
}

int openNode(int node, int flags)
{
    std::lock_guard<std::mutex> guard(lock);
    Camera& c = cameras[node / 2];
    if (!present(c)) return fail(ENOENT);
    if (c.bBusyOpen) return fail(EBUSY);
    // The flags go onto the eventfd itself, so that the kernel handles close-on-exec and fcntl
    // later reports the right blocking mode.
    int efdFlags = 0;
    if (flags & O_NONBLOCK) efdFlags |= EFD_NONBLOCK;
    if (flags & O_CLOEXEC) efdFlags |= EFD_CLOEXEC;
    const int fd = eventfd(0, efdFlags);
    if (fd < 0) return -1;
    // The tables have kMaxFd entries, so a higher number cannot be tracked and is given back as if
    // the process had run out of descriptors.
    if (fd >= kMaxFd) {
        close(fd);
        return fail(EMFILE);
    }
    files[fd] = {node / 2, node % 2 == 1, c.generation};
    bFakeFd[fd].store(true, std::memory_order_release);
    trace("open /dev/video%d -> %d", node, fd);
    return fd;
}

// Forgets the descriptor but does not close the eventfd itself. The flag has to be down before the
// kernel can hand out the number again, or an ordinary file would be taken for a camera.
void closeNode(int fd)
{
    std::lock_guard<std::mutex> guard(lock);
    Camera& c = cameras[files[fd].camera];
    // The generation is not compared: a descriptor from before a replug still releases the buffers
    // and the ownership it holds.
    if (c.owner == fd) freeBuffers(c);
    bFakeFd[fd].store(false, std::memory_order_release);
    trace("close %d", fd);
}

// a frame to dequeue, or the camera gone
short pollEvents(int fd, short events, double* nextDue)
{
    std::lock_guard<std::mutex> guard(lock);
    const FakeFile& f = files[fd];
    Camera& c = cameras[f.camera];
    present(c);
    if (c.bUnplugged || f.generation != c.generation) return POLLERR | POLLHUP;
    // Without a stream of its own there is nothing a descriptor could wait for, so poll reports an
    // error at once instead of blocking.
    if (f.bMeta || c.owner != fd || !c.bStreaming) return POLLERR;
    advance(c);
    if (!c.done.empty()) return (short)(events & (POLLIN | POLLRDNORM));
    // nextDue is only ever lowered, so a caller polling several descriptors can pass the same
    // variable for each and gets the earliest time; it must set a starting value. With nothing
    // queued no frame can come, and it stays as it is.
    if (!c.queued.empty()) *nextDue = std::min(*nextDue, slotTime(c, c.nextSlot));
    return 0;
}

// Describes a character device without looking at the camera; whether the node exists at the
// moment is for nodePresent() to say. Device and inode numbers follow the node, so no two nodes
// look like the same file.
void fillStat(int node, struct stat* st)
{
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(81, node);
    st->st_dev = makedev(0, 5);
    st->st_ino = 1000 + node;
    st->st_nlink = 1;
    st->st_gid = 44;   // the video group
    st->st_blksize = 4096;
}

// The inverse of the numbering in openNode(): camera 1 gives 2 for the video node and 3 for the
// metadata node.
int nodeOfFd(int fd)
{
    std::lock_guard<std::mutex> guard(lock);
    return 2 * files[fd].camera + (files[fd].bMeta ? 1 : 0);
}

int deviceIoctl(int fd, unsigned long request, void* arg)
{
    return fakeIoctl(fd, request, arg);
}

int readNode(int fd)
{
    std::lock_guard<std::mutex> guard(lock);
    const FakeFile& f = files[fd];
    Camera& c = cameras[f.camera];
    present(c);
    // no read I/O on a webcam (no V4L2_CAP_READWRITE)
    return fail(c.bUnplugged || f.generation != c.generation ? ENODEV : EINVAL);
}

int bufferMemory(int fd, off_t offset, size_t len)
{
    std::lock_guard<std::mutex> guard(lock);
    const Camera& c = cameras[files[fd].camera];
    // Accepts any range inside the buffers, not just the start of one. Once the owner has released
    // its buffers, owner is -1 and the request fails here.
    if (c.owner != fd || offset < 0 || (uint64_t)offset + len > (uint64_t)c.bufferStride * c.buffers.size())
        return fail(EINVAL);
    // The descriptor stays the camera's, and freeBuffers() closes it, so the caller may map it but
    // must not close it.
    return c.memfd;
}

} // namespace vqfakedev

//--- what the tests in the process can ask ----------------------------------
extern "C" __attribute__((visibility("default"))) double vqFakeCameraStreamStart(int camera)
{
    if (camera < 0 || camera >= numCameras) return -1;
    std::lock_guard<std::mutex> guard(lock);
    const Camera& c = cameras[camera];
    // After unplugging, bStreaming may still be set, since the buffers stay until the owner
    // closes; hence the second test.
    return c.bStreaming && !c.bUnplugged ? c.streamStart : -1;
}

// Static objects of this file are made in order: the configuration is read after
// the tables and cameras above exist, when the library loads
namespace {
struct Loader {
    Loader() { loadConfiguration(); }
} loader;
} // namespace
