#include "qtMovieDemux.h"

#include "qtDecodeFfmpeg.h"      // qtOpenDecoder(), qtDecodePacket()
#include "qtMovieClock.h"        // systemSeconds()
#include "qtMovieDecoder.h"      // threadEnded()
#include "qtMovieSoundFeed.h"    // ensureSinkResampler()

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>             // std::min(), std::sort(), std::upper_bound(), std::equal()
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
// A scan lists a picture once this many packets came after it with none
// timed before it: more than any decoder holds back for reordering
constexpr int kSettlePackets = 64;
// ... and hands the pictures listed to the table this many at a time
constexpr size_t kSettleBatch = 64;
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
    int64_t pos = -1;                  // the packet's first byte in the file
    int64_t dts = AV_NOPTS_VALUE;
};

// A picture table as it is made: from the index or the packets read
struct PictureTable {
    std::vector<FrameEntry> frames;
    std::vector<int> keyframes;
    bool bUntimed = false;
    std::vector<TimelinePart> videoParts, soundParts;
};

// Presentation times alone may go back this far within a part, by reordering
constexpr double kReorderSeconds = 1.0;

// Strays, in the order read: far from the packet before, which the one after is not
bool isStray(int64_t before, int64_t at, int64_t after, int64_t far)
{
    return (double)at - (double)before > (double)far || (double)before - (double)at > (double)far
               ? !((double)after - (double)before > (double)far || (double)before - (double)after > (double)far)
               : false;
}

// The packets (in the order read) at which a stream's times jump back and the
// packet after does not come after the one before the jump either: recordings
// joined (the second may start a few pictures before the first ends), a
// recorder restarted, a clock reset. Decoding times grow within a part;
// presentation times alone go back by reordering, so they count only beyond
// kReorderSeconds. NOTE: some demuxers give every packet its presentation time
// as its decoding time too: decoding times count only where they differ from
// presentation times somewhere. A stray (a single packet far off) starts none.
// Returns the first packet of each part after the first.
std::vector<size_t> partStarts(const std::vector<SeenPicture>& v, double tb)
{
    std::vector<size_t> starts;
    const int64_t far = (int64_t)(kStraySeconds / tb);
    const double slack = kReorderSeconds / tb;
    bool bDecodingTimes = false;
    for (const SeenPicture& s : v) bDecodingTimes = bDecodingTimes || (s.dts != AV_NOPTS_VALUE && s.dts != s.pts);
    auto hasDts = [&](size_t i) { return bDecodingTimes && v[i].dts != AV_NOPTS_VALUE; };
    auto order = [&](size_t i) { return hasDts(i) ? v[i].dts : v[i].pts; };
    auto stray = [&](size_t i) { return i > 0 && i + 1 < v.size() && isStray(order(i - 1), order(i), order(i + 1), far); };
    size_t last = 0;   // the packet before, strays passed over
    for (size_t i = 1; i < v.size(); ++i) {
        if (stray(i)) continue;
        const double tol = hasDts(i) && hasDts(last) ? 0 : slack;
        size_t next = i + 1;
        while (next < v.size() && stray(next)) next++;
        const double before = (double)order(last) - tol;
        if ((double)order(i) < before && (next >= v.size() || (double)order(next) <= before)) starts.push_back(i);
        last = i;
    }
    return starts;
}

