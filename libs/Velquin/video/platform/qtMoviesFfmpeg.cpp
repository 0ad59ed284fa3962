// The QuickTime-shaped front of the movie layer: the operations of qtMovies.h
// on the movie record, drawing the due picture from the decoder's queue into
// the caller's offscreen. The parts behind it: qtMovieDemux (file and frame
// table), qtMovieDecoder and qtMovieSoundFeed (the decode thread), qtMovieClock
// (the clock and every rule of picture and sound together).
#include "qtMovies.h"

#include "qtMovieClock.h"
#include "qtMovieDecoder.h"      // decodeThread(), releaseMovie()
#include "qtMovieDemux.h"        // makeMovie(), frameAt()
#include "qtMovieRecord.h"
#include "qtMovieSound.h"
#include "qtMovieSoundFeed.h"    // playSound()

#include <algorithm>             // std::min()
#include <chrono>
#include <cstring>               // memcpy(), strlen()
#include <errno.h>
#include <fcntl.h>               // open()
#include <mutex>
#include <new>                   // std::nothrow
#include <string>
#include <sys/stat.h>            // stat()
#include <thread>
#include <unistd.h>              // close()

using namespace movieLayer;

//--- layer records ----------------------------------------------------------
namespace {

constexpr int kMaxOpenFiles = 64;

struct OpenFile {
    bool bUsed;
    int fd;
    std::string path;
};

} // namespace

//--- module state -----------------------------------------------------------
static OpenFile openFiles[kMaxOpenFiles];

//--- internal helpers -------------------------------------------------------
namespace {

OpenFile* fileOf(short refNum)
{
    if (refNum < 1 || refNum > kMaxOpenFiles) return nullptr;
    OpenFile* f = &openFiles[refNum - 1];
    return f->bUsed ? f : nullptr;
}

OSErr statError(int err)
{
    return (err == EACCES || err == EPERM) ? permErr : fnfErr;
}

// Waits until the decoder has a picture queued or has nothing more to give
void waitForPicture(MovieRecord* m, double seconds)
{
    std::unique_lock<std::mutex> l(m->lock);
    m->arrived.wait_for(l, std::chrono::duration<double>(seconds), [&] {
        return m->bQuit || m->head != m->tail || m->waitingGen == m->gen;
    });
}

// Brings the picture of slot s into the offscreen. Under the hand-over, with an
// offscreen laid out as the slot is, the two trade buffers: the offscreen shows
// the slot's and the slot (back to the decoder once the caller moves tail on)
// gets the one shown before. Otherwise the picture is copied.
void showPicture(MovieRecord* m, Slot& s)
{
    qtOffscreenInfo info;
    if (!qtGetOffscreenInfo(m->gworld, &info) || info.base == nullptr) return;
    if (m->bHandOver && info.width == m->boxW && info.height == m->boxH &&
        info.rowBytes == (long)m->boxW * 4) {
        qtSetOffscreenBase(m->gworld, s.pixels);
        s.pixels = info.base;
        return;
    }
    const unsigned char* pixels = s.pixels;
    const int w = std::min(info.width, m->boxW);
    const int h = std::min(info.height, m->boxH);
    if (w <= 0 || h <= 0) return;
    const size_t srcRow = (size_t)m->boxW * 4;
    if (info.rowBytes == (long)srcRow && w == m->boxW) {
        memcpy(info.base, pixels, srcRow * h);
        return;
    }
    for (int r = 0; r < h; ++r) memcpy(info.base + (size_t)r * info.rowBytes, pixels + r * srcRow, (size_t)w * 4);
}

} // namespace

//--- files ------------------------------------------------------------------
OSErr NativePathNameToFSSpec(const char* path, FSSpec* fileSpec, long /*flags*/)
{
    if (fileSpec == nullptr) return paramErr;
    fileSpec->path[0] = '\0';
    if (path == nullptr || path[0] == '\0') return paramErr;
    const size_t n = strlen(path);
    if (n >= sizeof(fileSpec->path)) return paramErr;
    memcpy(fileSpec->path, path, n + 1);
    struct stat st;
    if (stat(path, &st) != 0) return statError(errno);
    return noErr;
}

