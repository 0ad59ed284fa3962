// The set-up the movie layer's child programs share: a movie opened from a
// path, drawing into an offscreen of its box, active and started.
#pragma once

#include "qtMovies.h"

#include <chrono>
#include <vector>

namespace movieChild {

// A playing movie and the offscreen it draws into
struct Playing {
    Movie movie = nullptr;
    Rect box = {0, 0, 0, 0};
    std::vector<unsigned char> offscreen;
    GWorldPtr gworld = nullptr;
};

// Opens PATH and starts it (looping when bLoop); false when it does not open.
// The caller has started the movie services.
inline bool openAndStart(const char* path, Playing* p, bool bLoop = false)
{
    FSSpec fileSpec;
    short ref = -1;
    if (NativePathNameToFSSpec(path, &fileSpec, 0) != noErr || OpenMovieFile(&fileSpec, &ref, 0) != noErr)
        return false;
    const OSErr e = NewMovieFromFile(&p->movie, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    if (e != noErr) return false;
    GetMovieBox(p->movie, &p->box);
    p->offscreen.assign((size_t)p->box.right * p->box.bottom * 4 + 32, 0);
    QTNewGWorldFromPtr(&p->gworld, k32ARGBPixelFormat, &p->box, nullptr, nullptr, 0, p->offscreen.data(),
                       p->box.right * 4);
    SetMovieGWorld(p->movie, p->gworld, nullptr);
    SetMovieActive(p->movie, true);
    if (bLoop) SetTimeBaseFlags(GetMovieTimeBase(p->movie), loopTimeBase);
    StartMovie(p->movie);
    return true;
}

inline double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace movieChild
