// The kit's frame loop at a target rate (argument 1; 0 for as fast as it goes)
// in a window of argument 2 x argument 3 pixels (1024 x 768 without them), with
// the vertical sync switched off. After three seconds to settle (the kit's
// estimate follows the rate with a weight of 0.1 per measurement) it measures for
// three seconds, then prints one line and exits:
//   target T swaps S rate R estimate E median M p99 P cpu C
// S frames counted (each ends with a swap), R = S / seconds, E the kit's
// vqGetFrameRate() averaged over the frames, M and P the median and 99th
// percentile of the interval between frames in ms, C the main thread's CPU
// seconds per second (getrusage).
#include "Velquin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double threadCpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

class PacedApp : public vqSimpleApp {
public:
    explicit PacedApp(float target) : target(target) { intervals.reserve(20000); }
    void setup() override
    {
        vqSetVerticalSync(false);
        vqSetFrameRate(target);
        start = monoSeconds();
    }
    void draw() override
    {
        const double now = monoSeconds();
        if (!bMeasuring && now - start >= 3.0) {
            bMeasuring = true;
            measureStart = now;
            cpuStart = threadCpuSeconds();
            last = now;
            return;
        }
        if (!bMeasuring) return;
        frames++;
        intervals.push_back((now - last) * 1000);
        last = now;
        estimateSum += vqGetFrameRate();
        if (now - measureStart >= 3.0) {
            const double secs = now - measureStart;
            const double cpu = (threadCpuSeconds() - cpuStart) / secs;
            std::sort(intervals.begin(), intervals.end());
            const double median = intervals[intervals.size() / 2];
            const double p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
            printf("target %g swaps %ld rate %.3f estimate %.3f median %.3f p99 %.3f cpu %.4f\n",
                   target, frames, frames / secs, estimateSum / frames, median, p99, cpu);
            fflush(stdout);
            exit(0);
        }
    }

private:
    float target;
    bool bMeasuring = false;
    double start = 0, measureStart = 0, cpuStart = 0, last = 0, estimateSum = 0;
    long frames = 0;
    std::vector<double> intervals;
};

} // namespace

int main(int argc, char** argv)
{
    const int w = argc > 3 ? atoi(argv[2]) : 1024, h = argc > 3 ? atoi(argv[3]) : 768;
    vqSetupOpenGL(w, h, VQ_WINDOW);
    PacedApp app(argc > 1 ? (float)atof(argv[1]) : 0.f);
    vqRunApp(&app);
    return 0;
}
