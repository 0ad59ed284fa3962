#include "qtMovieClock.h"

#include "qtMovieDemux.h"    // frameAt()
#include "qtMovieRecord.h"
#include "qtMovieSound.h"

#include <algorithm>         // std::max(), std::min()
#include <chrono>
#include <cmath>             // floor(), fabs()

//--- internal helpers -------------------------------------------------------
namespace {

using namespace movieLayer;

// What the sound heard says of the clock's time
enum class Heard { none, followed, apart };

// The movie time dt clock seconds after the last reading, and what lies on the way
struct Reading {
    double time;    // movie time units, 0 ... duration
    Heard heard;
    long folds;     // ends passed with a loop flag on (0: none)
    bool bTurned;   // palindrome: an odd number of ends passed, the way turned
};

Reading readClock(const MovieRecord* m, double dt)
{
    Reading rd = {m->time, Heard::none, 0, false};
    const double d = m->duration;
    if (d <= 0) {
        rd.time = 0;
        return rd;
    }
    if (m->rate == 0 || !(dt > 0)) return rd;
    double t = m->time + dt * m->rate * m->legDir * kMovieTimeScale;
    if (m->sound != nullptr && m->rate * m->legDir > 0) {
        // while the sound is heard, the picture follows it: the time of the sound
        // being heard now, unless that lies far from the clock's (the sound of a
        // jump or a wrap not there yet); never backwards, so no picture repeats
        double heard;
        if (qtMovieSoundHeardTime(m->sound, &heard)) {
            const double h = heard * kMovieTimeScale;
            if (std::fabs(h - t) < kSoundFollowSeconds * kMovieTimeScale) {
                t = std::max(m->time, h);
                rd.heard = Heard::followed;
            } else {
                rd.heard = Heard::apart;
            }
        }
    }
    if (t >= 0 && t <= d) {
        rd.time = t;
        return rd;
    }
    if (!loopOn(m->flags)) {
        rd.time = t < 0 ? 0 : d;
        return rd;
    }
    const double laps = floor(t / d);
    double r = t - laps * d;
    if (r < 0) r = 0;
    rd.folds = (long)std::fabs(laps);
    rd.bTurned = palindromeOn(m->flags) && (rd.folds & 1);
    if (rd.bTurned) r = d - r;
    rd.time = r;
    return rd;
}

} // namespace

