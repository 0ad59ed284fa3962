// Plays a movie, then has its reads held up (stallReadShim, preloaded) and
// disposes of it while the decode thread waits in one. Reports, one
// "key value" line each, for movieReplayTest:
//   held 0|1      a read of the movie was held up before the disposal
//   dispose S     seconds DisposeMovie took
// Exit status 0, 2 when the movie does not open.
// Usage: movieStallApp FILE TRIGGER
#include "Velquin.h"
#include "movieChild.h"
#include "qtMovies.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

using movieChild::since;

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string trigger = argv[2];
    initializeQuicktime();
    movieChild::Playing playing;
    if (!movieChild::openAndStart(argv[1], &playing)) return 2;
    Movie m = playing.movie;
    auto serve = [&](double seconds, bool (*done)(const std::string&)) {
        const auto t0 = std::chrono::steady_clock::now();
        while (since(t0) < seconds && !(done && done(trigger))) {
            MoviesTask(m, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    };
    serve(0.3, nullptr);
    if (FILE* f = fopen(trigger.c_str(), "w")) fclose(f);
    // the decoder reads on as the pictures are taken, into the held-up read
    serve(30, [](const std::string& t) { return access((t + ".held").c_str(), F_OK) == 0; });
    printf("held %d\n", access((trigger + ".held").c_str(), F_OK) == 0 ? 1 : 0);
    const auto t0 = std::chrono::steady_clock::now();
    DisposeMovie(m);
    printf("dispose %.3f\n", since(t0));
    fflush(stdout);
    DisposeGWorld(playing.gworld);
    // the decode thread is still held up in its read: it ends with the process
    _exit(0);
}
