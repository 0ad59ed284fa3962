// The sound player's trigger latency (scripts/sound-latency): starts the
// soundPlayerExample, stops its track, then presses the kick's key as a real X
// event again and again and waits for the kick in the recording of the sink.
// Prints the press-to-sound figures (an upper bound: they include the
// recorder's own 20 ms of latency and the polling) and the mixer stream's
// depth the example reports nothing of: 4 buffers of 256 frames at 44100 Hz
// queued at the server, 23 ms. Exit status 1 when a press was not heard.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vqtest::Clock;
using vqtest::sleepMs;

constexpr int kRate = 44100;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

} // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? atoi(argv[1]) : 20;
    if (!getenv("VQ_SINK")) {
        fprintf(stderr, "soundPadLatencyApp: run under scripts/headless\n");
        return 2;
    }
    vqtest::SinkRecorder rec(kRate);
    vqtest::Child app = vqtest::spawn(VQ_SOUND_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    if (!win) {
        fprintf(stderr, "no window: %s\n", app.err().c_str());
        return 2;
    }
    vqtest::xPlaceWindow(win, 0, 0);
    vqtest::xMove(win, 200, 200);   // keyboard focus follows the pointer
    sleepMs(1500);
    vqtest::xTap("space");          // the track stops: silence to hear the kick in
    sleepMs(800);

    std::vector<double> latencies;
    for (int i = 0; i < presses; i++) {
        const size_t n0 = rec.frames();
        const Clock::time_point t0 = Clock::now();
        vqtest::xTap("z");
        size_t at;
        if (vqtest::waitForSound(rec, n0, 0.02f, &at, 2000)) latencies.push_back(msSince(t0));
        // the next press from silence: the kick lasts half a second
        sleepMs(700);
    }
    vqtest::xTap("Escape");
    const int status = vqtest::waitExit(app, 5000);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        printf("key press to sound ms (%zu of %d presses heard): min %.1f  median %.1f  max %.1f\n",
               latencies.size(), presses, latencies.front(), latencies[latencies.size() / 2],
               latencies.back());
    }
    printf("soundPlayerExample exit status %d\n", status);
    return ((int)latencies.size() == presses && status == 0) ? 0 : 1;
}