OSErr OpenMovieFile(const FSSpec* fileSpec, short* refNum, signed char /*permission*/)
{
    if (fileSpec == nullptr || refNum == nullptr || fileSpec->path[0] == '\0') return paramErr;
    struct stat st;
    if (stat(fileSpec->path, &st) != 0) return statError(errno);
    // folders, devices and pipes hold no movie (and a pipe would block the open)
    if (!S_ISREG(st.st_mode)) return notAFileErr;
    int slot = -1;
    for (int i = 0; i < kMaxOpenFiles && slot < 0; ++i)
        if (!openFiles[i].bUsed) slot = i;
    if (slot < 0) return paramErr;
    const int fd = open(fileSpec->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return statError(errno);
    openFiles[slot].bUsed = true;
    openFiles[slot].fd = fd;
    openFiles[slot].path = fileSpec->path;
    *refNum = (short)(slot + 1);
    return noErr;
}

OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* /*resId*/, unsigned char* /*resName*/,
                       short /*newMovieFlags*/, bool* dataRefWasChanged)
{
    if (dataRefWasChanged != nullptr) *dataRefWasChanged = false;
    if (theMovie == nullptr) return paramErr;
    *theMovie = nullptr;
    OpenFile* f = fileOf(resRefNum);
    if (f == nullptr) return paramErr;
    if (!qtMoviesEntered()) return movieServicesErr;

    MovieRecord* m = new (std::nothrow) MovieRecord();
    if (m == nullptr) return memFullErr;
    m->openDeadline = systemSeconds() + kOpenGiveUpSeconds;
    const OSErr e = makeMovie(m, f->path);
    m->openDeadline = 0;
    if (e != noErr) {
        releaseMovie(m);
        return e;
    }
    m->timeBase.movie = m;
    if (m->audioIndex >= 0 && m->swr != nullptr) {
        // the movie plays its sound on a stream of its own; without a device
        // (the library's message printed once) it plays silently on the system clock
        m->sound = qtNewMovieSound();
        if (m->sound != nullptr) {
            qtMovieSoundSetVolume(m->sound, m->volume);
            qtMovieSoundSetRate(m->sound, m->rate);
            m->sinkProc = playSound;
            m->sinkCtx = m;
        }
    }
    restartClock(m);
    // the decoder starts on the first picture at once, so it is ready when asked for
    requestFrom(m, 0, 1);
    m->bThreadDone = false;
    m->thread = std::thread(decodeThread, m);
    *theMovie = m;
    return noErr;
}

OSErr CloseMovieFile(short resRefNum)
{
    OpenFile* f = fileOf(resRefNum);
    if (f == nullptr) return paramErr;
    close(f->fd);
    f->bUsed = false;
    f->fd = -1;
    f->path.clear();
    return noErr;
}

void DisposeMovie(Movie theMovie)
{
    if (theMovie != nullptr) releaseMovie(theMovie);
}

//--- picture ----------------------------------------------------------------
void GetMovieBox(Movie theMovie, Rect* box)
{
    if (box == nullptr) return;
    box->top = box->left = box->bottom = box->right = 0;
    if (theMovie == nullptr) return;
    box->bottom = (short)theMovie->boxH;
    box->right = (short)theMovie->boxW;
}

void SetMovieGWorld(Movie theMovie, CGrafPtr port, GDHandle)
{
    if (theMovie == nullptr) return;
    theMovie->gworld = port;
}

void SetMovieDrawingCompleteProc(Movie theMovie, long, MovieDrawingCompleteProcPtr proc, long refCon)
{
    if (theMovie == nullptr) return;
    theMovie->drawProc = proc;
    theMovie->drawRefCon = refCon;
}

