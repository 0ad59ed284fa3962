#include "movieExport.h"

#include "gifPalette.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>      // open()
#include <sys/stat.h>   // fstat()
#include <thread>       // hardware_concurrency()
#include <unistd.h>     // unlink()
#include <vector>

//--- the movie record ---------------------------------------------------------
struct MovieExportRecord {
    std::string path;
    AVFormatContext* fmt = nullptr;
    bool bHeaderWritten = false;
    // picture
    AVCodecContext* venc = nullptr;
    AVStream* vst = nullptr;
    AVFrame* vframe = nullptr;
    SwsContext* sws = nullptr;
    int64_t lastIndex = -1;         // the last picture's place, in the movie's own frames
    int64_t repeated = 0;           // pictures encoded again to fill gaps
    int64_t pictures = 0;           // pictures given that are in the movie
    int64_t leftOut = 0;            // pictures given that a GIF's rate had no room for
    double fps = 60;                // the rate picture indices count in
    double movieFps = 60;           // the rate the file shows (a GIF's is held to its delays)
    bool bGif = false;
    GifPalette gifPalette;
    std::vector<uint8_t> bgrPicture; // the converted picture before indexing (GIF)
    // sound
    AVCodecContext* aenc = nullptr;
    AVStream* ast = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* aframe = nullptr;
    int inChannels = 0;
    int64_t soundPts = 0;
    AVPacket* pkt = nullptr;
};

//--- internal helpers -------------------------------------------------------
namespace {

// Ties an extension to FFmpeg's names for the muxer and the encoders. The strings are literals, so
// pointers to them can be returned without a copy.
struct Container {
    const char* ext;
    const char* muxer;
    const char* video;     // encoder names, in order of preference
    const char* audio;     // null: no sound
};
// Each encoder field is looked up whole, as one name. openVideo() and openAudio() also branch on
// these names: a video encoder that is neither for GIF nor libx264 gets the VP9 options, so a new
// row may need its own settings there.
const Container kContainers[] = {
    {".mp4", "mp4", "libx264", "aac"},
    {".mov", "mov", "libx264", "aac"},
    {".mkv", "matroska", "libx264", "flac"},
    {".webm", "webm", "libvpx-vp9", "libopus"},
    {".gif", "gif", "gif", nullptr},
};

// Looks at the last dot only and ignores case, so "a.b.MP4" is an mp4 movie. A dot before the last
// slash belongs to a folder: "/clips.mp4/take" has no extension and gives null, as a null path
// does.
const Container* containerOf(const char* path)
{
    const char* dot = path ? strrchr(path, '.') : nullptr;
    const char* slash = path ? strrchr(path, '/') : nullptr;
    if (!dot || (slash && slash > dot)) return nullptr;
    for (const Container& c : kContainers) {
        if (strcasecmp(dot, c.ext) == 0) return &c;
    }
    return nullptr;
}

std::string errText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// Adds the lowest bit: 641 becomes 642, while 642 stays.
int evenUp(int v)
{
    return v + (v & 1);
}

// Repeats the last valid column and row of every plane into the padding a
// movie of even size has around a picture of odd size
void padEdges(AVFrame* f, int w, int h)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    const bool bPlanar = (d->flags & AV_PIX_FMT_FLAG_PLANAR) != 0;
    const int nPlanes = bPlanar ? av_pix_fmt_count_planes((AVPixelFormat)f->format) : 1;
    for (int p = 0; p < nPlanes; p++) {
        const bool bChroma = bPlanar && (p == 1 || p == 2);
        // Chroma planes may be smaller than the picture. In 4:2:0 a width of 641 has 321 chroma
        // samples, rounded up, and the padded 642 has 321 too, so only the brightness plane needs
        // the extra column.
        const int sx = bChroma ? d->log2_chroma_w : 0, sy = bChroma ? d->log2_chroma_h : 0;
        const int bpp = bPlanar ? 1 : av_get_bits_per_pixel(d) / 8;
        const int vw = AV_CEIL_RSHIFT(w, sx), vh = AV_CEIL_RSHIFT(h, sy);
        const int pw = AV_CEIL_RSHIFT(f->width, sx), ph = AV_CEIL_RSHIFT(f->height, sy);
        for (int y = 0; y < vh; y++) {
            uint8_t* row = f->data[p] + (ptrdiff_t)y * f->linesize[p];
            for (int x = vw; x < pw; x++) memcpy(row + x * bpp, row + (vw - 1) * bpp, bpp);
        }
        // Rows come after columns, so that the row copied down already has its padding and the
        // corner is filled as well.
        for (int y = vh; y < ph; y++) {
            memcpy(f->data[p] + (ptrdiff_t)y * f->linesize[p],
                   f->data[p] + (ptrdiff_t)(vh - 1) * f->linesize[p], (size_t)pw * bpp);
        }
    }
}

