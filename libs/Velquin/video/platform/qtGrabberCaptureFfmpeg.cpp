#include "qtGrabberCapture.h"

#include "qtDecodeFfmpeg.h"   // qtReceiveFrames(), qtScaleToArgb()
#include "qtGrabberInput.h"   // Deadline, isLive()

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <thread>

using namespace grabberLayer;

//--- internal helpers -------------------------------------------------------
namespace {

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

} // namespace

//--- the layer's own --------------------------------------------------------
namespace grabberLayer {

void startCapture(SeqGrabberRecord* g)
{
    g->thread = std::thread(captureLoop, g);
}

void stopCapture(SeqGrabberRecord* g)
{
    g->bStop.store(true);
    if (g->thread.joinable()) g->thread.join();
}

} // namespace grabberLayer
