//----------------------------------------------------------------------------
// qtMovieSoundFeed - the decode thread's hand-off of a movie's sound: decoded
// sound to the movie's own sound output (qtMovieSound), held back while its
// ring is full, or to a sink of the layer's modules as interleaved floats of
// the sink's format; and what the hand-off drops when the request changes.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovieRecord.h"

namespace movieLayer {

// Decodes a sound packet (null: what the decoder holds back) and hands on the
// sound that ends at or after minSeconds of movie time
void decodeSoundPacket(MovieRecord* m, const AVPacket* p, double minSeconds);
// True when a sink takes the sound and the movie has a sound stream
bool soundWanted(MovieRecord* m);
// Drops what is held back and tells the sink that what follows does not follow on
void flushSound(MovieRecord* m);
// Lets go of the sound held back
void dropHeldSound(MovieRecord* m);
// Puts the sound held back into the movie's own sound, waiting up to waitMs
// for room; true when none is left. Sound of a request given up is dropped.
// No lock is held: the ring's wait is the only one.
bool topUpSound(MovieRecord* m, int waitMs);
// Waits until all the sound held back is in the ring, or the request changed
void drainSound(MovieRecord* m, unsigned gen);
// The resampler for the sink: decoded sound of the frame's own format, layout
// and rate into the sink's format. Set up again whenever a frame differs from
// the one it was set up for (a broadcast's 5.1 turning stereo at an
// advertisement, a mono frame in a stereo track).
bool ensureSinkResampler(MovieRecord* m, const AVFrame* f);
// The sink of the movie's own sound. Its sound goes to the ring as decoded;
// through the sink it hears only that what follows does not follow on from
// what is queued.
void playSound(void* ctx, const float* samples, int frames, double movieSeconds);

} // namespace movieLayer