// Writes every packet the encoder has ready; AVERROR(EAGAIN) and the end are no failure
bool drain(MovieExport m, AVCodecContext* enc, AVStream* st, std::string* why)
{
    for (;;) {
        int r = avcodec_receive_packet(enc, m->pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            *why = "the " + std::string(enc->codec->name) + " encoder failed: " + errText(r);
            return false;
        }
        // The encoder counts in its own time base, but writing the header may have given the
        // stream another. Picture 30 at 1/60 s becomes 500 in a stream that counts milliseconds.
        av_packet_rescale_ts(m->pkt, enc->time_base, st->time_base);
        // The encoder knows nothing of the file's streams; without the index the muxer could not
        // tell pictures from sound.
        m->pkt->stream_index = st->index;
        r = av_interleaved_write_frame(m->fmt, m->pkt);
        av_packet_unref(m->pkt);
        // Output is buffered, so a full disk may show only in the I/O context's error field while
        // the muxer reports success.
        if (r >= 0 && m->fmt->pb && m->fmt->pb->error < 0) r = m->fmt->pb->error;
        if (r < 0) {
            *why = "writing the file failed: " + errText(r);
            return false;
        }
    }
}

// Sends one frame and then takes out every packet that is ready, so the encoder has room for the
// next frame. A null frame starts the flush: drain() then runs until the encoder reports its end,
// after which it takes no more frames.
bool encode(MovieExport m, AVCodecContext* enc, AVStream* st, AVFrame* f, std::string* why)
{
    const int r = avcodec_send_frame(enc, f);
    if (r < 0 && r != AVERROR_EOF) {
        *why = "the " + std::string(enc->codec->name) + " encoder failed: " + errText(r);
        return false;
    }
    return drain(m, enc, st, why);
}

// A GIF's delays count in hundredths and readers take one under 2 as 10: its
// rate is held to 50 a second at most (pictures between dropped evenly), and to
// one each 600 s at least (a picture then shown again), as a delay is 16 bits
double gifRate(double fps)
{
    return std::min(50.0, std::max(fps, 1 / 600.0));
}

// The file must be a regular one or a new one: a pipe or a device would block
// the writer or take the movie elsewhere. Opened without waiting (a pipe with
// no reader fails at once), looked at, closed; the muxer then opens it by name
bool checkTarget(const std::string& path, std::string* why)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = "\"" + path + "\" is not a regular file";
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = errno == ENXIO ? "\"" + path + "\" is not a regular file"
                              : "cannot write \"" + path + "\": " + strerror(errno);
        return false;
    }
    const bool bRegular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!bRegular) *why = "\"" + path + "\" is not a regular file";
    return bRegular;
}

