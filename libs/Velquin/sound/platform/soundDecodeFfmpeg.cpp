// The sound layer's decoding on FFmpeg: one reader (demuxer, decoder and
// resampler to stereo float) used both for whole sounds and by the stream's
// thread.
#include "soundDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>   // std::min()
#include <atomic>
#include <chrono>
#include <cmath>       // isfinite()
#include <cstring>     // memcpy()
#include <new>         // std::nothrow
#include <sys/stat.h>  // stat()
#include <thread>

//--- internal helpers -------------------------------------------------------
namespace {

// One open sound file, decoding into stereo floats at outRate
struct Reader {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int outRate = 0;
    // the resampler's input, to set it up again when a frame differs
    int inFormat = -1, inRate = 0;
    AVChannelLayout inLayout{};
    bool bDrained = false;   // the decoder has given its last frame
    int64_t lastStamp = AV_NOPTS_VALUE;   // of the frame the last piece came from
    std::vector<float> out;  // the last piece converted

    ~Reader() { close(); }
    // Lets the file and the decoder go; each piece only once
    void close()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
};

bool fail(std::string* why, const char* text)
{
    if (why) *why = text;
    return false;
}

bool openReader(Reader* r, const char* path, int outRate, std::string* why)
{
    // the decoders' own chatter about damaged input is not the kit's to print
    static const bool bQuiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)bQuiet;
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return fail(why, "no such file");
    if (!S_ISREG(st.st_mode)) return fail(why, "not a regular file");
    if (st.st_size == 0) return fail(why, "empty file");
    // a name is a file's: "12:00.wav" names no protocol, and no other is taken
    const std::string url = std::string("file:") + path;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&r->fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return fail(why, "not a sound file a decoder takes");
    if (avformat_find_stream_info(r->fmt, nullptr) < 0) return fail(why, "unreadable stream headers");
    const AVCodec* codec = nullptr;
    r->stream = av_find_best_stream(r->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r->stream < 0 || codec == nullptr) return fail(why, "no sound in the file");
    r->dec = avcodec_alloc_context3(codec);
    if (r->dec == nullptr) return fail(why, "no memory for the decoder");
    if (avcodec_parameters_to_context(r->dec, r->fmt->streams[r->stream]->codecpar) < 0)
        return fail(why, "the decoder does not take the sound's parameters");
    r->dec->thread_count = 1;   // a sound decodes far faster than it plays
    if (avcodec_open2(r->dec, codec, nullptr) < 0) return fail(why, "the decoder does not open");
    r->pkt = av_packet_alloc();
    r->frame = av_frame_alloc();
    if (r->pkt == nullptr || r->frame == nullptr) return fail(why, "no memory for the decoder");
    r->outRate = outRate;
    return true;
}

// Sets the resampler up for the frame's format when it differs from the last
bool ensureResampler(Reader* r, const AVFrame* f)
{
    AVChannelLayout layout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&f->ch_layout) == 0)
        av_channel_layout_default(&layout, f->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&layout, &f->ch_layout) < 0)
        return false;
    if (r->swr != nullptr && f->format == r->inFormat && f->sample_rate == r->inRate &&
        av_channel_layout_compare(&r->inLayout, &layout) == 0) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    swr_free(&r->swr);
    av_channel_layout_uninit(&r->inLayout);
    r->inLayout = layout;
    r->inFormat = -1;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&r->swr, &stereo, AV_SAMPLE_FMT_FLT, r->outRate, &r->inLayout,
                            (AVSampleFormat)f->format, f->sample_rate, 0, nullptr) < 0)
        r->swr = nullptr;
    if (r->swr != nullptr && r->inLayout.nb_channels == 1) {
        // a mono sound is heard at its own level on both sides (the
        // resampler's own mix would lower it by 3 dB)
        const double bothSides[2] = {1.0, 1.0};
        swr_set_matrix(r->swr, bothSides, 1);
    }
    if (r->swr == nullptr || swr_init(r->swr) < 0) {
        swr_free(&r->swr);
        return false;
    }
    r->inFormat = f->format;
    r->inRate = f->sample_rate;
    return true;
}

