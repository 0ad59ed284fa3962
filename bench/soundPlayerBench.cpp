// The sound players' mixer: the cost of its callback per 256-frame buffer
// (median, 99th percentile and worst of many buffers) with 1, 16 and 64 voices
// sounding, at speed 1 and at a speed that interpolates, against the buffer's
// real-time budget (5.8 ms at 44100 Hz) and against a bare loop adding the same
// frames with a gain each. Then the time loadSound takes for a 5 s WAV (decoded
// whole) and a 3-minute MP3 (streamed), made with the ffmpeg command. Also the
// callback with a thousand sounds loaded beside the one sounding (it looks at
// each sound's orders every buffer), and a play or stop given while no buffer
// is taken (a stalled device): what one call costs the main thread.
// Run under scripts/headless: the mixer opens its stream, then stops it, so the
// device's own callbacks do not compete with the measured ones.
#include "Velquin.h"
#include "soundMixer.h"
#include "benchChild.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 256;
constexpr int kBuffers = 20000;
constexpr double kBudgetNs = 1e9 * kFrames / kMixRate;

using Clock = std::chrono::steady_clock;

typedef BenchFigures Figures;

double nsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}


// the mixer's callback with `voices` voices of a looped two-second tone
Figures timeMixer(const std::string& tone, int voices, float speed)
{
    vqSoundPlayer p;
    if (!p.loadSound(tone.c_str())) exit(1);
    p.setLoop(true);
    p.setMultiPlay(true);
    p.setVolume(1.f / voices);
    p.setSpeed(speed);
    std::vector<float> out(kFrames * 2);
    for (int v = 0; v < voices; v++) {
        p.play();
        smRender(out.data(), kFrames);   // each voice at another place
    }
    std::vector<double> ns(kBuffers);
    for (int b = 0; b < kBuffers; b++) {
        const Clock::time_point t0 = Clock::now();
        smRender(out.data(), kFrames);
        ns[b] = nsSince(t0);
    }
    p.stop();
    smRender(out.data(), kFrames);
    return benchSummarise(ns);
}

// one voice sounding, `loaded` more sounds loaded and silent
Figures timeMixerBeside(const std::string& tone, int loaded)
{
    std::vector<std::unique_ptr<vqSoundPlayer>> idle;
    for (int i = 0; i < loaded; i++) {
        idle.push_back(std::make_unique<vqSoundPlayer>());
        if (!idle.back()->loadSound(tone.c_str())) exit(1);
    }
    const Figures f = timeMixer(tone, 1, 1.f);
    idle.clear();
    std::vector<float> out(kFrames * 2);
    smRender(out.data(), kFrames);
    return f;
}

// ns per call of play() and stop() in turn while no buffer is taken
double nsPerOrder(const std::string& tone, int calls)
{
    vqSoundPlayer p;
    if (!p.loadSound(tone.c_str())) exit(1);
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < calls; i += 2) {
        p.play();
        p.stop();
    }
    const double ns = nsSince(t0) / calls;
    std::vector<float> out(kFrames * 2);
    smRender(out.data(), kFrames);
    return ns;
}

// the same sums without the kit: every voice's frames times a gain, added
Figures timeBare(int voices)
{
    std::vector<float> src((size_t)kMixRate * 4), out(kFrames * 2);
    for (size_t i = 0; i < src.size(); i++) src[i] = (float)std::sin(i * 0.01);
    std::vector<size_t> place(voices);
    for (int v = 0; v < voices; v++) place[v] = ((size_t)v * 4096) % (src.size() - kFrames * 2);
    std::vector<double> ns(kBuffers);
    for (int b = 0; b < kBuffers; b++) {
        const Clock::time_point t0 = Clock::now();
        std::fill(out.begin(), out.end(), 0.f);
        for (int v = 0; v < voices; v++) {
            const float* s = src.data() + place[v];
            for (int f = 0; f < kFrames * 2; f++) out[f] += s[f] * 0.7f;
            place[v] = (place[v] + kFrames * 2) % (src.size() - kFrames * 2);
        }
        ns[b] = nsSince(t0);
        volatile float keep = out[b % (kFrames * 2)];
        (void)keep;
    }
    return benchSummarise(ns);
}

double medianLoadMs(const std::string& path, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; i++) {
        vqSoundPlayer p;
        const Clock::time_point t0 = Clock::now();
        if (!p.loadSound(path.c_str())) exit(1);
        ms.push_back(nsSince(t0) / 1e6);
    }
    return benchMedian(ms);
}

} // namespace

int main()
{
    char templ[] = "/tmp/vq-soundbench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    const std::string tone = dir + "/tone.wav", wav5 = dir + "/five.wav", mp3 = dir + "/long.mp3";
    const std::string ff = "ffmpeg -v error -y -f lavfi -i ";
    if (!benchRunShell(ff + "'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=2' -c:a pcm_f32le " + tone) ||
        !benchRunShell(ff + "'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=5' -c:a pcm_s16le " + wav5) ||
        !benchRunShell(ff + "'aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=180' -c:a libmp3lame -b:a 192k " + mp3)) {
        fprintf(stderr, "soundPlayerBench: ffmpeg could not make the sounds\n");
        return 1;
    }
    smPauseDevice(true);

    printf("mixing callback, %d-frame buffers, %d buffers each (budget %.0f us)\n", kFrames, kBuffers,
           kBudgetNs / 1000);
    printf("%-7s %-6s %11s %11s %11s %13s %11s\n", "voices", "speed", "median us", "p99 us", "worst us",
           "p99 / budget", "vs bare");
    const int kVoices[] = {1, 16, 64};
    const float kSpeeds[] = {1.f, 1.5f};
    for (float speed : kSpeeds) {
        for (int voices : kVoices) {
            const Figures f = timeMixer(tone, voices, speed);
            const Figures bare = timeBare(voices);
            printf("%-7d %-6.1f %11.2f %11.2f %11.2f %12.2f%% %10.1fx\n", voices, speed, f.median / 1000,
                   f.p99 / 1000, f.worst / 1000, 100 * f.p99 / kBudgetNs, f.median / bare.median);
        }
    }
    const Figures beside = timeMixerBeside(tone, 1000);
    printf("1 voice beside 1000 sounds loaded: median %.2f us, p99 %.2f us, worst %.2f us\n", beside.median / 1000,
           beside.p99 / 1000, beside.worst / 1000);
    printf("a play or stop while no buffer is taken (100000 of them): %.0f ns each\n", nsPerOrder(tone, 100000));
    printf("\nloadSound, median of 5\n");
    printf("5 s WAV (decoded whole):    %8.2f ms\n", medianLoadMs(wav5, 5));
    printf("3-minute MP3 (streamed):    %8.2f ms\n", medianLoadMs(mp3, 5));
    unlink(tone.c_str());
    unlink(wav5.c_str());
    unlink(mp3.c_str());
    rmdir(dir.c_str());
    return 0;
}
