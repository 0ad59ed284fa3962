// Replays one movie file as a user's program would and reports what happened,
// one "key value" line each, for movieReplayTest:
//   loaded 0|1          what loadMovie returned (its own messages come before)
//   first N             the frame index the player showed once loaded (-1: none)
//   shown A B D         first and last index shown while playing, D distinct ones
//   reached S           the movie time reached, in seconds
//   pushed N            stream frames of sound put into the movie's ring
//   pushedAt N          ... of them, by the time the movie passed atSeconds
//   filled N            ... of them silence put into holes in the sound
//   rssBefore KB, rssPeak KB   the process's peak resident size before the load and at the end
//   cpu S wall W        with "loop": processor seconds the process used while
//                       playing, against the seconds it played
//   decoded N           pictures the movie's decoder made while playing
// Exit status 0 played, 3 refused, 2 bad arguments.
// Usage: movieReplayApp FILE SECONDS [ATSECONDS [loop]]
// With loop the movie plays looping for SECONDS of the wall clock.
#include "Velquin.h"
#include "movieChild.h"
#include "qtMovieSound.h"
#include "qtMovies.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Without a sanitizer (whose shadow memory is address space of its own), a
// movie that ran away with memory fails here rather than take the machine
void capAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long sizeKb = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "VmSize: %ld", &sizeKb) == 1) break;
        fclose(f);
    }
    // the budget of a movie three times over, for threads, arenas and libraries
    const rlim_t cap = (rlim_t)sizeKb * 1024 + ((rlim_t)3 << 30);
    rlimit r = {cap, cap};
    setrlimit(RLIMIT_AS, &r);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const char* path = argv[1];
    const double seconds = atof(argv[2]);
    const double atSeconds = argc > 3 ? atof(argv[3]) : seconds;
    const bool bLoop = argc > 4 && std::string(argv[4]) == "loop";
    capAddressSpace();
    printf("rssBefore %ld\n", peakRssKb());
    fflush(stdout);

    // as a user loads it: the player's messages and answer
    {
        vqQtVideoPlayer p;
        p.setUseTexture(false);
        const bool ok = p.loadMovie(path);
        printf("loaded %d\n", ok ? 1 : 0);
        if (!ok) {
            printf("rssPeak %ld\n", peakRssKb());
            return 3;
        }
        printf("first %d\n", vqtest::readFrameIndex(p.getPixels(), p.width, p.height, true));
        fflush(stdout);
        // released with the player (closeMovie would end the movie services too)
    }

    // played through the layer, where the sound's ring can be seen
    movieChild::Playing playing;
    if (!movieChild::openAndStart(path, &playing, bLoop)) return 2;
    Movie m = playing.movie;
    const int w = playing.box.right, h = playing.box.bottom;
    std::vector<unsigned char>& offscreen = playing.offscreen;
    std::vector<unsigned char> rgb((size_t)w * h * 3);

    std::set<int> distinct;
    int firstShown = -1, lastShown = -1;
    long pushedAt = -1;
    qtMovieSoundStats st = {};
    const double end = seconds * GetMovieTimeScale(m);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    // the movie's own clock decides when it is over (a looping one never ends:
    // then the wall clock does); the wall clock also stops a movie that stopped
    // moving altogether
    const double wallLimit = bLoop ? seconds : 30 + 10 * seconds;
    while ((bLoop || GetMovieTime(m, nullptr) < end) && elapsed() < wallLimit) {
        MoviesTask(m, 0);
        convertPixels(offscreen.data(), rgb.data(), w, h);
        const int shown = vqtest::readFrameIndex(rgb.data(), w, h, true);
        if (shown >= 0) {
            if (firstShown < 0) firstShown = shown;
            lastShown = shown;
            distinct.insert(shown);
        }
        if (pushedAt < 0 && GetMovieTime(m, nullptr) >= atSeconds * GetMovieTimeScale(m) &&
            qtGetMovieSoundOutput(m, &st))
            pushedAt = st.framesPushed;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const TimeValue reached = GetMovieTime(m, nullptr);
    if (bLoop) printf("cpu %.3f %.3f\n", cpuSeconds() - cpu0, elapsed());
    qtMovieStats ms;
    qtGetMovieStats(m, &ms);
    printf("decoded %ld\n", ms.framesDecoded);
    printf("shown %d %d %zu\n", firstShown, lastShown, distinct.size());
    printf("reached %.3f\n", (double)reached / GetMovieTimeScale(m));
    st = {};
    qtGetMovieSoundOutput(m, &st);
    printf("pushed %ld\n", st.framesPushed);
    printf("pushedAt %ld\n", pushedAt);
    printf("filled %ld\n", st.framesFilled);
    DisposeMovie(m);
    DisposeGWorld(playing.gworld);
    printf("rssPeak %ld\n", peakRssKb());
    return 0;
}