// Converts one decoded frame (null: what the resampler still holds) into r->out
bool convert(Reader* r, const AVFrame* f)
{
    if (f != nullptr) {
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->sample_rate > 768000 ||
            f->ch_layout.nb_channels <= 0 || f->ch_layout.nb_channels > 64)
            return false;
        if (!ensureResampler(r, f)) return false;
    } else if (r->swr == nullptr) {
        return true;
    }
    const int room = swr_get_out_samples(r->swr, f ? f->nb_samples : 0) + 16;
    if (room <= 0) return true;
    r->out.resize((size_t)room * 2);
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(r->out.data())};
    const int got = swr_convert(r->swr, planes, room, f ? (const uint8_t**)f->extended_data : nullptr,
                                f ? f->nb_samples : 0);
    r->out.resize(got > 0 ? (size_t)got * 2 : 0);
    // a damaged float file may hold NaN or infinities: no such sample reaches a mix
    for (float& v : r->out)
        if (!std::isfinite(v)) v = 0.f;
    return got >= 0;
}

// The next piece of sound into r->out (possibly empty). False at the end of
// the file, after the decoder and the resampler gave all they held.
bool readPiece(Reader* r)
{
    r->out.clear();
    while (true) {
        const int got = avcodec_receive_frame(r->dec, r->frame);
        if (got == 0) {
            r->lastStamp = r->frame->best_effort_timestamp;
            const bool ok = convert(r, r->frame);
            av_frame_unref(r->frame);
            if (ok) return true;
            continue;   // a frame it cannot convert is passed over
        }
        if (got == AVERROR_EOF) {
            if (!r->bDrained) {
                r->bDrained = true;
                r->lastStamp = AV_NOPTS_VALUE;
                convert(r, nullptr);
                if (!r->out.empty()) return true;
            }
            return false;
        }
        // the decoder wants a packet
        const int rd = av_read_frame(r->fmt, r->pkt);
        if (rd < 0) {
            avcodec_send_packet(r->dec, nullptr);   // drain
            continue;
        }
        if (r->pkt->stream_index == r->stream) {
            // a packet the decoder refuses is passed over
            avcodec_send_packet(r->dec, r->pkt);
        }
        av_packet_unref(r->pkt);
    }
}

// Back to `frame` at the output rate; the first output after it lies at or
// before it: *at is where it lies
bool seekReader(Reader* r, long frame, long* at)
{
    AVStream* st = r->fmt->streams[r->stream];
    const int64_t ts = av_rescale_q(frame, AVRational{1, r->outRate}, st->time_base) +
                       (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    if (av_seek_frame(r->fmt, r->stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(r->fmt, -1, INT64_MIN, 0, 0, 0) < 0)
        return false;
    avcodec_flush_buffers(r->dec);
    r->bDrained = false;
    if (r->swr) {
        swr_close(r->swr);
        swr_init(r->swr);
    }
    // the place of the first output: the first decoded frame's time
    *at = -1;
    return true;
}

} // namespace

//--- whole sounds -----------------------------------------------------------
bool sdProbe(const char* path, sdInfo* info, std::string* why)
{
    Reader r;
    if (!openReader(&r, path, 44100, why)) return false;
    const AVStream* st = r.fmt->streams[r.stream];
    double secs = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) secs = st->duration * av_q2d(st->time_base);
    else if (r.fmt->duration != AV_NOPTS_VALUE && r.fmt->duration > 0) secs = r.fmt->duration / (double)AV_TIME_BASE;
    info->seconds = secs > 0 && secs < 3.2e7 ? secs : 0;
    info->channels = r.dec->ch_layout.nb_channels;
    info->sampleRate = r.dec->sample_rate;
    return true;
}

int sdDecodeWhole(const char* path, int rate, double maxSeconds, std::vector<float>* stereo,
                  std::string* why)
{
    Reader r;
    stereo->clear();
    if (!openReader(&r, path, rate, why)) return 0;
    const size_t maxFloats = (size_t)(maxSeconds * rate) * 2;
    while (readPiece(&r)) {
        stereo->insert(stereo->end(), r.out.begin(), r.out.end());
        if (stereo->size() > maxFloats) {
            stereo->clear();
            stereo->shrink_to_fit();
            return -1;
        }
    }
    if (stereo->empty()) return fail(why, "no sound could be decoded");
    stereo->shrink_to_fit();
    return 1;
}

