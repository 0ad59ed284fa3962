#include "qtMovieSound.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "audioSystem.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <climits>              // INT_MAX
#include <linux/futex.h>        // FUTEX_WAIT_PRIVATE, FUTEX_WAKE_PRIVATE
#include <sys/syscall.h>        // SYS_futex
#include <time.h>               // timespec
#include <unistd.h>             // syscall()

namespace {

constexpr unsigned int kStreamRate = 44100;   // the kit's own rate, and the usual device's
constexpr int kStreamChannels = 2;
// 256 frames a buffer, 8 buffers toward the device: 46 ms queued at 44100 Hz,
// the depth in time of the synthesizer's 4 buffers at 22050 Hz. Fewer starve
// the sound server on a busy machine; more would let a jump be heard late.
constexpr unsigned int kBufferFrames = 256;
constexpr unsigned int kDeviceBuffers = 8;
// about 3 s of stereo sound: more than a decoder running a few pictures ahead needs
constexpr uint64_t kRingFrames = 1u << 17;
constexpr double kMaxRate = 4.0;
// a hole in the sound shorter than this is played as silence; a longer one is a jump
constexpr double kMaxGapSeconds = 2.0;
constexpr uint64_t kNotEnded = std::numeric_limits<uint64_t>::max();
// A piece is converted and queued this many stream frames at a time (a third
// of a second), so a piece of any length reaches the ring in parts
constexpr uint64_t kChunkFrames = 1u << 14;
// the sound formats converted, as a sound file's
constexpr int kMaxSoundRate = 768000;
constexpr int kMaxSoundChannels = 64;
// The producer waiting for room looks again at least this often, whatever it
// was told (a wake-up lost to a stream that stopped)
constexpr int64_t kRoomPollNs = 100 * 1000000;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the ring's sound lies in movie time: frame `index` of the ring plays
// the movie at `seconds`, and the frames after it follow on at the stream rate.
struct Mark {
    uint64_t index;
    double seconds;
};

} // namespace

struct qtMovieSoundRecord {
    //--- fixed once open
    RtAudio* audio = nullptr;
    float* ring = nullptr;                 // kRingFrames x kStreamChannels floats
    unsigned int bufferFrames = kBufferFrames;
    int latencyFrames = 0;
    bool bLatencyReported = false;

    //--- producer writes, consumer reads
    std::atomic<uint64_t> writeIdx{0};     // frames ever put into the ring
    std::atomic<uint64_t> flushAt{0};      // the ring's first frame of the current place
    std::atomic<uint64_t> endAt{kNotEnded};// frames after this one are not coming
    std::atomic<uint32_t> doneGen{0};      // the last flush the producer carried out

    //--- consumer writes, producer reads
    std::atomic<uint64_t> readIdx{0};      // frames taken out of the ring
    // bumped whenever room appears or a wait should end (the consumer's
    // buffer, a flush, the cancel); the producer sleeps on it as a futex
    std::atomic<uint32_t> roomSeq{0};
    std::atomic<bool> bProdWaiting{false}; // the producer sleeps on roomSeq now
    std::atomic<bool> bCancelled{false};   // the sound is being released: no more waits
    std::atomic<bool> bSilenced{false};    // released: the callback plays silence from now on

    //--- controlling thread writes, consumer reads
    std::atomic<uint32_t> reqGen{0};       // flushes asked for
    std::atomic<int> volume{256};
    std::atomic<double> rate{1.0};

    //--- consumer's report of its last buffer (a sequence lock: odd while writing)
    std::atomic<uint32_t> pubSeq{0};
    std::atomic<double> pubPos{0};         // ring position handed to the device so far
    std::atomic<uint64_t> pubOut{0};       // stream frames handed to the device so far
    std::atomic<int64_t> pubStamp{0};      // when, on the steady clock
    std::atomic<double> pubRate{0};        // the rate the buffer played at
    std::atomic<bool> pubLive{false};      // it played sound of the current place
    std::atomic<long> buffers{0};
    std::atomic<long> underruns{0};

    //--- consumer only
    double frac = 0;                       // position between readIdx and the next frame
    uint32_t seenGen = 0;
    bool bPrimed = false;                  // sound of the current place was played
    uint64_t outFrames = 0;

    //--- flush requests: controlling thread and producer
    std::mutex flushLock;
    double reqSeconds = 0;
    unsigned reqTag = 0;

    //--- marks: producer writes, controlling thread reads
    std::mutex markLock;
    std::vector<Mark> marks;

