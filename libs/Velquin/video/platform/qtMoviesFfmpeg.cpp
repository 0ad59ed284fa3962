#include "qtMovies.h"
#include "qtMovieSound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>            // std::min(), std::upper_bound()
#include <atomic>
#include <chrono>
#include <cmath>                // floor(), lround()
#include <condition_variable>
#include <cstring>              // memcpy(), strlen()
#include <deque>
#include <errno.h>
#include <fcntl.h>              // open()
#include <mutex>
#include <new>                  // std::nothrow
#include <string>
#include <sys/stat.h>           // stat()
#include <thread>
#include <unistd.h>             // close()
#include <vector>

//--- layer records ----------------------------------------------------------
namespace {

// Pictures decoded ahead of the movie time: as many as fit in kQueueBytes, from
// kMinQueueSlots (4 x 8 MB at 1920 x 1080) to kMaxQueueSlots (small pictures, where
// a decoder's bursts and a late wake-up matter more than the memory).
constexpr int kMinQueueSlots = 4;
constexpr int kMaxQueueSlots = 16;
constexpr size_t kQueueBytes = (size_t)32 << 20;
// Backward play decodes a group of pictures forward and hands it out in reverse;
// the group is kept decoded (in the decoder's own format) up to this many
// pictures and this many bytes, at least kReverseMinFrames. Longer groups are
// served in pieces, each decoded again from the group's keyframe: the larger
// the pieces, the fewer times a long group (a screen recording's one keyframe)
// is decoded again, so the store takes what a few seconds of a small picture need.
constexpr int kReverseMaxFrames = 256;
constexpr int kReverseMinFrames = 4;
constexpr size_t kReverseMaxBytes = (size_t)192 << 20;
// A forward decoder this many movie time units (a second) behind the due picture
// jumps ahead to its keyframe
constexpr double kCatchUpTime = 600;
// Pictures up to this many behind the due one are still shown, one per MoviesTask,
// so a main thread held up for a frame or two skips nothing; later ones are passed over
constexpr int kLateFrames = 2;
// ... or as many as pass in this many seconds at the rate, when that is more: at
// high speeds a short hold-up passes over many frames
constexpr double kLateSeconds = 0.1;
// How long PrerollMovie and the first MoviesTask wait for their picture
constexpr double kPictureWaitSeconds = 5.0;
constexpr int kMaxOpenFiles = 64;
// Pictures larger than a box can say are refused
constexpr int kMaxSide = 32767;
// the picture follows the sound heard while the two lie less than this apart
constexpr double kSoundFollowSeconds = 0.25;
// heard further apart than that for this long, the sound starts again at the picture's time
constexpr double kSoundApartSeconds = 0.5;
// After a jump the picture it lands on waits for its sound to be heard (the
// decoder's restart and the device's queue), at most this long
constexpr double kSoundHoldSeconds = 0.25;
// Decoded sound the ring has no room for yet is held back and put in between
// pictures; only beyond this much held back does the decoder wait for the ring
// (a track of long blocks comes seconds ahead of its pictures)
constexpr double kSoundHeldSeconds = 4.0;
// while sound is held back and the picture queue is full, the ring is topped up this often
constexpr int kSoundTopUpMs = 20;
// Every picture held for one movie, by the layer and by the kit, stays within
// this, as an image does: the queue, the reverse store, the rotation buffer,
// and the player's offscreen, pixels and texture
constexpr size_t kMovieBytes = (size_t)1 << 30;
// The queue gives way first, down to this many pictures
constexpr int kFloorQueueSlots = 2;
// Bytes a decoded picture may take per pixel, for a limit that must hold
// whatever the decoder's format (four 8-bit planes at full size)
constexpr size_t kDecodedPixelBytes = 4;
// A picture of more pixels than this cannot fit in kMovieBytes whatever its
// shape and format (per pixel: the floor queue and the offscreen at 4 bytes,
// the pixels at 3, the texture at 4 at least, the reverse store's floor at 1):
// decoders are told so, and refuse it before they make room for it
constexpr int64_t kOpenMaxPixels = (int64_t)(kMovieBytes / (kFloorQueueSlots * 4 + 4 + 3 + 4 + 4));
// The containers a movie file can be, by their demuxers' names: films, sound
// files and the raw streams a camera or an encoder writes. The rest (playlists,
// lists of files, image sequences, anything that opens other files or network
// addresses) are no movie.
constexpr const char* kMovieContainers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpeg,mpegts,ogg,flv,gif,wav,aiff,mp3,flac,aac,ivf,"
    "h264,hevc,mpegvideo,m4v";
// An open that has read for this long (a stalled network mount) is given up
// closeMovie and DisposeMovie wait this long at most for the decode thread
constexpr double kReleaseWaitSeconds = 0.5;
constexpr double kOpenGiveUpSeconds = 10.0;
// A single packet whose time lies this far from those around it (and which
// they do not follow) is a stray: it is timed after the packet before it.
// Nor does a packet last longer than this.
constexpr double kStraySeconds = 10.0;

struct FrameEntry {
    int64_t pts;       // in the video stream's time base
    double time;       // movie time units from the first picture
    bool bKey;
};

// One decoded picture in the offscreen's layout, with where it lies on the
// decoder's path: request generation, lap (wraps and turns since the request),
// direction of that lap and picture index. Each slot's buffer is a block of its
// own (pictureBytes and qtOffscreenPadBytes), so it can trade places with the
// offscreen's.
struct Slot {
    unsigned char* pixels;
    unsigned gen;
    int lap;
    int dir;
    int index;
};

// Decoded sound the movie's own sound has not taken yet, from sample taken on
struct HeldSound {
    AVFrame* frame;
    double seconds;    // movie time of the frame's first sample
    int taken;
};

struct OpenFile {
    bool bUsed;
    int fd;
    std::string path;
};

} // namespace

struct TimeBaseRecord {
    MovieRecord* movie;
};

struct MovieRecord {
    //--- fixed once made
    AVFormatContext* fmt = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVRational videoTb = {1, 1};
    std::vector<FrameEntry> frames;   // in presentation order
    std::vector<int> keyframes;       // indices of frames[] that are keyframes, ascending
    int scaledW = 0, scaledH = 0;     // the picture with its aspect ratio, before rotation
    int rotation = 0;                 // clockwise quarter turns to show it upright: 0..3
    int boxW = 0, boxH = 0;
    size_t pictureBytes = 0;          // boxW * boxH * 4
    double duration = 0;              // movie time units
    int reverseCap = kReverseMinFrames;
    size_t reverseBytes = 0;          // what the reverse store may hold
    double soundOrigin = 0;           // stream seconds of movie time 0, for the sound
    bool bUntimed = false;            // no picture with a timestamp (raw streams): counted from the start

    //--- caller's thread
    TimeBaseRecord timeBase = {nullptr};
    GWorldPtr gworld = nullptr;
    MovieDrawingCompleteProcPtr drawProc = nullptr;
    long drawRefCon = 0;
    bool bActive = false;
    long playHints = 0;
    short volume = 256;
    double rate = 0;          // as set, 1.0 normal
    int legDir = 1;           // -1 on the palindrome's way back
    int playDir = 1;          // direction of the decoder's request: sign of rate times legDir
    double time = 0;          // movie time units, 0..duration
    double clockMark = 0;     // clock reading at which time was last brought up to date
    int clockLap = 0;         // wraps and turns of the movie time since the request
    int lastDrawn = -1;       // picture index now in the offscreen, -1 before the first
    int lastDrawnLap = 0;
    unsigned lastDrawnGen = 0;
    bool bWaitedFirst = false;
    unsigned genMain = 0;     // the request generation the caller made last
    qtMovieClockProc clockProc = nullptr;
    void* clockCtx = nullptr;
    bool bHandOver = false;   // pictures go to the offscreen by swapping buffers with it

    //--- shared with the decode thread. The queue is one writer, one reader:
    // the decoder fills the slot at head and then moves head on, the caller reads
    // the slots from tail to head and moves tail on. The lock guards the
    // request, the flags and the decoder's lap; the caller takes it in steady
    // play only for an instant after taking a picture, to wake the decoder.
    std::mutex lock;
    std::condition_variable wake;      // the decoder waits on it: room, request, flags, quit
    std::condition_variable arrived;   // the caller waits on it (only while prerolling)
    Slot slots[kMaxQueueSlots] = {};
    int queueSlots = kMinQueueSlots;   // slots in use, fixed once made
    std::atomic<uint64_t> head{0};     // pictures pushed
    std::atomic<uint64_t> tail{0};     // pictures taken
    std::atomic<unsigned> gen{0};      // the current request (written under lock)
    int reqStart = 0;
    int reqDir = 1;
    double reqSeconds = 0;             // movie time of the request (for sound without pictures)
    long flags = 0;                    // time base flags
    int decoderLap = 0;
    unsigned waitingGen = 0;           // the decoder is done with this request's path for now
    std::atomic<bool> bQuit{false};
    std::atomic<double> openDeadline{0};   // system seconds at which opening is given up, 0: not opening
    std::atomic<uint64_t> duePos{0};   // the caller's due picture, for skipping late ones
    std::atomic<int> lateFrames{kLateFrames};   // how late a picture may be and still be shown

    //--- the movie's sound: the sink is called under sinkLock
    std::mutex sinkLock;
    qtMovieSoundSinkProc sinkProc = nullptr;
    void* sinkCtx = nullptr;
    SwrContext* swr = nullptr;         // decoded sound to the sink's format
    int swrFormat = -1, swrRate = 0;   // the sound swr was set up for
    AVChannelLayout swrLayout = {};
    int sinkRate = 0;                  // what the sink receives: the track's format at open
    AVChannelLayout sinkLayout = {};
    std::vector<float> soundBuf;
    bool bSoundFlushed = true;

    //--- the movie's own sound output (null: no sound track, or no device)
    qtMovieSound sound = nullptr;
    std::atomic<unsigned> soundGen{0};     // the request whose sound is wanted (caller writes)
    std::atomic<bool> bSoundQuit{false};   // the movie is being released
    unsigned decoderGen = 0;               // decode thread: the request it works on
    double soundApartSince = -1;           // caller: clock reading since the sound is heard apart
    double soundHoldSince = -1;            // caller: clock reading of a jump waiting for its sound

