//----------------------------------------------------------------------------
// vqKitHooks - the few places where the movie recorder (and the tests) reach
// into the frame loop, the clock and the audio stream. Kit-internal: not
// installed, not part of Velquin.h or the API reference; applications use
// vqMovieRecorder. With no recorder at work every hook is off and the kit
// behaves as if the hooks were not there.
//----------------------------------------------------------------------------
#pragma once

// Called by the frame loop on the main thread after draw(), before the swap;
// null (the default) calls nothing.
extern void (*vqFrameDrawnHook)();

// While on, the kit's clock reads movie time instead of the wall clock:
// vqGetElapsedTimef() gives seconds, vqGetElapsedTimeMillis() and vqGetMillis()
// follow it, vqGetFrameRate() gives fps and the frame loop runs unpaced. Turned
// off, the wall clock goes on from the movie time reached (never back, no leap).
void vqSetMovieClock(bool bOn, double seconds, float fps);
// True while the movie clock is on.
bool vqMovieClockOn();
// The movie clock's frame rate (0 while it is off).
float vqMovieClockFps();

// Called on the audio thread with each buffer the application filled, after
// audioRequested() returned; must allocate, lock and print nothing.
typedef void (*vqAudioTapFn)(const float* samples, int frames, int channels, void* user);
// Installs the tap (null removes it). On return from removing it no call of the
// old tap is running or will start. vqAudioSetup() removes it too: a new stream
// may have another format.
void vqAudioSetTap(vqAudioTapFn tap, void* user);
// The time, in nanoseconds of the monotonic clock, a live recording stamps
// each buffer of sound with; called on the audio thread, it must allocate,
// lock and print nothing. Null (the default) reads the monotonic clock. Tests
// set it to give the device a pace of their choosing against the clock.
extern long long (*vqRecorderSoundClockHook)();
// Counts the calls of vqAudioSetup() that ended or opened a stream: a change
// means a new stream, whose format may differ from the one before.
int vqAudioStreamNumber();
// While held the device plays silence and calls no application method; on return
// from holding, no call into the application from the device is running.
void vqAudioHoldDevice(bool bHold);
// True when an audio stream with output is open.
bool vqAudioHasOutput();
// The open stream's rate in frames a second (0 without a stream).
int vqAudioSampleRate();
// The frames a buffer the application is handed (0 without a stream).
int vqAudioBufferFrames();