    //--- producer only
    uint32_t prodGen = 0;
    unsigned prodTag = 0;                  // the tag of the place now filled
    SwrContext* swr = nullptr;
    int inFormat = -1, inRate = 0;
    AVChannelLayout inLayout = {};         // what swr was set up for
    std::vector<const uint8_t*> planes;    // a piece's planes from its next chunk on
    std::vector<float> conv;
    bool bFresh = true;                    // nothing pushed since the flush
    bool bBroken = false;                  // the next piece starts a new stretch
    double placeSeconds = 0;               // the flush's time
    double nextSeconds = 0;                // movie time of the next frame to write
    std::atomic<long> framesPushed{0};
    std::atomic<long> framesFilled{0};

    //--- the release: the disposer and the thread that closes the stream
    std::mutex closeLock;
    std::condition_variable closed;
    bool bClosed = false;                  // the stream is closed and the library let go
    bool bOrphaned = false;                // the disposer gave up waiting: the closer frees
};

//--- internal helpers -------------------------------------------------------
namespace {

// the movie recorder's tap of every movie's sound; the callbacks running it are
// counted, so that a removal can wait them out
std::atomic<qtMovieSoundTapFn> tapFn{nullptr};
std::atomic<void*> tapUser{nullptr};
std::atomic<int> tapsRunning{0};

// Wakes a producer that sleeps on roomSeq. NOTE: this is how the callback
// tells of room: one increment and, only while the producer sleeps, one
// futex wake, a system call that takes no lock and never blocks. A
// condition variable would need its mutex taken here.
void signalRoom(qtMovieSoundRecord* s)
{
    s->roomSeq.fetch_add(1, std::memory_order_seq_cst);
    if (s->bProdWaiting.load(std::memory_order_seq_cst))
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->roomSeq), FUTEX_WAKE_PRIVATE, INT_MAX,
                nullptr, nullptr, 0);
}

// The consumer: what the library's thread runs for every buffer.
void render(qtMovieSoundRecord* s, float* out, unsigned int n)
{
    const size_t floats = (size_t)n * kStreamChannels;
    s->buffers.fetch_add(1, std::memory_order_relaxed);
    bool bLive = false;
    bool bShort = false;

    const uint32_t req = s->reqGen.load(std::memory_order_acquire);
    const uint32_t done = s->doneGen.load(std::memory_order_acquire);
    if (done != s->seenGen) {
        s->seenGen = done;
        s->bPrimed = false;
    }
    // a flush asked for and not yet carried out: what the ring holds is the old place
    if (req != done) {
        memset(out, 0, floats * sizeof(float));
    } else {
        uint64_t read = s->readIdx.load(std::memory_order_relaxed);
        const uint64_t fa = s->flushAt.load(std::memory_order_acquire);
        if (read < fa) {
            read = fa;
            s->frac = 0;
        }
        const uint64_t write = s->writeIdx.load(std::memory_order_acquire);
        const uint64_t avail = write - read;
        const double r = s->rate.load(std::memory_order_relaxed);
        const int vol = s->volume.load(std::memory_order_relaxed);
        const float gain = vol > 0 ? (float)vol / 256.f : 0.f;
        const uint64_t mask = kRingFrames - 1;
        const float* ring = s->ring;

        unsigned int f = 0;
        if (!(r > 0) || !std::isfinite(r)) {
            // paused, stopped or backwards: the place is held
            bLive = s->bPrimed && avail > 0;
        } else if (r > kMaxRate) {
            // too fast to be worth hearing: passed over in silence, in step
            const double want = s->frac + r * n;
            uint64_t whole = (uint64_t)want;
            if (whole > avail) {
                whole = avail;
                s->frac = 0;
                bShort = true;
            } else {
                s->frac = want - (double)whole;
            }
            read += whole;
            if (whole > 0) s->bPrimed = true;
            bLive = s->bPrimed && !bShort;
        } else if (r == 1.0) {
            // as recorded: a straight copy (a fraction left by another rate is
            // less than a frame, and dropped)
            s->frac = 0;
            uint64_t take = std::min<uint64_t>(n, avail);
            for (; f < take; f++) {
                const float* src = ring + ((read + f) & mask) * kStreamChannels;
                for (int c = 0; c < kStreamChannels; c++) {
                    const float v = src[c] * gain;
                    out[f * kStreamChannels + c] = v > 1.f ? 1.f : (v < -1.f ? -1.f : v);
                }
            }
            read += take;
            bShort = take < n;
            if (take > 0) s->bPrimed = true;
            bLive = s->bPrimed && !bShort;
        } else {
            // tape style: step through the ring at the rate, between two frames
            // a straight line; the next frame must be there too
            double pos = s->frac;
            for (; f < n; f++) {
                const uint64_t i = (uint64_t)pos;
                if (i + 1 >= avail) break;
                const float t = (float)(pos - (double)i);
                const float* a = ring + ((read + i) & mask) * kStreamChannels;
                const float* b = ring + ((read + i + 1) & mask) * kStreamChannels;
                for (int c = 0; c < kStreamChannels; c++) {
                    const float v = (a[c] + (b[c] - a[c]) * t) * gain;
                    out[f * kStreamChannels + c] = v > 1.f ? 1.f : (v < -1.f ? -1.f : v);
                }
                pos += r;
            }
            bShort = f < n;
            uint64_t whole = (uint64_t)pos;
            if (whole > avail) whole = avail;
            read += whole;
            s->frac = pos - (double)whole;
            if (bShort) s->frac = std::min(s->frac, 0.999);
            if (f > 0) s->bPrimed = true;
            bLive = s->bPrimed && !bShort;
        }
        if (f < n) memset(out + (size_t)f * kStreamChannels, 0, (size_t)(n - f) * kStreamChannels * sizeof(float));
        // running dry is an underrun only while more sound is to come
        if (bShort && s->bPrimed && read < s->endAt.load(std::memory_order_acquire)) {
            s->underruns.fetch_add(1, std::memory_order_relaxed);
        }
        s->readIdx.store(read, std::memory_order_release);
        signalRoom(s);

        s->outFrames += n;
        const uint32_t seq = s->pubSeq.load(std::memory_order_relaxed);
        s->pubSeq.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        s->pubPos.store((double)read + s->frac, std::memory_order_relaxed);
        s->pubOut.store(s->outFrames, std::memory_order_relaxed);
        s->pubStamp.store(nowNs(), std::memory_order_relaxed);
        s->pubRate.store(r > 0 && r <= 1e6 ? r : 0.0, std::memory_order_relaxed);
        s->pubLive.store(bLive, std::memory_order_relaxed);
        s->pubSeq.store(seq + 2, std::memory_order_release);
        return;
    }
    s->outFrames += n;
    const uint32_t seq = s->pubSeq.load(std::memory_order_relaxed);
    s->pubSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s->pubOut.store(s->outFrames, std::memory_order_relaxed);
    s->pubStamp.store(nowNs(), std::memory_order_relaxed);
    s->pubLive.store(false, std::memory_order_relaxed);
    s->pubSeq.store(seq + 2, std::memory_order_release);
}

int streamCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int nFrames,
                   double /*streamTime*/, RtAudioStreamStatus /*status*/, void* userData)
{
    qtMovieSoundRecord* s = static_cast<qtMovieSoundRecord*>(userData);
    if (s->bSilenced.load(std::memory_order_acquire)) {
        memset(outputBuffer, 0, (size_t)nFrames * kStreamChannels * sizeof(float));
        return 0;
    }
    render(s, static_cast<float*>(outputBuffer), nFrames);
    tapsRunning.fetch_add(1);
    const qtMovieSoundTapFn tap = tapFn.load();
    if (tap) tap(static_cast<const float*>(outputBuffer), (int)nFrames, kStreamChannels, s, tapUser.load());
    tapsRunning.fetch_sub(1);
    return 0;
}

struct Published {
    double pos;
    uint64_t out;
    int64_t stamp;
    double rate;
    bool bLive;
};

Published readPublished(qtMovieSoundRecord* s)
{
    Published p;
    for (;;) {
        const uint32_t a = s->pubSeq.load(std::memory_order_acquire);
        p.pos = s->pubPos.load(std::memory_order_relaxed);
        p.out = s->pubOut.load(std::memory_order_relaxed);
        p.stamp = s->pubStamp.load(std::memory_order_relaxed);
        p.rate = s->pubRate.load(std::memory_order_relaxed);
        p.bLive = s->pubLive.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t b = s->pubSeq.load(std::memory_order_relaxed);
        if (a == b && (a & 1) == 0) return p;
        std::this_thread::yield();
    }
}

// Stream frames the device has played since the last buffer was handed over,
// as far as the steady clock tells: at most two buffers, since a late callback
// means the device is starved, not that it plays on.
double framesSinceLastBuffer(qtMovieSoundRecord* s, const Published& p)
{
    if (p.stamp == 0) return 0;
    const double elapsed = (double)(nowNs() - p.stamp) * 1e-9 * kStreamRate;
    return std::max(0.0, std::min(elapsed, 2.0 * s->bufferFrames));
}

