//----------------------------------------------------------------------------
// qtMovieRecord - the movie record that the movie layer's parts share: the
// demuxer and its frame table (qtMovieDemux), the decode thread
// (qtMovieDecoder, qtMovieSoundFeed), the clock (qtMovieClock) and the
// QuickTime-shaped front (qtMoviesFfmpeg.cpp). Its fields are grouped by the
// thread that owns them. Private to the layer: FFmpeg types appear here.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovies.h"
#include "qtMovieClock.h"   // kLateFrames
#include "qtMovieSound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace movieLayer {

// Pictures decoded ahead of the movie time: as many as fit in kQueueBytes, from
// kMinQueueSlots (4 x 8 MB at 1920 x 1080) to kMaxQueueSlots (small pictures, where
// a decoder's bursts and a late wake-up matter more than the memory).
constexpr int kMinQueueSlots = 4;
constexpr int kMaxQueueSlots = 16;
constexpr size_t kQueueBytes = (size_t)32 << 20;
// Backward play decodes a group of pictures forward and hands it out in reverse;
// the group is kept decoded (in the decoder's own format) up to this many
// pictures and this many bytes, at least kReverseMinFrames. Longer groups are
// served in pieces, each decoded again from the group's keyframe: the larger
// the pieces, the fewer times a long group (a screen recording's one keyframe)
// is decoded again, so the store takes what a few seconds of a small picture need.
constexpr int kReverseMaxFrames = 256;
constexpr int kReverseMinFrames = 4;
constexpr size_t kReverseMaxBytes = (size_t)192 << 20;
// Every picture held for one movie, by the layer and by the kit, stays within
// this, as an image does: the queue, the reverse store, the rotation buffer,
// and the player's offscreen, pixels and texture
constexpr size_t kMovieBytes = (size_t)1 << 30;
// The queue gives way first, down to this many pictures
constexpr int kFloorQueueSlots = 2;
// Bytes a decoded picture may take per pixel, for a limit that must hold
// whatever the decoder's format (four 8-bit planes at full size)
constexpr size_t kDecodedPixelBytes = 4;

struct FrameEntry {
    int64_t pts;       // in the video stream's time base, on the movie's time line
    double time;       // movie time units from the first picture
    bool bKey;
    int64_t pos = -1;  // the file's byte its packet starts at (-1: not known)
};

// A stretch of a stream whose times jump back from those before it (recordings
// joined, a recorder restarted, a clock reset): from byte fromPos on, the
// stream's times are shift (in its time base) later on the movie's time line,
// so each part follows the one before it in the order the file holds them
struct TimelinePart {
    int64_t fromPos;
    int64_t shift;
};

// One decoded picture in the offscreen's layout, with where it lies on the
// decoder's path: request generation, lap (wraps and turns since the request),
// direction of that lap and picture index. Each slot's buffer is a block of its
// own (pictureBytes and qtOffscreenPadBytes), so it can trade places with the
// offscreen's.
struct Slot {
    unsigned char* pixels;
    unsigned gen;
    int lap;
    int dir;
    int index;
};

// Decoded sound the movie's own sound has not taken yet, from sample taken on
struct HeldSound {
    AVFrame* frame;
    double seconds;    // movie time of the frame's first sample
    int taken;
};

} // namespace movieLayer

struct TimeBaseRecord {
    MovieRecord* movie;
};

struct MovieRecord {
    //--- fixed once made
    AVFormatContext* fmt = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVRational videoTb = {1, 1};
    bool bSeeksLate = false;          // seeks go by decoding times (no index of pictures): they may land late
    int scaledW = 0, scaledH = 0;     // the picture with its aspect ratio, before rotation
    int rotation = 0;                 // clockwise quarter turns to show it upright: 0..3
    int boxW = 0, boxH = 0;
    size_t pictureBytes = 0;          // boxW * boxH * 4
    double duration = 0;              // movie time units
    int reverseCap = movieLayer::kReverseMinFrames;
    size_t reverseBytes = 0;          // what the reverse store may hold

    //--- the picture table: fixed once complete. A movie whose container
    // lists no picture (Matroska, MPEG-TS, raw streams) has it filled by the
    // scanner thread, from its own demuxer, in presentation order; until it
    // is complete it is read and written under tableLock only.
    mutable std::mutex tableLock;
    std::condition_variable tableGrew;     // the scanner listed more, or finished; a request or a release
    std::vector<movieLayer::FrameEntry> frames;   // in presentation order
    std::vector<int> keyframes;            // indices of frames[] that are keyframes, ascending
    // the parts of a file whose times jump back, by stream; none or one: the
    // times as read are the movie's
    std::vector<movieLayer::TimelinePart> videoParts, soundParts;
    std::atomic<bool> bTableComplete{true};
    std::atomic<bool> bUntimed{false};     // no picture with a timestamp (raw streams): counted from the start
    std::atomic<double> soundOrigin{0};    // stream seconds of movie time 0, for the sound
    // written by the scanner before the table is complete, read after
    bool bTableReplaced = false;           // its end lists the pictures given out before otherwise
    double scanOrigin = 0, scanVideoEnd = 0, scanAudioEnd = 0;   // stream seconds
    std::atomic<bool> bScanStop{false};    // the open gave up the pictures: the scanner stops
    std::thread scanner;

