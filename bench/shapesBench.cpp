// Circles and bitmap text through the kit against bare OpenGL/GLUT doing the
// same work in the same run. Every batch ends with glFinish, so the figures
// include the GL work, not just the queueing of commands.
// Run under scripts/headless; prints the two ratios at the end.
#include "Velquin.h"

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kCirclesPerBatch = 1000;
constexpr int kLinesPerBatch = 40;
const char kLine[] = "The quick brown fox jumps over the lazy dog 0123456789 !?";
constexpr int kLineChars = sizeof kLine - 1;

void prepareFrame()
{
    glViewport(0, 0, vqGetWidth(), vqGetHeight());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    vqSetupScreen();
    vqFill();
    vqSetColor(255, 255, 255);
}

float circleX(int i) { return 20.f + (i * 37) % 980; }
float circleY(int i) { return 20.f + (i * 53) % 720; }

void BM_KitCircles(benchmark::State& state)
{
    const float radius = (float)state.range(0);
    prepareFrame();
    vqSetCircleResolution(22);
    for (auto _ : state) {
        for (int i = 0; i < kCirclesPerBatch; i++) vqCircle(circleX(i), circleY(i), radius);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kCirclesPerBatch);
}

void BM_BareCircles(benchmark::State& state)
{
    const float radius = (float)state.range(0);
    prepareFrame();
    // the same 22 points, worked out once as the kit does
    float ux[22], uy[22];
    float angle = 0;
    const float step = (float)(TWO_PI / 22);
    for (int k = 0; k < 22; k++) {
        ux[k] = (float)cos(angle);
        uy[k] = (float)sin(angle);
        angle += step;
    }
    for (auto _ : state) {
        for (int i = 0; i < kCirclesPerBatch; i++) {
            const float x = circleX(i), y = circleY(i);
            glBegin(GL_POLYGON);
            for (int k = 0; k < 22; k++) glVertex2f(x + radius * ux[k], y + radius * uy[k]);
            glEnd();
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kCirclesPerBatch);
}

void BM_KitText(benchmark::State& state)
{
    prepareFrame();
    for (auto _ : state) {
        for (int i = 0; i < kLinesPerBatch; i++) vqDrawBitmapString(kLine, 10, 20.f + i * 18);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch * kLineChars);
}

void BM_BareText(benchmark::State& state)
{
    prepareFrame();
    for (auto _ : state) {
        for (int i = 0; i < kLinesPerBatch; i++) {
            glRasterPos2f(10, 20.f + i * 18);
            for (const char* c = kLine; *c; c++) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, *c);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch * kLineChars);
}

// wall time: the rasterizer works on threads of its own until glFinish returns
// the median of five runs of each goes into the ratios
BENCHMARK(BM_KitCircles)->Arg(10)->Arg(100)->MinTime(0.5)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareCircles)->Arg(10)->Arg(100)->MinTime(0.5)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_KitText)->MinTime(0.5)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareText)->MinTime(0.5)->UseRealTime()->Repetitions(5);

// Keeps each run's items per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            // the name up to the first option, e.g. "BM_KitCircles/10"
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            if (it != r.counters.end()) rate[name] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void noDisplay() {}

} // namespace

int main(int argc, char** argv)
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    glutDisplayFunc(noDisplay);
    for (int i = 0; i < 20; i++) glutMainLoopEvent();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const char* kit, const char* bare) {
        const double k = reporter.rate[kit], b = reporter.rate[bare];
        return b > 0 ? k / b : 0.0;
    };
    printf("\ncircles, radius 10:  kit / bare GL = %.3f\n", ratio("BM_KitCircles/10", "BM_BareCircles/10"));
    printf("circles, radius 100: kit / bare GL = %.3f\n", ratio("BM_KitCircles/100", "BM_BareCircles/100"));
    printf("bitmap text chars:   kit / bare GLUT = %.3f\n", ratio("BM_KitText", "BM_BareText"));
    benchmark::Shutdown();
    return 0;
}