void addMark(qtMovieSoundRecord* s, uint64_t index, double seconds)
{
    std::lock_guard<std::mutex> g(s->markLock);
    // marks the clock has long passed are no longer asked for: the clock looks
    // back from the read position by the latency at up to the highest rate
    const uint64_t read = s->readIdx.load(std::memory_order_acquire);
    const uint64_t margin = (uint64_t)(kMaxRate + 1) * (s->latencyFrames + 2 * s->bufferFrames);
    while (s->marks.size() > 1 && s->marks[1].index + margin <= read) {
        s->marks.erase(s->marks.begin());
    }
    s->marks.push_back({index, seconds});
}

// Carries out a flush asked for since the producer last looked
void takeFlush(qtMovieSoundRecord* s)
{
    const uint32_t req = s->reqGen.load(std::memory_order_acquire);
    if (req == s->prodGen) return;
    double seconds;
    {
        std::lock_guard<std::mutex> g(s->flushLock);
        seconds = s->reqSeconds;
        s->prodTag = s->reqTag;
    }
    s->prodGen = req;
    const uint64_t w = s->writeIdx.load(std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> g(s->markLock);
        s->marks.clear();
        // an untimed flush: the next sound pushed tells where the ring is
        if (!std::isnan(seconds)) s->marks.push_back({w, seconds});
    }
    s->bFresh = true;
    s->bBroken = false;
    s->placeSeconds = seconds;
    s->nextSeconds = seconds;
    // what the resampler holds belongs to the old place
    if (s->swr != nullptr) {
        swr_close(s->swr);
        swr_init(s->swr);
    }
    s->endAt.store(kNotEnded, std::memory_order_relaxed);
    s->flushAt.store(w, std::memory_order_release);
    s->doneGen.store(req, std::memory_order_release);
}

// The resampler for sound of format, layout and rate: set up again whenever a
// piece differs from the one before (a broadcast's 5.1 turning stereo, a mono
// frame in a stereo track, another rate)
bool ensureResampler(qtMovieSoundRecord* s, int format, const AVChannelLayout* layout, int rate)
{
    if (s->swr != nullptr && format == s->inFormat && rate == s->inRate &&
        av_channel_layout_compare(&s->inLayout, layout) == 0)
        return true;
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->inLayout);
    s->inFormat = -1;
    if (av_channel_layout_copy(&s->inLayout, layout) < 0) return false;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, kStreamChannels);
    if (swr_alloc_set_opts2(&s->swr, &outLayout, AV_SAMPLE_FMT_FLT, kStreamRate,
                            const_cast<AVChannelLayout*>(layout), (AVSampleFormat)format, rate, 0, nullptr) < 0) {
        s->swr = nullptr;
    }
    if (s->swr != nullptr && layout->nb_channels == 1) {
        // a mono track is heard at its own level from both sides (the
        // resampler's own mix would lower it by 3 dB)
        const double bothSides[kStreamChannels] = {1.0, 1.0};
        swr_set_matrix(s->swr, bothSides, 1);
    }
    av_channel_layout_uninit(&outLayout);
    if (s->swr == nullptr || swr_init(s->swr) < 0) {
        swr_free(&s->swr);
        return false;
    }
    s->inFormat = format;
    s->inRate = rate;
    return true;
}

// Sleeps until the ring has room for frames more, a flush is asked for, the
// sound is cancelled or deadline passes. False unless there is room. The
// sleep is on roomSeq, which the consumer bumps after every buffer: no spin,
// and no lock held.
bool waitForRoom(qtMovieSoundRecord* s, uint64_t frames, int64_t deadline)
{
    for (;;) {
        if (s->bCancelled.load(std::memory_order_acquire)) return false;
        if (s->reqGen.load(std::memory_order_acquire) != s->prodGen) return false;
        s->bProdWaiting.store(true, std::memory_order_seq_cst);
        const uint32_t seen = s->roomSeq.load(std::memory_order_seq_cst);
        // frames before the flush point are dead, yet the consumer may be reading
        // them until its next buffer: room is counted from where it really is
        const uint64_t used = s->writeIdx.load(std::memory_order_relaxed) -
                              s->readIdx.load(std::memory_order_acquire);
        if (used + frames <= kRingFrames) {
            s->bProdWaiting.store(false, std::memory_order_relaxed);
            return true;
        }
        const int64_t now = nowNs();
        if (now >= deadline || s->bCancelled.load(std::memory_order_acquire) ||
            s->reqGen.load(std::memory_order_acquire) != s->prodGen) {
            s->bProdWaiting.store(false, std::memory_order_relaxed);
            return false;
        }
        const int64_t ns = std::min(deadline - now, kRoomPollNs);
        timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
        // returns at once when roomSeq moved since it was read
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->roomSeq), FUTEX_WAIT_PRIVATE, seen, &ts,
                nullptr, 0);
        s->bProdWaiting.store(false, std::memory_order_relaxed);
    }
}

