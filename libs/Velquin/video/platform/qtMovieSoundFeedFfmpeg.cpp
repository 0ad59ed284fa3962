#include "qtMovieSoundFeed.h"

#include "qtDecodeFfmpeg.h"    // qtDecodePacket()
#include "qtMovieDecoder.h"    // wanted(), frameTimestamp()
#include "qtMovieSound.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

//--- internal helpers -------------------------------------------------------
namespace {

using namespace movieLayer;

// Decoded sound the ring has no room for yet is held back and put in between
// pictures; only beyond this much held back does the decoder wait for the ring
// (a track of long blocks comes seconds ahead of its pictures)
constexpr double kSoundHeldSeconds = 4.0;

double heldSoundSeconds(const MovieRecord* m)
{
    double t = 0;
    for (const HeldSound& h : m->heldSound) t += (double)(h.frame->nb_samples - h.taken) / h.frame->sample_rate;
    return t;
}

// Hands decoded sound on: to the movie's own sound as it was decoded (held
// back while the ring is full), else to the sink as interleaved floats of the
// sink's format
void handSound(MovieRecord* m, const AVFrame* f, double minSeconds)
{
    if (f->nb_samples <= 0 || f->sample_rate <= 0 || qtMovieSoundBeyond(f->sample_rate, f->ch_layout.nb_channels))
        return;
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

} // namespace

//--- the hand-off -------------------------------------------------------------
namespace movieLayer {

void dropHeldSound(MovieRecord* m)
{
    for (HeldSound& h : m->heldSound) av_frame_free(&h.frame);
    m->heldSound.clear();
}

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

void drainSound(MovieRecord* m, unsigned gen)
{
    while (!topUpSound(m, 50)) {
        if (!wanted(m, gen)) {
            dropHeldSound(m);
            return;
        }
    }
}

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

void flushSound(MovieRecord* m)
{
    dropHeldSound(m);
    std::lock_guard<std::mutex> g(m->sinkLock);
    if (m->sinkProc == nullptr || m->bSoundFlushed) return;
    m->sinkProc(m->sinkCtx, nullptr, 0, 0.0);
    m->bSoundFlushed = true;
}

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
    qtDecodePacket(m->audio, p, m->soundFrame, [&](AVFrame* f) {
        handSound(m, f, minSeconds);
        return true;
    });
}

} // namespace movieLayer
