//----------------------------------------------------------------------------
// soundDecode - sound files into stereo float at the mixer's rate: a whole
// short sound at once, or a long one streamed by a reader thread of its own
// into a bounded ring of blocks.
//
// Threads: open, decode and the stream's control calls belong to the caller's
// (main) thread; the stream's read calls to one consumer, the mixer's
// callback, and those take no lock, allocate nothing, print nothing.
//
// Part of the sound layer: only the layer's sources include this header, and
// only soundDecodeFfmpeg.cpp includes FFmpeg's.
//----------------------------------------------------------------------------
#pragma once

#include <string>
#include <vector>

// What the file holds, from its headers
struct sdInfo {
    double seconds = 0;   // length as the container tells it (0: unknown)
    int channels = 0;     // of the sound stream
    int sampleRate = 0;   // of the sound stream
};

// Opens path and finds its sound stream. False, with the reason in *why, for
// anything that is not a readable regular file holding sound a decoder takes.
bool sdProbe(const char* path, sdInfo* info, std::string* why);

// Decodes the whole sound, resampled to rate, as interleaved stereo floats
// (mono is put on both sides; more channels are mixed down). Returns 1; -1
// past maxSeconds of output (the caller streams such a sound instead); 0 for a
// file that decodes to nothing, the reason in *why.
int sdDecodeWhole(const char* path, int rate, double maxSeconds, std::vector<float>* stereo,
                   std::string* why);

//--- streaming --------------------------------------------------------------
struct sdStreamRecord;
typedef sdStreamRecord* sdStream;

// Frames in one block of the ring; the ring holds kStreamBlocks of them
// (1.5 s at 44.1 kHz): memory stays bounded whatever the file's length.
constexpr int kStreamBlockFrames = 1024;
constexpr int kStreamBlocks = 64;

// Opens the sound of path for streaming at rate and starts the reader, which
// decodes from the start until the ring is full. Null, with the reason in *why,
// when the file cannot be opened or decodes to nothing.
sdStream sdOpenStream(const char* path, int rate, std::string* why);
// Ends the reader thread and closes the file; the ring stays for a consumer
// still reading it, which finds no more sound there. Null does nothing.
void sdStopReading(sdStream s);
// The same, and the ring let go. The consumer must be done with the stream
// (the mixer has let it go). Null does nothing.
void sdCloseStream(sdStream s);
// Length in frames at the stream's rate (from the container; 0 when unknown)
long sdStreamFrames(sdStream s);

// (main) The sound from now on starts at frame `frame`, carrying tag `serial`:
// the reader seeks there and fills the ring anew; blocks of an older serial
// are dropped by the consumer.
void sdStreamSeek(sdStream s, long frame, unsigned serial);
// (main) Seconds from the last sdStreamSeek to the first block of its sound
// handed on: the reader's part of a jump's delay (0 before any)
double sdStreamSeekSeconds(sdStream s);
// (main) Looping: after the file's last frame the sound goes on from frame 0
// without a gap. What counts is looping as the consumer reaches the end, so a
// change takes effect even once the reader has read past it.
void sdStreamSetLoop(sdStream s, bool bLoop);

// (consumer) The next frame of sound of `serial` into lr[0..1] and its place
// in the file into *frame. Returns 1 for a frame, 0 when the ring holds none of
// that serial yet (an underrun, or a seek not served yet: silence), -1 at the
// end of the sound.
int sdStreamNextFrame(sdStream s, unsigned serial, float* lr, long* frame);