bool openVideo(MovieExport m, const Container& c, const MovieExportSettings& s, std::string* why)
{
    const bool bH264 = strcmp(c.video, "libx264") == 0;
    const char* name = bH264 && s.bLossless ? "libx264rgb" : c.video;
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        *why = std::string("this FFmpeg has no ") + name + " encoder for " + c.ext + " movies";
        return false;
    }
    m->venc = avcodec_alloc_context3(codec);
    m->vst = avformat_new_stream(m->fmt, nullptr);
    m->vframe = av_frame_alloc();
    if (!m->venc || !m->vst || !m->vframe) {
        *why = "out of memory";
        return false;
    }
    AVCodecContext* e = m->venc;
    e->width = evenUp(s.width);
    e->height = evenUp(s.height);
    const AVRational rate = av_d2q(m->movieFps, 1001000);
    e->time_base = av_inv_q(rate);
    e->framerate = rate;
    m->vst->time_base = e->time_base;
    // the kit's player and the usual converters read RGB as BT.601 video range
    e->colorspace = AVCOL_SPC_SMPTE170M;
    e->color_primaries = AVCOL_PRI_SMPTE170M;
    e->color_trc = AVCOL_TRC_SMPTE170M;
    e->color_range = AVCOL_RANGE_MPEG;
    e->gop_size = std::max(1, (int)(m->movieFps + 0.5));   // a keyframe a second starts each fragment
    AVDictionary* opts = nullptr;
    const char* fast = s.bFast ? "veryfast" : "medium";
    char q[16];
    if (m->bGif) {
        e->pix_fmt = AV_PIX_FMT_PAL8;
        e->colorspace = AVCOL_SPC_RGB;
        e->color_range = AVCOL_RANGE_JPEG;
    } else if (bH264 && s.bLossless) {
        e->pix_fmt = AV_PIX_FMT_BGR0;
        e->colorspace = AVCOL_SPC_RGB;
        e->color_range = AVCOL_RANGE_JPEG;
        av_dict_set(&opts, "qp", "0", 0);
        av_dict_set(&opts, "preset", fast, 0);
    } else if (bH264) {
        e->pix_fmt = s.bFullChroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        // flat colours and thin lines: a low factor keeps edges sharp
        snprintf(q, sizeof q, "%d", s.quality >= 0 ? s.quality : 14);
        av_dict_set(&opts, "crf", q, 0);
        av_dict_set(&opts, "preset", fast, 0);
    } else {
        e->pix_fmt = s.bFullChroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        snprintf(q, sizeof q, "%d", s.quality >= 0 ? s.quality : 20);
        av_dict_set(&opts, "crf", q, 0);
        av_dict_set(&opts, "b", "0", 0);
        av_dict_set(&opts, "row-mt", "1", 0);
        av_dict_set(&opts, "deadline", s.bFast ? "realtime" : "good", 0);
        av_dict_set(&opts, "cpu-used", s.bFast ? "8" : "2", 0);
        if (s.bLossless) av_dict_set(&opts, "lossless", "1", 0);
    }
    // NOTE: the encoder's own choice is a thread and a half per core, which
    // crowds out the sketch's drawing (a software renderer draws on threads too)
    e->thread_count = std::max(1, std::min(4, (int)std::thread::hardware_concurrency() / 2));
    if (m->fmt->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(e, codec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        *why = std::string("the ") + name + " encoder did not open: " + errText(r);
        return false;
    }
    avcodec_parameters_from_context(m->vst->codecpar, e);
    m->vframe->format = e->pix_fmt;
    m->vframe->width = e->width;
    m->vframe->height = e->height;
    if (av_frame_get_buffer(m->vframe, 0) < 0) {
        *why = "out of memory";
        return false;
    }
    return true;
}

// Builds the chain that MovieExportAddSound() feeds: resampler, fifo, encoder. As in openVideo(),
// a failure leaves the parts in the record for release().
bool openAudio(MovieExport m, const Container& c, const MovieExportSettings& s, std::string* why)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(c.audio);
    if (!codec) {
        *why = std::string("this FFmpeg has no ") + c.audio + " encoder for " + c.ext + " movies";
        return false;
    }
    m->aenc = avcodec_alloc_context3(codec);
    m->ast = avformat_new_stream(m->fmt, nullptr);
    m->aframe = av_frame_alloc();
    if (!m->aenc || !m->ast || !m->aframe) {
        *why = "out of memory";
        return false;
    }
    AVCodecContext* e = m->aenc;
    const bool bOpus = strcmp(c.audio, "libopus") == 0;
    const bool bFlac = strcmp(c.audio, "flac") == 0;
    e->sample_rate = bOpus ? 48000 : s.sampleRate;   // Opus takes 48 kHz and a few lower rates only
    av_channel_layout_default(&e->ch_layout, s.channels);
    // Each encoder takes its own layout: FLAC 32-bit integers, Opus interleaved floats, AAC one
    // plane of floats per channel. The resampler and the fifo are set up from this choice.
    e->sample_fmt = bFlac ? AV_SAMPLE_FMT_S32 : bOpus ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    // FLAC codes 24 significant bits of each 32-bit sample and needs no rate; the others get 96000
    // bits a second per channel, 192000 for stereo.
    if (bFlac) e->bits_per_raw_sample = 24;
    else e->bit_rate = 96000 * s.channels;
    e->time_base = AVRational{1, e->sample_rate};
    m->ast->time_base = e->time_base;
    if (m->fmt->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(e, codec, nullptr);
    if (r < 0) {
        *why = std::string("the ") + c.audio + " encoder did not open: " + errText(r);
        return false;
    }
    avcodec_parameters_from_context(m->ast->codecpar, e);
    AVChannelLayout in;
    av_channel_layout_default(&in, s.channels);
    // Input and output have the same channel layout, so this changes sample format and rate but
    // mixes nothing.
    r = swr_alloc_set_opts2(&m->swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &in,
                            AV_SAMPLE_FMT_FLT, s.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || swr_init(m->swr) < 0) {
        *why = "the sound converter did not open";
        return false;
    }
    // 4096 samples are only the starting size; MovieExportAddSound() and MovieExportFinish()
    // enlarge the fifo before they write to it.
    m->fifo = av_audio_fifo_alloc(e->sample_fmt, s.channels, 4096);
    if (!m->fifo) {
        *why = "out of memory";
        return false;
    }
    m->inChannels = s.channels;
    return true;
}