// Writes frames of stream sound (null: silence) into the ring, waiting up to
// deadline for room. Returns the frames written; stops early when a flush is
// asked for meanwhile (the rest belongs to the old place).
uint64_t writeRing(qtMovieSoundRecord* s, const float* src, uint64_t frames, int64_t deadline)
{
    const uint64_t mask = kRingFrames - 1;
    uint64_t done = 0;
    while (done < frames) {
        if (s->reqGen.load(std::memory_order_acquire) != s->prodGen) break;
        const uint64_t w = s->writeIdx.load(std::memory_order_relaxed);
        const uint64_t r = s->readIdx.load(std::memory_order_acquire);
        const uint64_t room = kRingFrames - std::min<uint64_t>(w - r, kRingFrames);
        if (room == 0) {
            if (!waitForRoom(s, 1, deadline)) break;
            continue;
        }
        const uint64_t n = std::min(room, frames - done);
        for (uint64_t i = 0; i < n; i++) {
            float* dst = s->ring + ((w + i) & mask) * kStreamChannels;
            if (src != nullptr) memcpy(dst, src + (done + i) * kStreamChannels, sizeof(float) * kStreamChannels);
            else memset(dst, 0, sizeof(float) * kStreamChannels);
        }
        s->writeIdx.store(w + n, std::memory_order_release);
        done += n;
    }
    s->framesPushed.fetch_add((long)done, std::memory_order_relaxed);
    return done;
}

// One chunk of a piece (frames input frames, the first at movieSeconds) into
// the ring: converted, kept continuous in movie time. Returns 1 taken (or
// dropped as sound of another place), 0 no room by deadline (nothing taken),
// -1 it cannot be converted.
int pushChunk(qtMovieSoundRecord* s, const uint8_t* const* data, int frames, double movieSeconds, unsigned tag, int64_t deadline)
{
    takeFlush(s);
    if (tag != s->prodTag) return 1;
    // the first converted frame lies behind the input by what the resampler holds
    const double held = (double)swr_get_delay(s->swr, kStreamRate) / kStreamRate;
    const int room = swr_get_out_samples(s->swr, frames);
    if (room <= 0) return -1;
    double at = movieSeconds - held;
    // all or nothing: the chunk is taken only when the ring has room for it
    // and for the hole before it, so a caller that retries loses nothing
    const double hole = at - s->nextSeconds;
    const bool bOwnTime = (s->bFresh && std::isnan(s->placeSeconds)) || (s->bBroken && !s->bFresh);
    const uint64_t pad = (!bOwnTime && hole > 0 && hole < kMaxGapSeconds) ? (uint64_t)(hole * kStreamRate) : 0;
    if (!waitForRoom(s, (uint64_t)room + 256 + pad, deadline)) {
        takeFlush(s);
        return tag != s->prodTag ? 1 : 0;
    }
    s->conv.resize((size_t)room * kStreamChannels);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(s->conv.data())};
    const int got = swr_convert(s->swr, outPlanes, room, (const uint8_t**)data, frames);
    if (got < 0) return -1;
    if (got == 0) return 1;

    // keep the ring's sound continuous in movie time
    const float* src = s->conv.data();
    uint64_t n = (uint64_t)got;
    const double gap = at - s->nextSeconds;
    const long gapFrames = std::isfinite(gap) ? std::lround(gap * kStreamRate) : 0;
    const uint64_t w = s->writeIdx.load(std::memory_order_relaxed);
    if (s->bFresh && std::isnan(s->placeSeconds)) {
        // after an untimed flush the sound starts where it says
        addMark(s, w, at);
    } else if (s->bBroken && !s->bFresh) {
        // a new stretch: its own time, after all that is queued
        addMark(s, w, at);
    } else if (gapFrames < -2 || gapFrames > 2) {
        if (gap > 0 && gap < kMaxGapSeconds) {
            // a hole: silence keeps what follows at its place
            const uint64_t hole = (uint64_t)gapFrames;
            const uint64_t filled = writeRing(s, nullptr, hole, deadline);
            s->framesFilled.fetch_add((long)filled, std::memory_order_relaxed);
            if (filled < hole) return 1;   // a flush came
        } else if (gap < 0 && -gap < (double)n / kStreamRate) {
            // an overlap with what is queued: the start of this piece is dropped
            const uint64_t drop = (uint64_t)(-gapFrames);
            src += drop * kStreamChannels;
            n -= drop;
            at += (double)drop / kStreamRate;
        } else if (s->bFresh && gap < 0) {
            // all of it lies before the place the movie jumped to
            return 1;
        } else {
            // a jump in the track's time: the ring's time jumps with it
            addMark(s, w, at);
        }
    }
    s->bFresh = false;
    s->bBroken = false;
    // there is room for all of it: it stops short only for a flush
    const uint64_t put = writeRing(s, src, n, deadline);
    s->nextSeconds = at + (double)put / kStreamRate;
    return 1;
}

