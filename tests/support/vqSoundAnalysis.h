//----------------------------------------------------------------------------
// vqSoundAnalysis - recording the headless sink and measuring what it played:
// pitch, level, spectrum flatness, correlation, gaps and phase jumps
//----------------------------------------------------------------------------
#pragma once

#include "vqTestSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vqtest {

// Stereo float samples, one vector per channel.
struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// Interleaved float32le stereo bytes as two channels; a partial frame is dropped.
inline Stereo splitStereo(const std::vector<unsigned char>& bytes)
{
    Stereo s;
    const size_t frames = bytes.size() / 8;
    s.left.resize(frames);
    s.right.resize(frames);
    for (size_t f = 0; f < frames; f++) {
        memcpy(&s.left[f], &bytes[f * 8], 4);
        memcpy(&s.right[f], &bytes[f * 8 + 4], 4);
    }
    return s;
}

// parec on the headless sink's monitor, writing raw stereo floats to its
// standard output file; read the recording so far with take().
class SinkRecorder {
public:
    explicit SinkRecorder(int rate = 22050) : rate_(rate)
    {
        const char* sink = getenv("VQ_SINK");
        child_ = spawn("/usr/bin/parec",
                       {"-d", std::string(sink ? sink : "vq_null") + ".monitor",
                        "--format=float32le", "--rate=" + std::to_string(rate), "--channels=2",
                        "--raw", "--latency-msec=20"});
    }
    ~SinkRecorder() { kill(child_); }
    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    int rate() const { return rate_; }
    bool running() const { return child_.pid > 0; }
    // everything recorded up to now
    Stereo take() const { return splitStereo(readFile(child_.outPath)); }
    // how many frames are recorded up to now, without reading them
    size_t frames() const
    {
        struct stat st;
        return stat(child_.outPath.c_str(), &st) == 0 ? (size_t)st.st_size / 8 : 0;
    }

private:
    int rate_;
    Child child_;
};

inline double rms(const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min(end, x.size());
    if (end <= begin) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; i++) sum += (double)x[i] * x[i];
    return std::sqrt(sum / (double)(end - begin));
}

// Frequency of a clean tone from its rising zero crossings, each placed by
// linear interpolation between the two samples around it; 0 when fewer than
// three crossings are found.
inline double toneFrequency(const std::vector<float>& x, size_t begin, size_t end, int rate)
{
    end = std::min(end, x.size());
    double first = -1, last = -1;
    long crossings = 0;
    for (size_t i = begin + 1; i < end; i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = (double)(i - 1) + (double)(-x[i - 1]) / (double)(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            crossings++;
        }
    }
    if (crossings < 3) return 0;
    return (double)(crossings - 1) * rate / (last - first);
}

// Pearson correlation of a[i] and b[i + lag] over [begin, end).
inline double correlation(const std::vector<float>& a, const std::vector<float>& b,
                          size_t begin, size_t end, size_t lag = 0)
{
    end = std::min(end, std::min(a.size(), b.size() - std::min(b.size(), lag)));
    if (end <= begin + 1) return 0;
    double ma = 0, mb = 0;
    const double n = (double)(end - begin);
    for (size_t i = begin; i < end; i++) {
        ma += a[i];
        mb += b[i + lag];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = begin; i < end; i++) {
        const double da = a[i] - ma, db = b[i + lag] - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    return (saa > 0 && sbb > 0) ? sab / std::sqrt(saa * sbb) : 0;
}

// In-place radix-2 transform; x.size() must be a power of two.
inline void fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double a = -2 * M_PI / (double)len;
        const std::complex<double> wl(std::cos(a), std::sin(a));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// The mean square of the signal in each of `bands` equal bands from just above
// 0 Hz to the Nyquist frequency (they add up to the signal's mean square),
// averaged over successive 1024-sample windows of [begin, end).
inline std::vector<double> bandPowers(const std::vector<float>& x, size_t begin, size_t end,
                                      int bands)
{
    const size_t n = 1024;
    std::vector<double> power(bands, 0.0);
    end = std::min(end, x.size());
    int windows = 0;
    for (size_t w = begin; w + n <= end; w += n, windows++) {
        std::vector<std::complex<double>> buf(n);
        for (size_t i = 0; i < n; i++) buf[i] = x[w + i];
        fft(buf);
        for (size_t k = 1; k < n / 2; k++) {
            const size_t band = (k - 1) * bands / (n / 2 - 1);
            power[band] += std::norm(buf[k]);
        }
    }
    // one-sided: each bin stands for itself and its mirror image
    for (double& p : power) p = windows ? p * 2 / ((double)n * n * windows) : 0;
    return power;
}

// Where a steady tone is broken: samples that break the two-term recurrence of
// a sine, x[n] = 2 cos(w) x[n-1] - x[n-2], by more than tolerance times the
// tone's amplitude. A dropout, a repeated or a skipped piece each break it.
inline std::vector<size_t> toneBreaks(const std::vector<float>& x, size_t begin, size_t end,
                                      double freq, int rate, double amplitude, double tolerance)
{
    std::vector<size_t> breaks;
    end = std::min(end, x.size());
    const double c = 2 * std::cos(2 * M_PI * freq / rate);
    for (size_t i = begin + 2; i < end; i++) {
        const double predicted = c * x[i - 1] - x[i - 2];
        if (std::fabs(x[i] - predicted) > tolerance * amplitude) breaks.push_back(i);
    }
    return breaks;
}

} // namespace vqtest