// Encodes the fifo's sound in the encoder's frame size; the rest waits for more,
// except at the end, where a short last frame (or one padded with silence) goes too
bool encodeSound(MovieExport m, bool bEnd, std::string* why)
{
    AVCodecContext* e = m->aenc;
    // A frame size of 0 means that the encoder takes any length, so blocks of 4096 are used. With
    // a size of 1024, 2500 waiting samples give two frames and leave 452 for later.
    const int size = e->frame_size > 0 ? e->frame_size : 4096;
    while (av_audio_fifo_size(m->fifo) >= size || (bEnd && av_audio_fifo_size(m->fifo) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(m->fifo));
        const bool bShortOk = !(e->frame_size > 0) || (e->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        AVFrame* f = m->aframe;
        // The encoder may still hold the last frame's buffer, so each round starts with a new one.
        // This also clears the format, layout and rate, which must be set again before the buffer
        // is allocated.
        av_frame_unref(f);
        f->format = e->sample_fmt;
        av_channel_layout_copy(&f->ch_layout, &e->ch_layout);
        f->sample_rate = e->sample_rate;
        // A last frame of 452 samples goes out as 452 if the encoder allows a short one, otherwise
        // as a full frame with silence behind the sound.
        f->nb_samples = bShortOk ? n : size;
        if (av_frame_get_buffer(f, 0) < 0) {
            *why = "out of memory";
            return false;
        }
        if (n < f->nb_samples) {
            av_samples_set_silence(f->data, n, f->nb_samples - n, e->ch_layout.nb_channels, e->sample_fmt);
        }
        av_audio_fifo_read(m->fifo, (void**)f->data, n);
        f->pts = m->soundPts;
        // Counts the samples sent, padding included, so timestamps follow on without gap or
        // overlap.
        m->soundPts += f->nb_samples;
        if (!encode(m, e, m->ast, f, why)) return false;
    }
    return true;
}

// Copes with a half-built record, since each part is null until it was made. It writes no trailer:
// that must happen before, while the file and the encoders still exist.
void release(MovieExport m)
{
    avcodec_free_context(&m->venc);
    avcodec_free_context(&m->aenc);
    av_frame_free(&m->vframe);
    av_frame_free(&m->aframe);
    av_packet_free(&m->pkt);
    sws_freeContext(m->sws);
    swr_free(&m->swr);
    if (m->fifo) av_audio_fifo_free(m->fifo);
    if (m->fmt) {
        // The file is closed before its context is freed, because the context does not close it
        // and the pointer would be lost.
        if (m->fmt->pb) avio_closep(&m->fmt->pb);
        avformat_free_context(m->fmt);
    }
    delete m;
}

} // namespace

//--- the layer's operations -------------------------------------------------
const char* MovieExportFormatName(const char* path)
{
    const Container* c = containerOf(path);
    return c ? c->muxer : "";
}