void MoviesTask(Movie theMovie, long)
{
    MovieRecord* m = theMovie;
    if (m == nullptr || !m->bActive) return;
    if (!m->bWaitedFirst && frameCount(m) > 0) {
        // the first picture is waited for (once), and the clock does not run meanwhile
        m->bWaitedFirst = true;
        waitForPicture(m, kPictureWaitSeconds);
        restartClock(m);
    }
    advanceClock(m);
    if (frameCount(m) == 0) return;
    const int due = frameAt(m, m->time);
    const uint64_t duePos = packDue(m->genMain, m->clockLap, due);
    const uint64_t wasDue = m->duePos.exchange(duePos, std::memory_order_relaxed);
    if ((wasDue ^ duePos) >> 32 != 0) {
        // a new lap or request: a decoder that waits for the clock to come round sees it
        { std::lock_guard<std::mutex> g(m->lock); }
        m->wake.notify_all();
    }
    // the picture a jump landed on is shown when its sound is
    if (!soundHoldOver(m)) return;

    bool bDrew = false;
    for (;;) {
        const uint64_t t = m->tail, h = m->head;
        if (h == t) break;
        Slot& slot = m->slots[t % m->queueSlots];
        const Slot s = slot;
        const bool bLastQueued = h - t == 1;
        int order;   // < 0: behind the due picture, 0: it, > 0: ahead of it
        if (s.gen != m->genMain) order = -1;
        else if (s.lap != m->clockLap) order = s.lap < m->clockLap ? -1 : 1;
        else order = (s.index - due) * s.dir;
        if (order > 0 && m->lastDrawn < 0) order = 0;   // nothing shown yet: show what there is
        if (order > 0) break;
        bool bShow;
        if (order == 0) {
            bShow = s.index != m->lastDrawn;
        } else {
            // a late picture is still shown when it is only a little late, or
            // when nothing newer is decoded yet, as long as it comes after the one on show
            const bool ahead = s.gen == m->genMain &&
                               (m->lastDrawnGen != m->genMain || s.lap > m->lastDrawnLap ||
                                (s.lap == m->lastDrawnLap && (s.index - m->lastDrawn) * s.dir > 0));
            const bool bLittleLate = s.gen == m->genMain && s.lap == m->clockLap && order >= -m->lateFrames;
            bShow = ahead && (bLastQueued || bLittleLate);
            if (!bShow) m->framesDropped++;
        }
        if (bShow) {
            showPicture(m, slot);
            m->lastDrawn = s.index;
            m->lastDrawnLap = s.lap;
            m->lastDrawnGen = s.gen;
            bDrew = true;
        }
        m->tail = t + 1;
        { std::lock_guard<std::mutex> g(m->lock); }   // a decoder about to wait sees tail or the wake-up
        m->wake.notify_all();
        if (order == 0 || bShow) break;
    }
    if (bDrew) {
        m->framesDrawn++;
        if (m->drawProc != nullptr) m->drawProc(m, m->drawRefCon);
    }
}

//--- time -------------------------------------------------------------------
void GoToBeginningOfMovie(Movie theMovie)
{
    SetMovieTimeValue(theMovie, 0);
}

void SetMovieActiveSegment(Movie, TimeValue, TimeValue)
{
    // the whole movie is always the active segment
}

void SetMovieActive(Movie theMovie, bool active)
{
    if (theMovie == nullptr) return;
    advanceClock(theMovie);
    theMovie->bActive = active;
}

bool GetMovieActive(Movie theMovie)
{
    return theMovie != nullptr && theMovie->bActive;
}

void StartMovie(Movie theMovie)
{
    if (theMovie == nullptr) return;
    theMovie->bActive = true;
    SetMovieRate(theMovie, GetMoviePreferredRate(theMovie));
}

void StopMovie(Movie theMovie)
{
    SetMovieRate(theMovie, 0);
}

TimeValue GetMovieTime(Movie theMovie, TimeRecord*)
{
    if (theMovie == nullptr) return 0;
    return (TimeValue)clockTimeNow(theMovie);
}

Fixed GetMoviePreferredRate(Movie theMovie)
{
    return theMovie != nullptr ? 0x10000 : 0;
}

OSErr PrePrerollMovie(Movie theMovie, TimeValue, Fixed, MoviePrePrerollCompleteUPP, void*)
{
    // the decoder always works from the movie's current time, so it is under way already
    (void)theMovie;
    return noErr;
}

OSErr PrerollMovie(Movie theMovie, TimeValue, Fixed)
{
    if (theMovie == nullptr) return noErr;
    if (frameCount(theMovie) > 0) waitForPicture(theMovie, kPictureWaitSeconds);
    // prerolling takes no movie time
    restartClock(theMovie);
    return noErr;
}

void SetMovieRate(Movie theMovie, Fixed rate)
{
    if (theMovie == nullptr) return;
    setClockRate(theMovie, Fix2X(rate));
}

Fixed GetMovieRate(Movie theMovie)
{
    return theMovie != nullptr ? X2Fix(theMovie->rate) : 0;
}

TimeBase GetMovieTimeBase(Movie theMovie)
{
    return theMovie != nullptr ? &theMovie->timeBase : nullptr;
}

long GetTimeBaseFlags(TimeBase tb)
{
    if (tb == nullptr || tb->movie == nullptr) return 0;
    return tb->movie->flags;
}

void SetTimeBaseFlags(TimeBase tb, long timeBaseFlags)
{
    if (tb == nullptr || tb->movie == nullptr) return;
    setClockFlags(tb->movie, timeBaseFlags);
}

void SetMoviePlayHints(Movie theMovie, long flags, long flagsMask)
{
    if (theMovie == nullptr) return;
    theMovie->playHints = (theMovie->playHints & ~flagsMask) | (flags & flagsMask);
}

