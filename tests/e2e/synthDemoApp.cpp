// synthDemoApp SYNTHESIZER OUT_DIR: plays a scripted performance on the real
// synthesizer with real pointer, button and key events, records what the null
// sink received to OUT_DIR/synth-demo.wav and the window to OUT_DIR/synth-demo.png,
// has the synthesizer record itself, picture and sound, to OUT_DIR/synth-demo.mp4,
// and prints what was played and what was recorded. Run under scripts/headless
// (scripts/run-synth does so on a machine without a display). Exit status 0 when
// the performance was played and recorded, 1 otherwise.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vqtest::sleepMs;

constexpr int kRate = 22050;
constexpr int kW = 1024, kH = 768;


// X y of the pointer for a pitch: the synthesizer plays height / 768 x 2000 Hz
int yFor(double hz) { return kH - (int)std::lround(hz / 2000.0 * kH); }
double hzAt(int y) { return (double)(kH - y) / kH * 2000.0; }

void tapPlus()
{
    vqtest::xKey("Shift_L", true);
    vqtest::xTap("plus");
    vqtest::xKey("Shift_L", false);
}

double dbfs(double level) { return level > 0 ? 20 * std::log10(level) : -999; }

// 16-bit PCM stereo WAV of the frames [begin, end)
bool writeWav(const std::string& path, const vqtest::Stereo& s, size_t begin, size_t end)
{
    const uint32_t frames = (uint32_t)(end - begin);
    std::vector<unsigned char> out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) out.push_back((unsigned char)(v >> (8 * i)));
    };
    auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    put(36 + frames * 4, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);              // PCM
    put(2, 2);              // channels
    put(kRate, 4);
    put(kRate * 4, 4);      // bytes a second
    put(4, 2);              // bytes a frame
    put(16, 2);             // bits a sample
    tag("data");
    put(frames * 4, 4);
    for (size_t f = begin; f < end; f++) {
        for (float x : {s.left[f], s.right[f]}) {
            const double c = std::max(-1.0, std::min(1.0, (double)x));
            put((uint32_t)(int16_t)std::lround(c * 32767), 2);
        }
    }
    return vqtest::writeFile(path, out);
}

