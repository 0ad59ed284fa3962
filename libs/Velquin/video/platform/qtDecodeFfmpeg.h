//----------------------------------------------------------------------------
// qtDecodeFfmpeg - what the movie layer and the sequence grabber both do with
// a stream: open its decoder, send it packets and take the frames out (drain
// it at the end), and scale a picture into the offscreen's ARGB layout.
// Private to the video layer: FFmpeg types appear here.
//----------------------------------------------------------------------------
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

// A decoder for the stream, opened: threads > 0 decode on that many threads
// (0: the library's own choice), maxPixels > 0 is the largest picture it is let
// make. Null when the stream has no decoder or it does not open.
AVCodecContext* qtOpenDecoder(const AVStream* st, int threads, int64_t maxPixels);

// Takes every frame the decoder has ready into f and hands it to take(f), which
// returns false to stop taking; f is unreferenced after each. Returns the
// frames taken.
template <typename Take>
int qtReceiveFrames(AVCodecContext* c, AVFrame* f, Take take)
{
    int n = 0;
    while (avcodec_receive_frame(c, f) == 0) {
        ++n;
        const bool bGoOn = take(f);
        av_frame_unref(f);
        if (!bGoOn) break;
    }
    return n;
}

// Sends packet p to the decoder (null: the stream ended, what it holds back
// comes out) and takes the frames it has ready then, as qtReceiveFrames does.
// A packet the decoder refuses (damaged; or sent after the end) takes nothing.
// Returns the send's result.
template <typename Take>
int qtDecodePacket(AVCodecContext* c, const AVPacket* p, AVFrame* f, Take take)
{
    const int r = avcodec_send_packet(c, p);
    if (r < 0 && r != AVERROR(EAGAIN)) return r;
    qtReceiveFrames(c, f, take);
    return r;
}

// Scales picture f into dst, w x h ARGB pixels w * 4 bytes a row, top row
// first, through the cached scaler *sws with filter (SWS_POINT, SWS_BILINEAR
// ...). False when no scaler can be made or it makes no rows (dst unchanged).
bool qtScaleToArgb(SwsContext** sws, const AVFrame* f, int w, int h, int filter, unsigned char* dst);
