// The main thread's cost of a new movie picture: the kit (vqQtVideoPlayer in
// vqRunApp) against a bare FFmpeg player (a decode thread, sws_scale to RGB24,
// glTexSubImage2D) and, where they were built, references on Debian's GStreamer
// (playbin into an RGB appsink) and libmpv (its render API), all playing the
// same 1920 x 1080 H.264 movie at 30 frames a second (10 s, grain on every
// pixel, made with the ffmpeg command) in a 1280 x 720 window at 60 frames a
// second. Each program runs as a fresh process, in turn, for several rounds;
// each prints the median and 99th percentile of its frames with a new picture
// (see moviePicture.h) and its CPU seconds a second.
// Run: scripts/headless build/bench/moviePictureBench [ROUNDS]    (5 rounds)
#include "benchChild.h"
#include "vqMovieFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Program {
    const char* name;
    std::string path;
    std::vector<double> median, p99, cpu, frames;
};

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    vqtest::MovieSpec film;
    film.width = 1920;
    film.height = 1080;
    film.frames = 300;
    film.gop = 30;
    film.noise = 16;
    const std::string movie = vqtest::makeMovie(vqtest::movieDir(), film);
    if (movie.empty()) return 1;

    const std::string dir = VQ_BINARY_DIR "/bench/";
    std::vector<Program> programs = {{"kit", dir + "moviePictureKitApp"},
                                     {"bare FFmpeg", dir + "moviePictureBareApp"}};
    // VQ_PICTURE_BEFORE_APP: the kit's program of another build (before a change), run beside
    if (const char* before = getenv("VQ_PICTURE_BEFORE_APP")) programs.push_back({"kit before", before});
    if (exists(dir + "moviePictureGstApp")) programs.push_back({"GStreamer", dir + "moviePictureGstApp"});
    if (exists(dir + "moviePictureMpvApp")) programs.push_back({"libmpv", dir + "moviePictureMpvApp"});

    printf("1920x1080 H.264 at 30 fps, 300 frames, drawn in 1280x720 at 60 frames a second\n");
    for (int r = 0; r < rounds; r++) {
        printf("round %d:", r + 1);
        for (Program& p : programs) {
            const BenchChild c = benchRunChild({p.path, movie});
            double n = 0, median = 0, p99 = 0, cpu = 0;
            if (c.status != 0 || !benchFigure(c.out, "new", &n) || !benchFigure(c.out, "median", &median) ||
                !benchFigure(c.out, "p99", &p99) || !benchFigure(c.out, "cpu", &cpu)) {
                fprintf(stderr, "\n%s failed (status %d; run under scripts/headless)\n%s", p.path.c_str(),
                        c.status, c.out.c_str());
                return 1;
            }
            p.frames.push_back(n);
            p.median.push_back(median);
            p.p99.push_back(p99);
            p.cpu.push_back(cpu);
            printf("  %s %.2f/%.2f ms %.2f cpu %.0f new", p.name, median, p99, cpu, n);
        }
        printf("\n");
        fflush(stdout);
    }
    printf("frames with a new picture, medians of %d rounds:\n", rounds);
    printf("  %-12s %10s %10s %14s %12s %16s\n", "", "median ms", "p99 ms", "cpu s a second", "new pictures",
           "median / bare's");
    const double bare = benchMedian(programs[1].median);
    for (const Program& p : programs)
        printf("  %-12s %10.2f %10.2f %14.2f %12.0f %16.2f\n", p.name, benchMedian(p.median),
               benchMedian(p.p99), benchMedian(p.cpu), benchMedian(p.frames),
               bare > 0 ? benchMedian(p.median) / bare : 0);
    return 0;
}