long GetMoviePlayHints(Movie theMovie)
{
    return theMovie != nullptr ? theMovie->playHints : 0;
}

TimeValue GetMovieDuration(Movie theMovie)
{
    if (theMovie == nullptr) return 0;
    // NOTE: waits for the scanner only where the container tells no length (a
    // raw stream): an application may ask for the length every frame, and a
    // long film's scan takes seconds. Until the table is complete the length
    // is the container's.
    if (!theMovie->bDurationFinal && theMovie->duration >= INT32_MAX)
        waitForTable(theMovie, theMovie->genMain, kTableWaitSeconds, [] { return false; });
    return (TimeValue)tableLength(theMovie);
}

TimeScale GetMovieTimeScale(Movie theMovie)
{
    return theMovie != nullptr ? kMovieTimeScale : 0;
}

void SetMovieTimeValue(Movie theMovie, TimeValue newTime)
{
    if (theMovie == nullptr) return;
    // the picture at the new time: the scanner is waited for until it has listed a later one
    MovieRecord* m = theMovie;
    if (newTime != (TimeValue)m->time)
        waitForTable(m, m->genMain, kTableWaitSeconds,
                     [&] { return !m->frames.empty() && m->frames.back().time > (double)newTime; });
    double t = newTime;
    if (t < 0) t = 0;
    const double length = tableLength(m);
    if (t > length) t = length;
    jumpClock(m, t);
}

//--- sound ------------------------------------------------------------------
void SetMovieVolume(Movie theMovie, short volume)
{
    if (theMovie == nullptr) return;
    theMovie->volume = volume;
    qtMovieSoundSetVolume(theMovie->sound, volume);
}

short GetMovieVolume(Movie theMovie)
{
    return theMovie != nullptr ? theMovie->volume : 0;
}

//--- for the layer's own modules --------------------------------------------
void qtSetMovieScanFrom(long long bytes)
{
    scanFromBytes = bytes;
}

bool qtGetMoviePictures(Movie theMovie, double waitSeconds, std::vector<qtMoviePicture>* pictures)
{
    if (theMovie == nullptr) return false;
    waitForTable(theMovie, theMovie->genMain, waitSeconds, [] { return false; });
    if (!theMovie->bTableComplete) return false;
    if (pictures != nullptr) {
        pictures->clear();
        for (const movieLayer::FrameEntry& e : theMovie->frames) pictures->push_back({e.pts, e.time, e.bKey});
    }
    return true;
}

bool qtGetMovieSoundFormat(Movie theMovie, qtMovieSoundFormat* format)
{
    if (theMovie == nullptr || theMovie->audio == nullptr || theMovie->swr == nullptr) return false;
    if (format != nullptr) {
        format->sampleRate = theMovie->sinkRate;
        format->channels = theMovie->sinkLayout.nb_channels;
    }
    return true;
}

void qtSetMovieSoundSink(Movie theMovie, qtMovieSoundSinkProc proc, void* ctx)
{
    if (theMovie == nullptr) return;
    std::lock_guard<std::mutex> g(theMovie->sinkLock);
    theMovie->sinkProc = proc;
    theMovie->sinkCtx = ctx;
    theMovie->bSoundFlushed = true;
    // decoding starts again from the current time, now with (or without) sound;
    // the request is made before the decoder can hand over more, so what the
    // earlier request still decodes never reaches the new sink
    if (proc != nullptr) {
        advanceClock(theMovie);
        requestFrom(theMovie, frameAt(theMovie, theMovie->time), effectiveDir(theMovie));
    }
}

void qtSetMovieHandOver(Movie theMovie, bool on)
{
    if (theMovie == nullptr) return;
    theMovie->bHandOver = on;
}

void qtGetMovieStats(Movie theMovie, qtMovieStats* stats)
{
    if (stats == nullptr) return;
    *stats = qtMovieStats{0, 0, 0, 0};
    if (theMovie == nullptr) return;
    stats->framesDecoded = theMovie->framesDecoded;
    stats->framesQueued = theMovie->framesQueued;
    stats->framesDrawn = theMovie->framesDrawn;
    stats->framesDropped = theMovie->framesDropped;
}

bool qtGetMovieSoundOutput(Movie theMovie, qtMovieSoundStats* stats)
{
    if (theMovie == nullptr || theMovie->sound == nullptr) return false;
    qtGetMovieSoundStats(theMovie->sound, stats);
    return true;
}

