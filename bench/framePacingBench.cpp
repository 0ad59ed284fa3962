// Frame pacing: the kit's loop at targets of 30, 60 and 144 frames a second
// against the uncapped loop in the same run (framePacedApp as a child, each
// target in turn). Prints the measured rate (counted swaps and the kit's own
// estimate) against the target, the frame-interval jitter, and the main
// thread's CPU time per second against the uncapped loop. Run under
// scripts/headless on an otherwise idle machine:
//   framePacingBench [ROUNDS [WIDTH HEIGHT]]      (1 round, 1024 x 768)
#include "benchChild.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    double target = -1, rate = 0, estimate = 0, median = 0, p99 = 0, cpu = 0;
    long swaps = 0;
    std::string note;
};

Result runOnce(const std::string& path, double target, int w, int h)
{
    Result r;
    const std::string out =
        benchRunChild({path, std::to_string(target), std::to_string(w), std::to_string(h)}).out;
    const size_t p = out.find("target ");
    if (p == std::string::npos ||
        sscanf(out.c_str() + p, "target %lf swaps %ld rate %lf estimate %lf median %lf p99 %lf cpu %lf",
               &r.target, &r.swaps, &r.rate, &r.estimate, &r.median, &r.p99, &r.cpu) != 7) {
        r.target = -1;
    }
    if (p != std::string::npos && p > 0) r.note = out.substr(0, p);   // the kit's messages
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string app = VQ_BINARY_DIR "/bench/framePacedApp";
    const int rounds = argc > 1 ? atoi(argv[1]) : 1;
    const int w = argc > 3 ? atoi(argv[2]) : 1024, h = argc > 3 ? atoi(argv[3]) : 768;
    const double kTargets[] = {0, 30, 60, 144};
    printf("%d x %d window, 3 s measured after 3 s, vertical sync off\n", w, h);
    printf("%8s %8s %9s %9s %8s %10s %9s %10s %9s\n", "target", "swaps", "rate", "estimate",
           "error", "median ms", "p99 ms", "cpu s/s", "cpu ratio");
    bool bAllMet = true;
    for (int round = 0; round < rounds; round++) {
        double uncappedCpu = 0;
        for (double t : kTargets) {
            Result r = runOnce(app, t, w, h);
            if (r.target < 0) {
                fprintf(stderr, "framePacedApp failed (is DISPLAY set? run under scripts/headless)\n");
                return 1;
            }
            if (round == 0 && !r.note.empty() && t == 0) printf("the kit said: %s", r.note.c_str());
            if (t == 0) uncappedCpu = r.cpu;
            const double err = t > 0 ? (r.rate - t) / t * 100 : 0;
            const double ratio = r.cpu > 0 ? uncappedCpu / r.cpu : 0;
            if (t > 0) {
                printf("%8.0f %8ld %9.2f %9.2f %7.2f%% %10.3f %9.3f %10.4f %8.1fx\n", t, r.swaps,
                       r.rate, r.estimate, err, r.median, r.p99, r.cpu, ratio);
                const bool bRate = std::fabs(err) <= 2 && std::fabs(r.estimate - t) / t <= 0.02;
                if (!bRate) bAllMet = false;
                if (t == 60 && ratio < 4) bAllMet = false;
            } else {
                printf("%8s %8ld %9.2f %9.2f %8s %10.3f %9.3f %10.4f %9s\n", "uncapped", r.swaps,
                       r.rate, r.estimate, "-", r.median, r.p99, r.cpu, "1.0x");
            }
        }
    }
    printf("%s\n", bAllMet ? "every target within 2 %, CPU at 60 fps down by 4 x or more"
                           : "NOT MET: a rate off by more than 2 % or CPU at 60 fps down by less than 4 x");
    return 0;
}
