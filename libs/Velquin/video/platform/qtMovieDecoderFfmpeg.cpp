#include "qtMovieDecoder.h"

#include "qtDecodeFfmpeg.h"      // qtReceiveFrames(), qtScaleToArgb()
#include "qtMovieClock.h"        // dueOf(), loopOn(), kCatchUpTime
#include "qtMovieDemux.h"        // frameOfPts(), keyAtOrBefore(), rewindFile()
#include "qtMovieSoundFeed.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>             // std::max(), std::min()
#include <chrono>
#include <cmath>                 // fabs()
#include <cstdlib>               // free()
#include <cstring>               // memset()

//--- internal helpers -------------------------------------------------------
namespace {

using namespace movieLayer;

// closeMovie and DisposeMovie wait this long at most for the decode thread
constexpr double kReleaseWaitSeconds = 0.5;
// while sound is held back and the picture queue is full, the ring is topped up this often
constexpr int kSoundTopUpMs = 20;

void freeMovie(MovieRecord* m, double soundWaitSeconds = kCloseWaitForever);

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
    if (f->width <= 0 || f->height <= 0 ||
        (!qtScaleToArgb(&m->sws, f, m->scaledW, m->scaledH, filter, target) && m->sws == nullptr)) {
        memset(dst, 0, m->pictureBytes);
        return;
    }
    if (m->rotation != 0) rotatePicture(m->rotateBuf, dst, m->scaledW, m->scaledH, m->rotation);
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

// Jumps the demuxer to keyframe number keyPos (of the keyframe list) and empties
// the decoders; bFirstByte: to the file's first byte where it can (a rewind by
// time landed past the first picture)
void seekToKey(MovieRecord* m, int keyPos, bool bFirstByte = false)
{
    const int key = keyframeOf(m, keyPos);
    const int64_t target = entryOf(m, key).pts;
    const bool bByByte = bFirstByte && !(m->fmt->iformat->flags & AVFMT_NO_BYTE_SEEK);
    // where the file's times jump back a time names no one place: the keyframe's byte
    const bool bAtKey = !bByByte && seekToPictureByte(m, key);
    if (bByByte) av_seek_frame(m->fmt, -1, 0, AVSEEK_FLAG_BYTE);
    else if (!bAtKey && (m->bUntimed || keyPos == 0 ||
                         av_seek_frame(m->fmt, m->videoIndex, target, AVSEEK_FLAG_BACKWARD) < 0))
        rewindFile(m->fmt, m->videoIndex, entryOf(m, 0).pts, m->bUntimed);
    m->unwrapVideoPos = m->unwrapSoundPos = -1;
    avcodec_flush_buffers(m->video);
    if (m->audio != nullptr) avcodec_flush_buffers(m->audio);
    flushSound(m);
}

// Decodes forward from the keyframe at or before picture `from` and calls take()
// with each picture (index, frame) in order; take() returns 1 to go on, 0 to stop
// (done), -1 to give up (request changed). When the first picture out lies past
// `from` (the demuxer landed late) the seek is made again from an earlier
// keyframe, or from the file's first byte; so is it when nothing came out at all
// (a demuxer without an index seeks by decoding times, which lie before the
// pictures' own: it may land just past the keyframe). Sound is handed on when
// withSound. Returns false when given up.
template <typename Take>
bool decodeFrom(MovieRecord* m, unsigned gen, int from, bool withSound, Take take)
{
    int keyPos = m->bUntimed ? 0 : keyAtOrBefore(m, from);
    const double minSeconds = entryOf(m, from).time / kMovieTimeScale;
    bool bFirstByte = false;
    for (int attempt = 0;; ++attempt) {
        seekToKey(m, keyPos, bFirstByte);
        bool bFirst = true, bRetry = false, bDone = false;
        int last = -1;
        bool bFlushing = false;
        while (!bDone) {
            if (!bFlushing) {
                const int r = av_read_frame(m->fmt, m->pkt);
                if (r >= 0) unwrapPacket(m, m->pkt);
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
            bool bGaveUp = false;
            const bool bGotAny = qtReceiveFrames(m->video, m->frame, [&](AVFrame* f) {
                m->framesDecoded++;
                const int64_t ts = frameTimestamp(f);
                // a picture the scanner has not listed yet: it is waited for
                const bool bListed = waitForTable(m, gen, kWaitAsLongAsItTakes, [&] {
                    if (m->bUntimed || ts == AV_NOPTS_VALUE) return (int)m->frames.size() > last + 1;
                    return !m->frames.empty() && m->frames.back().pts > ts;
                });
                if (!bListed) {
                    bGaveUp = true;
                    return false;
                }
                int i = (m->bUntimed || ts == AV_NOPTS_VALUE) ? last + 1 : frameOfPts(m, ts);
                // a stray time (timed after the one before in the table) is the next picture's
                if (!m->bUntimed && ts != AV_NOPTS_VALUE &&
                    std::fabs((double)ts - (double)entryOf(m, i).pts) * av_q2d(m->videoTb) > kStraySeconds)
                    i = last + 1;
                if (bFirst) {
                    bFirst = false;
                    if (i > from && (keyPos > 0 || (m->bSeeksLate && !bFirstByte)) && attempt < 3) {
                        bRetry = true;
                        bDone = true;
                    }
                }
                if (!bDone && i > last && i < frameCount(m)) {
                    last = i;
                    const int t = take(i, f);
                    if (t < 0) bGaveUp = true;
                    if (t == 0) bDone = true;
                }
                return !bDone && !bGaveUp;
            }) > 0;
            if (bGaveUp) return false;
            if (bFlushing && !bGotAny) break;   // drained
            if (!wanted(m, gen)) return false;
        }
        if (bFirst && m->bSeeksLate && (keyPos > 0 || !bFirstByte) && attempt < 3) bRetry = true;
        if (!bRetry) return true;
        if (keyPos == 0) bFirstByte = true;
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
            if (dueOf(m, gen, lap, &due) && due > i && entryOf(m, due).time - entryOf(m, i).time >= kCatchUpTime) {
                const int key = keyBefore(m, due);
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
        const int key = keyBefore(m, hi);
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
        unwrapPacket(m, m->pkt);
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

// After a lap that gave no picture (none of them decodes): whoever waits for
// a picture stops waiting, and the next lap waits until the clock comes to it,
// so the file is read at the movie's pace rather than over and over at full
// speed. False when the request changed or on quit.
bool waitForClockLap(MovieRecord* m, unsigned gen, int lap)
{
    std::unique_lock<std::mutex> l(m->lock);
    m->waitingGen = gen;
    m->arrived.notify_all();
    m->wake.wait(l, [&] { return m->bQuit || m->gen != gen || clockOnLap(m, gen, lap); });
    return !m->bQuit && m->gen == gen;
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
        // the scanner lists the pictures far faster than they play: it is
        // waited for only at the start and at the end of a lap
        if (!waitForTable(m, gen, kWaitAsLongAsItTakes, [&] { return (int)m->frames.size() > start; })) continue;
        int n = frameCount(m);
        int lap = 0;
        int at = start;
        while (n > 0) {
            const long queuedBefore = m->framesQueued.load(std::memory_order_relaxed);
            const bool ok = dir > 0 ? runForward(m, gen, at, lap) : runBackward(m, gen, at, lap);
            if (!ok) break;
            // the next lap starts from the other end of the whole table
            if (!waitForTable(m, gen, kWaitAsLongAsItTakes, [] { return false; })) break;
            n = frameCount(m);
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
            if (m->framesQueued.load(std::memory_order_relaxed) == queuedBefore && !waitForClockLap(m, gen, lap)) break;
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

} // namespace

//--- the decode thread ------------------------------------------------------
namespace movieLayer {

int64_t frameTimestamp(const AVFrame* f)
{
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
    if (f->pts != AV_NOPTS_VALUE) return f->pts;
    return f->pkt_dts;
}

void threadEnded(MovieRecord* m, bool* done)
{
    bool bFree;
    {
        std::lock_guard<std::mutex> g(m->doneLock);
        *done = true;
        bFree = m->bOrphaned && m->bThreadDone && m->bScanDone;
        // told under the lock: a releaser that sees it may free the movie at once
        m->threadDone.notify_all();
    }
    if (bFree) freeMovie(m);
}

// The decode thread: when the movie was released while it was held up (a
// read stalled on a slow mount), the last of it and the scanner frees the movie
void decodeThread(MovieRecord* m)
{
    decodeLoop(m);
    threadEnded(m, &m->bThreadDone);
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
    if (!m->thread.joinable() && !m->scanner.joinable()) {
        freeMovie(m, left());
        return;
    }
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->bQuit = true;   // the demuxers' reads stop too (readInterrupted, scanInterrupted)
    }
    m->wake.notify_all();
    wakeTableWaiters(m);
    {
        // a sink call under way ends before this returns; none comes after
        std::lock_guard<std::mutex> g(m->sinkLock);
        m->sinkProc = nullptr;
    }
    bool bDone;
    {
        std::unique_lock<std::mutex> l(m->doneLock);
        bDone = m->threadDone.wait_for(l, std::chrono::duration<double>(kReleaseWaitSeconds),
                                       [m] { return m->bThreadDone && m->bScanDone; });
        if (!bDone) {
            // held up where nothing can interrupt it: the threads finish on
            // their own and the last frees the movie (detached first: it may
            // do so at once)
            if (m->thread.joinable()) m->thread.detach();
            if (m->scanner.joinable()) m->scanner.detach();
            m->bOrphaned = true;
            return;
        }
    }
    if (m->thread.joinable()) m->thread.join();
    if (m->scanner.joinable()) m->scanner.join();
    freeMovie(m, left());
}

} // namespace movieLayer