//--- what the sink played, on the steady clock ------------------------------
// Shared by the movie sound tests: the recording mapped onto nowSeconds(), a
// stretch of it waited for, a tone measured piece by piece, one frequency's
// power, and the first sound or the first silence after a given sample.
#include <atomic>
#include <functional>
#include <thread>

namespace vqtest {

// Maps the recording onto the steady clock. At any moment the recorder has
// written at most (now - begin) x rate frames of what the sink played since it
// began, so begin is at most now - frames / rate; a thread of its own takes the
// smallest such bound, every 2 ms, for as long as it lives. That lies after the
// true beginning by the recorder's least lag, the same for every sample: a wall
// time maps to the sample the sink played that lag earlier, so the lag is never
// counted against the sound. Read the mapping once the run is over: the bound
// only comes down.
class RecordingClock {
public:
    explicit RecordingClock(const SinkRecorder& rec) : rec_(rec), thread_([this] { run(); }) {}
    ~RecordingClock()
    {
        quit_.store(true);
        thread_.join();
    }
    RecordingClock(const RecordingClock&) = delete;
    RecordingClock& operator=(const RecordingClock&) = delete;

    // the wall time (nowSeconds) at which sample `index` was played
    double wallAt(double index) const { return begin_.load() + index / rec_.rate(); }
    // the sample played at wall time t (0 before the recording began)
    size_t indexAt(double t) const
    {
        const double i = (t - begin_.load()) * rec_.rate();
        return i > 0 ? (size_t)i : 0;
    }

private:
    void run()
    {
        while (!quit_.load()) {
            // the size first, then the time: the bound must not come out early
            const size_t frames = rec_.frames();
            const double now = nowSeconds();
            const double b = now - (double)frames / rec_.rate();
            if (frames > 0 && b < begin_.load()) begin_.store(b);
            sleepMs(2);
        }
    }

