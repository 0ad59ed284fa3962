// The main thread's added cost of recording live: a 1024 x 768 sketch paced at
// 60 frames a second times, each frame, what follows its draw() (the recorder's
// read-back, the swap with its wait for the renderer, the loop) up to the next
// frame's draw, with and without a live recording, in alternating phases of the
// same run. Prints, for each round of one phase without and one with, the median
// and 99th percentile of both and their difference and the recorder's counts,
// then the same over all rounds.
// Run under scripts/headless on an otherwise idle machine (taskset -c 0,1 for
// the two-core case):
//   movieRecorderBench [SECONDS_PER_PHASE [EXT [ROUNDS]]]      (4 s, .mp4, 3)
#include "Velquin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

class BenchApp : public vqSimpleApp {
public:
    double phaseSeconds = 4;
    std::string path;
    vqMovieRecorder rec;
    int rounds = 3;
    int phase = -1;   // -1 warm-up, then off, on, off, on, ...
    double phaseStart = 0, drawEnd = 0, nextDue = 0;
    std::vector<double> costOff, costOn;       // this round's
    std::vector<double> allOff, allOn;
    int drawnOn = 0;

    void setup() override
    {
        vqSetVerticalSync(false);
        phaseStart = now();
        nextDue = phaseStart;
    }

    void draw() override
    {
        const double t = now();
        if (drawEnd > 0 && phase >= 0) (phase % 2 ? costOn : costOff).push_back((t - drawEnd) * 1000);
        if (phase % 2 == 1) drawnOn++;
        // the sketch paces itself here, so the time measured holds no sleep
        nextDue += 1.0 / 60;
        if (nextDue < t) nextDue = t;
        while (now() < nextDue) usleep(200);
        const double f = vqGetElapsedTimef();
        for (int i = 0; i < 40; i++) {
            vqSetColor((i * 37) % 256, (i * 91) % 256, (i * 53) % 256);
            vqCircle(512 + 300 * std::cos(f + i * 0.3), 384 + 250 * std::sin(f * 1.3 + i * 0.2), 30);
            vqLine(i * 25, 0, 1024 - i * 25, 768);
        }
        drawEnd = now();
        if (drawEnd - phaseStart >= (phase < 0 ? 2.0 : phaseSeconds)) nextPhase();
    }

    void nextPhase()
    {
        const bool bRoundDone = phase >= 0 && phase % 2 == 1;
        if (rec.isRecording()) rec.stop();
        if (bRoundDone) endRound();
        phase++;
        phaseStart = now();
        drawEnd = 0;   // the start and stop themselves are not a frame's cost
        if (phase == 2 * rounds) report();
        if (phase % 2 == 1) {
            drawnOn = 0;
            rec.start(path.c_str(), 60);
        }
    }

    void endRound()
    {
        const double mOff = percentile(costOff, 0.5), mOn = percentile(costOn, 0.5);
        const double pOff = percentile(costOff, 0.99), pOn = percentile(costOn, 0.99);
        rows.push_back({mOff, pOff, mOn, pOn, drawnOn, rec.getFramesRecorded(), rec.getFramesDropped()});
        allOff.insert(allOff.end(), costOff.begin(), costOff.end());
        allOn.insert(allOn.end(), costOn.begin(), costOn.end());
        costOff.clear();
        costOn.clear();
    }

    struct Row { double mOff, pOff, mOn, pOn; int drawn, recorded, dropped; };
    std::vector<Row> rows;

    void report()
    {
        printf("\nmain thread after draw(), ms per frame: not recording | recording live | added\n");
        printf("%8s %9s %9s | %9s %9s | %9s %9s | %s\n", "", "median", "p99", "median", "p99", "median", "p99",
               "drawn/recorded/dropped");
        for (size_t i = 0; i < rows.size(); i++) {
            const Row& r = rows[i];
            printf("round %-2zu %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f | %d/%d/%d\n", i + 1, r.mOff, r.pOff, r.mOn,
                   r.pOn, r.mOn - r.mOff, r.pOn - r.pOff, r.drawn, r.recorded, r.dropped);
        }
        const double mOff = percentile(allOff, 0.5), mOn = percentile(allOn, 0.5);
        const double pOff = percentile(allOff, 0.99), pOn = percentile(allOn, 0.99);
        printf("%-8s %9.3f %9.3f | %9.3f %9.3f | %9.3f %9.3f | (%zu and %zu frames)\n", "all", mOff, pOff, mOn, pOn,
               mOn - mOff, pOn - pOff, allOff.size(), allOn.size());
        fflush(stdout);
        unlink(path.c_str());
        exit(0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    BenchApp* app = new BenchApp;
    if (argc > 1) app->phaseSeconds = atof(argv[1]);
    app->path = std::string("/tmp/movieRecorderBench-") + std::to_string(getpid()) + (argc > 2 ? argv[2] : ".mp4");
    if (argc > 3) app->rounds = std::max(1, atoi(argv[3]));
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    vqRunApp(app);
    return 0;
}
