//----------------------------------------------------------------------------
// qtMovieSound - a movie's sound: an output stream of the layer's own on the
// default device, fed with decoded sound by the movie's decode thread.
//
// The decode thread (the producer) converts whatever the decoder makes to the
// stream's format and puts it into a lock-free ring; the audio library's
// callback (the consumer) drains the ring, plays it at the movie's rate (tape
// style: the pitch follows the rate) and volume, and records how far it got,
// from which the movie time of the sound being heard now is told. What is
// queued at the device stays under 50 ms, so a jump, a pause, a change of rate
// or volume is heard at once.
//
// Threads: the push, end and room operations belong to one producer thread;
// flush, rate, volume, the clock and the statistics to one controlling thread
// (the caller's), and the cancel. Flush may also be called by the producer,
// when it is the one that jumped. The callback takes no lock, allocates
// nothing, prints nothing; it tells the producer of room through a futex.
//
// Part of the video layer: only the layer's sources include this header.
//----------------------------------------------------------------------------
#pragma once

#include <cstdint>

struct AVFrame;

struct qtMovieSoundRecord;
typedef qtMovieSoundRecord* qtMovieSound;

// Opens a stereo stream on the default output device and starts it playing
// silence. No audio system or no device: prints the audio library's message
// (once: the caller makes one sound per movie) and returns null; the movie then
// plays silently on the system clock.
qtMovieSound qtNewMovieSound();
// A wait for the stream's close with no bound
constexpr double kCloseWaitForever = 1e300;
// Silences the stream at once (the device plays out only what it holds), then
// closes it and releases the sound, waiting up to waitSeconds for the audio
// library to let go; past that the close goes on on a thread of its own, which
// releases the sound when it is through. Null does nothing.
void qtDisposeMovieSound(qtMovieSound sound, double waitSeconds = kCloseWaitForever);

//--- producer (the decode thread) -------------------------------------------
// Puts decoded sound into the ring: frames frames of sampleFormat (an
// AVSampleFormat, planar or interleaved: data holds one plane per channel or
// one plane for all) with channels channels at sampleRate, the first frame at
// movieSeconds. Converted to the stream's rate and channels (the resampler is
// set up again whenever the format differs from the piece before); sound
// before the time of the last flush is dropped, a short gap after the sound
// queued so far is filled with silence and an overlap dropped, so the ring's
// sound stays continuous in movie time. tag: that of the flush the sound
// follows; sound with another tag belongs to a place given up and is dropped
// (taken). The piece goes in a third of a second at a time, each part once
// the ring has room for it, waiting up to waitMs in all (asleep: the callback
// wakes the producer when it frees room, a flush and the cancel wake it too).
// Returns the frames taken from the start of the piece (all of them, or
// fewer when the wait ran out: the caller pushes the rest later), 0 when
// nothing was taken, -1 for input it cannot convert (qtMovieSoundBeyond
// among it). A piece that fits in a part is taken whole or not at all.
// Sound beyond what a movie's sound converts: a rate over 768 kHz or more
// than 64 channels, as for a sound file. A resampler from a rate in the
// hundreds of megahertz (a damaged header) alone would take gigabytes.
bool qtMovieSoundBeyond(int sampleRate, int channels);
int qtMovieSoundPushSamples(qtMovieSound sound, const uint8_t* const* data, int frames,
                            int sampleFormat, int channels, int sampleRate, double movieSeconds,
                            unsigned tag, int waitMs);
// The same for one decoded frame from its sample first on (its format, layout
// and rate are its own); movieSeconds is the time of the frame's sample 0
int qtMovieSoundPushFrame(qtMovieSound sound, const AVFrame* frame, double movieSeconds,
                          unsigned tag, int waitMs, int first = 0);
