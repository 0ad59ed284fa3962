/*
 * Opens a stream's decoder from its codec parameters and converts decoded frames to ARGB through a
 * scaler the caller keeps between calls.
 */
#include "qtDecodeFfmpeg.h"

//--- public functions -------------------------------------------------------
AVCodecContext* qtOpenDecoder(const AVStream* st, int threads, int64_t maxPixels)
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
    // Thread settings must precede avcodec_open2, which sets up the threading from them.
    if (threads > 0) {
        c->thread_count = threads;
        c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (maxPixels > 0) c->max_pixels = maxPixels;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

bool qtScaleToArgb(SwsContext** sws, const AVFrame* f, int w, int h, int filter, unsigned char* dst)
{
    *sws = sws_getCachedContext(*sws, f->width, f->height, (AVPixelFormat)f->format, w, h, AV_PIX_FMT_ARGB,
                                filter, nullptr, nullptr, nullptr);
    // The cached scaler is reused while sizes, format and filter match, otherwise freed and
    // replaced, so a failure leaves *sws null.
    if (*sws == nullptr) return false;
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    // ARGB is one packed plane, so only the first stride counts: w = 640 gives 2560 bytes.
    int strides[4] = {w * 4, 0, 0, 0};
    return sws_scale(*sws, f->data, f->linesize, 0, f->height, planes, strides) > 0;
}