    //--- decode thread only
    std::thread thread;
    std::mutex doneLock;               // guards the two below
    std::condition_variable threadDone;
    bool bThreadDone = false;          // the decode thread is through with the movie
    bool bOrphaned = false;            // released without it: it frees the movie
    SwsContext* sws = nullptr;
    unsigned char* rotateBuf = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* soundFrame = nullptr;
    std::vector<AVFrame*> reverseStore;
    std::deque<HeldSound> heldSound;   // for the movie's own sound, oldest first

    //--- counters
    std::atomic<long> framesDecoded{0};
    std::atomic<long> framesQueued{0};
    std::atomic<long> framesDrawn{0};
    std::atomic<long> framesDropped{0};
};

//--- module state -----------------------------------------------------------
static OpenFile openFiles[kMaxOpenFiles];

//--- internal helpers -------------------------------------------------------
namespace {

using SteadyClock = std::chrono::steady_clock;

double systemSeconds()
{
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

// The one place the movie's clock is read: the system clock unless a clock of
// the layer's own (the movie's sound) was attached
double clockSeconds(MovieRecord* m)
{
    return m->clockProc != nullptr ? m->clockProc(m->clockCtx) : systemSeconds();
}

OpenFile* fileOf(short refNum)
{
    if (refNum < 1 || refNum > kMaxOpenFiles) return nullptr;
    OpenFile* f = &openFiles[refNum - 1];
    return f->bUsed ? f : nullptr;
}

OSErr statError(int err)
{
    return (err == EACCES || err == EPERM) ? permErr : fnfErr;
}

int frameCount(const MovieRecord* m)
{
    return (int)m->frames.size();
}

// The picture shown at movie time t: the last one starting at or before t
int frameAt(const MovieRecord* m, double t)
{
    const auto& f = m->frames;
    if (f.empty()) return -1;
    auto it = std::upper_bound(f.begin(), f.end(), t,
                               [](double v, const FrameEntry& e) { return v < e.time; });
    const int i = (int)(it - f.begin()) - 1;
    return i < 0 ? 0 : i;
}

// The picture a decoded timestamp belongs to: the last one starting at or before it
int frameOfPts(const MovieRecord* m, int64_t pts)
{
    const auto& f = m->frames;
    auto it = std::upper_bound(f.begin(), f.end(), pts,
                               [](int64_t v, const FrameEntry& e) { return v < e.pts; });
    const int i = (int)(it - f.begin()) - 1;
    return i < 0 ? 0 : i;
}

// Position in the keyframe list of the last keyframe at or before picture i
int keyAtOrBefore(const MovieRecord* m, int i)
{
    const auto& k = m->keyframes;
    auto it = std::upper_bound(k.begin(), k.end(), i);
    const int p = (int)(it - k.begin()) - 1;
    return p < 0 ? 0 : p;
}

uint64_t packDue(unsigned gen, int lap, int index)
{
    return (uint64_t)(gen & 0xffffu) << 48 | (uint64_t)((unsigned)lap & 0xffffu) << 32 |
           (uint32_t)index;
}

bool loopOn(long flags)
{
    return (flags & loopTimeBase) != 0;
}

bool palindromeOn(long flags)
{
    return loopOn(flags) && (flags & palindromeLoopTimeBase) != 0;
}

//--- decode thread ----------------------------------------------------------

// The picture the caller has due now, when it is on the decoder's lap of request gen
bool dueOf(const MovieRecord* m, unsigned gen, int lap, int* index)
{
    const uint64_t due = m->duePos.load(std::memory_order_relaxed);
    if ((due >> 48) != (gen & 0xffffu) || ((due >> 32) & 0xffffu) != ((unsigned)lap & 0xffffu)) return false;
    *index = (int)(uint32_t)due;
    return true;
}

bool wanted(MovieRecord* m, unsigned gen)
{
    return !m->bQuit && m->gen == gen;
}

// Quarter turns clockwise from src (w x h ARGB) into dst
void rotatePicture(const unsigned char* src, unsigned char* dst, int w, int h, int turns)
{
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src);
    uint32_t* d = reinterpret_cast<uint32_t*>(dst);
    for (int r = 0; r < h; ++r) {
        const uint32_t* row = s + (size_t)r * w;
        for (int c = 0; c < w; ++c) {
            size_t at;
            if (turns == 1) at = (size_t)c * h + (h - 1 - r);                // dst is h wide
            else if (turns == 2) at = (size_t)(h - 1 - r) * w + (w - 1 - c); // w wide
            else at = (size_t)(w - 1 - c) * h + r;                           // h wide
            d[at] = row[c];
        }
    }
}

// A decoded picture into box-sized ARGB, top row first, upright
void convertPicture(MovieRecord* m, const AVFrame* f, unsigned char* dst)
{
    unsigned char* target = m->rotation == 0 ? dst : m->rotateBuf;
    // same size: only the colours change, the plainest filter is exact and fastest
    const int filter = (f->width == m->scaledW && f->height == m->scaledH) ? SWS_POINT : SWS_BILINEAR;
    m->sws = sws_getCachedContext(m->sws, f->width, f->height, (AVPixelFormat)f->format,
                                  m->scaledW, m->scaledH, AV_PIX_FMT_ARGB, filter,
                                  nullptr, nullptr, nullptr);
    if (m->sws == nullptr || f->width <= 0 || f->height <= 0) {
        memset(dst, 0, m->pictureBytes);
        return;
    }
    uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
    int strides[4] = {m->scaledW * 4, 0, 0, 0};
    sws_scale(m->sws, f->data, f->linesize, 0, f->height, planes, strides);
    if (m->rotation != 0) rotatePicture(m->rotateBuf, dst, m->scaledW, m->scaledH, m->rotation);
}

void dropHeldSound(MovieRecord* m)
{
    for (HeldSound& h : m->heldSound) av_frame_free(&h.frame);
    m->heldSound.clear();
}

double heldSoundSeconds(const MovieRecord* m)
{
    double t = 0;
    for (const HeldSound& h : m->heldSound) t += (double)(h.frame->nb_samples - h.taken) / h.frame->sample_rate;
    return t;
}

// Puts the sound held back into the movie's own sound, waiting up to waitMs
// for room; true when none is left. Sound of a request given up is dropped.
// No lock is held: the ring's wait is the only one.
bool topUpSound(MovieRecord* m, int waitMs)
{
    const unsigned gen = m->decoderGen;
    while (!m->heldSound.empty()) {
        if (m->bSoundQuit.load() || gen != m->soundGen.load(std::memory_order_acquire)) {
            dropHeldSound(m);
            return true;
        }
        HeldSound& h = m->heldSound.front();
        const int r = qtMovieSoundPushFrame(m->sound, h.frame, h.seconds, gen, waitMs, h.taken);
        if (r == 0) return false;
        if (r > 0) h.taken += r;
        if (r < 0 || h.taken >= h.frame->nb_samples) {
            av_frame_free(&h.frame);
            m->heldSound.pop_front();
        } else {
            return false;   // the wait ran out part of the way
        }
    }
    return true;
}

// Waits until all the sound held back is in the ring, or the request changed
void drainSound(MovieRecord* m, unsigned gen)
{
    while (!topUpSound(m, 50)) {
        if (!wanted(m, gen)) {
            dropHeldSound(m);
            return;
        }
    }
}

// Puts picture index of the decoder's path into the queue, converting it into
// the next free slot. Waits for room, topping up the sound ring meanwhile from
// what is held back; false when the request changed meanwhile.
bool pushPicture(MovieRecord* m, unsigned gen, const AVFrame* f, int index, int lap, int dir)
{
    // a decoder that never gets ahead of the picture still keeps the ring fed
    if (!m->heldSound.empty()) topUpSound(m, 0);
    std::unique_lock<std::mutex> l(m->lock);
    auto ready = [&] { return m->bQuit || m->gen != gen || m->head - m->tail < (uint64_t)m->queueSlots; };
    while (!ready()) {
        if (m->heldSound.empty()) {
            m->wake.wait(l);
            continue;
        }
        l.unlock();
        const bool bAll = topUpSound(m, 0);
        l.lock();
        if (!bAll && !ready()) m->wake.wait_for(l, std::chrono::milliseconds(kSoundTopUpMs));
    }
    if (m->bQuit || m->gen != gen) return false;
    // a picture further behind what is due now than MoviesTask still shows would
    // only be passed over, unless nothing at all is queued: then a late picture
    // beats a frozen one
    int due;
    if (m->head != m->tail && dueOf(m, gen, lap, &due) && (due - index) * dir > m->lateFrames) {
        l.unlock();
        m->framesDropped++;
        return true;
    }
    Slot& s = m->slots[m->head % m->queueSlots];
    l.unlock();
    // the slot at head is the decoder's alone until head moves on
    convertPicture(m, f, s.pixels);
    if (m->bQuit || m->gen != gen) return false;
    s.gen = gen;
    s.lap = lap;
    s.dir = dir;
    s.index = index;
    // NOTE: a request made just now may have emptied the queue meanwhile; the
    // picture then shows up tagged with the old request and is passed over
    m->head++;
    m->framesQueued++;
    { std::lock_guard<std::mutex> g(m->lock); }   // a caller about to wait sees head or the wake-up
    m->arrived.notify_all();
    return true;
}

int64_t frameTimestamp(const AVFrame* f)
{
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
    if (f->pts != AV_NOPTS_VALUE) return f->pts;
    return f->pkt_dts;
}

void playSound(void* ctx, const float* samples, int frames, double movieSeconds);

// The resampler for the sink: decoded sound of the frame's own format, layout
// and rate into the sink's format. Set up again whenever a frame differs from
// the one it was set up for (a broadcast's 5.1 turning stereo at an
// advertisement, a mono frame in a stereo track).
bool ensureSinkResampler(MovieRecord* m, const AVFrame* f)
{
    AVChannelLayout in = {};   // a copy into it first lets go of what it held
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return false;
    if (m->swr != nullptr && f->format == m->swrFormat && f->sample_rate == m->swrRate &&
        av_channel_layout_compare(&in, &m->swrLayout) == 0) {
        av_channel_layout_uninit(&in);
        return true;
    }
    swr_free(&m->swr);
    av_channel_layout_uninit(&m->swrLayout);
    m->swrFormat = -1;
    bool ok = in.nb_channels > 0 && f->sample_rate > 0 &&
              swr_alloc_set_opts2(&m->swr, &m->sinkLayout, AV_SAMPLE_FMT_FLT, m->sinkRate, &in,
                                  (AVSampleFormat)f->format, f->sample_rate, 0, nullptr) >= 0 &&
              swr_init(m->swr) >= 0;
    if (ok) {
        m->swrFormat = f->format;
        m->swrRate = f->sample_rate;
        ok = av_channel_layout_copy(&m->swrLayout, &in) >= 0;
    }
    if (!ok) swr_free(&m->swr);
    av_channel_layout_uninit(&in);
    return ok;
}

// Hands decoded sound on: to the movie's own sound as it was decoded (held
// back while the ring is full), else to the sink as interleaved floats of the
// sink's format
void handSound(MovieRecord* m, const AVFrame* f, double minSeconds)
{
    if (f->nb_samples <= 0 || f->sample_rate <= 0) return;
    const AVStream* st = m->fmt->streams[m->audioIndex];
    const int64_t ts = frameTimestamp(f);
    if (ts == AV_NOPTS_VALUE) return;
    const double seconds = ts * av_q2d(st->time_base) - m->soundOrigin;
    if (seconds + (double)f->nb_samples / f->sample_rate < minSeconds) return;
    {
        std::lock_guard<std::mutex> g(m->sinkLock);
        if (m->sinkProc == nullptr) return;
        // sound of a request given up reaches no sink (it may be another one by now)
        if (!wanted(m, m->decoderGen)) return;
        m->bSoundFlushed = false;
        if (m->sinkProc != playSound) {
            if (!ensureSinkResampler(m, f)) return;
            const int channels = m->sinkLayout.nb_channels;
            const int outMax = swr_get_out_samples(m->swr, f->nb_samples);
            if (outMax <= 0) return;
            m->soundBuf.resize((size_t)outMax * channels);
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m->soundBuf.data())};
            const int n = swr_convert(m->swr, out, outMax, (const uint8_t**)f->extended_data, f->nb_samples);
            if (n > 0) m->sinkProc(m->sinkCtx, m->soundBuf.data(), n, seconds);
            return;
        }
    }
    // the movie's own sound: outside the sink's lock, which the caller's
    // thread takes too. Only with much held back already does the decoder
    // wait here, while the ring plays on.
    const unsigned gen = m->decoderGen;
    if (gen != m->soundGen.load(std::memory_order_acquire)) return;
    while (heldSoundSeconds(m) > kSoundHeldSeconds && !topUpSound(m, 50)) {
        if (!wanted(m, gen)) {
            dropHeldSound(m);
            return;
        }
    }
    AVFrame* held = av_frame_clone(f);
    if (held == nullptr) return;
    m->heldSound.push_back({held, seconds, 0});
    topUpSound(m, 0);
}

