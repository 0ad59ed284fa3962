// Plays a movie with sound for half a second, then disposes of it while its
// sound is playing. Reports, one "key value" line each, for movieReplayTest:
//   heard 0|1     the device was taking the movie's sound before the disposal
//                 (0: the sink holds it up, not yet started or suspended)
//   late S        the most a 5 ms sleep overslept on this machine, over the run
//   dispose S     seconds DisposeMovie took
// Exit status 0, 2 when the movie does not open.
// Usage: movieCloseApp FILE
#include "Velquin.h"
#include "movieChild.h"
#include "qtMovieSound.h"
#include "qtMovies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

using movieChild::since;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    initializeQuicktime();
    movieChild::Playing opened;
    if (!movieChild::openAndStart(argv[1], &opened)) return 2;
    Movie m = opened.movie;
    // served as an application's update would; every sleep's lateness is kept:
    // it is the scheduling slack this machine adds to any wait
    double late = 0;
    auto serve = [&](double seconds) {
        const auto t0 = Clock::now();
        while (since(t0) < seconds) {
            MoviesTask(m, 0);
            const auto s0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            late = std::max(late, since(s0) - 0.005);
        }
    };
    // the device takes the movie's sound: buffers go out and the ring is fed
    auto playing = [&](long* buffers) {
        qtMovieSoundStats st;
        if (!qtGetMovieSoundOutput(m, &st)) return false;
        const bool bMoved = st.buffers > *buffers && st.framesPushed > 0;
        *buffers = st.buffers;
        return bMoved;
    };
    // the first buffers go out as soon as the stream connects, whether the
    // sink plays them yet or not
    long buffers = 0;
    const auto t0 = Clock::now();
    while (since(t0) < 20 && !playing(&buffers)) serve(0.05);
    serve(0.5);
    const bool bHeard = playing(&buffers);
    printf("heard %d\n", bHeard ? 1 : 0);
    printf("late %.4f\n", late);
    const auto d0 = Clock::now();
    DisposeMovie(m);
    printf("dispose %.4f\n", since(d0));
    fflush(stdout);
    DisposeGWorld(opened.gworld);
    return 0;
}
