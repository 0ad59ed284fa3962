// The synthesizer's cost per 256-frame buffer, sine and noise, against a bare
// loop of 256 double-precision sin() calls making the same stores; printed as
// ratios from one run, with the headroom left in the 11.6 ms a buffer lasts at
// 22050 Hz.
#include "testApp.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 256;
constexpr double kBudgetNs = 256.0 / 22050.0 * 1e9;   // 11.6 ms

// A synthesizer with its display arrays and a settled 1000 Hz glide, without
// a window or a stream (setup() would open both).
struct Synth {
    Synth()
    {
        app.leftSamples = new std::atomic<float>[testApp::kDisplaySize];
        app.rightSamples = new std::atomic<float>[testApp::kDisplaySize];
        app.targetPhaseStep.store(0.28495172f);
        app.phaseStep = 0.28495172f;
    }
    testApp app;
    std::vector<float> out = std::vector<float>(kFrames * 2);
};

void BM_SynthSine(benchmark::State& state)
{
    Synth s;
    for (auto _ : state) {
        s.app.audioRequested(s.out.data(), kFrames, 2);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SynthSine);

void BM_SynthNoise(benchmark::State& state)
{
    Synth s;
    s.app.playNoise.store(true);
    for (auto _ : state) {
        s.app.audioRequested(s.out.data(), kFrames, 2);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SynthNoise);

// The floor: the sines and the four stores per frame, nothing else.
void BM_BareSin(benchmark::State& state)
{
    std::vector<float> out(kFrames * 2);
    std::atomic<float>* left = new std::atomic<float>[kFrames];
    std::atomic<float>* right = new std::atomic<float>[kFrames];
    float phase = 0;
    const float step = 0.28495172f;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i++) {
            phase += step;
            const float s = (float)std::sin((double)phase);
            out[i * 2] = s;
            out[i * 2 + 1] = s;
            left[i].store(s, std::memory_order_relaxed);
            right[i].store(s, std::memory_order_relaxed);
        }
        // keep the bare phase in the same range the synthesizer's stays in
        if (phase > 6.2831855f) phase -= 6.2831855f * std::floor(phase / 6.2831855f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    delete[] left;
    delete[] right;
}
BENCHMARK(BM_BareSin);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // nanoseconds: the default unit of these benchmarks
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> ns;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.ns["BM_BareSin"];
    if (bare <= 0) return 0;
    for (const char* name : {"BM_SynthSine", "BM_SynthNoise"}) {
        const double t = reporter.ns[name];
        if (t <= 0) continue;
        printf("%-14s %8.0f ns per buffer  %.2f x bare sin()  headroom %.0f x the %.1f ms budget\n",
               name, t, t / bare, kBudgetNs / t, kBudgetNs / 1e6);
    }
    return 0;
}