void flushSound(MovieRecord* m)
{
    dropHeldSound(m);
    std::lock_guard<std::mutex> g(m->sinkLock);
    if (m->sinkProc == nullptr || m->bSoundFlushed) return;
    m->sinkProc(m->sinkCtx, nullptr, 0, 0.0);
    m->bSoundFlushed = true;
}

// The sink of the movie's own sound. Its sound goes to the ring as decoded
// (handSound); through the sink it hears only that what follows does not
// follow on from what is queued.
void playSound(void* ctx, const float* samples, int /*frames*/, double /*movieSeconds*/)
{
    MovieRecord* m = static_cast<MovieRecord*>(ctx);
    if (samples != nullptr || m->decoderGen != m->soundGen.load(std::memory_order_acquire)) return;
    qtMovieSoundBreak(m->sound);
}

bool soundWanted(MovieRecord* m)
{
    std::lock_guard<std::mutex> g(m->sinkLock);
    return m->sinkProc != nullptr && m->audio != nullptr;
}

void decodeSoundPacket(MovieRecord* m, const AVPacket* p, double minSeconds)
{
    if (avcodec_send_packet(m->audio, p) < 0) return;
    while (avcodec_receive_frame(m->audio, m->soundFrame) == 0) {
        handSound(m, m->soundFrame, minSeconds);
        av_frame_unref(m->soundFrame);
    }
}

// Back to the first packet: by time, else by byte (raw streams without times)
void rewindFile(AVFormatContext* fmt, int streamIndex, int64_t firstTs, bool bUntimed)
{
    if (!bUntimed) {
        if (firstTs != AV_NOPTS_VALUE && av_seek_frame(fmt, streamIndex, firstTs, AVSEEK_FLAG_BACKWARD) >= 0) return;
        if (avformat_seek_file(fmt, -1, INT64_MIN, INT64_MIN, 0, 0) >= 0) return;
    }
    av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE);
}

