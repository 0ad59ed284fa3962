//----------------------------------------------------------------------------
// soundMixer - the one output stream all sound players mix into: a fixed pool
// of voices, a lock-free queue of commands from the main thread, and a tap of
// the last output for the spectrum.
//
// Threads: every call here belongs to the main thread, except what the
// library's callback runs (smRender's work). The callback takes no lock,
// allocates nothing, prints nothing; the parameters of a channel it reads are
// atomics, and a channel (with its sound) is freed only once the callback has
// taken the command that let it go.
//
// Part of the sound layer: only the layer's sources and the kit's
// vqSoundPlayer include this header.
//----------------------------------------------------------------------------
#pragma once

#include "soundDecode.h"

#include <atomic>
#include <vector>

// The mixer's rate and buffer: every sound is decoded to this rate
constexpr int kMixRate = 44100;
constexpr int kMixBufferFrames = 256;
constexpr int kMixDeviceBuffers = 4;
// Voices sounding at once; a play beyond them is dropped (and counted)
constexpr int kMixVoices = 128;

// One player's sound and its parameters. The sound is set at creation and
// never changes; a player that loads another sound makes another channel.
struct smChannel {
    // the sound: decoded whole (lr, frames) or streamed (stream)
    std::vector<float> lr;
    long frames = 0;
    sdStream stream = nullptr;

    // main thread -> callback
    std::atomic<float> volume{1.f}, pan{0.f}, speed{1.f};
    std::atomic<bool> bPaused{false}, bLoop{false};

    // callback -> main thread
    std::atomic<int> voices{0};          // sounding now
    std::atomic<double> position{0};     // in frames, of the newest voice

    // callback only
    long newestVoice = -1;
};

// A channel for a sound decoded whole (lr: interleaved stereo at kMixRate) or
// streamed (stream, owned by the channel from now on)
smChannel* smNewChannel(std::vector<float>&& lr, sdStream stream);
// Stops the channel's voices; it is freed (its stream closed) once the
// callback has let it go. Null does nothing.
void smReleaseChannel(smChannel* ch);

// Opens and starts the stream at the first call; false (the audio library's
// message printed, once) when no stream can play: the caller stays silent.
bool smEnsureStream();

// Starts the sound at frame `from`: a new voice (bNewVoice) or the channel's
// voice started over. A streamed sound has one voice and is sought there.
// False when nothing will sound (no stream).
bool smPlay(smChannel* ch, double from, bool bNewVoice);
// Stops every voice of the channel
void smStop(smChannel* ch);
// Moves every voice of the channel to frame `to`
void smSeek(smChannel* ch, double to);
// Stops every voice of every channel
void smStopAll();
// Gain applied to the whole mix (1: as the players give it)
void smSetMasterVolume(float v);
float smGetMasterVolume();
// True until the callback has taken every command sent so far
bool smCommandsPending();

// The last n output frames, mixed to mono ((left + right) / 2), oldest first;
// n at most kMixTapFrames
constexpr int kMixTapFrames = 2048;
void smReadTap(float* mono, int n);

struct smStats {
    bool bOpen;            // a stream plays
    int bufferFrames;      // frames per callback
    int latencyFrames;     // the stream's latency as the library tells it (else buffers x depth)
    long buffers;          // callbacks so far
    long droppedPlays;     // plays beyond kMixVoices
    long clippedSamples;   // output samples held at full scale
    long underruns;        // streamed frames that were not there in time
    double seekSeconds;    // the reader's part of the last play or jump of a stream
};
void smGetStats(smStats* stats);

//--- for measuring ----------------------------------------------------------
// Runs the callback's work once on out (frames x 2 floats) without the
// device; with the device stopped (smPauseDevice), what a test or a benchmark
// gets is exactly what the device would have been handed.
void smRender(float* out, int frames);
// Stops the device's callbacks (true) or starts them again (false). While
// stopped, plays are still taken, even with no device at all.
void smPauseDevice(bool bPause);