// A piece in chunks of about kChunkFrames stream frames. Returns the input
// frames taken from its start, or -1 when nothing of it can be converted.
int pushPiece(qtMovieSoundRecord* s, const uint8_t* const* data, int frames, int sampleFormat,
              const AVChannelLayout* layout, int sampleRate, double movieSeconds, unsigned tag,
              int waitMs)
{
    if (s == nullptr || data == nullptr || frames <= 0 || layout == nullptr ||
        layout->nb_channels <= 0 || sampleRate <= 0 || qtMovieSoundBeyond(sampleRate, layout->nb_channels) ||
        !std::isfinite(movieSeconds) || sampleFormat < 0 || sampleFormat >= AV_SAMPLE_FMT_NB)
        return -1;
    takeFlush(s);
    if (tag != s->prodTag) return frames;
    if (s->bCancelled.load(std::memory_order_acquire)) return 0;
    if (!ensureResampler(s, sampleFormat, layout, sampleRate)) return -1;
    const int64_t deadline = nowNs() + (int64_t)std::max(0, waitMs) * 1000000;
    const AVSampleFormat fmt = (AVSampleFormat)sampleFormat;
    const int channels = layout->nb_channels;
    const bool bPlanar = av_sample_fmt_is_planar(fmt) != 0;
    const int planes = bPlanar ? channels : 1;
    const size_t step = (size_t)av_get_bytes_per_sample(fmt) * (bPlanar ? 1 : channels);
    const int chunk = (int)std::max<int64_t>(1, (int64_t)kChunkFrames * sampleRate / kStreamRate);
    s->planes.resize((size_t)planes);
    int taken = 0;
    while (taken < frames) {
        const int n = std::min(chunk, frames - taken);
        for (int p = 0; p < planes; p++) s->planes[(size_t)p] = data[p] + (size_t)taken * step;
        const int r = pushChunk(s, s->planes.data(), n, movieSeconds + (double)taken / sampleRate, tag, deadline);
        if (r < 0) return taken > 0 ? taken : -1;
        if (r == 0) break;
        taken += n;
    }
    return taken;
}

// What the sound holds apart from its stream
void freeRecord(qtMovieSoundRecord* s)
{
    swr_free(&s->swr);
    av_channel_layout_uninit(&s->inLayout);
    delete[] s->ring;
    delete s;
}

// Closes the stream and lets go of the library. NOTE: with PulseAudio this
// waits for the library's thread, which holds the stream's lock while it
// writes to the server; a sink that has not started to play yet (a second or
// so after a stream connects) holds that write up for as long.
void closeAudio(qtMovieSoundRecord* s)
{
    if (s->audio == nullptr) return;
    try {
        // closing stops the stream first; the callback thread has ended on return
        if (s->audio->isStreamOpen()) s->audio->closeStream();
    } catch (RtAudioError&) {
        // closing a stream that failed is nothing the movie can act on
    }
    delete s->audio;
    s->audio = nullptr;
}

// The closing thread: when the disposer stopped waiting for it, it frees the
// sound itself once the stream is closed
void closeThread(qtMovieSoundRecord* s)
{
    closeAudio(s);
    bool bOrphaned;
    {
        std::lock_guard<std::mutex> g(s->closeLock);
        s->bClosed = true;
        bOrphaned = s->bOrphaned;
        // told under the lock: a disposer that sees it may free the sound at once
        s->closed.notify_all();
    }
    if (bOrphaned) freeRecord(s);
}

} // namespace

//--- public functions -------------------------------------------------------
qtMovieSound qtNewMovieSound()
{
    qtMovieSoundRecord* s = new (std::nothrow) qtMovieSoundRecord;
    if (s == nullptr) return nullptr;
    s->ring = new (std::nothrow) float[kRingFrames * kStreamChannels]();
    if (s->ring == nullptr) {
        delete s;
        return nullptr;
    }
    s->marks.reserve(64);
    s->marks.push_back({0, 0.0});
    try {
        s->audio = openAudioSystem();
        RtAudio::StreamParameters out;
        out.deviceId = s->audio->getDefaultOutputDevice();
        out.nChannels = kStreamChannels;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = kDeviceBuffers;
        options.streamName = "velquin movie";
        unsigned int frames = kBufferFrames;
        s->audio->openStream(&out, nullptr, RTAUDIO_FLOAT32, kStreamRate, &frames, &streamCallback,
                             s, &options);
        s->bufferFrames = frames > 0 ? frames : kBufferFrames;
        const long reported = s->audio->getStreamLatency();
        s->bLatencyReported = reported > 0;
        s->latencyFrames = reported > 0 ? (int)reported : (int)(s->bufferFrames * kDeviceBuffers);
        s->audio->startStream();
    } catch (RtAudioError& err) {
        err.printMessage();
        qtDisposeMovieSound(s);
        return nullptr;
    }
    return s;
}