// Jumps the demuxer to keyframe number keyPos (of the keyframe list) and empties the decoders
void seekToKey(MovieRecord* m, int keyPos)
{
    const int64_t target = m->frames[m->keyframes[keyPos]].pts;
    if (m->bUntimed || keyPos == 0 || av_seek_frame(m->fmt, m->videoIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        rewindFile(m->fmt, m->videoIndex, m->frames[0].pts, m->bUntimed);
    avcodec_flush_buffers(m->video);
    if (m->audio != nullptr) avcodec_flush_buffers(m->audio);
    flushSound(m);
}

// Decodes forward from the keyframe at or before picture `from` and calls take()
// with each picture (index, frame) in order; take() returns 1 to go on, 0 to stop
// (done), -1 to give up (request changed). When the first picture out lies past
// `from` (the demuxer landed late) the seek is made again from an earlier
// keyframe. Sound is handed on when withSound. Returns false when given up.
template <typename Take>
bool decodeFrom(MovieRecord* m, unsigned gen, int from, bool withSound, Take take)
{
    int keyPos = m->bUntimed ? 0 : keyAtOrBefore(m, from);
    const double minSeconds = m->frames[from].time / kMovieTimeScale;
    for (int attempt = 0;; ++attempt) {
        seekToKey(m, keyPos);
        bool bFirst = true, bRetry = false, bDone = false;
        int last = -1;
        bool bFlushing = false;
        while (!bDone) {
            if (!bFlushing) {
                const int r = av_read_frame(m->fmt, m->pkt);
                if (r < 0) {
                    bFlushing = true;
                    avcodec_send_packet(m->video, nullptr);   // drain what is held back
                } else if (m->pkt->stream_index == m->videoIndex) {
                    avcodec_send_packet(m->video, m->pkt);    // damaged packets are passed over
                    av_packet_unref(m->pkt);
                } else {
                    if (withSound && m->pkt->stream_index == m->audioIndex)
                        decodeSoundPacket(m, m->pkt, minSeconds);
                    av_packet_unref(m->pkt);
                    // a jump or a release does not wait for a long run of sound or data to be read
                    if (!wanted(m, gen)) return false;
                    continue;
                }
            }
            bool bGotAny = false;
            while (!bDone && avcodec_receive_frame(m->video, m->frame) == 0) {
                bGotAny = true;
                m->framesDecoded++;
                const int64_t ts = frameTimestamp(m->frame);
                int i = (m->bUntimed || ts == AV_NOPTS_VALUE) ? last + 1 : frameOfPts(m, ts);
                // a stray time (timed after the one before in the table) is the next picture's
                if (!m->bUntimed && ts != AV_NOPTS_VALUE &&
                    std::fabs((double)ts - (double)m->frames[i].pts) * av_q2d(m->videoTb) > kStraySeconds)
                    i = last + 1;
                if (bFirst) {
                    bFirst = false;
                    if (i > from && keyPos > 0 && attempt < 3) {
                        bRetry = true;
                        bDone = true;
                    }
                }
                if (!bDone && i > last && i < frameCount(m)) {
                    last = i;
                    const int t = take(i, m->frame);
                    if (t < 0) {
                        av_frame_unref(m->frame);
                        return false;
                    }
                    if (t == 0) bDone = true;
                }
                av_frame_unref(m->frame);
            }
            if (bFlushing && !bGotAny) break;   // drained
            if (!wanted(m, gen)) return false;
        }
        if (!bRetry) return true;
        keyPos = std::max(0, keyPos - 1 - attempt);
    }
}

// Pictures from..end in order (the end of a forward lap). A decoder that fell
// behind by a keyframe and kCatchUpTime or more jumps to the keyframe before the
// due picture rather than decode the pictures no one will see.
bool runForward(MovieRecord* m, unsigned gen, int from, int lap)
{
    const bool withSound = soundWanted(m);
    int start = from;
    for (;;) {
        int jumpTo = -1;
        const bool ok = decodeFrom(m, gen, start, withSound, [&](int i, AVFrame* f) {
            if (i < start) return 1;
            int due;
            if (dueOf(m, gen, lap, &due) && due > i && m->frames[due].time - m->frames[i].time >= kCatchUpTime) {
                const int key = m->keyframes[keyAtOrBefore(m, due)];
                if (key > i) {
                    jumpTo = key;
                    return -1;
                }
            }
            return pushPicture(m, gen, f, i, lap, 1) ? 1 : -1;
        });
        if (jumpTo < 0) return ok;
        start = jumpTo;
    }
}

// Bytes of a decoded picture as the reverse store holds it
size_t decodedBytesOf(const AVFrame* f)
{
    const int n = av_image_get_buffer_size((AVPixelFormat)f->format, f->width, f->height, 1);
    return n > 0 ? (size_t)n : (size_t)f->width * f->height * kDecodedPixelBytes;
}

// Pictures from..0 in reverse, a piece of a group of pictures at a time: the
// pictures up to the piece's last are decoded once from the group's keyframe and
// the latest of them kept, as many as the store takes (pictures that grew
// mid-stream take more of its bytes, so fewer are kept)
bool runBackward(MovieRecord* m, unsigned gen, int from, int lap)
{
    flushSound(m);
    auto dropAll = [m] {
        for (AVFrame* f : m->reverseStore) av_frame_unref(f);
    };
    int hi = from;
    while (hi >= 0) {
        // groups the caller has already gone past are not decoded at all
        int due;
        if (dueOf(m, gen, lap, &due) && due < hi) hi = std::max(0, due);
        const int key = m->keyframes[keyAtOrBefore(m, hi)];
        const int lo = std::max(key, hi - m->reverseCap + 1);
        int held = lo;   // the earliest picture kept
        size_t bytes = 0;
        const bool ok = decodeFrom(m, gen, lo, false, [&](int i, AVFrame* f) {
            if (i < lo) return 1;
            if (i > hi) return 0;
            AVFrame* slot = m->reverseStore[i - lo];
            av_frame_unref(slot);
            if (av_frame_ref(slot, f) < 0) return 1;
            bytes += decodedBytesOf(slot);
            while (bytes > m->reverseBytes && i - held + 1 > kReverseMinFrames) {
                AVFrame* old = m->reverseStore[held - lo];
                if (old->buf[0] != nullptr) bytes -= std::min(bytes, decodedBytesOf(old));
                av_frame_unref(old);
                held++;
            }
            return i == hi ? 0 : 1;
        });
        if (!ok) {
            dropAll();
            return false;
        }
        for (int i = hi; i >= held; --i) {
            AVFrame* f = m->reverseStore[i - lo];
            if (f->buf[0] == nullptr) continue;   // a picture that did not decode
            const bool pushed = pushPicture(m, gen, f, i, lap, -1);
            av_frame_unref(f);
            if (!pushed) {
                dropAll();
                return false;
            }
        }
        dropAll();
        hi = held - 1;
    }
    return true;
}

// Sound without pictures: from the request's time to the end, to the sink
void runSoundOnly(MovieRecord* m, unsigned gen, double seconds)
{
    if (!soundWanted(m)) return;
    const AVStream* st = m->fmt->streams[m->audioIndex];
    const double origin = m->soundOrigin;
    const int64_t target = (int64_t)((origin + seconds) / av_q2d(st->time_base));
    if (av_seek_frame(m->fmt, m->audioIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m->fmt, m->audioIndex, INT64_MIN, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    avcodec_flush_buffers(m->audio);
    flushSound(m);
    while (av_read_frame(m->fmt, m->pkt) >= 0) {
        if (m->pkt->stream_index == m->audioIndex) decodeSoundPacket(m, m->pkt, seconds);
        av_packet_unref(m->pkt);
        if (!wanted(m, gen)) return;
    }
    decodeSoundPacket(m, nullptr, seconds);   // what the decoder holds back
}

// Waits until the request changes or, when atLapEnd, until the flags allow
// going on past the end. Returns false when the request changed or on quit.
bool waitAtLapEnd(MovieRecord* m, unsigned gen, bool bCanGoOn, long* flags)
{
    std::unique_lock<std::mutex> l(m->lock);
    for (;;) {
        if (m->bQuit || m->gen != gen) return false;
        if (bCanGoOn && loopOn(m->flags)) {
            *flags = m->flags;
            return true;
        }
        m->waitingGen = gen;
        m->arrived.notify_all();
        m->wake.wait(l);
    }
}

void decodeLoop(MovieRecord* m)
{
    unsigned gen = 0;
    for (;;) {
        int start, dir;
        double seconds;
        {
            std::unique_lock<std::mutex> l(m->lock);
            m->wake.wait(l, [&] { return m->bQuit || m->gen != gen; });
            if (m->bQuit) return;
            gen = m->gen.load();
            m->decoderGen = gen;
            start = m->reqStart;
            dir = m->reqDir;
            seconds = m->reqSeconds;
            m->decoderLap = 0;
        }
        const int n = frameCount(m);
        int lap = 0;
        int at = start;
        while (n > 0) {
            const bool ok = dir > 0 ? runForward(m, gen, at, lap) : runBackward(m, gen, at, lap);
            if (!ok) break;
            // until the next lap starts (if one does), no more sound is coming
            drainSound(m, gen);
            if (m->sound != nullptr) qtMovieSoundEnd(m->sound);
            long flags = 0;
            // a single picture needs no further laps: it is the one on show
            if (!waitAtLapEnd(m, gen, n > 1, &flags)) break;
            {
                std::lock_guard<std::mutex> g(m->lock);
                if (m->gen != gen) break;
                m->decoderLap = ++lap;
            }
            if (palindromeOn(flags)) {
                dir = -dir;
                at = dir > 0 ? 1 : n - 2;
            } else {
                at = dir > 0 ? 0 : n - 1;
            }
        }
        if (n == 0) {
            if (dir > 0) runSoundOnly(m, gen, seconds);
            drainSound(m, gen);
            if (m->sound != nullptr) qtMovieSoundEnd(m->sound);
            std::lock_guard<std::mutex> g(m->lock);
            m->waitingGen = gen;
            m->arrived.notify_all();
        }
    }
}

//--- caller's side ------------------------------------------------------------

int effectiveDir(const MovieRecord* m);
void requestFrom(MovieRecord* m, int index, int dir);

// Brings the movie time up to now: the clock at the rate, then the loop flags at
// the ends (wrap, turn back or stop)
void advanceClock(MovieRecord* m)
{
    const double now = clockSeconds(m);
    const double dt = now - m->clockMark;
    m->clockMark = now;
    const double d = m->duration;
    if (d <= 0) {
        m->time = 0;
        return;
    }
    if (m->rate == 0 || !(dt > 0)) return;
    double t = m->time + dt * m->rate * m->legDir * kMovieTimeScale;
    if (m->sound != nullptr && m->rate * m->legDir > 0) {
        // while the sound is heard, the picture follows it: the time of the sound
        // being heard now, unless that lies far from the clock's (the sound of a
        // jump or a wrap not there yet); never backwards, so no picture repeats
        double heard;
        if (qtMovieSoundHeardTime(m->sound, &heard)) {
            const double h = heard * kMovieTimeScale;
            if (std::fabs(h - t) < kSoundFollowSeconds * kMovieTimeScale) {
                t = std::max(m->time, h);
                m->soundApartSince = -1;
            } else if (m->soundApartSince < 0) {
                m->soundApartSince = now;
            } else if (now - m->soundApartSince > kSoundApartSeconds) {
                // the sound has stayed elsewhere (the device started late, or
                // starved): it starts again at the picture's time
                m->soundApartSince = -1;
                requestFrom(m, frameAt(m, m->time), effectiveDir(m));
            }
        }
    }
    if (t >= 0 && t <= d) {
        m->time = t;
        return;
    }
    if (!loopOn(m->flags)) {
        m->time = t < 0 ? 0 : d;
        return;
    }
    const double laps = floor(t / d);
    double r = t - laps * d;
    if (r < 0) r = 0;
    const long folds = (long)std::fabs(laps);
    if (palindromeOn(m->flags) && (folds & 1)) {
        r = d - r;
        m->legDir = -m->legDir;
        m->playDir = -m->playDir;
        // the way back is silent; the way forward again starts with what the
        // decoder hands over then, at its own time
        if (m->sound != nullptr) {
            qtMovieSoundSetRate(m->sound, m->rate * m->legDir);
            qtMovieSoundFlush(m->sound, NAN, m->soundGen.load(std::memory_order_relaxed));
        }
    }
    m->time = r;
    // sound alone is decoded once a request: the next lap needs one of its own
    const bool bSoundOnly = frameCount(m) == 0 && m->audio != nullptr;
    if (folds == 1) {
        m->clockLap++;
        if (bSoundOnly) requestFrom(m, 0, effectiveDir(m));
        return;
    }
    // more than a whole lap at once (a long stall, a high rate): the decoder's
    // laps are of no use any more, it starts again where the time is now
    if (frameCount(m) > 1) requestFrom(m, frameAt(m, m->time), effectiveDir(m));
    else if (bSoundOnly) requestFrom(m, 0, effectiveDir(m));
}

int effectiveDir(const MovieRecord* m)
{
    if (m->rate == 0) return m->playDir;
    return (m->rate > 0 ? 1 : -1) * m->legDir;
}

// Starts the decoder on picture index in direction dir; what it had queued is dropped
void requestFrom(MovieRecord* m, int index, int dir)
{
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->gen++;
        m->reqSeconds = m->time / kMovieTimeScale;
        m->reqStart = index < 0 ? 0 : index;
        m->reqDir = dir;
        m->tail = m->head.load();
        m->decoderLap = 0;
        m->genMain = m->gen;
    }
    if (m->sound != nullptr) {
        // what is queued belongs to the old place: silent at once, and sound
        // the decoder still hands over for the old request is dropped
        m->soundGen.store(m->genMain, std::memory_order_release);
        qtMovieSoundFlush(m->sound, m->time / kMovieTimeScale, m->genMain);
    }
    m->wake.notify_all();
    m->playDir = dir;
    m->clockLap = 0;
    m->lastDrawnLap = 0;
    m->duePos.store(packDue(m->genMain, 0, m->reqStart), std::memory_order_relaxed);
}

// Waits until the decoder has a picture queued or has nothing more to give
void waitForPicture(MovieRecord* m, double seconds)
{
    std::unique_lock<std::mutex> l(m->lock);
    m->arrived.wait_for(l, std::chrono::duration<double>(seconds), [&] {
        return m->bQuit || m->head != m->tail || m->waitingGen == m->gen;
    });
}

// Brings the picture of slot s into the offscreen. Under the hand-over, with an
// offscreen laid out as the slot is, the two trade buffers: the offscreen shows
// the slot's and the slot (back to the decoder once the caller moves tail on)
// gets the one shown before. Otherwise the picture is copied.
void showPicture(MovieRecord* m, Slot& s)
{
    qtOffscreenInfo info;
    if (!qtGetOffscreenInfo(m->gworld, &info) || info.base == nullptr) return;
    if (m->bHandOver && info.width == m->boxW && info.height == m->boxH &&
        info.rowBytes == (long)m->boxW * 4) {
        qtSetOffscreenBase(m->gworld, s.pixels);
        s.pixels = info.base;
        return;
    }
    const unsigned char* pixels = s.pixels;
    const int w = std::min(info.width, m->boxW);
    const int h = std::min(info.height, m->boxH);
    if (w <= 0 || h <= 0) return;
    const size_t srcRow = (size_t)m->boxW * 4;
    if (info.rowBytes == (long)srcRow && w == m->boxW) {
        memcpy(info.base, pixels, srcRow * h);
        return;
    }
    for (int r = 0; r < h; ++r) memcpy(info.base + (size_t)r * info.rowBytes, pixels + r * srcRow, (size_t)w * 4);
}

void freeMovie(MovieRecord* m, double soundWaitSeconds = kCloseWaitForever);

// The decode thread: when the movie was released while it was held up (a
// read stalled on a slow mount), it frees the movie itself once it is through
void decodeThread(MovieRecord* m)
{
    decodeLoop(m);
    bool bOrphaned;
    {
        std::lock_guard<std::mutex> g(m->doneLock);
        m->bThreadDone = true;
        bOrphaned = m->bOrphaned;
        // told under the lock: a releaser that sees it may free the movie at once
        m->threadDone.notify_all();
    }
    if (bOrphaned) freeMovie(m);
}

void releaseMovie(MovieRecord* m)
{
    // the decode thread and the sound's close share the half second between them
    const auto start = std::chrono::steady_clock::now();
    auto left = [start] {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::max(0.0, kReleaseWaitSeconds - spent);
    };
    m->bSoundQuit.store(true);
    // a decoder waiting for room in the sound ring stops waiting
    qtMovieSoundCancel(m->sound);
    if (!m->thread.joinable()) {
        freeMovie(m, left());
        return;
    }
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->bQuit = true;   // the demuxer's reads stop too (readInterrupted)
    }
    m->wake.notify_all();
    {
        // a sink call under way ends before this returns; none comes after
        std::lock_guard<std::mutex> g(m->sinkLock);
        m->sinkProc = nullptr;
    }
    bool bDone;
    {
        std::unique_lock<std::mutex> l(m->doneLock);
        bDone = m->threadDone.wait_for(l, std::chrono::duration<double>(kReleaseWaitSeconds),
                                       [m] { return m->bThreadDone; });
        if (!bDone) {
            // held up where nothing can interrupt it: it finishes on its own
            // and frees the movie then (detached first: it may do so at once)
            m->thread.detach();
            m->bOrphaned = true;
            return;
        }
    }
    m->thread.join();
    freeMovie(m, left());
}

// What the movie holds, once the decode thread has ended; the sound's close is
// waited for up to soundWaitSeconds
void freeMovie(MovieRecord* m, double soundWaitSeconds)
{
    // the decode thread has ended: nothing feeds the sound any more
    qtDisposeMovieSound(m->sound, soundWaitSeconds);
    m->sound = nullptr;
    for (AVFrame*& f : m->reverseStore) av_frame_free(&f);
    dropHeldSound(m);
    av_frame_free(&m->frame);
    av_frame_free(&m->soundFrame);
    av_packet_free(&m->pkt);
    sws_freeContext(m->sws);
    swr_free(&m->swr);
    av_channel_layout_uninit(&m->swrLayout);
    av_channel_layout_uninit(&m->sinkLayout);
    avcodec_free_context(&m->video);
    avcodec_free_context(&m->audio);
    avformat_close_input(&m->fmt);
    for (Slot& s : m->slots) free(s.pixels);
    free(m->rotateBuf);
    delete m;
}

// maxPixels: the largest picture a video decoder is let make (0: its own limit)
AVCodecContext* openDecoder(AVStream* st, int64_t maxPixels = 0)
{
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == nullptr) return nullptr;
    if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = st->time_base;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        const unsigned hw = std::thread::hardware_concurrency();
        c->thread_count = (int)std::min(4u, hw == 0 ? 1u : hw);
        c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (maxPixels > 0) c->max_pixels = maxPixels;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

// Clockwise quarter turns that show the picture as its display matrix means it
int rotationOf(AVStream* st)
{
    size_t size = 0;
    uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (sd == nullptr || size < 9 * sizeof(int32_t)) return 0;
    const double ccw = av_display_rotation_get(reinterpret_cast<const int32_t*>(sd));
    if (!(ccw == ccw)) return 0;
    long cw = lround(-ccw / 90.0) % 4;
    if (cw < 0) cw += 4;
    return (int)cw;
}

size_t nextPow2(size_t a)
{
    size_t p = 1;
    while (p < a) p *= 2;
    return p;
}

// Every picture held for the movie, but for the reverse store's: the queue and
// the rotation buffer here, and what the player makes for the box (an
// offscreen of 4 bytes a pixel, pixels of 3, a texture of 4 at power-of-two sides)
size_t movieBytes(const MovieRecord* m, size_t reverseBytes)
{
    const size_t box = (size_t)m->boxW * m->boxH;
    size_t bytes = m->pictureBytes * (size_t)m->queueSlots + reverseBytes;
    if (m->rotation != 0) bytes += m->pictureBytes;
    bytes += box * 4 + qtOffscreenPadBytes + box * 3;
    bytes += nextPow2((size_t)m->boxW) * nextPow2((size_t)m->boxH) * 4;
    return bytes;
}

struct SeenPicture {
    int64_t pts;
    int64_t dur;
    bool bKey;
};

// The picture table and keyframe list from the pictures seen (in any order),
// and where the pictures end, in stream seconds: the latest end of a picture
// seen or endPts, whichever is later; at least a frame period after the last start
void buildTable(MovieRecord* m, std::vector<SeenPicture>& seen, int64_t endPts, double* videoEnd)
{
    std::sort(seen.begin(), seen.end(), [](const SeenPicture& a, const SeenPicture& b) { return a.pts < b.pts; });
    const double tb = av_q2d(m->videoTb);
    // the last picture lasts its packet's duration, or one frame period
    double period = 0;
    AVRational fr = av_guess_frame_rate(m->fmt, m->fmt->streams[m->videoIndex], nullptr);
    if (fr.num > 0 && fr.den > 0) period = av_q2d(av_inv_q(fr));
    const int64_t origin = seen[0].pts;
    endPts = std::max(endPts, origin);
    // a picture lasts its packet's duration, no longer than a stray's distance
    const int64_t longest = std::max<int64_t>(1, (int64_t)(kStraySeconds / tb));
    for (const SeenPicture& s : seen) {
        if (!m->frames.empty() && m->frames.back().pts == s.pts) {
            m->frames.back().bKey = m->frames.back().bKey || s.bKey;   // one picture, two packets
            continue;
        }
        // times as doubles: far-apart times of a hostile file do not overflow
        m->frames.push_back({s.pts, ((double)s.pts - (double)origin) * tb * kMovieTimeScale, s.bKey});
        int64_t ends;
        if (!__builtin_add_overflow(s.pts, std::min(std::max<int64_t>(0, s.dur), longest), &ends))
            endPts = std::max(endPts, ends);
    }
    double end = ((double)endPts - (double)origin) * tb;
    const double lastStart = ((double)m->frames.back().pts - (double)origin) * tb;
    if (end <= lastStart) end = lastStart + (period > 0 ? period : 1.0 / 30);
    *videoEnd = origin * tb + end;   // in stream seconds
    m->frames[0].bKey = true;        // decoding always starts somewhere: from the first picture
    for (int i = 0; i < frameCount(m); ++i)
        if (m->frames[i].bKey) m->keyframes.push_back(i);
}

// Reads every packet once: the picture table, the keyframes and where each stream ends
void scanPackets(MovieRecord* m, double* videoEnd, double* audioEnd, double* audioStart)
{
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return;
    std::vector<SeenPicture> seen;
    const AVStream* as = m->audioIndex >= 0 ? m->fmt->streams[m->audioIndex] : nullptr;
    // packets without any time (raw streams) follow each other a frame period apart
    int64_t step = 1;
    if (m->videoIndex >= 0) {
        AVRational fr = av_guess_frame_rate(m->fmt, m->fmt->streams[m->videoIndex], nullptr);
        if (fr.num > 0 && fr.den > 0) step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(fr), m->videoTb));
    }
    int64_t lastTs = AV_NOPTS_VALUE;
    bool bAnyTimed = false;
    struct SoundPacket { int64_t pts, dur; };
    std::vector<SoundPacket> sound;
    while (av_read_frame(m->fmt, p) >= 0) {
        if (p->stream_index == m->videoIndex) {
            int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            bAnyTimed = bAnyTimed || ts != AV_NOPTS_VALUE;
            // a packet without times comes after the one before it
            if (ts == AV_NOPTS_VALUE)
                ts = lastTs == AV_NOPTS_VALUE ? 0 : lastTs + (p->duration > 0 ? p->duration : step);
            lastTs = ts;
            seen.push_back({ts, p->duration, (p->flags & AV_PKT_FLAG_KEY) != 0});
        } else if (as != nullptr && p->stream_index == m->audioIndex && p->pts != AV_NOPTS_VALUE) {
            sound.push_back({p->pts, p->duration});
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // strays, in the order read: far from the packet before, which the one after is not
    auto isStray = [](int64_t before, int64_t at, int64_t after, int64_t far) {
        return (double)at - (double)before > (double)far || (double)before - (double)at > (double)far
                   ? !((double)after - (double)before > (double)far || (double)before - (double)after > (double)far)
                   : false;
    };
    if (m->videoIndex >= 0 && seen.size() > 2) {
        const int64_t far = (int64_t)(kStraySeconds / av_q2d(m->videoTb));
        if (isStray(seen[1].pts, seen[0].pts, seen[2].pts, far)) seen[0].pts = seen[1].pts - step;
        for (size_t i = 1; i < seen.size(); ++i) {
            const int64_t after = i + 1 < seen.size() ? seen[i + 1].pts : seen[i - 1].pts;
            if (isStray(seen[i - 1].pts, seen[i].pts, after, far)) seen[i].pts = seen[i - 1].pts + step;
        }
    }
    if (as != nullptr) {
        const double tb = av_q2d(as->time_base);
        const int64_t far = (int64_t)(kStraySeconds / tb);
        for (size_t i = 0; i < sound.size(); ++i) {
            const bool stray = sound.size() > 2 &&
                               (i == 0 ? isStray(sound[1].pts, sound[0].pts, sound[2].pts, far)
                                       : isStray(sound[i - 1].pts, sound[i].pts,
                                                 i + 1 < sound.size() ? sound[i + 1].pts : sound[i - 1].pts, far));
            if (stray) continue;
            const double s = sound[i].pts * tb;
            *audioStart = std::min(*audioStart, s);
            *audioEnd = std::max(*audioEnd, s + std::min((double)std::max<int64_t>(0, sound[i].dur) * tb, kStraySeconds));
        }
    }
    // a stream is counted from its start only when none of its packets has a time
    m->bUntimed = !seen.empty() && !bAnyTimed;
    if (!seen.empty()) buildTable(m, seen, INT64_MIN, videoEnd);
}

// Containers whose index lists every picture with its time and keyframe flag
// (MP4/MOV sample tables, the AVI index)
bool hasPictureIndex(const AVFormatContext* fmt)
{
    const char* name = fmt->iformat->name;
    return strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") == 0 || strcmp(name, "avi") == 0;
}

// Pictures read at each end of the file to check the index against
constexpr int kIndexCheckPictures = 48;
// ... and packets read at most at the start to find the first sound
constexpr int kIndexHeadPackets = 1000;

// The picture table from the container's index, so the cost of opening does
// not grow with the film's length. The index holds decoding times in order.
// Where pictures are shown in another order than decoded, their own times lie
// a fixed delay after the decoding times only at a steady frame rate: then the
// first pictures read tell the delay; at an unsteady rate every packet is read.
// The pictures read at the start and near the end must all be in the table
// (else it is not kept), and those near the end tell where the pictures and
// the sound end. False, the demuxer anywhere, when the index does not list
// every picture or the check fails.
bool tableFromIndex(MovieRecord* m, double* videoEnd, double* audioEnd, double* audioStart)
{
    if (m->videoIndex < 0 || !hasPictureIndex(m->fmt)) return false;
    AVStream* st = m->fmt->streams[m->videoIndex];
    const int n = avformat_index_get_entries_count(st);
    if (n <= 0 || st->nb_frames != n) return false;
    std::vector<SeenPicture> seen;
    seen.reserve(n);
    for (int i = 0; i < n; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        // pictures left out of the edit, or out of decoding order: the packets tell better
        if (e == nullptr || (e->flags & AVINDEX_DISCARD_FRAME) || (i > 0 && e->timestamp <= seen.back().pts))
            return false;
        seen.push_back({e->timestamp, 0, (e->flags & AVINDEX_KEYFRAME) != 0});
    }
    const AVStream* as = m->audioIndex >= 0 ? m->fmt->streams[m->audioIndex] : nullptr;
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return false;
    auto soundPacket = [&] {
        if (as == nullptr || p->stream_index != m->audioIndex || p->pts == AV_NOPTS_VALUE) return false;
        const double s = p->pts * av_q2d(as->time_base);
        *audioStart = std::min(*audioStart, s);
        *audioEnd = std::max(*audioEnd, s + p->duration * av_q2d(as->time_base));
        return true;
    };
    // the start (as the probe left it): the delay, and the first sound
    std::vector<int64_t> head;
    const int check = std::min(n, kIndexCheckPictures);
    bool ok = true, bSound = as == nullptr, bInOrder = true;
    int64_t shift = 0;
    for (int read = 0; ok && ((int)head.size() < check || !bSound) && read < kIndexHeadPackets; ++read) {
        if (av_read_frame(m->fmt, p) < 0) break;
        if (p->stream_index == m->videoIndex && (int)head.size() < check) {
            const int j = (int)head.size();
            const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            // packets come in the index's order, a keyframe as far behind its decoding time as the first
            if (ts == AV_NOPTS_VALUE || (p->dts != AV_NOPTS_VALUE && p->dts != seen[j].pts)) ok = false;
            else if (j == 0) shift = ts - seen[0].pts;
            else if (seen[j].bKey && ts != seen[j].pts + shift) ok = false;
            if (ts != seen[j].pts) bInOrder = false;
            head.push_back(ts);
        } else if (soundPacket()) {
            bSound = true;
        }
        av_packet_unref(p);
    }
    ok = ok && (int)head.size() == check && bSound;
    bool bSteady = true;
    for (int i = 2; i < n && bSteady; ++i) bSteady = seen[i].pts - seen[i - 1].pts == seen[1].pts - seen[0].pts;
    ok = ok && (bInOrder || bSteady);
    if (ok) {
        std::vector<int64_t> shown;
        shown.reserve(n);
        for (SeenPicture& s : seen) shown.push_back(s.pts += shift);
        auto inTable = [&](int64_t ts) { return std::binary_search(shown.begin(), shown.end(), ts); };
        for (int64_t ts : head) ok = ok && inTable(ts);
        // the end: from a few pictures before the last, whatever they are, to the end of the file
        int64_t endPts = INT64_MIN;
        const int from = std::max(0, n - kIndexCheckPictures);
        ok = ok && av_seek_frame(m->fmt, m->videoIndex, shown[from], AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
        while (ok && av_read_frame(m->fmt, p) >= 0) {
            if (p->stream_index == m->videoIndex) {
                const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
                if (ts == AV_NOPTS_VALUE || !inTable(ts)) ok = false;
                else endPts = std::max(endPts, ts + std::max<int64_t>(0, p->duration));
            } else {
                soundPacket();
            }
            av_packet_unref(p);
        }
        if (ok) buildTable(m, seen, endPts, videoEnd);
    }
    av_packet_free(&p);
    if (!ok) {
        *audioEnd = 0;
        *audioStart = 1e300;
    }
    return ok;
}

// Decodes from the start of the stream until one frame comes out; a picture's
// size and format as the decoder made it go to *picture
bool decodesAFrame(MovieRecord* m, AVCodecContext* c, int index, AVFrame* picture = nullptr)
{
    const int64_t first = index == m->videoIndex ? m->frames[0].pts : m->fmt->streams[index]->start_time;
    rewindFile(m->fmt, index, first, m->bUntimed);
    avcodec_flush_buffers(c);
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    bool ok = false;
    int packets = 0;
    bool bFlushing = false;
    while (p != nullptr && f != nullptr && !ok) {
        if (!bFlushing) {
            if (av_read_frame(m->fmt, p) < 0) {
                bFlushing = true;
                avcodec_send_packet(c, nullptr);
            } else {
                const bool mine = p->stream_index == index;
                if (mine) avcodec_send_packet(c, p);
                av_packet_unref(p);
                if (!mine) continue;
                ++packets;
            }
        }
        const int r = avcodec_receive_frame(c, f);
        if (r == 0) ok = f->width > 0 || c->codec_type == AVMEDIA_TYPE_AUDIO;
        if (ok && picture != nullptr) {
            picture->width = f->width;
            picture->height = f->height;
            picture->format = f->format;
        }
        av_frame_unref(f);
        if (bFlushing && r != 0) break;
        if (packets > 2000) break;   // a stream that makes nothing out of this much
    }
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_flush_buffers(c);
    return ok;
}

// The demuxer's reads stop (with an error) once the movie is being released,
// or when opening it has taken too long
int readInterrupted(void* ctx)
{
    MovieRecord* m = static_cast<MovieRecord*>(ctx);
    if (m->bQuit.load(std::memory_order_relaxed)) return 1;
    const double deadline = m->openDeadline.load(std::memory_order_relaxed);
    return deadline > 0 && systemSeconds() > deadline ? 1 : 0;
}

OSErr makeMovie(MovieRecord* m, const std::string& path)
{
    const std::string url = "file:" + path;   // a colon in a file name is no protocol
    m->fmt = avformat_alloc_context();
    if (m->fmt == nullptr) return memFullErr;
    m->fmt->interrupt_callback.callback = readInterrupted;
    m->fmt->interrupt_callback.opaque = m;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMovieContainers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&m->fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return noMovieFound;
    // a text file read as a terminal's output is no movie
    if (strcmp(m->fmt->iformat->name, "tty") == 0) return noMovieFound;
    // the probe's decoders are held to the pictures a movie can hold too: a
    // header declaring a giant picture costs nothing before it is refused
    std::vector<AVDictionary*> probeOptions(m->fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < m->fmt->nb_streams; ++i)
        if (m->fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set_int(&probeOptions[i], "max_pixels", kOpenMaxPixels, 0);
    const int probed = avformat_find_stream_info(m->fmt, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& d : probeOptions) av_dict_free(&d);
    if (probed < 0) return noMovieFound;

    int vi = av_find_best_stream(m->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vi >= 0 && (m->fmt->streams[vi]->disposition & AV_DISPOSITION_ATTACHED_PIC)) vi = -1;
    const int ai = av_find_best_stream(m->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (vi >= 0) {
        AVStream* st = m->fmt->streams[vi];
        const int w = st->codecpar->width, h = st->codecpar->height;
        if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
            (m->video = openDecoder(st, kOpenMaxPixels)) != nullptr)
            m->videoIndex = vi;
    }
    if (ai >= 0 && (m->audio = openDecoder(m->fmt->streams[ai])) != nullptr) m->audioIndex = ai;
    if (m->videoIndex < 0 && m->audioIndex < 0) return noMovieFound;

    double videoEnd = 0, audioEnd = 0, audioStart = 1e300;
    if (m->videoIndex >= 0) m->videoTb = m->fmt->streams[m->videoIndex]->time_base;
    // the container's index where it lists every picture, else every packet read once
    const bool bIndexed = m->videoIndex >= 0 && hasPictureIndex(m->fmt);
    if (!bIndexed || !tableFromIndex(m, &videoEnd, &audioEnd, &audioStart)) {
        if (bIndexed) rewindFile(m->fmt, m->videoIndex, AV_NOPTS_VALUE, false);
        scanPackets(m, &videoEnd, &audioEnd, &audioStart);
    }
    // the picture as the decoder makes it, which may differ from what the container says
    AVFrame firstPicture = {};
    if (m->videoIndex >= 0 && (m->frames.empty() || !decodesAFrame(m, m->video, m->videoIndex, &firstPicture))) {
        avcodec_free_context(&m->video);
        m->videoIndex = -1;
        m->frames.clear();
        m->keyframes.clear();
    }
    if (m->audioIndex >= 0 && (audioEnd <= 0 || !decodesAFrame(m, m->audio, m->audioIndex))) {
        avcodec_free_context(&m->audio);
        m->audioIndex = -1;
    }
    if (m->videoIndex < 0 && m->audioIndex < 0) return noMovieFound;

    // the movie's time 0 is its first picture (or its first sound without pictures)
    double origin = 0, end = 0;
    if (m->videoIndex >= 0) {
        origin = m->frames[0].pts * av_q2d(m->videoTb);
        end = videoEnd;
        if (m->audioIndex >= 0) end = std::max(end, audioEnd);
    } else {
        origin = audioStart < 1e299 ? audioStart : 0;
        end = audioEnd;
    }
    m->duration = std::max(0.0, std::round((end - origin) * kMovieTimeScale));
    m->soundOrigin = origin;
    if (m->duration > INT32_MAX) m->duration = INT32_MAX;

    if (m->videoIndex >= 0) {
        AVStream* st = m->fmt->streams[m->videoIndex];
        const int w = firstPicture.width, h = firstPicture.height;
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return noMovieFound;
        AVRational sar = av_guess_sample_aspect_ratio(m->fmt, st, nullptr);
        m->scaledW = w;
        m->scaledH = h;
        // non-square pixels: the width is stretched or narrowed, the height kept
        if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
            m->scaledW = (int)std::max(1L, std::min((long)kMaxSide, lround((double)w * sar.num / sar.den)));
        m->rotation = rotationOf(st);
        const bool quarter = (m->rotation & 1) != 0;
        m->boxW = quarter ? m->scaledH : m->scaledW;
        m->boxH = quarter ? m->scaledW : m->scaledH;
        m->pictureBytes = (size_t)m->boxW * m->boxH * 4;
        int decodedSize = av_image_get_buffer_size((AVPixelFormat)firstPicture.format, w, h, 1);
        const size_t decodedBytes = decodedSize > 0 ? (size_t)decodedSize : (size_t)w * h * kDecodedPixelBytes;
        m->reverseCap = (int)std::max<size_t>(kReverseMinFrames,
                                              std::min<size_t>(kReverseMaxFrames, kReverseMaxBytes / decodedBytes));
        m->queueSlots = (int)std::max<size_t>(kMinQueueSlots,
                                              std::min<size_t>(kMaxQueueSlots, kQueueBytes / m->pictureBytes));
        // the queue gives way first; a movie that does not fit even then is refused
        const size_t reverseBytes = (size_t)m->reverseCap * decodedBytes;
        m->reverseBytes = reverseBytes;
        while (m->queueSlots > kFloorQueueSlots && movieBytes(m, reverseBytes) > kMovieBytes) m->queueSlots--;
        if (movieBytes(m, reverseBytes) > kMovieBytes) return noMovieFound;
        // a picture that grows later (a change of resolution) is scaled into the
        // box; only the reverse store holds it at its own size (its bytes, or
        // kReverseMinFrames of the grown pictures where more), and the decoder is
        // held to what the budget leaves for that
        const size_t spare = kMovieBytes - (movieBytes(m, reverseBytes) - reverseBytes);
        const int64_t laterPixels = std::max<int64_t>(
            (int64_t)w * h, (int64_t)(spare / ((size_t)kReverseMinFrames * kDecodedPixelBytes)));
        avcodec_free_context(&m->video);
        if ((m->video = openDecoder(st, std::min(laterPixels, kOpenMaxPixels))) == nullptr) return noMovieFound;
        // zeroed, the pad too: under the hand-over these become the caller's offscreen
        for (int i = 0; i < m->queueSlots; ++i)
            if ((m->slots[i].pixels = static_cast<unsigned char*>(calloc(m->pictureBytes + qtOffscreenPadBytes, 1))) == nullptr)
                return memFullErr;
        if (m->rotation != 0) {
            m->rotateBuf = static_cast<unsigned char*>(malloc(m->pictureBytes));
            if (m->rotateBuf == nullptr) return memFullErr;
        }
        m->reverseStore.resize(m->reverseCap, nullptr);
        for (AVFrame*& f : m->reverseStore)
            if ((f = av_frame_alloc()) == nullptr) return memFullErr;
    }
    if (m->audioIndex >= 0) {
        // sound for the sink: interleaved floats at the track's rate and channels
        // as it opens, whatever the frames decoded later bring
        const AVChannelLayout& cl = m->audio->ch_layout;
        if (cl.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&m->sinkLayout, cl.nb_channels);
        else if (av_channel_layout_copy(&m->sinkLayout, &cl) < 0) return memFullErr;
        m->sinkRate = m->audio->sample_rate;
        AVFrame probe = {};
        probe.format = m->audio->sample_fmt;
        probe.sample_rate = m->audio->sample_rate;
        probe.ch_layout = m->sinkLayout;
        if (m->sinkLayout.nb_channels <= 0 || m->sinkRate <= 0 || !ensureSinkResampler(m, &probe))
            swr_free(&m->swr);
    }
    m->pkt = av_packet_alloc();
    m->frame = av_frame_alloc();
    m->soundFrame = av_frame_alloc();
    if (m->pkt == nullptr || m->frame == nullptr || m->soundFrame == nullptr) return memFullErr;
    return noErr;
}

} // namespace

//--- files ------------------------------------------------------------------
OSErr NativePathNameToFSSpec(const char* path, FSSpec* fileSpec, long /*flags*/)
{
    if (fileSpec == nullptr) return paramErr;
    fileSpec->path[0] = '\0';
    if (path == nullptr || path[0] == '\0') return paramErr;
    const size_t n = strlen(path);
    if (n >= sizeof(fileSpec->path)) return paramErr;
    memcpy(fileSpec->path, path, n + 1);
    struct stat st;
    if (stat(path, &st) != 0) return statError(errno);
    return noErr;
}

OSErr OpenMovieFile(const FSSpec* fileSpec, short* refNum, signed char /*permission*/)
{
    if (fileSpec == nullptr || refNum == nullptr || fileSpec->path[0] == '\0') return paramErr;
    struct stat st;
    if (stat(fileSpec->path, &st) != 0) return statError(errno);
    // folders, devices and pipes hold no movie (and a pipe would block the open)
    if (!S_ISREG(st.st_mode)) return notAFileErr;
    int slot = -1;
    for (int i = 0; i < kMaxOpenFiles && slot < 0; ++i)
        if (!openFiles[i].bUsed) slot = i;
    if (slot < 0) return paramErr;
    const int fd = open(fileSpec->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return statError(errno);
    openFiles[slot].bUsed = true;
    openFiles[slot].fd = fd;
    openFiles[slot].path = fileSpec->path;
    *refNum = (short)(slot + 1);
    return noErr;
}

OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* /*resId*/, unsigned char* /*resName*/,
                       short /*newMovieFlags*/, bool* dataRefWasChanged)
{
    if (dataRefWasChanged != nullptr) *dataRefWasChanged = false;
    if (theMovie == nullptr) return paramErr;
    *theMovie = nullptr;
    OpenFile* f = fileOf(resRefNum);
    if (f == nullptr) return paramErr;
    if (!qtMoviesEntered()) return movieServicesErr;

    MovieRecord* m = new (std::nothrow) MovieRecord();
    if (m == nullptr) return memFullErr;
    m->openDeadline = systemSeconds() + kOpenGiveUpSeconds;
    const OSErr e = makeMovie(m, f->path);
    m->openDeadline = 0;
    if (e != noErr) {
        releaseMovie(m);
        return e;
    }
    m->timeBase.movie = m;
    if (m->audioIndex >= 0 && m->swr != nullptr) {
        // the movie plays its sound on a stream of its own; without a device
        // (the library's message printed once) it plays silently on the system clock
        m->sound = qtNewMovieSound();
        if (m->sound != nullptr) {
            qtMovieSoundSetVolume(m->sound, m->volume);
            qtMovieSoundSetRate(m->sound, m->rate);
            m->sinkProc = playSound;
            m->sinkCtx = m;
        }
    }
    m->clockMark = clockSeconds(m);
    // the decoder starts on the first picture at once, so it is ready when asked for
    requestFrom(m, 0, 1);
    m->thread = std::thread(decodeThread, m);
    *theMovie = m;
    return noErr;
}

OSErr CloseMovieFile(short resRefNum)
{
    OpenFile* f = fileOf(resRefNum);
    if (f == nullptr) return paramErr;
    close(f->fd);
    f->bUsed = false;
    f->fd = -1;
    f->path.clear();
    return noErr;
}

void DisposeMovie(Movie theMovie)
{
    if (theMovie != nullptr) releaseMovie(theMovie);
}

//--- picture ----------------------------------------------------------------
void GetMovieBox(Movie theMovie, Rect* box)
{
    if (box == nullptr) return;
    box->top = box->left = box->bottom = box->right = 0;
    if (theMovie == nullptr) return;
    box->bottom = (short)theMovie->boxH;
    box->right = (short)theMovie->boxW;
}

void SetMovieGWorld(Movie theMovie, CGrafPtr port, GDHandle)
{
    if (theMovie == nullptr) return;
    theMovie->gworld = port;
}

void SetMovieDrawingCompleteProc(Movie theMovie, long, MovieDrawingCompleteProcPtr proc, long refCon)
{
    if (theMovie == nullptr) return;
    theMovie->drawProc = proc;
    theMovie->drawRefCon = refCon;
}

void MoviesTask(Movie theMovie, long)
{
    MovieRecord* m = theMovie;
    if (m == nullptr || !m->bActive) return;
    if (!m->bWaitedFirst && frameCount(m) > 0) {
        // the first picture is waited for (once), and the clock does not run meanwhile
        m->bWaitedFirst = true;
        waitForPicture(m, kPictureWaitSeconds);
        m->clockMark = clockSeconds(m);
    }
    advanceClock(m);
    if (frameCount(m) == 0) return;
    const int due = frameAt(m, m->time);
    m->duePos.store(packDue(m->genMain, m->clockLap, due), std::memory_order_relaxed);
    if (m->soundHoldSince >= 0) {
        // the picture a jump landed on is shown when its sound is
        if (m->sound == nullptr || qtMovieSoundPlaceHeard(m->sound) ||
            clockSeconds(m) - m->soundHoldSince > kSoundHoldSeconds)
            m->soundHoldSince = -1;
        else
            return;
    }

    bool bDrew = false;
    for (;;) {
        const uint64_t t = m->tail, h = m->head;
        if (h == t) break;
        Slot& slot = m->slots[t % m->queueSlots];
        const Slot s = slot;
        const bool bLastQueued = h - t == 1;
        int order;   // < 0: behind the due picture, 0: it, > 0: ahead of it
        if (s.gen != m->genMain) order = -1;
        else if (s.lap != m->clockLap) order = s.lap < m->clockLap ? -1 : 1;
        else order = (s.index - due) * s.dir;
        if (order > 0 && m->lastDrawn < 0) order = 0;   // nothing shown yet: show what there is
        if (order > 0) break;
        bool bShow;
        if (order == 0) {
            bShow = s.index != m->lastDrawn;
        } else {
            // a late picture is still shown when it is only a little late, or
            // when nothing newer is decoded yet, as long as it comes after the one on show
            const bool ahead = s.gen == m->genMain &&
                               (m->lastDrawnGen != m->genMain || s.lap > m->lastDrawnLap ||
                                (s.lap == m->lastDrawnLap && (s.index - m->lastDrawn) * s.dir > 0));
            const bool bLittleLate = s.gen == m->genMain && s.lap == m->clockLap && order >= -m->lateFrames;
            bShow = ahead && (bLastQueued || bLittleLate);
            if (!bShow) m->framesDropped++;
        }
        if (bShow) {
            showPicture(m, slot);
            m->lastDrawn = s.index;
            m->lastDrawnLap = s.lap;
            m->lastDrawnGen = s.gen;
            bDrew = true;
        }
        m->tail = t + 1;
        { std::lock_guard<std::mutex> g(m->lock); }   // a decoder about to wait sees tail or the wake-up
        m->wake.notify_all();
        if (order == 0 || bShow) break;
    }
    if (bDrew) {
        m->framesDrawn++;
        if (m->drawProc != nullptr) m->drawProc(m, m->drawRefCon);
    }
}

//--- time -------------------------------------------------------------------
void GoToBeginningOfMovie(Movie theMovie)
{
    SetMovieTimeValue(theMovie, 0);
}

void SetMovieActiveSegment(Movie, TimeValue, TimeValue)
{
    // the whole movie is always the active segment
}

void SetMovieActive(Movie theMovie, bool active)
{
    if (theMovie == nullptr) return;
    advanceClock(theMovie);
    theMovie->bActive = active;
}

bool GetMovieActive(Movie theMovie)
{
    return theMovie != nullptr && theMovie->bActive;
}

void StartMovie(Movie theMovie)
{
    if (theMovie == nullptr) return;
    theMovie->bActive = true;
    SetMovieRate(theMovie, GetMoviePreferredRate(theMovie));
}

void StopMovie(Movie theMovie)
{
    SetMovieRate(theMovie, 0);
}

TimeValue GetMovieTime(Movie theMovie, TimeRecord*)
{
    if (theMovie == nullptr) return 0;
    advanceClock(theMovie);
    return (TimeValue)theMovie->time;
}

Fixed GetMoviePreferredRate(Movie theMovie)
{
    return theMovie != nullptr ? 0x10000 : 0;
}

OSErr PrePrerollMovie(Movie theMovie, TimeValue, Fixed, MoviePrePrerollCompleteUPP, void*)
{
    // the decoder always works from the movie's current time, so it is under way already
    (void)theMovie;
    return noErr;
}

OSErr PrerollMovie(Movie theMovie, TimeValue, Fixed)
{
    if (theMovie == nullptr) return noErr;
    if (frameCount(theMovie) > 0) waitForPicture(theMovie, kPictureWaitSeconds);
    // prerolling takes no movie time
    theMovie->clockMark = clockSeconds(theMovie);
    return noErr;
}

void SetMovieRate(Movie theMovie, Fixed rate)
{
    MovieRecord* m = theMovie;
    if (m == nullptr) return;
    advanceClock(m);
    m->rate = Fix2X(rate);
    const int n = frameCount(m);
    if (n > 0 && m->duration > 0) {
        const double perFrame = m->duration / n;
        const double late = kLateSeconds * std::fabs(m->rate) * kMovieTimeScale / perFrame;
        m->lateFrames = (int)std::min<double>(n, std::max<double>(kLateFrames, late));
    }
    qtMovieSoundSetRate(m->sound, m->rate * m->legDir);
    if (m->rate == 0) return;
    const int dir = effectiveDir(m);
    if (dir != m->playDir && (frameCount(m) > 0 || m->audio != nullptr)) requestFrom(m, frameAt(m, m->time), dir);
    m->playDir = dir;
}

Fixed GetMovieRate(Movie theMovie)
{
    return theMovie != nullptr ? X2Fix(theMovie->rate) : 0;
}

TimeBase GetMovieTimeBase(Movie theMovie)
{
    return theMovie != nullptr ? &theMovie->timeBase : nullptr;
}

long GetTimeBaseFlags(TimeBase tb)
{
    if (tb == nullptr || tb->movie == nullptr) return 0;
    return tb->movie->flags;
}

void SetTimeBaseFlags(TimeBase tb, long timeBaseFlags)
{
    if (tb == nullptr || tb->movie == nullptr) return;
    MovieRecord* m = tb->movie;
    advanceClock(m);   // the ends passed so far were passed under the old flags
    const bool changed = loopOn(m->flags) != loopOn(timeBaseFlags) ||
                         palindromeOn(m->flags) != palindromeOn(timeBaseFlags);
    bool bRestart = false;
    {
        std::lock_guard<std::mutex> g(m->lock);
        // the decoder reads the flags when it reaches an end: if it passed one the
        // clock has not reached yet, it went on under the old flags
        bRestart = changed && m->decoderLap != m->clockLap;
        m->flags = timeBaseFlags;
    }
    m->wake.notify_all();
    if (bRestart && frameCount(m) > 0) requestFrom(m, frameAt(m, m->time), effectiveDir(m));
}

void SetMoviePlayHints(Movie theMovie, long flags, long flagsMask)
{
    if (theMovie == nullptr) return;
    theMovie->playHints = (theMovie->playHints & ~flagsMask) | (flags & flagsMask);
}

long GetMoviePlayHints(Movie theMovie)
{
    return theMovie != nullptr ? theMovie->playHints : 0;
}

TimeValue GetMovieDuration(Movie theMovie)
{
    return theMovie != nullptr ? (TimeValue)theMovie->duration : 0;
}

TimeScale GetMovieTimeScale(Movie theMovie)
{
    return theMovie != nullptr ? kMovieTimeScale : 0;
}

void SetMovieTimeValue(Movie theMovie, TimeValue newTime)
{
    MovieRecord* m = theMovie;
    if (m == nullptr) return;
    advanceClock(m);
    double t = newTime;
    if (t < 0) t = 0;
    if (t > m->duration) t = m->duration;
    const int before = frameAt(m, m->time);
    m->time = t;
    const int after = frameAt(m, t);
    if (after != before || (frameCount(m) == 0 && m->audio != nullptr)) {
        requestFrom(m, after, effectiveDir(m));
        // heard sound at the new place: its first picture waits for it
        const double r = m->rate * m->legDir;
        if (m->sound != nullptr && frameCount(m) > 0 && r > 0 && r <= 4) m->soundHoldSince = clockSeconds(m);
    }
}

//--- sound ------------------------------------------------------------------
void SetMovieVolume(Movie theMovie, short volume)
{
    if (theMovie == nullptr) return;
    theMovie->volume = volume;
    qtMovieSoundSetVolume(theMovie->sound, volume);
}

short GetMovieVolume(Movie theMovie)
{
    return theMovie != nullptr ? theMovie->volume : 0;
}

//--- for the layer's own modules --------------------------------------------
bool qtGetMovieSoundFormat(Movie theMovie, qtMovieSoundFormat* format)
{
    if (theMovie == nullptr || theMovie->audio == nullptr || theMovie->swr == nullptr) return false;
    if (format != nullptr) {
        format->sampleRate = theMovie->sinkRate;
        format->channels = theMovie->sinkLayout.nb_channels;
    }
    return true;
}

void qtSetMovieSoundSink(Movie theMovie, qtMovieSoundSinkProc proc, void* ctx)
{
    if (theMovie == nullptr) return;
    std::lock_guard<std::mutex> g(theMovie->sinkLock);
    theMovie->sinkProc = proc;
    theMovie->sinkCtx = ctx;
    theMovie->bSoundFlushed = true;
    // decoding starts again from the current time, now with (or without) sound;
    // the request is made before the decoder can hand over more, so what the
    // earlier request still decodes never reaches the new sink
    if (proc != nullptr) {
        advanceClock(theMovie);
        requestFrom(theMovie, frameAt(theMovie, theMovie->time), effectiveDir(theMovie));
    }
}

void qtSetMovieClock(Movie theMovie, qtMovieClockProc proc, void* ctx)
{
    if (theMovie == nullptr) return;
    advanceClock(theMovie);
    theMovie->clockProc = proc;
    theMovie->clockCtx = ctx;
    theMovie->clockMark = clockSeconds(theMovie);
}

void qtSetMovieHandOver(Movie theMovie, bool on)
{
    if (theMovie == nullptr) return;
    theMovie->bHandOver = on;
}

void qtGetMovieStats(Movie theMovie, qtMovieStats* stats)
{
    if (stats == nullptr) return;
    *stats = qtMovieStats{0, 0, 0, 0};
    if (theMovie == nullptr) return;
    stats->framesDecoded = theMovie->framesDecoded;
    stats->framesQueued = theMovie->framesQueued;
    stats->framesDrawn = theMovie->framesDrawn;
    stats->framesDropped = theMovie->framesDropped;
}

bool qtGetMovieSoundOutput(Movie theMovie, qtMovieSoundStats* stats)
{
    if (theMovie == nullptr || theMovie->sound == nullptr) return false;
    qtGetMovieSoundStats(theMovie->sound, stats);
    return true;
}