//--- clock readings -------------------------------------------------------------
namespace movieLayer {

double systemSeconds()
{
    using SteadyClock = std::chrono::steady_clock;
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

double clockSeconds()
{
    return systemSeconds();
}

bool dueOf(const MovieRecord* m, unsigned gen, int lap, int* index)
{
    const uint64_t due = m->duePos.load(std::memory_order_relaxed);
    if ((due >> 48) != (gen & 0xffffu) || ((due >> 32) & 0xffffu) != ((unsigned)lap & 0xffffu)) return false;
    *index = (int)(uint32_t)due;
    return true;
}

bool clockOnLap(const MovieRecord* m, unsigned gen, int lap)
{
    const uint64_t due = m->duePos.load(std::memory_order_relaxed);
    if ((due >> 48) != (gen & 0xffffu)) return false;
    // laps are kept to 16 bits: the difference tells which is ahead
    return (int16_t)(uint16_t)((due >> 32) - (unsigned)lap) >= 0;
}

//--- the clock ----------------------------------------------------------------------
// Once the scanner has completed the table: the movie's length from it, and,
// when the table lists the pictures otherwise than the part given out before
// (a file that broke the order the scan assumed), a new request at the time
void takeTable(MovieRecord* m)
{
    if (m->bDurationFinal || !m->bTableComplete.load(std::memory_order_acquire)) return;
    const double length = tableLength(m);   // before the flag: it reads the scanner's ends while unset
    m->bDurationFinal = true;
    m->duration = length;
    if (m->time > length) m->time = length;
    if (frameCount(m) > 0 && m->bTableReplaced) requestFrom(m, frameAt(m, m->time), effectiveDir(m));
}

void advanceClock(MovieRecord* m)
{
    takeTable(m);
    const double now = clockSeconds();
    const double dt = now - m->clockMark;
    m->clockMark = now;
    const Reading rd = readClock(m, dt);
    if (rd.heard == Heard::followed) {
        m->soundApartSince = -1;
    } else if (rd.heard == Heard::apart) {
        if (m->soundApartSince < 0) {
            m->soundApartSince = now;
        } else if (now - m->soundApartSince > kSoundApartSeconds) {
            // the sound has stayed elsewhere (the device started late, or
            // starved): it starts again at the picture's time
            m->soundApartSince = -1;
            requestFrom(m, frameAt(m, m->time), effectiveDir(m));
        }
    }
    m->time = rd.time;
    if (rd.folds == 0) return;
    if (rd.bTurned) {
        m->legDir = -m->legDir;
        m->playDir = -m->playDir;
        // the way back is silent; the way forward again starts with what the
        // decoder hands over then, at its own time
        if (m->sound != nullptr) {
            qtMovieSoundSetRate(m->sound, m->rate * m->legDir);
            qtMovieSoundFlush(m->sound, NAN, m->soundGen.load(std::memory_order_relaxed));
        }
    }
    // sound alone is decoded once a request: the next lap needs one of its own
    const bool bSoundOnly = frameCount(m) == 0 && m->audio != nullptr;
    if (rd.folds == 1) {
        m->clockLap++;
        if (bSoundOnly) requestFrom(m, 0, effectiveDir(m));
        return;
    }
    // more than a whole lap at once (a long stall, a high rate): the decoder's
    // laps are of no use any more, it starts again where the time is now
    if (frameCount(m) > 1) requestFrom(m, frameAt(m, m->time), effectiveDir(m));
    else if (bSoundOnly) requestFrom(m, 0, effectiveDir(m));
}

double clockTimeNow(const MovieRecord* m)
{
    return readClock(m, clockSeconds() - m->clockMark).time;
}

void restartClock(MovieRecord* m)
{
    m->clockMark = clockSeconds();
}

int effectiveDir(const MovieRecord* m)
{
    if (m->rate == 0) return m->playDir;
    return (m->rate > 0 ? 1 : -1) * m->legDir;
}

// Starts the decoder on picture index in direction dir; what it had queued is dropped
void requestFrom(MovieRecord* m, int index, int dir)
{
    {
        std::lock_guard<std::mutex> g(m->lock);
        m->gen++;
        m->reqSeconds = m->time / kMovieTimeScale;
        m->reqStart = index < 0 ? 0 : index;
        m->reqDir = dir;
        m->tail = m->head.load();
        m->decoderLap = 0;
        m->genMain = m->gen;
    }
    if (m->sound != nullptr) {
        // what is queued belongs to the old place: silent at once, and sound
        // the decoder still hands over for the old request is dropped
        m->soundGen.store(m->genMain, std::memory_order_release);
        qtMovieSoundFlush(m->sound, m->time / kMovieTimeScale, m->genMain);
    }
    m->wake.notify_all();
    wakeTableWaiters(m);
    m->playDir = dir;
    m->clockLap = 0;
    m->lastDrawnLap = 0;
    m->duePos.store(packDue(m->genMain, 0, m->reqStart), std::memory_order_relaxed);
}

void setClockRate(MovieRecord* m, double rate)
{
    advanceClock(m);
    m->rate = rate;
    const int n = frameCount(m);
    if (n > 0 && m->duration > 0) {
        // the scanner's table is not all there yet: a picture at the stream's rate
        const double perFrame = m->bDurationFinal ? m->duration / n : m->estFrameTime;
        const double late = kLateSeconds * std::fabs(m->rate) * kMovieTimeScale / perFrame;
        m->lateFrames = (int)std::min<double>(n, std::max<double>(kLateFrames, late));
    }
    qtMovieSoundSetRate(m->sound, m->rate * m->legDir);
    if (m->rate == 0) return;
    const int dir = effectiveDir(m);
    if (dir != m->playDir && (frameCount(m) > 0 || m->audio != nullptr)) requestFrom(m, frameAt(m, m->time), dir);
    m->playDir = dir;
}

void jumpClock(MovieRecord* m, double t)
{
    advanceClock(m);
    const int before = frameAt(m, m->time);
    m->time = t;
    const int after = frameAt(m, t);
    if (after != before || (frameCount(m) == 0 && m->audio != nullptr)) {
        requestFrom(m, after, effectiveDir(m));
        // heard sound at the new place: its first picture waits for it
        const double r = m->rate * m->legDir;
        if (m->sound != nullptr && frameCount(m) > 0 && r > 0 && r <= 4) m->soundHoldSince = clockSeconds();
    }
}

void setClockFlags(MovieRecord* m, long timeBaseFlags)
{
    advanceClock(m);   // the ends passed so far were passed under the old flags
    const bool changed = loopOn(m->flags) != loopOn(timeBaseFlags) ||
                         palindromeOn(m->flags) != palindromeOn(timeBaseFlags);
    bool bRestart = false;
    {
        std::lock_guard<std::mutex> g(m->lock);
        // the decoder reads the flags when it reaches an end: if it passed one the
        // clock has not reached yet, it went on under the old flags
        bRestart = changed && m->decoderLap != m->clockLap;
        m->flags = timeBaseFlags;
    }
    m->wake.notify_all();
    if (bRestart && frameCount(m) > 0) requestFrom(m, frameAt(m, m->time), effectiveDir(m));
}

bool soundHoldOver(MovieRecord* m)
{
    if (m->soundHoldSince < 0) return true;
    // the picture a jump landed on is shown when its sound is
    if (m->sound == nullptr || qtMovieSoundPlaceHeard(m->sound) ||
        clockSeconds() - m->soundHoldSince > kSoundHoldSeconds) {
        m->soundHoldSince = -1;
        return true;
    }
    return false;
}

} // namespace movieLayer
