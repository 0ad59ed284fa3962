//----------------------------------------------------------------------------
// soundMixer - the one output stream all sound players mix into: a fixed pool
// of voices, each channel's orders from the main thread (play, stop, jump,
// release), and a tap of the last output for the spectrum.
//
// Threads: every call here belongs to the main thread, except what the
// library's callback runs (smRender's work). The callback takes no lock,
// allocates nothing, prints nothing; the parameters of a channel it reads are
// atomics. The main thread never waits for the callback: its orders to a
// channel are a state that each call updates (the latest wins: a stop cancels
// the plays before it not yet taken), handed over whole at the next buffer,
// however long the device stalls. A channel (with its sound) is freed only
// once no buffer can touch it any more.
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
// Largest gain of a player and of the whole mix (+40 dB): any finite gain
// would do for the clamp, a bound keeps every product of the mix finite
constexpr float kMixMaxGain = 100.f;

// What the main thread has asked of a channel's voices, counted from the
// channel's creation: each play() is a numbered voice; a stop ends every voice
// numbered up to it, a jump moves them. The callback compares the latest
// orders with what it has done, so orders never queue up.
struct smOrders {
    unsigned long serial = 0;       // of this state of the orders
    unsigned long plays = 0;        // voices asked for so far
    unsigned long stoppedUpTo = 0;  // the voices numbered up to here are stopped
    unsigned long movedUpTo = 0;    // those up to here are moved to movedTo
    unsigned long moves = 0;        // jumps so far
    double movedTo = 0;
    unsigned long fromPlay = 0;     // the one voice that starts elsewhere than frame 0
    double from = 0;
    unsigned streamSerial = 0;      // of the stream's last play or jump
};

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
    std::atomic<bool> bReleased{false};   // its voices end at the next buffer
    // the orders, a triple buffer: the main thread writes orders[back] and
    // swaps it with the middle slot; the callback swaps a fresh middle for
    // its front. Neither waits for the other.
    smOrders orders[3];
    std::atomic<unsigned> ordersMiddle{1};
    std::atomic<smChannel*> next{nullptr};   // the channels the callback visits

    // callback -> main thread
    std::atomic<int> voices{0};          // sounding now
    std::atomic<double> position{0};     // in frames, of the newest voice
    std::atomic<unsigned long> ordersTaken{0};   // serial of the orders the callback took

    // main thread only
    smOrders asked;
    unsigned ordersBack = 0;

    // callback only
    unsigned ordersFront = 2;
    unsigned long playsTaken = 0, newestVoice = 0;
};

// A channel for a sound decoded whole (lr: interleaved stereo at kMixRate) or
// streamed (stream, owned by the channel from now on)
smChannel* smNewChannel(std::vector<float>&& lr, sdStream stream);
// Stops the channel's voices; it is freed (its stream closed) once no buffer
// can touch it: at once when no device plays, else after the next buffer the
// device takes (a stalled device holds it until it goes on). Null does nothing.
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
// Gain applied to the whole mix (1: as the players give it), held within
// 0 .. kMixMaxGain; NaN is refused (the gain stays)
void smSetMasterVolume(float v);
float smGetMasterVolume();
// True until the callback has taken the channel's latest orders
bool smOrdersPending(const smChannel* ch);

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
    long clippedSamples;   // output samples held at full scale (or NaN, made 0)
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