void qtDisposeMovieSound(qtMovieSound s, double waitSeconds)
{
    if (s == nullptr) return;
    // the device hears nothing more of the movie than what it holds already
    s->bSilenced.store(true, std::memory_order_release);
    if (s->audio == nullptr || !(waitSeconds < kCloseWaitForever)) {
        closeAudio(s);
        freeRecord(s);
        return;
    }
    std::thread closer;
    try {
        closer = std::thread(closeThread, s);
    } catch (std::system_error&) {
        // no thread to spare: closed here, however long it takes
        closeAudio(s);
        freeRecord(s);
        return;
    }
    {
        std::unique_lock<std::mutex> l(s->closeLock);
        const bool bDone = s->closed.wait_for(l, std::chrono::duration<double>(std::max(0.0, waitSeconds)),
                                              [s] { return s->bClosed; });
        if (!bDone) {
            // held up in the library: the closer finishes on its own and frees
            // the sound then (detached first: it may do so at once)
            closer.detach();
            s->bOrphaned = true;
            return;
        }
    }
    closer.join();
    freeRecord(s);
}

bool qtMovieSoundBeyond(int sampleRate, int channels)
{
    return sampleRate > kMaxSoundRate || channels > kMaxSoundChannels;
}

int qtMovieSoundPushSamples(qtMovieSound s, const uint8_t* const* data, int frames,
                            int sampleFormat, int channels, int sampleRate, double movieSeconds,
                            unsigned tag, int waitMs)
{
    if (channels <= 0) return -1;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int r = pushPiece(s, data, frames, sampleFormat, &layout, sampleRate, movieSeconds, tag, waitMs);
    av_channel_layout_uninit(&layout);
    return r;
}

int qtMovieSoundPushFrame(qtMovieSound s, const AVFrame* frame, double movieSeconds, unsigned tag,
                          int waitMs, int first)
{
    if (frame == nullptr || frame->extended_data == nullptr || first < 0 || first >= frame->nb_samples ||
        frame->sample_rate <= 0)
        return -1;
    const AVSampleFormat fmt = (AVSampleFormat)frame->format;
    if (fmt < 0 || fmt >= AV_SAMPLE_FMT_NB) return -1;
    // a layout the decoder left unnamed is taken as the usual one of its channel count
    AVChannelLayout layout = {};   // a copy into it first lets go of what it held
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
        return -1;
    const int channels = layout.nb_channels;
    const bool bPlanar = av_sample_fmt_is_planar(fmt) != 0;
    const int planes = bPlanar ? channels : 1;
    const size_t step = (size_t)av_get_bytes_per_sample(fmt) * (bPlanar ? 1 : channels);
    int r = -1;
    if (channels > 0) {
        std::vector<const uint8_t*> from((size_t)planes);
        for (int p = 0; p < planes; p++) from[(size_t)p] = frame->extended_data[p] + (size_t)first * step;
        r = pushPiece(s, from.data(), frame->nb_samples - first, frame->format, &layout,
                      frame->sample_rate, movieSeconds + (double)first / frame->sample_rate, tag, waitMs);
    }
    av_channel_layout_uninit(&layout);
    return r;
}

void qtMovieSoundCancel(qtMovieSound s)
{
    if (s == nullptr) return;
    s->bCancelled.store(true, std::memory_order_release);
    signalRoom(s);
}

void qtMovieSoundEnd(qtMovieSound s)
{
    if (s == nullptr) return;
    takeFlush(s);
    s->endAt.store(s->writeIdx.load(std::memory_order_relaxed), std::memory_order_release);
}

void qtMovieSoundBreak(qtMovieSound s)
{
    if (s == nullptr) return;
    takeFlush(s);
    if (s->swr != nullptr) {
        swr_close(s->swr);
        swr_init(s->swr);
    }
    s->bBroken = true;
    s->endAt.store(kNotEnded, std::memory_order_release);
}

