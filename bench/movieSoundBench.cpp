// The movie sound's output callback: its cost per 256-frame buffer (median,
// 99th percentile and worst of many buffers) at rate 1, at the tape-style rates
// and at a loud volume, against the buffer's real-time budget (5.8 ms at
// 44100 Hz) and against a bare loop that copies the same frames with a gain.
// Each buffer is timed on its own; the ring is refilled between timings.
// Run under scripts/headless: the sound opens its stream (then stopped, so the
// device's own callbacks do not compete with the measured ones).
#include "qtMovieSound.h"
#include "benchChild.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kFrames = 256;
constexpr int kRate = 44100;
constexpr int kBuffers = 20000;
constexpr double kBudgetNs = 1e9 * kFrames / kRate;

using Clock = std::chrono::steady_clock;

typedef BenchFigures Figures;

// One second of a stereo tone, pushed whenever the ring has room for it
struct Source {
    std::vector<float> tone = std::vector<float>((size_t)kRate * 2);
    double seconds = 0;
    Source()
    {
        for (int i = 0; i < kRate; i++) {
            tone[i * 2] = (float)(0.2 * std::sin(2 * M_PI * 440.0 * i / kRate));
            tone[i * 2 + 1] = (float)(0.2 * std::sin(2 * M_PI * 660.0 * i / kRate));
        }
    }
    void topUp(qtMovieSound s)
    {
        const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(tone.data())};
        while (qtMovieSoundRoom(s) > 1.2) {
            qtMovieSoundPushSamples(s, planes, kRate, 3 /* interleaved floats */, 2, kRate, seconds, 0, 0);
            seconds += 1.0;
        }
    }
};

Figures timeCallback(qtMovieSound s, double rate, short volume)
{
    Source src;
    qtMovieSoundFlush(s, 0.0);
    qtMovieSoundSetRate(s, rate);
    qtMovieSoundSetVolume(s, volume);
    std::vector<float> out((size_t)kFrames * 2);
    std::vector<double> ns;
    ns.reserve(kBuffers);
    // the flush is carried out by the producer's next push, and the ring's old
    // frames freed by the consumer's next buffer
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(src.tone.data())};
    qtMovieSoundPushSamples(s, planes, 1, 3, 2, kRate, 0.0, 0, 0);
    qtMovieSoundRender(s, out.data(), kFrames);
    src.topUp(s);
    for (int b = 0; b < kBuffers; b++) {
        if ((b & 63) == 0) src.topUp(s);
        const Clock::time_point t0 = Clock::now();
        qtMovieSoundRender(s, out.data(), kFrames);
        const Clock::time_point t1 = Clock::now();
        ns.push_back((double)std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    return benchSummarise(ns);
}

// The floor: the same frames copied out of a ring with the gain and the clamp
Figures timeBare()
{
    std::vector<float> ring((size_t)(1 << 17) * 2, 0.1f);
    std::vector<float> out((size_t)kFrames * 2);
    std::vector<double> ns;
    ns.reserve(kBuffers);
    size_t pos = 0;
    const float gain = 1.0f;
    for (int b = 0; b < kBuffers; b++) {
        const Clock::time_point t0 = Clock::now();
        for (int f = 0; f < kFrames; f++) {
            const float* src = &ring[((pos + f) & ((1 << 17) - 1)) * 2];
            for (int c = 0; c < 2; c++) out[f * 2 + c] = std::min(1.f, std::max(-1.f, src[c] * gain));
        }
        pos += kFrames;
        const Clock::time_point t1 = Clock::now();
        asm volatile("" : : "r"(out.data()) : "memory");
        ns.push_back((double)std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    return benchSummarise(ns);
}

} // namespace

int main()
{
    qtMovieSound s = qtNewMovieSound();
    if (s == nullptr) {
        fprintf(stderr, "movieSoundBench: no audio device (run it under scripts/headless)\n");
        return 1;
    }
    qtMovieSoundPauseStream(s);
    const Figures bare = timeBare();
    struct Case {
        const char* name;
        double rate;
        short volume;
    };
    const Case cases[] = {{"rate 1, volume 256", 1.0, 256}, {"rate 1, volume 600", 1.0, 600},
                          {"rate 0.5", 0.5, 256},           {"rate 2", 2.0, 256},
                          {"rate 8 (silent)", 8.0, 256},    {"paused", 0.0, 256}};
    printf("movie sound callback, %d-frame stereo buffers at %d Hz, budget %.0f ns a buffer\n",
           kFrames, kRate, kBudgetNs);
    printf("%-22s %10s %10s %10s %12s %12s\n", "case", "median ns", "p99 ns", "worst ns",
           "x bare copy", "worst/budget");
    printf("%-22s %10.0f %10.0f %10.0f %12s %11.4f%%\n", "bare copy with gain", bare.median, bare.p99,
           bare.worst, "1.00", 100 * bare.worst / kBudgetNs);
    for (const Case& c : cases) {
        const Figures f = timeCallback(s, c.rate, c.volume);
        printf("%-22s %10.0f %10.0f %10.0f %12.2f %11.4f%%\n", c.name, f.median, f.p99, f.worst,
               f.median / bare.median, 100 * f.worst / kBudgetNs);
    }
    qtDisposeMovieSound(s);
    return 0;
}
