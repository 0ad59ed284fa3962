// The synthesizer with a deliberately heavy main thread, for the soak run: each
// frame draws as usual, then burns VQ_SOAK_DRAW_MS milliseconds (default 40) of
// CPU. It logs when every audio buffer was asked for and prints the intervals
// when Escape ends it.
#include "Velquin.h"
#include "testApp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class LoadedApp : public testApp {
public:
    static constexpr int kLog = 1 << 16;   // over 12 minutes of buffers

    LoadedApp() : stamps(new std::atomic<long long>[kLog])
    {
        const char* ms = getenv("VQ_SOAK_DRAW_MS");
        burnMs = ms ? atoi(ms) : 40;
    }

    void draw() override
    {
        testApp::draw();
        const auto until = Clock::now() + std::chrono::milliseconds(burnMs);
        volatile double sink = 0;
        while (Clock::now() < until) {
            for (int i = 0; i < 1000; i++) sink = sink + i * 0.5;
        }
        frames++;
    }

    void audioRequested(float* output, int bufferSize, int nChannels) override
    {
        const int n = count.load(std::memory_order_relaxed);
        if (n < kLog) {
            stamps[n].store(std::chrono::duration_cast<std::chrono::microseconds>(
                                Clock::now().time_since_epoch()).count(),
                            std::memory_order_relaxed);
            count.store(n + 1, std::memory_order_release);
        }
        testApp::audioRequested(output, bufferSize, nChannels);
    }

    void keyPressed(int key) override
    {
        testApp::keyPressed(key);
        if (key == 27) report();
    }

private:
    void report()
    {
        const int n = count.load(std::memory_order_acquire);
        // a fresh sink starts playing late and holds the first buffers back:
        // the first 3 s are reported apart from the steady run
        std::vector<double> gaps;
        double startStall = 0;
        const long long t0 = n > 0 ? stamps[0].load(std::memory_order_relaxed) : 0;
        for (int i = 1; i < n; i++) {
            const long long t = stamps[i].load(std::memory_order_relaxed);
            const double g = (t - stamps[i - 1].load(std::memory_order_relaxed)) / 1000.0;
            if (t - t0 < 3000000) {
                startStall = std::max(startStall, g);
            } else {
                gaps.push_back(g);
            }
        }
        std::sort(gaps.begin(), gaps.end());
        const double nominal = 256.0 / 22050.0 * 1000;
        int late = 0;
        for (double g : gaps) late += g > 2 * nominal;
        const double span = n > 1 ? (stamps[n - 1].load() - stamps[0].load()) / 1e6 : 0;
        printf("callbacks %d over %.1f s (%.2f per second, nominal %.2f)\n", n, span,
               span > 0 ? (n - 1) / span : 0.0, 22050.0 / 256.0);
        if (!gaps.empty()) {
            printf("callback interval ms after 3 s: median %.2f  p99 %.2f  max %.2f  over %.1f ms: %d\n",
                   gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], gaps.back(),
                   2 * nominal, late);
        }
        printf("longest wait in the first 3 s (stream start-up): %.1f ms\n", startStall);
        printf("main thread: %d frames, %d ms burnt in each\n", frames, burnMs);
        fflush(stdout);
    }

    std::atomic<long long>* stamps;
    std::atomic<int> count{0};
    int burnMs = 40;
    int frames = 0;
};

} // namespace

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    LoadedApp app;
    vqRunApp(&app);
    return 0;
}
