// A 1920 x 1080 30 fps H.264 movie with its sound, played through the movie
// layer for 60 s with the main thread loaded (each pass: MoviesTask, then 14 ms
// of arithmetic, as an application that spends most of a 60 Hz frame drawing):
// the sound's underruns (buffers the ring could not fill), and the process's
// processor time against the same movie without a sound track, played the same
// way in the same run. Run: scripts/headless build/bench/movieSoundPlayBench
#include "Velquin.h"
#include "qtMovieSound.h"
#include "qtMovies.h"
#include "vqMovieFixtures.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double cpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + (double)u.ru_stime.tv_sec +
           u.ru_stime.tv_usec * 1e-6;
}

volatile double sink;

// 14 ms of the main thread's own work
void busy()
{
    const Clock::time_point t0 = Clock::now();
    double x = 1;
    while (secondsSince(t0) < 0.014) {
        for (int i = 0; i < 1000; i++) x = std::sqrt(x + i);
    }
    sink = x;
}

struct Run {
    double cpu = 0, wall = 0;
    long drawn = 0, dropped = 0;
    bool bSound = false;
    qtMovieSoundStats sound = {};
};

Run play(const std::string& path, double seconds)
{
    Run r;
    FSSpec fileSpec;
    short ref = -1;
    Movie m = nullptr;
    if (NativePathNameToFSSpec(path.c_str(), &fileSpec, 0) != noErr || OpenMovieFile(&fileSpec, &ref, 0) != noErr ||
        NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr) != noErr) {
        fprintf(stderr, "movieSoundPlayBench: cannot open %s\n", path.c_str());
        exit(1);
    }
    CloseMovieFile(ref);
    Rect box;
    GetMovieBox(m, &box);
    std::vector<unsigned char> pixels((size_t)box.right * box.bottom * 4 + 32);
    GWorldPtr gw = nullptr;
    QTNewGWorldFromPtr(&gw, k32ARGBPixelFormat, &box, nullptr, nullptr, 0, pixels.data(), box.right * 4);
    SetMovieGWorld(m, gw, nullptr);
    SetTimeBaseFlags(GetMovieTimeBase(m), loopTimeBase);
    SetMovieActive(m, true);
    PrerollMovie(m, 0, 0x10000);
    // the sound server starts a new stream after a moment: the run starts then
    const Clock::time_point w = Clock::now();
    while (secondsSince(w) < 2.5) MoviesTask(m, 0);
    StartMovie(m);
    const double c0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    while (secondsSince(t0) < seconds) {
        MoviesTask(m, 0);
        busy();
    }
    r.cpu = cpuSeconds() - c0;
    r.wall = secondsSince(t0);
    qtMovieStats st;
    qtGetMovieStats(m, &st);
    r.drawn = st.framesDrawn;
    r.dropped = st.framesDropped;
    r.bSound = qtGetMovieSoundOutput(m, &r.sound);
    DisposeMovie(m);
    DisposeGWorld(gw);
    return r;
}

} // namespace

int main()
{
    initializeQuicktime();
    const std::string dir = vqtest::movieDir();
    vqtest::MovieSpec s;
    s.width = 1920;
    s.height = 1080;
    s.frames = 300;   // 10 s, looped
    s.gop = 30;
    s.noise = 16;
    s.bAudio = true;
    const std::string withSound = vqtest::makeMovie(dir, s);
    s.bAudio = false;
    const std::string pictureOnly = vqtest::makeMovie(dir, s);
    if (withSound.empty() || pictureOnly.empty()) return 1;
    const double seconds = getenv("VQ_BENCH_SECONDS") ? atof(getenv("VQ_BENCH_SECONDS")) : 60.0;

    const Run a = play(pictureOnly, seconds);
    const Run b = play(withSound, seconds);
    if (!b.bSound) {
        fprintf(stderr, "movieSoundPlayBench: the movie plays no sound (no audio device?)\n");
        return 1;
    }
    printf("1920 x 1080 30 fps H.264, %.0f s with the main thread loaded (14 ms of work a pass)\n", seconds);
    printf("%-16s %10s %12s %12s %8s\n", "", "cpu s", "cpu / wall", "frames drawn", "dropped");
    printf("%-16s %10.2f %12.3f %12ld %8ld\n", "picture only", a.cpu, a.cpu / a.wall, a.drawn, a.dropped);
    printf("%-16s %10.2f %12.3f %12ld %8ld\n", "picture + sound", b.cpu, b.cpu / b.wall, b.drawn, b.dropped);
    printf("extra processor time for the sound: %.1f %% (%.3f of a core)\n",
           100 * (b.cpu - a.cpu) / a.cpu, (b.cpu - a.cpu) / b.wall);
    printf("sound: %ld buffers of %d frames at %d Hz, underruns %ld, latency %d frames (%s)\n",
           b.sound.buffers, b.sound.bufferFrames, b.sound.sampleRate, b.sound.underruns,
           b.sound.latencyFrames, b.sound.bLatencyReported ? "reported by the library" : "buffers x depth");
    return 0;
}