// Blocks of 256 frames that sound like noise rather than a tone: the first
// difference of white noise is larger than the signal, that of a tone below
// 2000 Hz is less than 0.6 of it.
size_t noiseOnset(const std::vector<float>& x, size_t from, size_t to)
{
    for (size_t b = from; b + 256 <= to && b + 256 <= x.size(); b += 64) {
        double s = 0, d = 0;
        for (size_t i = b + 1; i < b + 256; i++) {
            s += (double)x[i] * x[i];
            d += (double)(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        }
        if (s > 1e-8 && d / s > 1.0) return b;
    }
    return to;
}

// The first block of 256 frames from `from` on that sounds like a tone (see
// noiseOnset), or `to`.
size_t toneOnset(const std::vector<float>& x, size_t from, size_t to)
{
    for (size_t b = from; b + 256 <= to && b + 256 <= x.size(); b += 64) {
        double s = 0, d = 0;
        for (size_t i = b + 1; i < b + 256; i++) {
            s += (double)x[i] * x[i];
            d += (double)(x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        }
        if (s > 1e-6 && d / s < 0.6) return b;
    }
    return to;
}

// What ffprobe tells of a movie's first video and first audio stream
struct Probe {
    int width = 0, height = 0;
    double fps = 0, videoSeconds = -1, audioSeconds = -1;
};

// "a/b" or "a" as a number
double ratio(const std::string& s)
{
    double a = 0, b = 1;
    const int n = sscanf(s.c_str(), "%lf/%lf", &a, &b);
    return n == 2 && b != 0 ? a / b : n == 1 ? a : 0;
}

// The streams of the movie at path; the durations are those of their last
// packet's end, which a fragmented file has even where its header has none
Probe probe(const std::string& path)
{
    Probe p;
    for (const char* type : {"v:0", "a:0"}) {
        vqtest::Child c = vqtest::spawn("/usr/bin/ffprobe",
            {"-v", "error", "-select_streams", type, "-show_entries",
             "stream=width,height,avg_frame_rate:packet=pts_time,duration_time", "-of", "csv=p=0", path});
        if (vqtest::waitExit(c, vqtest::kSoundTimeoutMs) != 0) continue;
        std::string out = c.out();
        double end = -1;
        size_t at = 0;
        while (at < out.size()) {
            const size_t nl = out.find('\n', at);
            const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            double t = 0, d = 0;
            int w = 0, h = 0;
            char rate[32] = {};
            if (type[0] == 'v' && sscanf(line.c_str(), "%d,%d,%31s", &w, &h, rate) == 3) {
                p.width = w;
                p.height = h;
                p.fps = ratio(rate);
            } else if (sscanf(line.c_str(), "%lf,%lf", &t, &d) == 2) {
                end = std::max(end, t + d);
            }
        }
        (type[0] == 'v' ? p.videoSeconds : p.audioSeconds) = end;
    }
    return p;
}

int fail(const std::string& why, vqtest::Child* synth)
{
    fprintf(stderr, "synth-demo: %s\n", why.c_str());
    if (synth) {
        fprintf(stderr, "%s", synth->err().c_str());
        vqtest::kill(*synth);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: synthDemoApp SYNTHESIZER OUT_DIR   (under scripts/headless)\n");
        return 2;
    }
    if (!getenv("VQ_SINK") || !getenv("DISPLAY")) return fail("run it under scripts/headless", nullptr);
    const std::string outDir = argv[2];

    const std::string moviePath = outDir + "/synth-demo.mp4";
    vqtest::SinkRecorder rec(kRate);
    vqtest::Child synth = vqtest::spawn(argv[1], {"--record", moviePath});
    // when the movie begins: the recorder says so as it starts. The sink idles
    // (records nothing) until the tone first plays, so this is on the wall clock.
    const bool recorderSaid = vqtest::waitUntil([&] {
        return synth.out().find("vqMovieRecorder:") != std::string::npos;
    }, vqtest::kSoundTimeoutMs, 5);
    if (!recorderSaid || synth.out().find("vqMovieRecorder: recording") == std::string::npos)
        return fail("the synthesizer did not start its movie: " + synth.out(), &synth);
    const double recWall = vqtest::nowSeconds();
    const vqtest::XWin win = vqtest::waitForWindow(vqtest::kSoundTimeoutMs);
    if (!win) return fail("the synthesizer's window did not appear", &synth);
    vqtest::xPlaceWindow(win, 0, 0);
    sleepMs(300);
    // Moments of the performance are marked by how much the recorder has so far:
    // all recorded by then was played before the moment. How long after it an
    // event is heard depends on the machine, so where the script must know that
    // a gesture has been heard it waits for it in the recording, up to a
    // generous time-out, and the figures are taken where the recording shows them.
    auto now = [&rec]() { return rec.frames(); };
    const size_t w03 = kRate * 3 / 10;
    // waits until the last 0.3 s recorded after mark show what ok(s, begin, end) asks
    auto heard = [&](size_t mark, auto ok) {
        return vqtest::waitUntil([&] {
            const vqtest::Stereo s = rec.take();
            return s.size() >= mark + w03 && ok(s, s.size() - w03, s.size());
        }, vqtest::kSoundTimeoutMs, 50);
    };

    // the first motion gives the tone its pitch; a fresh sink takes a moment, and
    // a window only just mapped may not take motion yet: it is made again until heard
    const double sweepFrom = 110, sweepTo = 1900;
    const bool sounding = vqtest::waitUntil([&] {
        vqtest::xMove(win, kW / 2 - 1, yFor(sweepFrom));
        vqtest::xMove(win, kW / 2, yFor(sweepFrom));
        const vqtest::Stereo s = rec.take();
        return s.size() > w03 && vqtest::rms(s.left, s.size() - w03, s.size()) > 0.005;
    }, vqtest::kSoundTimeoutMs, 50);
    if (!sounding) return fail("no sound reached the sink", &synth);
    sleepMs(1000);
    const size_t soundMark = now();
    const double soundWall = vqtest::nowSeconds();
    const size_t soundFrom = soundMark > (size_t)kRate ? soundMark - kRate : 0;
    // the movie's start on the recording's clock, which runs with the wall clock
    // from the first tone on (in frames; negative when before the recording began)
    const double recAt = (double)soundMark - (soundWall - recWall) * kRate;

    // a rising sweep in the middle: 4 s from 110 to 1900 Hz
    const int sweepSteps = 200;
    std::vector<size_t> sweep;
    for (int i = 0; i <= sweepSteps; i++) {
        const double hz = sweepFrom + (sweepTo - sweepFrom) * i / sweepSteps;
        vqtest::xMove(win, kW / 2, yFor(hz));
        if (i == 50 || i == 100 || i == 150) sweep.push_back(now());
        sleepMs(20);
    }
    const double sweepAt[3] = {hzAt(yFor(sweepFrom + (sweepTo - sweepFrom) * 0.25)),
                               hzAt(yFor(sweepFrom + (sweepTo - sweepFrom) * 0.5)),
                               hzAt(yFor(sweepFrom + (sweepTo - sweepFrom) * 0.75))};

    // a pan from the left edge to the right one at 1000 Hz, in 3 s; each edge is
    // measured in the 0.3 s before the pan leaves it, or before the mark after it
    // was heard there
    const size_t toLeft = now();
    vqtest::xMove(win, 0, yFor(1000));
    sleepMs(1200);
    heard(toLeft, [](const vqtest::Stereo& s, size_t b, size_t e) {
        return std::fabs(vqtest::toneFrequency(s.left, b, e, kRate) - 1000) < 10 &&
               vqtest::rms(s.left, b, e) > 10 * vqtest::rms(s.right, b, e);
    });
    std::vector<size_t> pan;
    pan.push_back(now());
    for (int x = 0; x <= kW - 1; x += 8) {
        vqtest::xMove(win, x, yFor(1000));
        sleepMs(3000 * 8 / kW);
    }
    const size_t toRight = now();
    sleepMs(400);
    heard(toRight, [](const vqtest::Stereo& s, size_t b, size_t e) {
        return vqtest::rms(s.right, b, e) > 10 * vqtest::rms(s.left, b, e);
    });
    pan.push_back(now());

    // noise while a button is held, in the middle: held 1 s, and until 0.8 s of
    // it have been recorded
    vqtest::xMove(win, kW / 2, yFor(1000));
    sleepMs(800);
    const size_t beforeNoise = now();
    vqtest::xButton(1, true);
    const size_t pressAt = now();
    sleepMs(1000);
    size_t onset = 0;
    heard(pressAt, [&](const vqtest::Stereo& s, size_t, size_t e) {
        onset = noiseOnset(s.left, beforeNoise, e);
        return onset + kRate * 8 / 10 <= e;
    });
    const size_t noiseEnd = now();
    vqtest::xButton(1, false);
    sleepMs(600);
    // the tone again, at 1000 Hz, before the volume keys
    size_t toneBack = 0;
    heard(noiseEnd, [&](const vqtest::Stereo& s, size_t b, size_t e) {
        toneBack = toneOnset(s.left, noiseEnd, e);
        return toneBack <= b && std::fabs(vqtest::toneFrequency(s.left, b, e, kRate) - 1000) < 10;
    });

    // the volume keys: eight "+" (0.1 to 0.5), then four "-" (to 0.3); each
    // level is taken in the 0.3 s before the next keys, once the last key was heard
    const size_t vol1 = now();
    const vqtest::Stereo before = rec.take();
    const double l1 = vqtest::rms(before.left, vol1 - w03, vol1);
    for (int i = 0; i < 8; i++) {
        tapPlus();
        sleepMs(60);
    }
    sleepMs(600);
    heard(vol1, [&](const vqtest::Stereo& s, size_t b, size_t e) {
        return std::fabs(vqtest::rms(s.left, b, e) / l1 - 5.0) < 0.05;
    });
    const size_t vol5 = now();
    int w = 0, h = 0;
    const std::vector<unsigned char> shot = vqtest::xCapture(win, &w, &h);
    const double l5 = vqtest::rms(rec.take().left, vol5 - w03, vol5);
    for (int i = 0; i < 4; i++) {
        vqtest::xTap("minus");
        sleepMs(60);
    }
    sleepMs(600);
    heard(vol5, [&](const vqtest::Stereo& s, size_t b, size_t e) {
        return std::fabs(vqtest::rms(s.left, b, e) / l5 - 0.6) < 0.01;
    });
    const size_t vol3 = now();

    const size_t escapeAt = now();   // the movie ends here
    vqtest::xTap("Escape");
    const int status = vqtest::waitExit(synth, vqtest::kSoundTimeoutMs);
    sleepMs(300);
    const vqtest::Stereo s = rec.take();
    if (status != 0) return fail("the synthesizer did not end with status 0 on Escape", &synth);

    // The sink and the recorder lag behind the events. The sweep's figures are
    // taken that far after their marks, the least lag seen: the noise's onset,
    // the tone's return and the first "+" each tell one.
    std::vector<size_t> lags;
    if (onset > pressAt && onset < noiseEnd) lags.push_back(onset - pressAt);
    if (toneBack > noiseEnd && toneBack < vol1) lags.push_back(toneBack - noiseEnd);
    for (size_t b = vol1; b + kRate / 20 <= vol5; b += 64) {
        if (vqtest::rms(s.left, b, b + kRate / 20) > 1.2 * l1) {
            lags.push_back(b - vol1);
            break;
        }
    }
    const size_t lag = lags.empty() ? 0 : *std::min_element(lags.begin(), lags.end());
    const size_t win01 = kRate / 10;

    // the middle of the pan: where the right channel's level overtakes the left one's
    size_t middle = pan[0];
    for (size_t b = pan[0]; b + win01 <= pan[1]; b += 64) {
        if (vqtest::rms(s.right, b, b + win01) >= vqtest::rms(s.left, b, b + win01)) {
            middle = b;
            break;
        }
    }

    const std::string wavPath = outDir + "/synth-demo.wav", pngPath = outDir + "/synth-demo.png";
    if (!writeWav(wavPath, s, soundFrom, s.size())) return fail("cannot write " + wavPath, nullptr);
    if (shot.empty() || !vqtest::savePng(pngPath, shot, w, h)) return fail("cannot write " + pngPath, nullptr);

    // the movie: picture and sound, as long as the synthesizer ran from its
    // start to Escape, give or take what the marks could not pin down
    const Probe movie = probe(moviePath);
    if (movie.videoSeconds <= 0 || movie.audioSeconds <= 0)
        return fail("ffprobe did not find a picture and a sound in " + moviePath, nullptr);
    const double ran = ((double)escapeAt - recAt) / kRate;
    if (std::fabs(movie.videoSeconds - ran) > 0.1 * ran)
        return fail("the movie lasts " + std::to_string(movie.videoSeconds) + " s, the synthesizer recorded for " +
                    std::to_string(ran) + " s", nullptr);

    double peak = 0;
    for (size_t i = soundFrom; i < s.size(); i++) peak = std::max({peak, (double)std::fabs(s.left[i]), (double)std::fabs(s.right[i])});
    const double all = std::sqrt((std::pow(vqtest::rms(s.left, soundFrom, s.size()), 2) +
                                  std::pow(vqtest::rms(s.right, soundFrom, s.size()), 2)) / 2);

    printf("synth-demo: no DISPLAY here, so the synthesizer played a scripted performance in a\n"
           "  private X server and audio server (scripts/headless), driven by real pointer and key events\n");
    printf("  played:   a rising sweep %.0f -> %.0f Hz (4 s), a pan from left to right at 1000 Hz (3 s),\n"
           "            noise while a button was held (1 s), \"+\" 8 times and \"-\" 4 times, Escape\n",
           sweepFrom, sweepTo);
    printf("  recorded: %s, %.1f s of %d Hz stereo, level %.1f dBFS RMS, peak %.1f dBFS\n",
           wavPath.c_str(), (double)(s.size() - soundFrom) / kRate, kRate, dbfs(all), dbfs(peak));
    printf("  sweep:   ");
    for (int i = 0; i < 3; i++) {
        const double pitch = vqtest::toneFrequency(s.left, sweep[i] + lag, sweep[i] + lag + win01, kRate);
        printf(" pointer %.0f Hz, heard %.0f Hz%s", sweepAt[i], pitch, i < 2 ? ";" : "\n");
    }
    printf("            (the tone glides after the pointer: 5 %% of the way every 11.6 ms buffer)\n");
    printf("  pan:      left / right level %.3f / %.3f at the left edge, %.3f / %.3f in the middle,"
           " %.3f / %.3f at the right edge\n",
           vqtest::rms(s.left, pan[0] - w03, pan[0]), vqtest::rms(s.right, pan[0] - w03, pan[0]),
           vqtest::rms(s.left, middle, middle + win01), vqtest::rms(s.right, middle, middle + win01),
           vqtest::rms(s.left, pan[1] - w03, pan[1]), vqtest::rms(s.right, pan[1] - w03, pan[1]));
    const size_t n0 = onset + win01, n1 = noiseEnd;
    printf("  noise:    level %.3f / %.3f, the channels' correlation %.3f (independent)\n",
           vqtest::rms(s.left, n0, n1), vqtest::rms(s.right, n0, n1),
           vqtest::correlation(s.left, s.right, n0, n1));
    const double l3 = vqtest::rms(s.left, vol3 - w03, vol3);
    printf("  volume:   0.1 -> 0.5 -> 0.3 on the keys: level %.4f -> %.4f -> %.4f (x %.2f, then x %.2f)\n",
           l1, l5, l3, l1 > 0 ? l5 / l1 : 0, l5 > 0 ? l3 / l5 : 0);
    printf("  window:   %s (%d x %d); the synthesizer ended with status 0 on Escape\n", pngPath.c_str(), w, h);
    // the movie ends once Escape has reached the synthesizer, which takes at
    // most what a key takes to be heard
    // and the recorder's own count, said as it wrote the file: recording live,
    // the unpaced synthesizer draws more frames than the movie's rate takes
    int recorded = -1, dropped = -1, repeated = -1;
    const size_t wrote = synth.out().find("vqMovieRecorder: wrote ");
    const size_t counts = wrote == std::string::npos ? wrote : synth.out().find("\": ", wrote);
    if (counts != std::string::npos)
        sscanf(synth.out().c_str() + counts, "\": %d frames recorded, %d dropped, %d repeated", &recorded, &dropped,
               &repeated);
    const std::string frames = recorded < 0 ? std::string("the recorder did not tell its frames")
                                            : std::to_string(recorded) + " frames recorded, " +
                                                  std::to_string(dropped) + " dropped (drawn between the movie's), " +
                                                  std::to_string(repeated) + " repeated";
    printf("  movie:    %s (%d x %d, %.0f fps, %.1f s, picture and sound), from %.2f s before the WAV's start"
           " to %.2f s before its end (less up to %.2f s, a key's time to be heard); %s\n",
           moviePath.c_str(), movie.width, movie.height, movie.fps, movie.videoSeconds,
           ((double)soundFrom - recAt) / kRate, ((double)s.size() - (double)escapeAt) / kRate,
           (double)lag / kRate, frames.c_str());
    return 0;
}
