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

// The sound players' mix: 44100 Hz stereo float, whatever the application's stream.
constexpr int kSoundPlayersRate = 44100;
// Installs a tap shown each buffer of the players' mix the device is handed
// (stereo, after the master volume and the clamp), on the mix's audio thread;
// null removes it, and on return no call of the old tap is running or will start.
void vqSoundPlayersSetTap(vqAudioTapFn tap, void* user);
// While held, the players' device is stopped and the mix advances only through
// vqSoundPlayersRender(); plays and jumps are taken meanwhile. Releasing it lets
// the device go on from where the rendering left the mix.
void vqSoundPlayersHold(bool bHold);
// While held: the next frames of the players' mix into out (frames x 2 floats),
// exactly what the device would have been handed.
void vqSoundPlayersRender(float* out, int frames);