MovieExport MovieExportOpen(const char* path, const MovieExportSettings& s, std::string* why)
{
    const Container* c = containerOf(path);
    if (!c) {
        const char* dot = path ? strrchr(path, '.') : nullptr;
        *why = std::string("no movie format has the extension \"") + (dot ? dot : "") +
               "\" (.mp4, .mov, .mkv, .webm and .gif do)";
        return nullptr;
    }
    if (s.width <= 0 || s.height <= 0) {
        *why = "the window has no pixels";
        return nullptr;
    }
    av_log_set_level(AV_LOG_ERROR);
    MovieExport m = new MovieExportRecord;
    m->path = path;
    m->bGif = c->audio == nullptr;
    m->fps = s.fps;
    m->movieFps = m->bGif ? gifRate(s.fps) : s.fps;
    m->pkt = av_packet_alloc();
    bool bOk = m->pkt && avformat_alloc_output_context2(&m->fmt, nullptr, c->muxer, path) >= 0;
    if (!bOk) *why = std::string("this FFmpeg cannot write ") + c->ext + " files";
    if (bOk) bOk = openVideo(m, *c, s, why);
    if (bOk && c->audio && s.channels > 0 && s.sampleRate > 0) bOk = openAudio(m, *c, s, why);
    bool bCreated = false;
    struct stat before;
    const bool bExisted = stat(path, &before) == 0;
    if (bOk) bOk = checkTarget(m->path, why);
    bCreated = bOk && !bExisted;
    if (bOk) {
        // a name is a file's: "pipe:1.mp4" or "12:00.mkv" names no protocol
        const std::string url = "file:" + m->path;
        const int r = avio_open(&m->fmt->pb, url.c_str(), AVIO_FLAG_WRITE);
        bCreated = bCreated || r >= 0;
        if (r < 0) {
            *why = "cannot write \"" + m->path + "\": " + errText(r);
            bOk = false;
        }
    }
    if (bOk) {
        AVDictionary* opts = nullptr;
        if (strcmp(c->muxer, "mp4") == 0 || strcmp(c->muxer, "mov") == 0) {
            // fragments written as they fill: a killed writer leaves a playable file
            av_dict_set(&opts, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
            av_dict_set(&opts, "frag_duration", "1000000", 0);
        } else if (!m->bGif) {
            av_dict_set(&opts, "cluster_time_limit", "1000", 0);
        }
        m->fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        const int r = avformat_write_header(m->fmt, &opts);
        av_dict_free(&opts);
        if (r < 0 || (m->fmt->pb && m->fmt->pb->error < 0)) {
            *why = "cannot write \"" + m->path + "\": " + errText(r < 0 ? r : m->fmt->pb->error);
            bOk = false;
        }
        m->bHeaderWritten = bOk;
    }
    if (!bOk) {
        release(m);
        if (bCreated) unlink(path);
        return nullptr;
    }
    return m;
}

bool MovieExportAddPicture(MovieExport m, const unsigned char* bgra, int w, int h, int64_t index,
                           std::string* why)
{
    if (!m || !bgra || w <= 0 || h <= 0) return false;
    // a GIF's frames at its own rate: the picture at or just after each one's time
    if (m->movieFps != m->fps) index = (int64_t)std::floor((double)index * m->movieFps / m->fps + 1e-9);
    if (index <= m->lastIndex) {   // a picture for a time already shown
        m->leftOut++;
        return true;
    }
    AVFrame* f = m->vframe;
    // the times between hold the picture before: encoded again (nearly free), so
    // players and editors see a steady rate
    for (int64_t at = m->lastIndex + 1; m->lastIndex >= 0 && at < index; at++) {
        if (av_frame_make_writable(f) < 0) {   // copies the picture the encoder still holds
            *why = "out of memory";
            return false;
        }
        f->pts = at;
        if (!encode(m, m->venc, m->vst, f, why)) return false;
        m->repeated++;
    }
    if (av_frame_make_writable(f) < 0) {
        *why = "out of memory";
        return false;
    }
    // the movie keeps the size it started with: the last column and row are
    // repeated up to an even size, another window size is scaled to it
    const int outW = m->venc->width - (m->venc->width != evenUp(w) ? 0 : (w & 1));
    const int outH = m->venc->height - (m->venc->height != evenUp(h) ? 0 : (h & 1));
    const AVPixelFormat dstFmt = m->bGif ? AV_PIX_FMT_BGR24 : (AVPixelFormat)f->format;
    m->sws = sws_getCachedContext(m->sws, w, h, AV_PIX_FMT_BGRA, outW, outH, dstFmt,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                  nullptr, nullptr, nullptr);
    if (!m->sws) {
        *why = "the picture converter did not open";
        return false;
    }
    // OpenGL's rows come bottom first: start at the last row and step back
    const uint8_t* src[4] = {bgra + (size_t)(h - 1) * w * 4, nullptr, nullptr, nullptr};
    const int srcStride[4] = {-w * 4, 0, 0, 0};
    if (m->bGif) {
        m->bgrPicture.resize((size_t)outW * outH * 3);
        uint8_t* dst[4] = {m->bgrPicture.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {outW * 3, 0, 0, 0};
        sws_scale(m->sws, src, srcStride, 0, h, dst, dstStride);
        uint32_t palette[256];
        m->gifPalette.index(m->bgrPicture.data(), outW, outH, f->data[0], f->linesize[0], f->width, f->height,
                            palette);
        memcpy(f->data[1], palette, sizeof palette);
    } else {
        sws_scale(m->sws, src, srcStride, 0, h, f->data, f->linesize);
        if (outW < f->width || outH < f->height) padEdges(f, outW, outH);
    }
    f->pts = index;
    m->lastIndex = index;
    m->pictures++;
    return encode(m, m->venc, m->vst, f, why);
}

int64_t MovieExportRepeated(MovieExport m)
{
    return m ? m->repeated : 0;
}

int64_t MovieExportPictures(MovieExport m)
{
    return m ? m->pictures : 0;
}

int64_t MovieExportLeftOut(MovieExport m)
{
    return m ? m->leftOut : 0;
}

double MovieExportFps(MovieExport m)
{
    return m ? m->movieFps : 0;
}

void MovieExportDiscard(MovieExport m)
{
    if (!m) return;
    const std::string path = m->path;
    release(m);
    unlink(path.c_str());
}

bool MovieExportAddSound(MovieExport m, const float* samples, int frames, std::string* why)
{
    if (!m || !m->aenc || frames <= 0) return true;
    const int out = swr_get_out_samples(m->swr, frames);
    if (av_audio_fifo_realloc(m->fifo, av_audio_fifo_size(m->fifo) + out + 64) < 0) {
        *why = "out of memory";
        return false;
    }
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    if (av_samples_alloc(planes, nullptr, m->aenc->ch_layout.nb_channels, out + 64, m->aenc->sample_fmt, 0) < 0) {
        *why = "out of memory";
        return false;
    }
    const uint8_t* in[1] = {(const uint8_t*)samples};
    const int n = swr_convert(m->swr, planes, out + 64, in, frames);
    if (n > 0) av_audio_fifo_write(m->fifo, (void**)planes, n);
    av_freep(&planes[0]);
    if (n < 0) {
        *why = "the sound converter failed: " + errText(n);
        return false;
    }
    return encodeSound(m, false, why);
}

bool MovieExportFinish(MovieExport m, std::string* why)
{
    if (!m) return false;
    bool bOk = true;
    std::string first;
    if (m->aenc) {
        // what the resampler holds back, then a last short frame
        uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
        if (av_samples_alloc(planes, nullptr, m->aenc->ch_layout.nb_channels, 4096, m->aenc->sample_fmt, 0) >= 0) {
            const int n = swr_convert(m->swr, planes, 4096, nullptr, 0);
            if (n > 0 && av_audio_fifo_realloc(m->fifo, av_audio_fifo_size(m->fifo) + n) >= 0) {
                av_audio_fifo_write(m->fifo, (void**)planes, n);
            }
            av_freep(&planes[0]);
            if (n < 0) {
                *why = "the sound converter failed: " + errText(n);
                bOk = false;
            }
        }
        // the file is finished whatever the converter did; its reason is told first
        if (!(encodeSound(m, true, bOk ? why : &first) && encode(m, m->aenc, m->ast, nullptr, bOk ? why : &first))) {
            bOk = false;
        }
    }
    if (m->venc && !encode(m, m->venc, m->vst, nullptr, bOk ? why : &first)) bOk = false;
    if (m->bHeaderWritten) {
        const int r = av_write_trailer(m->fmt);
        if ((r < 0 || (m->fmt->pb && m->fmt->pb->error < 0)) && bOk) {
            *why = "finishing the file failed: " + errText(r < 0 ? r : m->fmt->pb->error);
            bOk = false;
        }
    }
    release(m);
    return bOk;
}

// Names the encoder and pixel format really in use, so a lossless H.264 movie shows as "libx264rgb
// bgr0". Gives an empty string for a null movie.
std::string MovieExportCodecs(MovieExport m)
{
    if (!m || !m->venc) return "";
    std::string s = std::string(m->venc->codec->name) + " " + av_get_pix_fmt_name(m->venc->pix_fmt);
    if (m->aenc) s += std::string(" + ") + m->aenc->codec->name;
    return s;
}
