// Frame overhead: the kit's frame loop with an empty application against a bare
// GLUT clear-and-swap program in the same window size, run alternately; and the
// time from exec to the first swapped frame for both. Run under scripts/headless.
#include "benchChild.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A figure stays -1 when the child's output doesn't contain it.
struct Run { double startup = -1, fps = -1; };

Run runOnce(const std::string& path)
{
    const BenchChild c = benchRunChild({path});
    Run r;
    double firstSwap = 0;
    if (benchFigure(c.out, "first-swap", &firstSwap)) r.startup = firstSwap - c.startedAt;
    benchFigure(c.out, "fps", &r.fps);
    return r;
}

double median(const std::vector<double>& v)
{
    return benchMedian(v);
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = VQ_BINARY_DIR "/bench";
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    std::vector<double> kitFps, bareFps, kitStart, bareStart;
    for (int i = 0; i < rounds; i++) {
        Run k = runOnce(dir + "/frameKitApp");
        Run b = runOnce(dir + "/frameBareApp");
        if (k.fps < 0 || b.fps < 0) {
            fprintf(stderr, "a frame program failed (is DISPLAY set? run under scripts/headless)\n");
            return 1;
        }
        kitFps.push_back(k.fps);
        bareFps.push_back(b.fps);
        kitStart.push_back(k.startup);
        bareStart.push_back(b.startup);
        printf("round %d: kit %.1f fps, bare %.1f fps\n", i + 1, k.fps, b.fps);
    }
    double kf = median(kitFps), bf = median(bareFps);
    printf("frames per second, 1024 x 768, median of %d: kit %.1f  bare GLUT %.1f  ratio %.3f\n",
           rounds, kf, bf, kf / bf);
    printf("exec to first swapped frame, median: kit %.1f ms  bare GLUT %.1f ms\n",
           median(kitStart) * 1000, median(bareStart) * 1000);
    return 0;
}