//--- streaming --------------------------------------------------------------
struct sdBlock {
    float lr[kStreamBlockFrames * 2];
    int count = 0;          // frames in it
    long start = 0;         // place of its first frame
    unsigned serial = 0;
    bool bEnd = false;      // no sound follows (count is 0)
};

struct sdStreamRecord {
    Reader reader;
    long frames = 0;
    sdBlock blocks[kStreamBlocks];
    // the ring: the reader owns write, the consumer read
    std::atomic<unsigned> write{0}, read{0};
    int readOffset = 0;                  // consumer: frames of the head block used
    // control, from the main thread
    std::atomic<unsigned> seekSerial{0};
    std::atomic<long> seekFrame{0};
    std::atomic<bool> bLoop{false}, bQuit{false};
    std::atomic<double> seekAsked{0}, seekServed{0};   // steady-clock seconds
    std::thread thread;
};

namespace {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The reader thread: fills the ring from the file, serves seeks and loops.
// The block being filled is the one at write, which the consumer does not
// look at until it is handed on; when the ring is full that slot is still the
// consumer's, so nothing is written there until there is room.
void readerLoop(sdStreamRecord* s)
{
    Reader* r = &s->reader;
    unsigned serial = 0;
    long place = 0;           // of the next output frame (-1: told by the next piece)
    bool bSkipTo = false;     // after a seek: drop output before target
    long target = 0;
    bool bEnded = false;      // the end (or its mark) is in the ring
    size_t used = 0;          // of r->out handed on
    int filled = 0;           // frames in the block being filled
    long blockStart = 0;      // place of its first frame
    bool bFirst = false;      // the next block handed on is the first of its serial
    while (!s->bQuit.load(std::memory_order_acquire)) {
        const unsigned want = s->seekSerial.load(std::memory_order_acquire);
        if (want != serial) {
            serial = want;
            target = s->seekFrame.load(std::memory_order_relaxed);
            long at = 0;
            seekReader(r, target, &at);
            bSkipTo = true;
            place = -1;
            bEnded = false;
            r->out.clear();
            used = 0;
            filled = 0;
            bFirst = true;
        }
        // looping turned on once the end was read: on from the start, behind the mark
        if (bEnded && place > 0 && s->bLoop.load(std::memory_order_relaxed)) {
            long at = 0;
            seekReader(r, 0, &at);
            r->out.clear();
            used = 0;
            place = 0;
            bSkipTo = false;
            bEnded = false;
        }
        const unsigned w = s->write.load(std::memory_order_relaxed);
        if (bEnded || w - s->read.load(std::memory_order_acquire) >= (unsigned)kStreamBlocks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        sdBlock* b = &s->blocks[w % kStreamBlocks];
        const auto handOn = [&](bool bEnd) {
            b->count = filled;
            b->start = bEnd ? place : blockStart;
            b->serial = serial;
            b->bEnd = bEnd;
            s->write.store(w + 1, std::memory_order_release);
            filled = 0;
            if (bFirst) s->seekServed.store(steadySeconds() - s->seekAsked.load());
            bFirst = false;
        };
        if (used >= r->out.size()) {
            used = 0;
            if (!readPiece(r)) {
                // a seek to the end itself decodes nothing: the end lies where it was sought
                if (place < 0) place = target;
                // the end: hand on what is filled, then the end's mark, which
                // the consumer passes only if looping is on when it gets
                // there; the reader goes on from the start if looping is on now
                if (filled > 0) {
                    handOn(false);
                } else {
                    handOn(true);
                    if (s->bLoop.load(std::memory_order_relaxed) && place > 0) {
                        long at = 0;
                        seekReader(r, 0, &at);
                        place = 0;
                        bSkipTo = false;
                    } else {
                        bEnded = true;
                    }
                }
                continue;
            }
            if (place < 0) {
                // the first piece after a seek: its place from the decoder's stamp
                const AVStream* st = r->fmt->streams[r->stream];
                const int64_t ts = r->lastStamp;
                long p = 0;
                if (ts != AV_NOPTS_VALUE) {
                    const int64_t rel = ts - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
                    p = (long)av_rescale_q(rel, st->time_base, AVRational{1, r->outRate});
                }
                place = std::max(0L, std::min(p, target));
            }
            continue;
        }
        const size_t left = (r->out.size() - used) / 2;
        if (bSkipTo && place < target) {
            const size_t drop = std::min(left, (size_t)(target - place));
            used += drop * 2;
            place += (long)drop;
            continue;
        }
        bSkipTo = false;
        if (filled == 0) blockStart = place;
        const size_t n = std::min(left, (size_t)(kStreamBlockFrames - filled));
        memcpy(b->lr + filled * 2, r->out.data() + used, n * 2 * sizeof(float));
        filled += (int)n;
        used += n * 2;
        place += (long)n;
        if (filled == kStreamBlockFrames) handOn(false);
    }
}

} // namespace

sdStream sdOpenStream(const char* path, int rate, std::string* why)
{
    sdStreamRecord* s = new (std::nothrow) sdStreamRecord;
    if (s == nullptr) {
        fail(why, "no memory for the stream");
        return nullptr;
    }
    if (!openReader(&s->reader, path, rate, why)) {
        delete s;
        return nullptr;
    }
    const AVStream* st = s->reader.fmt->streams[s->reader.stream];
    double secs = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) secs = st->duration * av_q2d(st->time_base);
    else if (s->reader.fmt->duration != AV_NOPTS_VALUE && s->reader.fmt->duration > 0)
        secs = s->reader.fmt->duration / (double)AV_TIME_BASE;
    // a length beyond a year is a damaged header's: taken as unknown
    s->frames = secs > 0 && secs < 3.2e7 ? (long)(secs * rate) : 0;
    // a file that gives no sound at all is refused now, not found silent later
    if (!readPiece(&s->reader) && s->reader.out.empty()) {
        delete s;
        fail(why, "no sound could be decoded");
        return nullptr;
    }
    long at = 0;
    seekReader(&s->reader, 0, &at);
    s->seekSerial.store(1);   // serial 1: from the start
    s->thread = std::thread(readerLoop, s);
    return s;
}