    const SinkRecorder& rec_;
    std::atomic<double> begin_{1e300};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// Samples [begin, end) of a recording, cut to what it holds
inline Stereo slice(const Stereo& all, size_t begin, size_t end)
{
    end = std::min(end, all.size());
    begin = std::min(begin, end);
    Stereo s;
    s.left.assign(all.left.begin() + (long)begin, all.left.begin() + (long)end);
    s.right.assign(all.right.begin() + (long)begin, all.right.begin() + (long)end);
    return s;
}

// How a test passes the time while it waits: a plain sleep, or serving a player
using Waiter = std::function<void(int ms)>;

// Waits, passing the time with wait (serving a player, say), until done() holds;
// false after timeoutMs. vqtest::waitUntil(done, timeoutMs, stepMs) just sleeps.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs, const Waiter& wait)
{
    const double t0 = nowSeconds();
    while (!done()) {
        if (nowSeconds() - t0 > timeoutMs / 1000.0) return false;
        wait(5);
    }
    return true;
}

// What the sink played from wall time `from` for `seconds`, once the recorder
// has written all of it: it writes in bursts on a loaded machine. Short only
// when the recorder stalls for timeoutMs.
inline Stereo recordSpan(const SinkRecorder& rec, const RecordingClock& clock, double from,
                         double seconds, const Waiter& wait = sleepMs, int timeoutMs = 10000)
{
    for (double left = from + seconds - nowSeconds(); left > 0; left = from + seconds - nowSeconds())
        wait(std::max(1, std::min(20, (int)(left * 1000))));
    const double t0 = nowSeconds();
    while (rec.frames() < clock.indexAt(from + seconds) && nowSeconds() - t0 < timeoutMs / 1000.0) wait(10);
    return slice(rec.take(), clock.indexAt(from), clock.indexAt(from + seconds));
}

// The first sample at or after `from` of one channel whose magnitude is above
// `threshold` (quiet: the first of `runFrames` samples all at or below it),
// waiting while the recorder has not got there yet; nothing after timeoutMs.
inline bool waitForSound(const SinkRecorder& rec, size_t from, float threshold, size_t* at,
                         int timeoutMs, const Waiter& wait = sleepMs, bool bQuiet = false,
                         size_t runFrames = 0)
{
    const double t0 = nowSeconds();
    size_t i = from, run = 0;
    do {
        const Stereo s = rec.take();
        for (; i < s.size(); i++) {
            const bool bLoud = std::fabs(s.left[i]) > threshold || std::fabs(s.right[i]) > threshold;
            if (!bQuiet && bLoud) {
                *at = i;
                return true;
            }
            run = bLoud ? 0 : run + 1;
            if (bQuiet && run > runFrames) {
                *at = i - runFrames;
                return true;
            }
        }
        wait(10);
    } while (nowSeconds() - t0 < timeoutMs / 1000.0);
    return false;
}

// Level and pitch of a tone as the medians over 1024-sample pieces: the
// headless sound server, on a loaded machine, now and then drops a piece of
// what it plays or records, which would bias one measure over the whole.
// dropped: the share of pieces below the median level (a piece lost in part).
struct Tone {
    double level = 0, hz = 0, dropped = 0;
};
inline Tone measureTone(const std::vector<float>& x, int rate)
{
    const size_t piece = 1024;
    std::vector<double> levels, pitches;
    for (size_t b = 0; b + piece <= x.size(); b += piece) {
        levels.push_back(rms(x, b, b + piece));
        pitches.push_back(toneFrequency(x, b, b + piece, rate));
    }
    Tone t;
    if (levels.empty()) return t;
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    t.level = sorted[sorted.size() / 2];
    std::sort(pitches.begin(), pitches.end());
    t.hz = pitches[pitches.size() / 2];
    for (double l : levels) t.dropped += l < 0.85 * t.level;
    t.dropped /= (double)levels.size();
    return t;
}

// Power of one frequency in [begin, end) (Goertzel over a Hann window, so that a
// strong tone elsewhere, or a break in it, does not leak into the one asked
// for), as the mean square of that tone
inline double tonePower(const std::vector<float>& x, size_t begin, size_t end, double hz, int rate)
{
    end = std::min(end, x.size());
    if (end <= begin + 1) return 0;
    const double n = (double)(end - begin);
    const double c = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (double)(i - begin) / (n - 1));
        const double s0 = x[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    // the window keeps a quarter of a tone's power at its own frequency
    return 2 * p / (n * n) * 4;
}

} // namespace vqtest

namespace vqtest {

// Environment entries for a child that finds no audio system at all: no
// PulseAudio server, no JACK server, and an ALSA without any device.
inline std::vector<std::string> noAudioServerEnv(const std::string& dir)
{
    const std::string emptyConf = dir + "/empty-alsa.conf";
    writeFile(emptyConf, {});
    return {"PULSE_SERVER=unix:" + dir + "/no-such-server", "ALSA_CONFIG_PATH=" + emptyConf,
            "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=vq-no-such-server"};
}

// The audio library's messages as printed by its printMessage: a line end,
// the message and two line ends. Returns the messages in order.
inline std::vector<std::string> libraryMessages(const std::string& err)
{
    // a message's leading line end follows the end of whatever was printed
    // before it, so a line of some other library's output is never taken for one
    std::vector<std::string> out;
    for (size_t pos = 0; (pos = err.find('\n', pos)) != std::string::npos; pos++) {
        if (pos > 0 && err[pos - 1] != '\n') continue;
        const size_t end = err.find('\n', pos + 1);
        if (end == std::string::npos || end == pos + 1) continue;
        if (err.compare(end, 2, "\n\n") != 0) continue;
        out.push_back(err.substr(pos + 1, end - pos - 1));
        pos = end + 1;
    }
    return out;
}

} // namespace vqtest

namespace vqtest {

// How long a sound that must come may take to reach the recording: a fresh
// sink, a sanitizer build and a busy two-core machine each hold it back by seconds.
constexpr int kSoundTimeoutMs = 30000;

// The pitch of each whole block of `block` samples from begin on, 0 where a
// block holds no clean tone: the sound's pitch on the stream's own clock.
inline std::vector<double> blockPitches(const std::vector<float>& x, size_t begin, size_t end,
                                        size_t block, int rate)
{
    std::vector<double> out;
    end = std::min(end, x.size());
    for (size_t b = begin; b + block <= end; b += block) {
        out.push_back(toneFrequency(x, b, b + block, rate));
    }
    return out;
}

} // namespace vqtest
