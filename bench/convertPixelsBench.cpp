// convertPixels, on every movie and camera frame's path, against the bare
// libraries doing the same work in one run:
//   sws_scale from ARGB to RGB24 into a negative destination stride (the same
//   conversion and row flip), and a memcpy of the source picture (the floor: one
//   read of every source byte), at 640 x 480 and 1920 x 1080.
#include "Velquin.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Size { int w, h; };
const Size kSizes[] = {{640, 480}, {1920, 1080}};

struct Buffers {
    std::vector<unsigned char> src, dst, copy;
    explicit Buffers(const Size& s)
        : src((size_t)s.w * s.h * 4 + 32), dst((size_t)s.w * s.h * 3), copy(src.size())
    {
        unsigned seed = 12345;
        for (unsigned char& b : src) {
            seed = seed * 1103515245u + 12345u;
            b = (unsigned char)(seed >> 16);
        }
    }
};

void BM_ConvertPixels(benchmark::State& state)
{
    const Size s = kSizes[state.range(0)];
    Buffers b(s);
    for (auto _ : state) {
        convertPixels(b.src.data(), b.dst.data(), s.w, s.h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * s.w * s.h * 4);
}

void BM_SwsScale(benchmark::State& state)
{
    const Size s = kSizes[state.range(0)];
    Buffers b(s);
    SwsContext* sws = sws_getContext(s.w, s.h, AV_PIX_FMT_ARGB, s.w, s.h, AV_PIX_FMT_RGB24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    const uint8_t* srcPlanes[4] = {b.src.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {s.w * 4, 0, 0, 0};
    // the last row first, stepping back: the picture lands bottom row first
    uint8_t* dstPlanes[4] = {b.dst.data() + (size_t)(s.h - 1) * s.w * 3, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {-s.w * 3, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, srcPlanes, srcStrides, 0, s.h, dstPlanes, dstStrides);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * s.w * s.h * 4);
    sws_freeContext(sws);
}

void BM_Memcpy(benchmark::State& state)
{
    const Size s = kSizes[state.range(0)];
    Buffers b(s);
    for (auto _ : state) {
        memcpy(b.copy.data(), b.src.data(), (size_t)s.w * s.h * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * s.w * s.h * 4);
}

// NOTE: the machine's memory bandwidth is shared; each benchmark runs in several
// short repetitions interleaved at random with the others, and the ratios use
// the medians, so a busy moment does not land on one side only.
BENCHMARK(BM_ConvertPixels)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_SwsScale)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(9);

// keeps every repetition's time per iteration, for the medians of the ratios
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0 && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name + "/" + r.run_name.args].push_back(
                    r.real_accumulated_time / (double)r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name)
    {
        std::vector<double> t = times[name];
        if (t.empty()) return 0;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
};

// the bare swscale result, for a check that both do the same work
bool sameAsSwscale(const Size& s)
{
    Buffers b(s);
    std::vector<unsigned char> viaSws(b.dst.size());
    SwsContext* sws = sws_getContext(s.w, s.h, AV_PIX_FMT_ARGB, s.w, s.h, AV_PIX_FMT_RGB24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws) return false;
    const uint8_t* srcPlanes[4] = {b.src.data(), nullptr, nullptr, nullptr};
    const int srcStrides[4] = {s.w * 4, 0, 0, 0};
    uint8_t* dstPlanes[4] = {viaSws.data() + (size_t)(s.h - 1) * s.w * 3, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {-s.w * 3, 0, 0, 0};
    sws_scale(sws, srcPlanes, srcStrides, 0, s.h, dstPlanes, dstStrides);
    sws_freeContext(sws);
    convertPixels(b.src.data(), b.dst.data(), s.w, s.h);
    return viaSws == b.dst;
}

} // namespace

int main(int argc, char** argv)
{
    for (const Size& s : kSizes)
        if (!sameAsSwscale(s)) {
            fprintf(stderr, "convertPixels and sws_scale disagree at %dx%d\n", s.w, s.h);
            return 1;
        }

    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nratio bare/kit (above 1.0: convertPixels is faster):\n");
    for (int i = 0; i < 2; i++) {
        const std::string arg = "/" + std::to_string(i);
        const double kit = reporter.median("BM_ConvertPixels" + arg);
        const double sws = reporter.median("BM_SwsScale" + arg);
        const double copy = reporter.median("BM_Memcpy" + arg);
        if (kit <= 0) continue;
        printf("  convertPixels %4dx%-4d vs sws_scale ARGB->RGB24 flipped: %.2f   vs memcpy of the source: %.2f"
               "  (kit %.0f us, swscale %.0f us, memcpy %.0f us)\n",
               kSizes[i].w, kSizes[i].h, sws / kit, copy / kit, kit * 1e6, sws * 1e6, copy * 1e6);
    }
    return 0;
}