    //--- caller's thread
    TimeBaseRecord timeBase = {nullptr};
    GWorldPtr gworld = nullptr;
    MovieDrawingCompleteProcPtr drawProc = nullptr;
    long drawRefCon = 0;
    bool bActive = false;
    long playHints = 0;
    short volume = 256;
    double rate = 0;          // as set, 1.0 normal
    int legDir = 1;           // -1 on the palindrome's way back
    int playDir = 1;          // direction of the decoder's request: sign of rate times legDir
    double time = 0;          // movie time units, 0..duration
    double clockMark = 0;     // clock reading at which time was last brought up to date
    int clockLap = 0;         // wraps and turns of the movie time since the request
    int lastDrawn = -1;       // picture index now in the offscreen, -1 before the first
    int lastDrawnLap = 0;
    unsigned lastDrawnGen = 0;
    bool bWaitedFirst = false;
    unsigned genMain = 0;     // the request generation the caller made last
    bool bDurationFinal = true;   // duration is the table's; until then the container's estimate
    double estFrameTime = 0;      // movie time units a picture lasts at the stream's rate, until then
    bool bHandOver = false;   // pictures go to the offscreen by swapping buffers with it

    //--- shared with the decode thread. The queue is one writer, one reader:
    // the decoder fills the slot at head and then moves head on, the caller reads
    // the slots from tail to head and moves tail on. The lock guards the
    // request, the flags and the decoder's lap; the caller takes it in steady
    // play only for an instant after taking a picture, to wake the decoder.
    std::mutex lock;
    std::condition_variable wake;      // the decoder waits on it: room, request, flags, quit
    std::condition_variable arrived;   // the caller waits on it (only while prerolling)
    movieLayer::Slot slots[movieLayer::kMaxQueueSlots] = {};
    int queueSlots = movieLayer::kMinQueueSlots;   // slots in use, fixed once made
    std::atomic<uint64_t> head{0};     // pictures pushed
    std::atomic<uint64_t> tail{0};     // pictures taken
    std::atomic<unsigned> gen{0};      // the current request (written under lock)
    int reqStart = 0;
    int reqDir = 1;
    double reqSeconds = 0;             // movie time of the request (for sound without pictures)
    long flags = 0;                    // time base flags
    int decoderLap = 0;
    unsigned waitingGen = 0;           // the decoder is done with this request's path for now
    std::atomic<bool> bQuit{false};
    std::atomic<double> openDeadline{0};   // system seconds at which opening is given up, 0: not opening
    std::atomic<uint64_t> duePos{0};   // the caller's due picture, for skipping late ones
    std::atomic<int> lateFrames{movieLayer::kLateFrames};   // how late a picture may be and still be shown

    //--- the movie's sound: the sink is called under sinkLock
    std::mutex sinkLock;
    qtMovieSoundSinkProc sinkProc = nullptr;
    void* sinkCtx = nullptr;
    SwrContext* swr = nullptr;         // decoded sound to the sink's format
    int swrFormat = -1, swrRate = 0;   // the sound swr was set up for
    AVChannelLayout swrLayout = {};
    int sinkRate = 0;                  // what the sink receives: the track's format at open
    AVChannelLayout sinkLayout = {};
    std::vector<float> soundBuf;
    bool bSoundFlushed = true;

    //--- the movie's own sound output (null: no sound track, or no device)
    qtMovieSound sound = nullptr;
    std::atomic<unsigned> soundGen{0};     // the request whose sound is wanted (caller writes)
    std::atomic<bool> bSoundQuit{false};   // the movie is being released
    unsigned decoderGen = 0;               // decode thread: the request it works on
    double soundApartSince = -1;           // caller: clock reading since the sound is heard apart
    double soundHoldSince = -1;            // caller: clock reading of a jump waiting for its sound

    //--- decode thread only
    std::thread thread;
    std::mutex doneLock;               // guards the three below
    std::condition_variable threadDone;
    bool bThreadDone = true;           // the decode thread is through with the movie (or never started)
    bool bScanDone = true;             // the scanner thread is (or never started)
    bool bOrphaned = false;            // released without them: the last one out frees the movie
    SwsContext* sws = nullptr;
    unsigned char* rotateBuf = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* soundFrame = nullptr;
    std::vector<AVFrame*> reverseStore;
    int64_t unwrapVideoPos = -1, unwrapSoundPos = -1;   // the last byte a packet of each was read at
    std::deque<movieLayer::HeldSound> heldSound;   // for the movie's own sound, oldest first

    //--- counters
    std::atomic<long> framesDecoded{0};
    std::atomic<long> framesQueued{0};
    std::atomic<long> framesDrawn{0};
    std::atomic<long> framesDropped{0};
};

namespace movieLayer {
// Holds the table's lock while the scanner may still change the table
struct TableRead {
    std::unique_lock<std::mutex> l;
    explicit TableRead(const MovieRecord* m)
    {
        if (!m->bTableComplete.load(std::memory_order_acquire)) l = std::unique_lock<std::mutex>(m->tableLock);
    }
};

// Pictures in the movie's frame table
inline int frameCount(const MovieRecord* m)
{
    TableRead r(m);
    return (int)m->frames.size();
}
} // namespace movieLayer