void sdStopReading(sdStream s)
{
    if (s == nullptr) return;
    s->bQuit.store(true, std::memory_order_release);
    if (s->thread.joinable()) s->thread.join();
    s->reader.close();
}

void sdCloseStream(sdStream s)
{
    sdStopReading(s);
    delete s;
}

long sdStreamFrames(sdStream s)
{
    return s ? s->frames : 0;
}

void sdStreamSeek(sdStream s, long frame, unsigned serial)
{
    s->seekAsked.store(steadySeconds());
    s->seekFrame.store(frame < 0 ? 0 : frame, std::memory_order_relaxed);
    s->seekSerial.store(serial, std::memory_order_release);
}

double sdStreamSeekSeconds(sdStream s)
{
    return s ? s->seekServed.load() : 0;
}

void sdStreamSetLoop(sdStream s, bool bLoop)
{
    s->bLoop.store(bLoop, std::memory_order_relaxed);
}

int sdStreamNextFrame(sdStream s, unsigned serial, float* lr, long* frame)
{
    while (true) {
        const unsigned rd = s->read.load(std::memory_order_relaxed);
        if (rd == s->write.load(std::memory_order_acquire)) return 0;
        const sdBlock& b = s->blocks[rd % kStreamBlocks];
        if ((int)(b.serial - serial) < 0) {
            // a place given up
            s->readOffset = 0;
            s->read.store(rd + 1, std::memory_order_release);
            continue;
        }
        if (b.serial != serial) return 0;   // the consumer has not heard of this seek yet
        if (b.bEnd) {
            // looping now: on into the start, which the reader reads behind the mark
            if (!s->bLoop.load(std::memory_order_relaxed)) return -1;
            s->readOffset = 0;
            s->read.store(rd + 1, std::memory_order_release);
            continue;
        }
        lr[0] = b.lr[s->readOffset * 2];
        lr[1] = b.lr[s->readOffset * 2 + 1];
        *frame = b.start + s->readOffset;
        if (++s->readOffset >= b.count) {
            s->readOffset = 0;
            s->read.store(rd + 1, std::memory_order_release);
        }
        return 1;
    }
}
