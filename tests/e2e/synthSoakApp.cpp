// The soak run's driver (scripts/soak-synth): starts the loaded synthesizer,
// holds a steady tone for SECONDS (default 60) while recording the sink, finds
// gaps and phase jumps in the recording, then measures how long a button press
// takes to be heard. Prints its figures; exit status 1 when the tone broke.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqtest::Clock;
using vqtest::sleepMs;

constexpr int kRate = 22050;
constexpr int kH = 768;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (!getenv("VQ_SINK")) {
        fprintf(stderr, "synthSoakApp: run under scripts/headless\n");
        return 2;
    }
    vqtest::SinkRecorder rec;
    vqtest::Child synth = vqtest::spawn(VQ_TEST_BIN_DIR "/loadedSynthApp");
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    if (!win) {
        fprintf(stderr, "no window: %s\n", synth.err().c_str());
        return 2;
    }
    vqtest::xPlaceWindow(win, 0, 0);
    sleepMs(300);

    // a steady 1000 Hz tone, pan 0.5
    vqtest::xMove(win, 512, kH / 2);
    for (int t = 0; t < 8000; t += 50) {
        sleepMs(50);
        const vqtest::Stereo s = rec.take();
        if (vqtest::rms(s.left, s.size() > 2205 ? s.size() - 2205 : 0, s.size()) > 0.01) break;
    }
    sleepMs(2500);   // the glide settles
    const size_t from = rec.take().size();
    printf("holding the tone for %d s with the main thread loaded...\n", seconds);
    fflush(stdout);
    sleepMs(seconds * 1000);
    const vqtest::Stereo steady = rec.take();
    const size_t to = steady.size();

    const double freq = vqtest::toneFrequency(steady.left, from, to, kRate);
    const double amp = vqtest::rms(steady.left, from, to) * std::sqrt(2.0);
    size_t zeroRuns = 0, run = 0;
    for (size_t i = from; i < to; i++) {
        if (steady.left[i] == 0.f && steady.right[i] == 0.f) {
            run++;
        } else {
            if (run >= 4) zeroRuns++;
            run = 0;
        }
    }
    const std::vector<size_t> breaks = vqtest::toneBreaks(steady.left, from, to, freq, kRate, amp, 0.05);
    // one glitch disturbs a few neighbouring samples: count separate events
    size_t events = 0;
    for (size_t i = 0; i < breaks.size(); i++) {
        if (i == 0 || breaks[i] > breaks[i - 1] + 8) events++;
    }
    printf("recorded %.1f s of tone: %.4f Hz, amplitude %.4f\n", (to - from) / (double)kRate, freq, amp);
    printf("gaps (4+ zero frames): %zu   phase jumps or dropouts: %zu\n", zeroRuns, events);
    for (size_t i = 0, shown = 0; i < breaks.size() && shown < 10; i++) {
        if (i == 0 || breaks[i] > breaks[i - 1] + 8) {
            printf("  break at %.3f s\n", (breaks[i] - from) / (double)kRate);
            shown++;
        }
    }

    // gesture to sound: from a near-silent 2.6 Hz tone, press a button and
    // wait for the noise to show in the recording (an upper bound: it includes
    // the recorder's own 20 ms of latency and the polling)
    vqtest::xMove(win, 512, kH - 1);
    sleepMs(2500);
    std::vector<double> latencies;
    for (int i = 0; i < 10; i++) {
        const size_t n0 = rec.take().size();
        const Clock::time_point t0 = Clock::now();
        vqtest::xButton(1, true);
        bool heard = false;
        while (!heard && msSince(t0) < 2000) {
            const vqtest::Stereo s = rec.take();
            for (size_t k = std::max<size_t>(n0, 1); k < s.size() && !heard; k++) {
                heard = std::fabs(s.left[k] - s.left[k - 1]) > 0.005;
            }
            if (!heard) sleepMs(2);
        }
        if (heard) latencies.push_back(msSince(t0));
        vqtest::xButton(1, false);
        sleepMs(600);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        printf("press to sound ms (%zu presses): min %.1f  median %.1f  max %.1f\n", latencies.size(),
               latencies.front(), latencies[latencies.size() / 2], latencies.back());
    }

    vqtest::xTap("Escape");
    const int status = vqtest::waitExit(synth, 5000);
    printf("%s", synth.out().c_str());
    printf("synthesizer exit status %d\n", status);
    return (zeroRuns == 0 && events == 0 && status == 0) ? 0 : 1;
}
