//----------------------------------------------------------------------------
// qtMovieDecoder - a movie's decode thread: it works through the caller's
// requests (a picture to start from, a direction), decoding forward runs into
// the picture queue and backward runs through the reverse store, lap after
// lap as the loop flags say, handing the sound on as it goes (qtMovieSoundFeed);
// and the movie's release, which the thread finishes when it is held up.
//----------------------------------------------------------------------------
#pragma once

#include "qtMovieRecord.h"

namespace movieLayer {

// The decode thread's body: serves requests until the movie is released
void decodeThread(MovieRecord* m);
// Stops the decode thread (waiting a little for it) and frees the movie, or
// leaves that to the thread when it is held up where nothing interrupts it
void releaseMovie(MovieRecord* m);

// True while request gen is the current one and the movie is not being released
inline bool wanted(MovieRecord* m, unsigned gen)
{
    return !m->bQuit && m->gen == gen;
}

// A decoded frame's time in its stream's time base: the decoder's best guess,
// else its own time, else its packet's decoding time
int64_t frameTimestamp(const AVFrame* f);

} // namespace movieLayer