// Shifts in place the times of each part (from the packet starts[k] on) so it
// follows the part before: its earliest picture starts where the one before
// ends (its latest picture's end, at least a step after its start). shifts
// gives each part's shift instead, where the caller knows them. Returns the
// parts with where they start in the file.
std::vector<TimelinePart> unwrapParts(std::vector<SeenPicture>& v, const std::vector<size_t>& starts, int64_t step,
                                      int64_t longest, const std::vector<int64_t>* shifts = nullptr)
{
    std::vector<TimelinePart> parts;
    if (starts.empty()) return parts;
    // the decoder finds a packet's part by its byte: without bytes, one time line as read
    for (size_t k = 0; k < starts.size(); ++k)
        if (v[starts[k]].pos < 0 || (k > 0 && v[starts[k]].pos <= v[starts[k - 1]].pos)) return parts;
    parts.push_back({INT64_MIN, 0});
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : v.size();
        const size_t prevFrom = k == 0 ? 0 : starts[k - 1];
        int64_t shift = 0;
        if (shifts != nullptr) {
            shift = (*shifts)[k];
        } else {
            double prevEnd = -1e300, partMin = 1e300;
            for (size_t i = prevFrom; i < from; ++i)
                prevEnd = std::max(prevEnd, (double)v[i].pts + (double)std::min(v[i].dur > 0 ? v[i].dur : step, longest));
            for (size_t i = from; i < to; ++i) partMin = std::min(partMin, (double)v[i].pts);
            // far-apart times of a hostile file are not shifted at all
            const double d = prevEnd - partMin;
            if (d > -9e18 && d < 9e18) shift = (int64_t)d;
        }
        for (size_t i = from; i < to; ++i) {
            int64_t t;
            if (!__builtin_add_overflow(v[i].pts, shift, &t)) v[i].pts = t;
        }
        parts.push_back({v[from].pos, shift});
    }
    return parts;
}

// Movie time units from the first picture's time, in the stream's time base:
// as doubles, so far-apart times of a hostile file do not overflow
double unitsFrom(int64_t pts, int64_t origin, double tb)
{
    return ((double)pts - (double)origin) * tb * kMovieTimeScale;
}

// The picture table and keyframe list of video stream vi from the pictures
// seen (in any order), and where the pictures end, in stream seconds: the
// latest end of a picture seen or endPts, whichever is later; at least a frame
// period after the last start
void buildTable(PictureTable* t, AVFormatContext* fmt, int vi, std::vector<SeenPicture>& seen, int64_t endPts,
                double* videoEnd)
{
    std::sort(seen.begin(), seen.end(), [](const SeenPicture& a, const SeenPicture& b) { return a.pts < b.pts; });
    const double tb = av_q2d(fmt->streams[vi]->time_base);
    // the last picture lasts its packet's duration, or one frame period
    double period = 0;
    AVRational fr = av_guess_frame_rate(fmt, fmt->streams[vi], nullptr);
    if (fr.num > 0 && fr.den > 0) period = av_q2d(av_inv_q(fr));
    const int64_t origin = seen[0].pts;
    endPts = std::max(endPts, origin);
    // a picture lasts its packet's duration, no longer than a stray's distance
    const int64_t longest = std::max<int64_t>(1, (int64_t)(kStraySeconds / tb));
    for (const SeenPicture& s : seen) {
        if (!t->frames.empty() && t->frames.back().pts == s.pts) {
            t->frames.back().bKey = t->frames.back().bKey || s.bKey;   // one picture, two packets
            continue;
        }
        t->frames.push_back({s.pts, unitsFrom(s.pts, origin, tb), s.bKey, s.pos});
        int64_t ends;
        if (!__builtin_add_overflow(s.pts, std::min(std::max<int64_t>(0, s.dur), longest), &ends))
            endPts = std::max(endPts, ends);
    }
    double end = ((double)endPts - (double)origin) * tb;
    const double lastStart = ((double)t->frames.back().pts - (double)origin) * tb;
    if (end <= lastStart) end = lastStart + (period > 0 ? period : 1.0 / 30);
    *videoEnd = origin * tb + end;   // in stream seconds
    t->frames[0].bKey = true;        // decoding always starts somewhere: from the first picture
    for (int i = 0; i < (int)t->frames.size(); ++i)
        if (t->frames[i].bKey) t->keyframes.push_back(i);
}

