//----------------------------------------------------------------------------
// qtMovieDemux - a movie's file and frame table: opening it (the container
// allow-list, the interrupt that stops a stalled read, the decoders and the
// buffers sized for the picture), the table of pictures from the container's
// index or from one scan of every packet (at open for a small file, else by
// the scanner thread on a demuxer of its own while the movie plays), and the
// table's queries and waits.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovieRecord.h"

#include <atomic>
#include <chrono>
#include <string>

namespace movieLayer {

// An open that has read for this long (a stalled network mount) is given up
constexpr double kOpenGiveUpSeconds = 10.0;
// A single packet whose time lies this far from those around it (and which
// they do not follow) is a stray: it is timed after the packet before it.
// Nor does a packet last longer than this.
constexpr double kStraySeconds = 10.0;

// Opens the file at path into m: its streams, frame table, duration, box and
// buffers. noMovieFound when it holds no movie the layer can play, memFullErr
// when its buffers cannot be had; m is released by the caller either way.
OSErr makeMovie(MovieRecord* m, const std::string& path);

// A file smaller than this, or a film whose container lists every picture,
// has its table made inside the open; the pictures of others are listed by
// the scanner thread while the movie plays
extern std::atomic<long long> scanFromBytes;
// A jump, or a query of the movie's length, waits this long at most for the
// scanner to pass the place it needs (the scanner reads far faster than
// real time; only a stalled mount holds it up)
constexpr double kTableWaitSeconds = 10.0;
constexpr double kWaitAsLongAsItTakes = -1;

// The movie's length in movie time units, from its time 0 (origin, stream
// seconds) to where its streams end
double lengthOf(double origin, double end);

// The movie's length in movie time units: the table's once the scanner is
// through (before the clock has taken it), else what the clock runs to
double tableLength(const MovieRecord* m);

// The picture shown at movie time t: the last one starting at or before t
int frameAt(const MovieRecord* m, double t);
// The picture a decoded timestamp belongs to: the last one starting at or before it
int frameOfPts(const MovieRecord* m, int64_t pts);
// Position in the keyframe list of the last keyframe at or before picture i
int keyAtOrBefore(const MovieRecord* m, int i);
// Picture i; held within the table, which the scanner's end may have made
// shorter than a request made before it knew (a hostile file)
FrameEntry entryOf(const MovieRecord* m, int i);
// The picture of keyframe number keyPos (of the keyframe list)
int keyframeOf(const MovieRecord* m, int keyPos);
// The keyframe at or before picture i
int keyBefore(const MovieRecord* m, int i);

// Waits until the table holds what covered() asks (called under the table's
// lock) or is complete, at most seconds (kWaitAsLongAsItTakes: no limit);
// false when request gen was given up or the movie is being released
// meanwhile. No other lock is held: the scanner, a new request and the
// release wake it.
template <typename Covered>
bool waitForTable(MovieRecord* m, unsigned gen, double seconds, Covered covered)
{
    if (m->bTableComplete.load(std::memory_order_acquire)) return true;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds < 0 ? 0.0 : seconds));
    std::unique_lock<std::mutex> l(m->tableLock);
    for (;;) {
        if (m->bTableComplete.load(std::memory_order_relaxed) || covered()) return true;
        if (m->bQuit || m->gen != gen) return false;
        if (seconds < 0) m->tableGrew.wait(l);
        else if (m->tableGrew.wait_until(l, until) == std::cv_status::timeout) return true;
    }
}
// Puts a packet read from the file on the movie's time line: where the file's
// times jump back, the parts after the first follow the one before
void unwrapPacket(MovieRecord* m, AVPacket* p);
// Where the file's times jump back, time no longer names one place in it: the
// demuxer goes to the byte picture i's packet starts at. False elsewhere (and
// when that cannot be done), the demuxer untouched.
bool seekToPictureByte(MovieRecord* m, int i);
// Wakes whoever waits for the table: a request changed, or the movie is released
void wakeTableWaiters(MovieRecord* m);
// Back to the first packet: by time, else by byte (raw streams without times)
void rewindFile(AVFormatContext* fmt, int streamIndex, int64_t firstTs, bool bUntimed);

} // namespace movieLayer
