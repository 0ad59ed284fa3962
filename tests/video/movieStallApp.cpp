// Plays a movie, then has its reads held up (stallReadShim, preloaded) and
// disposes of it while the decode thread waits in one; with "open", the reads
// are held up from the moment the movie is made (the scanner listing the
// pictures of a Matroska film waits in one too). Reports, one "key value"
// line each, for movieReplayTest:
//   held 0|1      a read of the movie was held up before the disposal
//   dispose S     seconds DisposeMovie took
// Exit status 0, 2 when the movie does not open.
// Usage: movieStallApp FILE TRIGGER [open]
#include "Velquin.h"
#include "qtMovies.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string trigger = argv[2];
    const bool bAtOpen = argc > 3 && std::string(argv[3]) == "open";
    initializeQuicktime();
    FSSpec fileSpec;
    short ref = -1;
    Movie m = nullptr;
    if (NativePathNameToFSSpec(argv[1], &fileSpec, 0) != noErr || OpenMovieFile(&fileSpec, &ref, 0) != noErr) return 2;
    const OSErr e = NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    if (e != noErr) return 2;
    if (bAtOpen)
        if (FILE* f = fopen(trigger.c_str(), "w")) fclose(f);
    Rect box;
    GetMovieBox(m, &box);
    std::vector<unsigned char> offscreen((size_t)box.right * box.bottom * 4 + 32, 0);
    GWorldPtr gworld = nullptr;
    QTNewGWorldFromPtr(&gworld, k32ARGBPixelFormat, &box, nullptr, nullptr, 0, offscreen.data(), box.right * 4);
    SetMovieGWorld(m, gworld, nullptr);
    SetMovieActive(m, true);
    StartMovie(m);
    auto serve = [&](double seconds, bool (*done)(const std::string&)) {
        const auto t0 = std::chrono::steady_clock::now();
        while (since(t0) < seconds && !(done && done(trigger))) {
            MoviesTask(m, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    };
    if (!bAtOpen) {
        serve(0.3, nullptr);
        if (FILE* f = fopen(trigger.c_str(), "w")) fclose(f);
    }
    // the decoder reads on as the pictures are taken, into the held-up read
    serve(30, [](const std::string& t) { return access((t + ".held").c_str(), F_OK) == 0; });
    printf("held %d\n", access((trigger + ".held").c_str(), F_OK) == 0 ? 1 : 0);
    const auto t0 = std::chrono::steady_clock::now();
    DisposeMovie(m);
    printf("dispose %.3f\n", since(t0));
    fflush(stdout);
    DisposeGWorld(gworld);
    // the decode thread is still held up in its read: it ends with the process
    _exit(0);
}