// Hands the pictures of a scan to the movie's table while the scan goes on.
// Packets come in decoding order; a picture is listed once kSettlePackets
// packets came after it and none of them is timed before it (no decoder holds
// back more for reordering), so the table grows in presentation order, as the
// full read makes it. At a packet that breaks this (a jump of more than
// kStraySeconds, which may be a stray; a time before one listed; a time in a
// stream untimed so far) it lists no more: the rest comes at the scan's end,
// which checks what was listed.
struct TableFeed {
    MovieRecord* m = nullptr;
    double tb = 1;
    double far = 0;                     // kStraySeconds in the time base
    bool bOn = true;
    bool bAnyTimed = false;
    int64_t lastTs = AV_NOPTS_VALUE;    // the packet read before
    int64_t origin = 0;                 // the first picture's time
    int64_t lastListed = 0;
    size_t listed = 0;
    std::vector<SeenPicture> pending;   // read, not listed yet, by time
    std::vector<FrameEntry> batch;      // listed, not handed over yet
};

// Hands what was listed to the table; false once the open gave the pictures up
bool feedTable(TableFeed& f)
{
    MovieRecord* m = f.m;
    {
        std::lock_guard<std::mutex> g(m->tableLock);
        if (m->bScanStop) return false;
        if (m->frames.empty()) {
            m->bUntimed = !f.bAnyTimed;
            m->soundOrigin = f.origin * f.tb;
        }
        for (const FrameEntry& e : f.batch) {
            if (e.bKey) m->keyframes.push_back((int)m->frames.size());
            m->frames.push_back(e);
        }
    }
    m->tableGrew.notify_all();
    f.batch.clear();
    return true;
}

// One picture packet read by the scan, its time made as the full read makes it
void feedPicture(TableFeed& f, int64_t ts, bool bTimed, bool bKey)
{
    if (!f.bOn) return;
    const bool bBreaks = (bTimed && !f.bAnyTimed && (f.listed > 0 || !f.pending.empty())) ||
                         (f.lastTs != AV_NOPTS_VALUE && std::fabs((double)ts - (double)f.lastTs) > f.far);
    f.lastTs = ts;
    f.bAnyTimed = f.bAnyTimed || bTimed;
    if (bBreaks) {
        f.bOn = false;
        return;
    }
    const SeenPicture s = {ts, 0, bKey};
    f.pending.insert(std::upper_bound(f.pending.begin(), f.pending.end(), s,
                                      [](const SeenPicture& a, const SeenPicture& b) { return a.pts < b.pts; }),
                     s);
    while ((int)f.pending.size() > kSettlePackets) {
        SeenPicture first = f.pending.front();
        f.pending.erase(f.pending.begin());
        // one picture, two packets
        while (!f.pending.empty() && f.pending.front().pts == first.pts) {
            first.bKey = first.bKey || f.pending.front().bKey;
            f.pending.erase(f.pending.begin());
        }
        if (f.listed == 0) {
            f.origin = first.pts;
            first.bKey = true;
        } else if (first.pts <= f.lastListed) {
            f.bOn = false;
            return;
        }
        f.batch.push_back({first.pts, unitsFrom(first.pts, f.origin, f.tb), first.bKey});
        f.lastListed = first.pts;
        f.listed++;
    }
    // the first pictures at once: the decoder waits for them
    if (f.batch.size() >= kSettleBatch || (!f.batch.empty() && f.listed <= kSettleBatch))
        f.bOn = feedTable(f);
}