double qtMovieSoundRoom(qtMovieSound s)
{
    if (s == nullptr) return 0;
    const uint64_t used = s->writeIdx.load(std::memory_order_relaxed) -
                          s->readIdx.load(std::memory_order_acquire);
    return (double)(kRingFrames - std::min<uint64_t>(used, kRingFrames)) / kStreamRate;
}

void qtMovieSoundFlush(qtMovieSound s, double movieSeconds, unsigned tag)
{
    if (s == nullptr) return;
    std::lock_guard<std::mutex> g(s->flushLock);
    s->reqSeconds = std::isinf(movieSeconds) ? 0.0 : movieSeconds;
    s->reqTag = tag;
    s->reqGen.fetch_add(1, std::memory_order_acq_rel);
    // a producer waiting for room gives up the old place's sound at once
    signalRoom(s);
}

void qtMovieSoundSetVolume(qtMovieSound s, short volume)
{
    if (s != nullptr) s->volume.store(volume, std::memory_order_relaxed);
}

void qtMovieSoundSetRate(qtMovieSound s, double rate)
{
    if (s != nullptr) s->rate.store(std::isfinite(rate) ? rate : 0.0, std::memory_order_relaxed);
}

bool qtMovieSoundHeardTime(qtMovieSound s, double* movieSeconds)
{
    if (s == nullptr || movieSeconds == nullptr) return false;
    if (s->reqGen.load(std::memory_order_acquire) != s->doneGen.load(std::memory_order_acquire))
        return false;
    const Published p = readPublished(s);
    if (!p.bLive) return false;
    // a device that has not asked for sound for a while is not playing it
    if ((double)(nowNs() - p.stamp) * 1e-9 * kStreamRate > 8.0 * s->bufferFrames) return false;
    double heard = p.pos - p.rate * s->latencyFrames + p.rate * framesSinceLastBuffer(s, p);
    std::lock_guard<std::mutex> g(s->markLock);
    if (s->marks.empty()) return false;
    // until the device plays the new place, the sound is heard at its start
    heard = std::max(heard, (double)s->marks.front().index);
    const Mark* m = &s->marks.front();
    for (const Mark& k : s->marks) {
        if ((double)k.index <= heard) m = &k;
    }
    *movieSeconds = m->seconds + (heard - (double)m->index) / kStreamRate;
    return true;
}

bool qtMovieSoundPlaceHeard(qtMovieSound s)
{
    if (s == nullptr) return false;
    if (s->reqGen.load(std::memory_order_acquire) != s->doneGen.load(std::memory_order_acquire))
        return false;
    const Published p = readPublished(s);
    if (!p.bLive) return false;
    const double heard = p.pos - p.rate * s->latencyFrames + p.rate * framesSinceLastBuffer(s, p);
    std::lock_guard<std::mutex> g(s->markLock);
    return !s->marks.empty() && heard >= (double)s->marks.front().index;
}

double qtMovieSoundDeviceSeconds(qtMovieSound s)
{
    if (s == nullptr) return 0;
    const Published p = readPublished(s);
    const double played = (double)p.out - s->latencyFrames + framesSinceLastBuffer(s, p);
    return std::max(0.0, played) / kStreamRate;
}

void qtGetMovieSoundStats(qtMovieSound s, qtMovieSoundStats* st)
{
    if (st == nullptr) return;
    *st = qtMovieSoundStats{};
    if (s == nullptr) return;
    st->sampleRate = (int)kStreamRate;
    st->channels = kStreamChannels;
    st->bufferFrames = (int)s->bufferFrames;
    st->latencyFrames = s->latencyFrames;
    st->bLatencyReported = s->bLatencyReported;
    st->buffers = s->buffers.load(std::memory_order_relaxed);
    st->underruns = s->underruns.load(std::memory_order_relaxed);
    st->framesPushed = s->framesPushed.load(std::memory_order_relaxed);
    st->framesFilled = s->framesFilled.load(std::memory_order_relaxed);
}

void qtMovieSoundRender(qtMovieSound s, float* out, unsigned int frames)
{
    if (s != nullptr && out != nullptr) render(s, out, frames);
}

void qtMovieSoundPauseStream(qtMovieSound s)
{
    if (s == nullptr || s->audio == nullptr) return;
    try {
        if (s->audio->isStreamRunning()) s->audio->stopStream();
    } catch (RtAudioError& err) {
        err.printMessage();
    }
}

void qtMovieSoundSetTap(qtMovieSoundTapFn tap, void* user)
{
    if (tap) {
        tapUser.store(user);
        tapFn.store(tap);
        return;
    }
    tapFn.store(nullptr);
    // a callback that read the old tap may still be calling it
    while (tapsRunning.load() > 0) std::this_thread::yield();
    tapUser.store(nullptr);
}
