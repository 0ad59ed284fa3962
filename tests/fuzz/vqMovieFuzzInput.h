//----------------------------------------------------------------------------
// vqMovieFuzzInput - what one input of the movie player's fuzz target does,
// shared by the target and by the replay of its regression inputs
//----------------------------------------------------------------------------
// Byte 0 picks the file name's extension (kMovieExtensions[byte % count]) and,
// by the next bit above it ((byte / count) & 1), whether a film without an
// index of pictures has them listed by the scanner thread while it plays
// (else, as for any file this small, read through at open); byte 1 the order
// of the calls; the rest is the file. The file is loaded through
// vqQtVideoPlayer::loadMovie, then played for a few stretches: idle calls,
// position and speed changes (backwards too), loop modes, pause, the pixels,
// the texture, a second load, and closeMovie. The caller has a GL context.
//
// Speed: the work per input is bounded by idle calls, not by time. loadMovie
// already waits for the first picture; after that, a stretch of play polls
// idleMovie until the layer hands over a new picture or a small budget of
// polls runs out, so a movie that shows pictures moves on at once and one that
// shows none costs a few milliseconds. Fast rates make pictures fall due soon.
#pragma once

#include "Velquin.h"
#include "qtMovies.h"   // qtSetMovieScanFrom()

#include <GL/freeglut.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace vqfuzz {

// The regression inputs depend on this order: append, never reorder.
const char* const kMovieExtensions[] = {".mp4", ".mov", ".webm", ".mkv", ".avi", ".m4a",
                                        ".wav", ".mpg", ".ogv", ".gif", "", ".dat"};
const size_t kMovieExtensionCount = sizeof(kMovieExtensions) / sizeof(kMovieExtensions[0]);

// polls of one stretch of play before it gives up on a new picture, and the
// pause between polls: at most about 1 ms a stretch (at 8 times the speed a
// 25 fps movie has a new picture due every 5 ms, so most stretches end early)
const int kPollsPerStretch = 8;
const auto kPollPause = std::chrono::microseconds(100);

struct MovieRun {
    bool bWritten = false;   // the input made a file
    bool bLoaded = false;    // the first loadMovie took it
    int newPictures = 0;     // idle calls after which isFrameNew() was true
};

// bytes across the whole picture and its last one, so a wrong size or a freed
// buffer shows
inline void touchPixels(vqQtVideoPlayer& p)
{
    if (unsigned char* px = p.getPixels()) {
        volatile unsigned sum = 0;
        const size_t n = (size_t)p.width * p.height * 3;
        for (size_t i = 0; i < n; i += 61) sum = sum + px[i];
        if (n > 0) sum = sum + px[n - 1];
    }
}

// Idle calls until the layer delivers a new picture (then one more call, which
// lets a due picture behind it in) or the poll budget runs out
inline void playStretch(vqQtVideoPlayer& p, MovieRun* run)
{
    for (int i = 0; i < kPollsPerStretch; i++) {
        p.idleMovie();
        if (p.isFrameNew()) {
            run->newPictures++;
            touchPixels(p);
            p.idleMovie();
            if (p.isFrameNew()) run->newPictures++;
            return;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

inline MovieRun runMovieInput(const std::string& dir, const uint8_t* data, size_t size)
{
    MovieRun run;
    if (size < 2) return run;
    const unsigned order = data[1];
    qtSetMovieScanFrom((data[0] / kMovieExtensionCount) & 1 ? 0 : kMovieScanFromBytes);
    const std::string path = dir + "/input" + kMovieExtensions[data[0] % kMovieExtensionCount];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return run;
    if (size > 2) fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    run.bWritten = true;

    {
        vqQtVideoPlayer player;
        if (order & 1) player.setUseTexture(false);
        run.bLoaded = player.loadMovie(path.c_str());
        if (run.bLoaded) {
            touchPixels(player);
            playStretch(player, &run);
            player.setPosition(0.5f);
            playStretch(player, &run);
            player.setLoopState(order & 2 ? VQ_LOOP_PALINDROME : (order & 4 ? VQ_LOOP_NONE : VQ_LOOP_NORMAL));
            player.setSpeed(order & 8 ? -4.f : 8.f);
            playStretch(player, &run);
            player.setPosition(order & 16 ? 0.999f : 0.01f);
            player.setSpeed(order & 32 ? -8.f : 0.5f);
            playStretch(player, &run);
            player.setPaused(true);
            player.idleMovie();
            player.setPaused(false);
            if (order & 64) player.setUseTexture(true);
            playStretch(player, &run);
            volatile float sink = player.getPosition() + player.getDuration() + player.getSpeed();
            (void)sink;
            player.draw(0, 0);
            if (order & 128) {
                // a second movie in the same player, from the same file
                player.loadMovie(path.c_str());
                playStretch(player, &run);
            }
            player.closeMovie();
        }
    }
    // end the input as a frame ends: Mesa keeps a deleted texture's storage until
    // the queued draws that used it are done
    glFinish();
    unlink(path.c_str());
    return run;
}

} // namespace vqfuzz
