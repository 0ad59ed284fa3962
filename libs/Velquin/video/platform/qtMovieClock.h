//----------------------------------------------------------------------------
// qtMovieClock - a movie's clock and every rule that keeps its picture and its
// sound together: the movie time at the rate and its ends (wrap, turn, stop),
// the picture following the sound heard, the restart when the two stay apart,
// the hold of a jump's first picture for its sound, how late a picture may be
// and still be shown, and the requests that start the decoder afresh.
//
// MoviesTask advances the clock (advanceClock), once a frame; the operations
// that change what it runs on (rate, time, flags, activity, the sound sink)
// bring it up to now first through the same function, so the time passed so
// far counts under the old settings. Getters read it (clockTimeNow) and change
// nothing. All of it runs on the caller's thread.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovies.h"

#include <cstdint>

namespace movieLayer {

//--- synchronisation constants ------------------------------------------------
// A forward decoder this many movie time units (a second) behind the due picture
// jumps ahead to its keyframe
constexpr double kCatchUpTime = 600;
// Pictures up to this many behind the due one are still shown, one per MoviesTask,
// so a main thread held up for a frame or two skips nothing; later ones are passed over
constexpr int kLateFrames = 2;
// ... or as many as pass in this many seconds at the rate, when that is more: at
// high speeds a short hold-up passes over many frames
constexpr double kLateSeconds = 0.1;
// How long PrerollMovie and the first MoviesTask wait for their picture
constexpr double kPictureWaitSeconds = 5.0;
// the picture follows the sound heard while the two lie less than this apart
constexpr double kSoundFollowSeconds = 0.25;
// heard further apart than that for this long, the sound starts again at the picture's time
constexpr double kSoundApartSeconds = 0.5;
// After a jump the picture it lands on waits for its sound to be heard (the
// decoder's restart and the device's queue), at most this long
constexpr double kSoundHoldSeconds = 0.25;

//--- clock readings -------------------------------------------------------------
// Seconds of the system's steady clock
double systemSeconds();
// The one place the movie's clock is read
double clockSeconds();

//--- loop flags and the due picture -----------------------------------------------
inline bool loopOn(long flags)
{
    return (flags & loopTimeBase) != 0;
}

inline bool palindromeOn(long flags)
{
    return loopOn(flags) && (flags & palindromeLoopTimeBase) != 0;
}

// The caller's due picture as one word: request serial, lap and picture index
inline uint64_t packDue(unsigned gen, int lap, int index)
{
    return (uint64_t)(gen & 0xffffu) << 48 | (uint64_t)((unsigned)lap & 0xffffu) << 32 |
           (uint32_t)index;
}

// The picture the caller has due now, when it is on the decoder's lap of request gen
bool dueOf(const MovieRecord* m, unsigned gen, int lap, int* index);
// The caller's clock has come to lap `lap` of request gen, or gone past it
bool clockOnLap(const MovieRecord* m, unsigned gen, int lap);

//--- the clock ----------------------------------------------------------------------
// Brings the movie time up to now: the clock at the rate, then the loop flags at
// the ends (wrap, turn back or stop)
void advanceClock(MovieRecord* m);
// The movie time now, as advanceClock would make it, with nothing changed
double clockTimeNow(const MovieRecord* m);
// The clock runs from now on: the time that passed (a wait, a preroll) is not counted
void restartClock(MovieRecord* m);
// Direction of play: the sign of the rate, turned on the palindrome's way back
int effectiveDir(const MovieRecord* m);
// Starts the decoder on picture index in direction dir; what it had queued is dropped
void requestFrom(MovieRecord* m, int index, int dir);
// A new rate (1.0 normal): how late a picture may be, and a new request when the
// direction of play changes
void setClockRate(MovieRecord* m, double rate);
// A jump to time t (0 ... duration); a picture on heard sound waits for its sound
void jumpClock(MovieRecord* m, double t);
// New time base flags; a decoder that went on past an end under the old flags starts again
void setClockFlags(MovieRecord* m, long timeBaseFlags);
// The picture a jump landed on waits (false) until its sound is heard, or not long
bool soundHoldOver(MovieRecord* m);

} // namespace movieLayer