// Reads every packet once: the picture table of video stream vi, its keyframes
// and where each stream ends (the pictures also handed to feed as they are read)
void scanPackets(AVFormatContext* fmt, int vi, int ai, PictureTable* t, double* videoEnd, double* audioEnd,
                 double* audioStart, TableFeed* feed = nullptr)
{
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return;
    std::vector<SeenPicture> seen;
    const AVStream* as = ai >= 0 ? fmt->streams[ai] : nullptr;
    const AVRational videoTb = vi >= 0 ? fmt->streams[vi]->time_base : AVRational{1, 1};
    // packets without any time (raw streams) follow each other a frame period apart
    int64_t step = 1;
    if (vi >= 0) {
        AVRational fr = av_guess_frame_rate(fmt, fmt->streams[vi], nullptr);
        if (fr.num > 0 && fr.den > 0) step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(fr), videoTb));
    }
    int64_t lastTs = AV_NOPTS_VALUE;
    bool bAnyTimed = false;
    std::vector<SeenPicture> sound;
    // a packet without a byte (one of several in a block) lies where the one before it did
    int64_t videoPos = -1, soundPos = -1;
    while (av_read_frame(fmt, p) >= 0) {
        if (p->stream_index == vi) {
            int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            const bool bTimed = ts != AV_NOPTS_VALUE;
            bAnyTimed = bAnyTimed || bTimed;
            // a packet without times comes after the one before it
            if (ts == AV_NOPTS_VALUE)
                ts = lastTs == AV_NOPTS_VALUE ? 0 : lastTs + (p->duration > 0 ? p->duration : step);
            lastTs = ts;
            if (p->pos >= 0) videoPos = p->pos;
            seen.push_back({ts, p->duration, (p->flags & AV_PKT_FLAG_KEY) != 0, videoPos, p->dts});
            if (feed != nullptr) feedPicture(*feed, ts, bTimed, seen.back().bKey);
        } else if (as != nullptr && p->stream_index == ai && p->pts != AV_NOPTS_VALUE) {
            if (p->pos >= 0) soundPos = p->pos;
            sound.push_back({p->pts, p->duration, false, soundPos, p->dts});
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    if (vi >= 0 && seen.size() > 2) {
        const int64_t far = (int64_t)(kStraySeconds / av_q2d(videoTb));
        if (isStray(seen[1].pts, seen[0].pts, seen[2].pts, far)) seen[0].pts = seen[1].pts - step;
        for (size_t i = 1; i < seen.size(); ++i) {
            const int64_t after = i + 1 < seen.size() ? seen[i + 1].pts : seen[i - 1].pts;
            if (isStray(seen[i - 1].pts, seen[i].pts, after, far)) seen[i].pts = seen[i - 1].pts + step;
        }
    }
    // a file whose times jump back plays its parts one after the other, in the
    // order it holds them: the sound's parts shifted as the pictures' where
    // both have as many, else each following its own part before
    if (vi >= 0 && bAnyTimed) {
        const double vtb = av_q2d(videoTb);
        const int64_t longest = std::max<int64_t>(1, (int64_t)(kStraySeconds / vtb));
        t->videoParts = unwrapParts(seen, partStarts(seen, vtb), step, longest);
        if (as != nullptr) {
            const double atb = av_q2d(as->time_base);
            const std::vector<size_t> starts = partStarts(sound, atb);
            std::vector<int64_t> shifts;
            if (!starts.empty() && starts.size() + 1 == t->videoParts.size())
                for (size_t k = 1; k < t->videoParts.size(); ++k)
                    shifts.push_back((int64_t)std::llround((double)t->videoParts[k].shift * vtb / atb));
            const int64_t soundLongest = std::max<int64_t>(1, (int64_t)(kStraySeconds / atb));
            t->soundParts = unwrapParts(sound, starts, 1, soundLongest, shifts.empty() ? nullptr : &shifts);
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
    t->bUntimed = !seen.empty() && !bAnyTimed;
    if (!seen.empty()) buildTable(t, fmt, vi, seen, INT64_MIN, videoEnd);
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
bool tableFromIndex(MovieRecord* m, PictureTable* t, double* videoEnd, double* audioEnd, double* audioStart)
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
        if (ok) buildTable(t, m->fmt, m->videoIndex, seen, endPts, videoEnd);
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
    // NOTE: when the scanner lists the pictures, the first ones are read where
    // the probe left the demuxer, at the start: a raw stream, untimed as far as
    // anyone knows yet, would be read through by a rewind by time. Whether the
    // scanner is still at it does not matter (it may already have ended, with
    // no picture listed at all): the table is not read here.
    const bool bListing = index == m->videoIndex && m->scanner.joinable();
    bool bParts;   // the scanner may be listing them meanwhile
    {
        TableRead r(m);
        bParts = m->videoParts.size() > 1;
    }
    if (!bListing && bParts) {
        av_seek_frame(m->fmt, -1, 0, AVSEEK_FLAG_BYTE);   // the first part's first packets
    } else if (!bListing) {
        const int64_t first = index == m->videoIndex ? m->frames[0].pts : m->fmt->streams[index]->start_time;
        rewindFile(m->fmt, index, first, m->bUntimed);
    }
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
    // a demuxer without an index rewinds by decoding times and may land just
    // past the first keyframe: then the first byte is tried too, as the decoder does
    const bool bByteRetry = !bListing && m->bSeeksLate && !(m->fmt->iformat->flags & AVFMT_NO_BYTE_SEEK);
    for (int attempt = 0; attempt < (bByteRetry ? 2 : 1) && !ok; ++attempt) {
        if (attempt > 0) {
            av_seek_frame(m->fmt, -1, 0, AVSEEK_FLAG_BYTE);
            avcodec_flush_buffers(c);
            packets = 0;
        }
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

// The scanner's reads stop once the movie is being released, or the open gave up its pictures
int scanInterrupted(void* ctx)
{
    MovieRecord* m = static_cast<MovieRecord*>(ctx);
    return m->bQuit.load(std::memory_order_relaxed) || m->bScanStop.load(std::memory_order_relaxed) ? 1 : 0;
}

// Opens path as a movie file into *fmt: only the containers a movie can be,
// only files, reads stopped by interrupted(m), and the streams probed with
// their decoders held to the pictures a movie can hold (a header declaring a
// giant picture costs nothing before it is refused). *fmt is closed by the caller.
OSErr openDemuxer(AVFormatContext** fmt, const std::string& path, int (*interrupted)(void*), MovieRecord* m)
{
    const std::string url = "file:" + path;   // a colon in a file name is no protocol
    *fmt = avformat_alloc_context();
    if (*fmt == nullptr) return memFullErr;
    (*fmt)->interrupt_callback.callback = interrupted;
    (*fmt)->interrupt_callback.opaque = m;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMovieContainers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return noMovieFound;
    // a text file read as a terminal's output is no movie
    if (strcmp((*fmt)->iformat->name, "tty") == 0) return noMovieFound;
    std::vector<AVDictionary*> probeOptions((*fmt)->nb_streams, nullptr);
    for (unsigned i = 0; i < (*fmt)->nb_streams; ++i)
        if ((*fmt)->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            av_dict_set_int(&probeOptions[i], "max_pixels", kOpenMaxPixels, 0);
    const int probed = avformat_find_stream_info(*fmt, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& d : probeOptions) av_dict_free(&d);
    return probed < 0 ? noMovieFound : noErr;
}

// The table made by a scan or from the index becomes the movie's
void installTable(MovieRecord* m, PictureTable& t)
{
    m->frames.swap(t.frames);
    m->keyframes.swap(t.keyframes);
    m->bUntimed = t.bUntimed;
    m->videoParts.swap(t.videoParts);
    m->soundParts.swap(t.soundParts);
}

// What the scanner is to read: the file and the streams as the open found them
struct ScanJob {
    std::string path;
    int videoIndex, audioIndex;
    AVCodecID videoCodec, audioCodec;
};

// The scanner's own demuxer holds the streams the open chose
bool sameStreams(const AVFormatContext* fmt, const ScanJob& job)
{
    auto is = [fmt](int i, AVMediaType type, AVCodecID codec) {
        return i < (int)fmt->nb_streams && fmt->streams[i]->codecpar->codec_type == type &&
               fmt->streams[i]->codecpar->codec_id == codec;
    };
    return is(job.videoIndex, AVMEDIA_TYPE_VIDEO, job.videoCodec) &&
           (job.audioIndex < 0 || is(job.audioIndex, AVMEDIA_TYPE_AUDIO, job.audioCodec));
}

// The scanner thread: every packet of the file read once on a demuxer of its
// own, the pictures listed as they come (TableFeed), and at the end the table
// exactly as the full read makes it, with where the streams end. A scan that
// cannot open the file again keeps what the open knew: no picture listed.
void scanThread(MovieRecord* m, ScanJob job)
{
    AVFormatContext* fmt = nullptr;
    PictureTable t;
    double videoEnd = 0, audioEnd = 0, audioStart = 1e300;
    if (openDemuxer(&fmt, job.path, scanInterrupted, m) == noErr && sameStreams(fmt, job)) {
        TableFeed feed;
        feed.m = m;
        feed.tb = av_q2d(fmt->streams[job.videoIndex]->time_base);
        feed.far = kStraySeconds / feed.tb;
        scanPackets(fmt, job.videoIndex, job.audioIndex, &t, &videoEnd, &audioEnd, &audioStart, &feed);
    }
    avformat_close_input(&fmt);
    {
        std::lock_guard<std::mutex> g(m->tableLock);
        if (!m->bScanStop) {
            // what was given out is what the full read lists first, or the caller starts again
            const bool bSame = m->frames.size() <= t.frames.size() && (m->frames.empty() || m->bUntimed == t.bUntimed) &&
                               std::equal(m->frames.begin(), m->frames.end(), t.frames.begin(),
                                          [](const FrameEntry& a, const FrameEntry& b) {
                                              return a.pts == b.pts && a.time == b.time && a.bKey == b.bKey;
                                          });
            m->bTableReplaced = !bSame;
            installTable(m, t);
            if (!m->frames.empty()) {
                m->scanOrigin = m->frames[0].pts * av_q2d(m->videoTb);
                m->soundOrigin = m->scanOrigin;
            }
            m->scanVideoEnd = videoEnd;
            m->scanAudioEnd = audioEnd;
        }
        m->bTableComplete.store(true, std::memory_order_release);
    }
    m->tableGrew.notify_all();
    threadEnded(m, &m->bScanDone);
}

// Starts the scanner on the movie's video stream (and its sound's end)
void startScanner(MovieRecord* m, const std::string& path)
{
    const ScanJob job = {path, m->videoIndex, m->audioIndex, m->fmt->streams[m->videoIndex]->codecpar->codec_id,
                         m->audioIndex >= 0 ? m->fmt->streams[m->audioIndex]->codecpar->codec_id : AV_CODEC_ID_NONE};
    m->bTableComplete = false;
    m->bDurationFinal = false;
    m->bScanDone = false;
    m->scanner = std::thread(scanThread, m, job);
}

// The open gives up the pictures while the scanner runs: it stops and lists nothing more
void dropScannedPictures(MovieRecord* m)
{
    std::lock_guard<std::mutex> g(m->tableLock);
    m->bScanStop = true;
    m->frames.clear();
    m->keyframes.clear();
}

} // namespace

//--- the frame table and opening ------------------------------------------------
namespace movieLayer {

std::atomic<long long> scanFromBytes{kMovieScanFromBytes};

double lengthOf(double origin, double end)
{
    const double d = std::max(0.0, std::round((end - origin) * kMovieTimeScale));
    return d > INT32_MAX ? INT32_MAX : d;
}

double tableLength(const MovieRecord* m)
{
    if (m->bDurationFinal || !m->bTableComplete.load(std::memory_order_acquire)) return m->duration;
    if (m->frames.empty()) return m->duration >= INT32_MAX ? 0 : m->duration;   // no picture listed after all
    const double end = m->audioIndex >= 0 ? std::max(m->scanVideoEnd, m->scanAudioEnd) : m->scanVideoEnd;
    return lengthOf(m->scanOrigin, end);
}

// The picture shown at movie time t: the last one starting at or before t
int frameAt(const MovieRecord* m, double t)
{
    TableRead r(m);
    if (m->frames.empty()) return -1;
    return lastAtOrBefore(m->frames, t, &FrameEntry::time);
}

// The picture a decoded timestamp belongs to: the last one starting at or before it
int frameOfPts(const MovieRecord* m, int64_t pts)
{
    TableRead r(m);
    return lastAtOrBefore(m->frames, pts, &FrameEntry::pts);
}

// Position in the keyframe list of the last keyframe at or before picture i
int keyAtOrBefore(const MovieRecord* m, int i)
{
    TableRead r(m);
    const auto& k = m->keyframes;
    auto it = std::upper_bound(k.begin(), k.end(), i);
    const int p = (int)(it - k.begin()) - 1;
    return p < 0 ? 0 : p;
}

FrameEntry entryOf(const MovieRecord* m, int i)
{
    TableRead r(m);
    if (m->frames.empty()) return FrameEntry{0, 0, true};
    return m->frames[std::max(0, std::min(i, (int)m->frames.size() - 1))];
}

int keyframeOf(const MovieRecord* m, int keyPos)
{
    TableRead r(m);
    if (m->keyframes.empty()) return 0;
    return m->keyframes[std::max(0, std::min(keyPos, (int)m->keyframes.size() - 1))];
}

int keyBefore(const MovieRecord* m, int i)
{
    return keyframeOf(m, keyAtOrBefore(m, i));
}

void unwrapPacket(MovieRecord* m, AVPacket* p)
{
    TableRead r(m);
    const bool bVideo = p->stream_index == m->videoIndex;
    const std::vector<TimelinePart>* parts = bVideo ? &m->videoParts : p->stream_index == m->audioIndex ? &m->soundParts : nullptr;
    if (parts == nullptr || parts->size() < 2) return;
    // a packet without a byte (one of several in a block) lies where the one before it did
    int64_t& known = bVideo ? m->unwrapVideoPos : m->unwrapSoundPos;
    if (p->pos >= 0) known = p->pos;
    if (known < 0) return;
    auto it = std::upper_bound(parts->begin(), parts->end(), known,
                               [](int64_t pos, const TimelinePart& part) { return pos < part.fromPos; });
    const int64_t shift = it == parts->begin() ? 0 : (it - 1)->shift;
    int64_t t;
    if (p->pts != AV_NOPTS_VALUE && !__builtin_add_overflow(p->pts, shift, &t)) p->pts = t;
    if (p->dts != AV_NOPTS_VALUE && !__builtin_add_overflow(p->dts, shift, &t)) p->dts = t;
}

bool seekToPictureByte(MovieRecord* m, int i)
{
    {
        TableRead r(m);
        if (m->videoParts.size() < 2) return false;
    }
    const int64_t pos = entryOf(m, i).pos;
    if (pos < 0 || (m->fmt->iformat->flags & AVFMT_NO_BYTE_SEEK)) return false;
    return av_seek_frame(m->fmt, -1, pos, AVSEEK_FLAG_BYTE) >= 0;
}

void wakeTableWaiters(MovieRecord* m)
{
    if (m->bTableComplete.load(std::memory_order_acquire)) return;
    { std::lock_guard<std::mutex> g(m->tableLock); }
    m->tableGrew.notify_all();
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
    const OSErr opened = openDemuxer(&m->fmt, path, readInterrupted, m);
    if (opened != noErr) return opened;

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
    // sound no sink converts is no sound of the movie's (the picture plays silently)
    if (m->audio != nullptr && qtMovieSoundBeyond(m->audio->sample_rate, m->audio->ch_layout.nb_channels)) {
        avcodec_free_context(&m->audio);
        m->audioIndex = -1;
    }
    if (m->videoIndex < 0 && m->audioIndex < 0) return noMovieFound;

    double videoEnd = 0, audioEnd = 0, audioStart = 1e300;
    if (m->videoIndex >= 0) m->videoTb = m->fmt->streams[m->videoIndex]->time_base;
    // the container's index where it lists every picture; else every packet
    // read once, by the scanner while the movie plays (sound alone: here)
    const bool bIndexed = m->videoIndex >= 0 && hasPictureIndex(m->fmt);
    m->bSeeksLate = !bIndexed;
    PictureTable t;
    bool bScanned = bIndexed && tableFromIndex(m, &t, &videoEnd, &audioEnd, &audioStart);
    const int64_t bytes = m->fmt->pb != nullptr ? avio_size(m->fmt->pb) : -1;
    if (!bScanned && m->videoIndex >= 0 && bytes >= scanFromBytes) {
        startScanner(m, path);
    } else if (!bScanned) {
        if (bIndexed) rewindFile(m->fmt, m->videoIndex, AV_NOPTS_VALUE, false);
        scanPackets(m->fmt, m->videoIndex, m->audioIndex, &t, &videoEnd, &audioEnd, &audioStart);
        bScanned = true;
    }
    if (bScanned) installTable(m, t);
    // the picture as the decoder makes it, which may differ from what the container says
    AVFrame firstPicture = {};
    if (m->videoIndex >= 0 && ((bScanned && m->frames.empty()) ||
                               !decodesAFrame(m, m->video, m->videoIndex, &firstPicture))) {
        avcodec_free_context(&m->video);
        m->videoIndex = -1;
        if (!bScanned) {
            // sound alone after all (the scanner stops, or has stopped): its ends are read here
            dropScannedPictures(m);
            m->bDurationFinal = true;
            rewindFile(m->fmt, -1, AV_NOPTS_VALUE, false);
            scanPackets(m->fmt, -1, m->audioIndex, &t, &videoEnd, &audioEnd, &audioStart);
            bScanned = true;
        } else {
            m->frames.clear();
            m->keyframes.clear();
        }
    }
    // sound none of whose packets is timed is dropped (while the scanner reads,
    // the sound that decodes is kept)
    if (m->audioIndex >= 0 && ((bScanned && audioEnd <= 0) || !decodesAFrame(m, m->audio, m->audioIndex))) {
        avcodec_free_context(&m->audio);
        m->audioIndex = -1;
    }
    if (m->videoIndex < 0 && m->audioIndex < 0) return noMovieFound;

    // the movie's time 0 is its first picture (or its first sound without pictures)
    double origin = 0, end = 0;
    if (m->videoIndex >= 0) {
        AVStream* st = m->fmt->streams[m->videoIndex];
        AVRational fr = av_guess_frame_rate(m->fmt, st, nullptr);
        m->estFrameTime = fr.num > 0 && fr.den > 0 ? kMovieTimeScale * av_q2d(av_inv_q(fr)) : kMovieTimeScale / 30.0;
    }
    if (m->videoIndex >= 0 && !m->bDurationFinal) {
        // until the scanner is through, the container's length (open-ended
        // where it only guesses from the bit rate); the scanner sets the sound's origin
        const bool bKnown = m->fmt->duration != AV_NOPTS_VALUE && m->fmt->duration > 0 &&
                            m->fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
        m->duration = bKnown ? lengthOf(0, m->fmt->duration / (double)AV_TIME_BASE) : INT32_MAX;
    } else {
        if (m->videoIndex >= 0) {
            origin = m->frames[0].pts * av_q2d(m->videoTb);
            end = videoEnd;
            if (m->audioIndex >= 0) end = std::max(end, audioEnd);
        } else {
            origin = audioStart < 1e299 ? audioStart : 0;
            end = audioEnd;
        }
        m->duration = lengthOf(origin, end);
        m->soundOrigin = origin;
    }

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
