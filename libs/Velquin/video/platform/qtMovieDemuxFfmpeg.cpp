#include "qtMovieDemux.h"

#include "qtDecodeFfmpeg.h"      // qtOpenDecoder(), qtDecodePacket()
#include "qtMovieClock.h"        // systemSeconds()
#include "qtMovieSoundFeed.h"    // ensureSinkResampler()

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>             // std::min(), std::sort(), std::upper_bound()
#include <cmath>                 // lround()
#include <cstring>               // strcmp()
#include <thread>                // hardware_concurrency()
#include <vector>

//--- internal helpers -------------------------------------------------------
namespace {

using namespace movieLayer;

// The last picture whose start (field: its time or its timestamp) lies at or
// before v; 0 when none does
template <typename T>
int lastAtOrBefore(const std::vector<FrameEntry>& f, T v, T FrameEntry::*field)
{
    auto it = std::upper_bound(f.begin(), f.end(), v, [field](T x, const FrameEntry& e) { return x < e.*field; });
    const int i = (int)(it - f.begin()) - 1;
    return i < 0 ? 0 : i;
}

// Pictures larger than a box can say are refused
constexpr int kMaxSide = 32767;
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

// maxPixels: the largest picture a video decoder is let make (0: its own limit)
AVCodecContext* openDecoder(AVStream* st, int64_t maxPixels = 0)
{
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return qtOpenDecoder(st, 0, 0);
    const unsigned hw = std::thread::hardware_concurrency();
    return qtOpenDecoder(st, (int)std::min(4u, hw == 0 ? 1u : hw), maxPixels);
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
    auto take = [&](AVFrame* got) {
        ok = got->width > 0 || c->codec_type == AVMEDIA_TYPE_AUDIO;
        if (ok && picture != nullptr) {
            picture->width = got->width;
            picture->height = got->height;
            picture->format = got->format;
        }
        return !ok;
    };
    while (p != nullptr && f != nullptr && !ok) {
        if (av_read_frame(m->fmt, p) < 0) {
            qtDecodePacket(c, nullptr, f, take);   // what the decoder holds back
            break;
        }
        const bool mine = p->stream_index == index;
        if (mine) qtDecodePacket(c, p, f, take);
        av_packet_unref(p);
        if (mine && ++packets > 2000) break;   // a stream that makes nothing out of this much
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

} // namespace

//--- the frame table and opening ------------------------------------------------
namespace movieLayer {

// The picture shown at movie time t: the last one starting at or before t
int frameAt(const MovieRecord* m, double t)
{
    if (m->frames.empty()) return -1;
    return lastAtOrBefore(m->frames, t, &FrameEntry::time);
}

// The picture a decoded timestamp belongs to: the last one starting at or before it
int frameOfPts(const MovieRecord* m, int64_t pts)
{
    return lastAtOrBefore(m->frames, pts, &FrameEntry::pts);
}

// Position in the keyframe list of the last keyframe at or before picture i
int keyAtOrBefore(const MovieRecord* m, int i)
{
    const auto& k = m->keyframes;
    auto it = std::upper_bound(k.begin(), k.end(), i);
    const int p = (int)(it - k.begin()) - 1;
    return p < 0 ? 0 : p;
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

} // namespace movieLayer
