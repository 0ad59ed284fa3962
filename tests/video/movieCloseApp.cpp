// Plays a movie with sound for half a second, then disposes of it while its
// sound is playing. Reports, one "key value" line each, for movieReplayTest:
//   heard 0|1     the device was taking the movie's sound before the disposal
//                 (0: the sink holds it up, not yet started or suspended)
//   late S        the most a 5 ms sleep overslept on this machine, over the run
//   dispose S     seconds DisposeMovie took
// Exit status 0, 2 when the movie does not open.
// Usage: movieCloseApp FILE
#include "Velquin.h"
#include "qtMovieSound.h"
#include "qtMovies.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    initializeQuicktime();
    FSSpec fileSpec;
    short ref = -1;
    Movie m = nullptr;
    if (NativePathNameToFSSpec(argv[1], &fileSpec, 0) != noErr || OpenMovieFile(&fileSpec, &ref, 0) != noErr) return 2;
    const OSErr e = NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    if (e != noErr) return 2;
    Rect box;
    GetMovieBox(m, &box);
    std::vector<unsigned char> offscreen((size_t)box.right * box.bottom * 4 + 32, 0);
    GWorldPtr gworld = nullptr;
    QTNewGWorldFromPtr(&gworld, k32ARGBPixelFormat, &box, nullptr, nullptr, 0, offscreen.data(), box.right * 4);
    SetMovieGWorld(m, gworld, nullptr);
    SetMovieActive(m, true);
    StartMovie(m);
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
    DisposeGWorld(gworld);
    return 0;
}