// Ends the producer's waits for good: pushes from now on return 0 at once.
// For the controlling thread, before it stops the producer (the movie is
// being released).
void qtMovieSoundCancel(qtMovieSound sound);
// No more sound follows until the next flush or break (the track ended): the
// ring playing dry from here on is not an underrun.
void qtMovieSoundEnd(qtMovieSound sound);
// The sound pushed next does not follow on from what is queued (a loop's wrap,
// the decoder starting over after its seek): what is queued still plays, then
// the ring's time goes on from the next piece's own time. Right after a flush
// it only empties the resampler.
void qtMovieSoundBreak(qtMovieSound sound);
// Room in the ring, in seconds of sound at rate 1
double qtMovieSoundRoom(qtMovieSound sound);

//--- control (the caller's thread) ------------------------------------------
// Drops everything queued; the next sound pushed belongs at movieSeconds (a
// jump, a loop's wrap). Nothing of the old place is played after this returns,
// apart from what the device holds already (under 50 ms). A NaN time: the
// sound pushed next tells its own place (a turn whose sound comes later).
// tag: what the sound
// of the new place will be pushed with (0 when the caller uses no tags).
void qtMovieSoundFlush(qtMovieSound sound, double movieSeconds, unsigned tag = 0);
// 8.8 fixed point: 256 gain 1, 128 half, 0 silence; a negative value is silent
// (the magnitude is the level a later unmute restores); above 256 amplifies,
// samples held within -1..1. Starts at 256.
void qtMovieSoundSetVolume(qtMovieSound sound, short volume);
// 1 plays as recorded; other rates up to 4 resample (the pitch follows). Above
// 4 the sound is passed over silently, keeping its place; 0 (paused, stopped)
// and negative rates are silent and hold the place.
void qtMovieSoundSetRate(qtMovieSound sound, double rate);
// The movie time, in seconds, of the sound being heard now: the place of the
// frames handed to the device, less the stream's latency at the rate, moved on
// by the time since the last buffer. False while no sound of the current place
// is playing (nothing pushed since the flush yet, or the ring ran dry).
bool qtMovieSoundHeardTime(qtMovieSound sound, double* movieSeconds);
// True once the device plays the sound of the place the last flush started:
// what it has been handed, less its latency, has reached that place's first
// sample. False before any sound of it was pushed.
bool qtMovieSoundPlaceHeard(qtMovieSound sound);
// The device's own clock: seconds of output the device has been handed, less
// its latency, moved on by the time since the last buffer. Runs at the speed
// at which the device plays, whatever the rate and the ring hold.
double qtMovieSoundDeviceSeconds(qtMovieSound sound);

struct qtMovieSoundStats {
    int sampleRate;        // of the stream
    int channels;          // of the stream
    int bufferFrames;      // frames per callback
    int latencyFrames;     // the correction applied to the clock
    bool bLatencyReported; // the library reported latencyFrames (else: buffers x depth)
    long buffers;          // callbacks so far
    long underruns;        // buffers that ran out of sound while it should have played
    long framesPushed;     // stream frames put into the ring
    long framesFilled;     // ... of them silence, put into holes between pieces
};
void qtGetMovieSoundStats(qtMovieSound sound, qtMovieSoundStats* stats);

//--- the movie recorder -------------------------------------------------------
// Called on a movie sound's audio thread with each buffer its device is handed
// (after the rate, the volume and the clamp): samples are frames x channels
// interleaved floats; sound tells which movie's. Must allocate, lock and print
// nothing.
typedef void (*qtMovieSoundTapFn)(const float* samples, int frames, int channels, const void* sound, void* user);
// Installs the tap for every movie's sound (null removes it); on return from
// removing it no call of the old tap is running or will start.
void qtMovieSoundSetTap(qtMovieSoundTapFn tap, void* user);

//--- for measuring ----------------------------------------------------------
// Runs the output callback once on out (frames x channels floats) without the
// device: what the library's thread does for every buffer. For a benchmark on
// a sound whose stream is stopped (qtMovieSoundPauseStream).
void qtMovieSoundRender(qtMovieSound sound, float* out, unsigned int frames);
void qtMovieSoundPauseStream(qtMovieSound sound);
