// vqMovieRecorder: a sketch that draws its frame index and clicks every 30th
// frame is recorded by a child process; ffprobe, the ffmpeg command and the
// kit's own player read the movies back.
#include <gtest/gtest.h>   // before Xlib's macros

#include "vqKitHooks.h"
#include "vqMovieFixtures.h"
#include "vqSoundAnalysis.h"
#include "vqSoundFiles.h"
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/gl.h>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kApp = VQ_TEST_BIN_DIR "/movieRecorderApp";
const int kRate = 44100;
const int kBuffer = 256;        // the sketch's audio buffer (vqAudioSetup's default)
const int kClickEvery = 30;
const int kChildTimeoutMs = 240000;   // generous: a sanitizer build encodes slowly

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs a program to its end; its standard output
std::string run(const std::string& prog, const std::vector<std::string>& args, int* status,
                const std::vector<std::string>& env = {})
{
    vqtest::Child c = vqtest::spawn(prog, args, env);
    *status = vqtest::waitExit(c, kChildTimeoutMs);
    return c.out() + c.err();
}

// ffprobe's count of the video stream's decoded frames (-1 when it cannot read the file)
int probeFrames(const std::string& path)
{
    int status = 0;
    const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                                &status);
    return status == 0 && !out.empty() && isdigit((unsigned char)out[0]) ? atoi(out.c_str()) : -1;
}

// The time of each picture of the movie, in seconds
std::vector<double> probeTimes(const std::string& path)
{
    int status = 0;
    const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "frame=pts_time", "-of", "csv=p=0", path},
                                &status);
    std::vector<double> t;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (!l.empty()) t.push_back(atof(l.c_str()));
    }
    return t;
}

// Every picture of the movie as RGB, top row first, scaled to w x h (the movie's
// size: unscaled); only picture `only` when it is not negative
std::vector<std::vector<unsigned char>> decodePictures(const std::string& path, int w, int h, int only = -1)
{
    const std::string raw = path + ".rgb";
    int status = 0;
    std::vector<std::string> args = {"-v", "error", "-y", "-i", path, "-map", "0:v", "-vsync", "passthrough"};
    if (only >= 0) {
        args.insert(args.end(), {"-vf", "select=eq(n\\," + std::to_string(only) + ")", "-frames:v", "1"});
    } else {
        args.insert(args.end(), {"-s", std::to_string(w) + "x" + std::to_string(h), "-sws_flags", "area"});
    }
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    run("/usr/bin/ffmpeg", args, &status);
    const std::vector<unsigned char> all = vqtest::readFile(raw);
    std::vector<std::vector<unsigned char>> frames;
    const size_t size = (size_t)w * h * 3;
    for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return frames;
}

// The movie's sound, float stereo at the stream's rate
vqtest::Stereo decodeSound(const std::string& path)
{
    const std::string raw = path + ".f32";
    int status = 0;
    run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", path, "-map", "0:a", "-f", "f32le", "-ac", "2", raw}, &status);
    return vqtest::splitStereo(vqtest::readFile(raw));
}

// Where the clicks start: the first sample of each run above half scale
std::vector<size_t> clickOnsets(const std::vector<float>& x)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < x.size(); i++) {
        if (x[i] > 0.4f && (at.empty() || i > at.back() + 1000)) at.push_back(i);
    }
    return at;
}

// Size of the movie's pictures as ffprobe reports them
void probeSize(const std::string& path, int* w, int* h)
{
    int status = 0;
    const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "stream=width,height", "-of", "csv=p=0", path},
                                &status);
    *w = *h = 0;
    sscanf(out.c_str(), "%d,%d", w, h);
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
    const double mse = se / (double)std::max<size_t>(1, a.size());
    return mse == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Recording {
    std::string path, out;
    int status = -1;
};

// A live recording's buffers as the sketch saw them: when each came (seconds
// after start() returned) and where it belongs (movie sample minus made sample)
struct Placement { double t, placed; };

std::vector<Placement> readPlacements(const std::string& path)
{
    std::ifstream times(path + ".times");
    long long startNs = 0, ns = 0, sample = 0;
    times >> startNs;
    std::vector<Placement> all;
    while (times >> ns >> sample) {
        if (ns > startNs) all.push_back({(ns - startNs) * 1e-9, (ns - startNs) * 1e-9 * kRate - (double)sample});
    }
    return all;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The lag (movie sample minus made sample) at which the movie's sound from
// `from` matches the made sound best, searched over [lo, hi]. The correlation
// is divided by the made stretch's own size: a click at a wrong lag would
// outweigh the tone at the right one
long long bestLag(const vqtest::Stereo& sound, const vqtest::Stereo& made, size_t from, size_t len, long long lo,
                  long long hi)
{
    long long best = lo;
    double bestC = -1e300;
    for (long long l = lo; l <= hi; l++) {
        double c = 0, e = 1e-12;
        for (size_t i = from; i < from + len; i++) {
            const long long m = (long long)i - l;
            if (m < 0 || m >= (long long)made.size()) continue;
            c += (double)sound.left[i] * made.left[(size_t)m];
            e += (double)made.left[(size_t)m] * made.left[(size_t)m];
        }
        c /= std::sqrt(e);
        if (c > bestC) bestC = c, best = l;
    }
    return best;
}

// The movie's sound stays where its buffers' times say, the whole recording
// long: in windows across it (and at each new stream's start), the made sound
// matches best within a frame (the recorder's threshold) and a buffer of where
// the buffers made about then belong. A tenth of a second either side is
// searched. The windows checked.
int expectSoundInStep(const std::string& path, const std::string& label)
{
    const vqtest::Stereo sound = decodeSound(path);
    const vqtest::Stereo made = vqtest::splitStereo(vqtest::readFile(path + ".sound"));
    const std::vector<Placement> all = readPlacements(path);
    const double frame = kRate / 60.0;
    const double seconds = sound.size() / (double)kRate;
    const size_t len = kRate / 8;
    // windows across the recording, and one just after each gap in the sound
    // (a new stream): its first buffers must be in place at once
    std::vector<double> windows;
    for (double at : {0.2, 0.45, 0.7, 0.9}) windows.push_back(seconds * at);
    for (size_t i = 1; i < all.size(); i++) {
        if (all[i].t - all[i - 1].t > 0.1) windows.push_back(all[i].t + 0.02);
    }
    int checked = 0;
    for (double t : windows) {
        double lo = 1e300, hi = -1e300;
        bool bMade = false;   // sound was made in the window itself (not a gap between streams)
        for (const Placement& p : all) {
            bMade = bMade || (p.t >= t && p.t <= t + (double)len / kRate);
            if (p.t < t - 0.5 || p.t > t + 0.5) continue;
            lo = std::min(lo, p.placed);
            hi = std::max(hi, p.placed);
        }
        const size_t from = (size_t)(t * kRate);
        if (!bMade || from + 2 * len > sound.size()) continue;
        long long best = bestLag(sound, made, from, len, llround(lo) - kRate / 10, llround(hi) + kRate / 10);
        // NOTE: a correction (silence inserted or sound cut at a quiet point)
        // inside the window splits its match in two, and a lesser peak
        // elsewhere may then win; corrections come at least a run of buffers
        // (48 x 256 frames, more than two windows) apart, so the window after
        // it holds none and tells where the sound is
        if ((double)best < lo - frame - kBuffer || (double)best > hi + frame + kBuffer)
            best = bestLag(sound, made, from + len, len, llround(lo) - kRate / 10, llround(hi) + kRate / 10);
        EXPECT_GE((double)best, lo - frame - kBuffer) << label << ": the sound at " << t << " s";
        EXPECT_LE((double)best, hi + frame + kBuffer) << label << ": the sound at " << t << " s";
        checked++;
    }
    return checked;
}

// "sound inserted N cut M" of the sketch's output
void readSoundCounts(const std::string& out, long long* inserted, long long* cut)
{
    *inserted = *cut = -1;
    const size_t at = out.find("sound inserted ");
    if (at != std::string::npos) sscanf(out.c_str() + at, "sound inserted %lld cut %lld", inserted, cut);
}

// The recorder in this process, on the test binary's window: the test draws each
// frame and calls the frame loop's hook itself. The recorder's lines, and
// whether start() took the path.
struct InProcess { bool bStarted = false; std::string out; };
InProcess recordHere(const std::string& path, float fps, int frames, bool bLive = false,
                     void (*configure)(vqMovieRecorder&) = nullptr)
{
    vqMovieRecorder rec;
    rec.setRealTime(bLive);
    if (configure) configure(rec);
    InProcess r;
    testing::internal::CaptureStdout();
    r.bStarted = rec.start(path.c_str(), fps);
    for (int i = 0; i < frames && r.bStarted; i++) {
        vqtest::beginFrame();
        glClearColor(i * 0.25f, 0.5f, 1 - i * 0.25f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (vqFrameDrawnHook) vqFrameDrawnHook();
    }
    rec.stop();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Where a stream of the movie ends (its last packet's end) and its longest
// packet, in seconds, from ffprobe
struct StreamEnd { double seconds = -1, packet = 0; };

StreamEnd probeEnd(const std::string& path, const char* which)
{
    int status = 0;
    const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", which, "-show_entries",
                                                     "packet=pts_time,duration_time", "-of", "csv=p=0", path},
                                &status);
    StreamEnd e;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        double t = 0, d = 0;
        if (sscanf(l.c_str(), "%lf,%lf", &t, &d) != 2) continue;
        e.seconds = std::max(e.seconds, t + d);
        e.packet = std::max(e.packet, d);
    }
    return e;
}

// How unevenly the device asked for sound on a live run: the most any buffer's
// placement strays from the median of the run of buffers about it, in seconds
double requestSpread(const std::vector<Placement>& all)
{
    double spread = 0;
    for (size_t i = 0; i < all.size(); i++) {
        std::vector<double> near;
        for (size_t j = i >= 24 ? i - 24 : 0; j < std::min(all.size(), i + 24); j++) near.push_back(all[j].placed);
        spread = std::max(spread, std::fabs(all[i].placed - medianOf(near)));
    }
    return spread / kRate;
}

Recording recordStep(const std::string& dir, const std::string& name, int frames, int sleepMs)
{
    Recording r;
    r.path = dir + "/" + name;
    r.out = run(kApp, {"step", r.path, std::to_string(frames), std::to_string(sleepMs)}, &r.status);
    return r;
}

} // namespace

// Frame by frame: ten seconds at 60 fps while the sketch takes 50 ms a frame,
// yet every drawn frame is one movie frame at 1/60 s, its pattern (drawn from
// the kit's clock) its own index, and the sound exactly ten seconds of the
// stream's samples with every click at its frame's time. Recorded again at the
// sketch's full speed, the movie decodes to the same pictures and sound.
TEST(vqMovieRecorder, FrameByFrameGivesEveryFrameItsTimeAndSoundTheSameEachTime)
{
    const int kFrames = 600;
    const std::string dir = vqtest::makeTempDir("vqrec-step");
    const Recording first = recordStep(dir, "first.mkv", kFrames, 50);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string counts = "drawn " + std::to_string(kFrames) + " recorded " + std::to_string(kFrames) +
                               " dropped 0 repeated 0";
    EXPECT_NE(first.out.find(counts), std::string::npos) << first.out;
    EXPECT_EQ(probeFrames(first.path), kFrames);

    // the kit's clock across stop(): on from the movie time reached (the sketch
    // took 50 ms a frame: the wall clock is far ahead), by no more than a frame
    // and the time stop() took
    float before = -1, after = -1, stopTook = -1;
    const size_t clockAt = first.out.find("clock before ");
    ASSERT_NE(clockAt, std::string::npos) << first.out;
    sscanf(first.out.c_str() + clockAt, "clock before %f after %f stop took %f", &before, &after, &stopTook);
    EXPECT_NEAR(before, kFrames / 60.0, 1e-4);
    EXPECT_GE(after, before);
    EXPECT_LE(after - before, 1 / 60.0 + stopTook);
    // the frame rate estimate, a few frames later, follows the frames' own pace
    // (about 20 a second), not the movie's 60
    float estimate = 0, fastest = 0, slowest = 0;
    const size_t rateAt = first.out.find("rate estimate ");
    ASSERT_NE(rateAt, std::string::npos) << first.out;
    sscanf(first.out.c_str() + rateAt, "rate estimate %f fastest %f slowest %f", &estimate, &fastest, &slowest);
    EXPECT_GE(estimate, slowest * 0.9f);
    EXPECT_LE(estimate, fastest * 1.1f);

    {
        const auto pictures = decodePictures(first.path, 320, 240);
        ASSERT_EQ((int)pictures.size(), kFrames);
        for (int i = 0; i < kFrames; i++) {
            EXPECT_EQ(vqtest::readFrameIndex(pictures[i].data(), 320, 240, false), i) << "movie frame " << i;
        }
    }

    const vqtest::Stereo sound = decodeSound(first.path);
    EXPECT_EQ(sound.size(), (size_t)kFrames * kRate / 60);
    const std::vector<size_t> clicks = clickOnsets(sound.left);
    ASSERT_EQ(clicks.size(), (size_t)(kFrames + kClickEvery - 1) / kClickEvery);
    for (size_t k = 0; k < clicks.size(); k++) {
        const double want = (double)(k * kClickEvery) * kRate / 60;
        EXPECT_NEAR((double)clicks[k], want, kBuffer) << "click of frame " << k * kClickEvery;
    }

    const Recording second = recordStep(dir, "second.mkv", kFrames, 0);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(decodePictures(second.path, 320, 240).size(), (size_t)kFrames);
    // both decoded to raw pictures beside their movies
    EXPECT_TRUE(vqtest::readFile(first.path + ".rgb") == vqtest::readFile(second.path + ".rgb")) << "the pictures differ";
    const vqtest::Stereo again = decodeSound(second.path);
    EXPECT_TRUE(again.left == sound.left && again.right == sound.right) << "the sound differs";
}

// A new audio stream during a frame-by-frame recording: one of the recording's
// format goes on giving the movie its sound, every click in place; another
// format leaves the rest silent, said once, the sound still of the movie's length.
TEST(vqMovieRecorder, NewAudioStreamWhileRecordingKeepsTheMoviesSoundFormat)
{
    const int kFrames = 90, kSwitchAt = kFrames / 2;
    struct StreamCase { const char* rate; const char* channels; size_t clicks; const char* told; };
    const StreamCase kCases[] = {
        {"44100", "2", 3, nullptr},   // the same format: the sound goes on
        {"48000", "1", 2, "the new audio stream (48000 Hz, 1 channels) is not the format"},
        {"44100", "4", 2, "the audio stream is gone"},   // the sound server refuses four channels
    };
    const std::string dir = vqtest::makeTempDir("vqrec-stream");
    for (const StreamCase& c : kCases) {
        const std::string label = std::string(c.rate) + " Hz x " + c.channels;
        const std::string path = dir + "/switch-" + c.rate + "-" + c.channels + ".mkv";
        int status = 0;
        const std::string out = run(kApp, {"step", path, std::to_string(kFrames), "0", "switch", c.rate, c.channels},
                                    &status);
        ASSERT_EQ(status, 0) << label << "\n" << out;
        // said once, or not at all
        const std::string told = "vqMovieRecorder: the ";
        size_t lines = 0;
        for (size_t at = out.find(told); at != std::string::npos; at = out.find(told, at + 1)) lines++;
        EXPECT_EQ(lines, c.told ? 1u : 0u) << label << "\n" << out;
        if (c.told) EXPECT_NE(out.find(c.told), std::string::npos) << label << "\n" << out;
        EXPECT_EQ(probeFrames(path), kFrames) << label;

        const vqtest::Stereo sound = decodeSound(path);
        EXPECT_EQ(sound.size(), (size_t)kFrames * kRate / 60) << label;
        const std::vector<size_t> clicks = clickOnsets(sound.left);
        ASSERT_EQ(clicks.size(), c.clicks) << label;
        for (size_t k = 0; k < clicks.size(); k++) {
            EXPECT_NEAR((double)clicks[k], (double)(k * kClickEvery) * kRate / 60, kBuffer) << label;
        }
        if (c.told) {
            float loudest = 0;
            for (size_t i = (size_t)kSwitchAt * kRate / 60; i < sound.size(); i++) {
                loudest = std::max({loudest, std::fabs(sound.left[i]), std::fabs(sound.right[i])});
            }
            EXPECT_EQ(loudest, 0.f) << label << ": the sound after the switch";
        }
    }
}

// Live: the sketch at its own pace. Every drawn frame is recorded or dropped, the
// picture is the window's, the sound what audioRequested made, placed at the time
// it was made, and each click within a frame of the picture it came with (plus
// how unevenly the device asked for sound on this run).
TEST(vqMovieRecorder, LiveRecordingHoldsTheWindowAndTheSoundInStep)
{
    const int kFrames = 240;
    const int w = vqtest::kWidth, h = vqtest::kHeight;
    const std::string dir = vqtest::makeTempDir("vqrec-live");
    Recording r;
    r.path = dir + "/live.mkv";
    r.out = run(kApp, {"live", r.path, std::to_string(kFrames), std::to_string(w), std::to_string(h)}, &r.status);
    ASSERT_EQ(r.status, 0) << r.out;
    int drawn = 0, recorded = 0, dropped = 0, repeated = -1;
    const size_t at = r.out.find("drawn ");
    ASSERT_NE(at, std::string::npos) << r.out;
    sscanf(r.out.c_str() + at, "drawn %d recorded %d dropped %d repeated %d", &drawn, &recorded, &dropped, &repeated);
    EXPECT_EQ(recorded + dropped, drawn);
    EXPECT_GE(drawn, kFrames);
    EXPECT_GT(recorded, 0);
    // the movie's every frame is a recorded one or a repeat filling a time
    EXPECT_GE(repeated, 0);
    EXPECT_EQ(probeFrames(r.path), recorded + repeated);

    // the frame the sketch read back itself, against the movie's picture of it;
    // the indices are read from pictures a quarter the size
    const int qw = w / 4, qh = h / 4;
    const auto pictures = decodePictures(r.path, qw, qh);
    ASSERT_FALSE(pictures.empty());
    const std::vector<unsigned char> ref = vqtest::readFile(r.path + ".ref");
    ASSERT_EQ(ref.size(), (size_t)w * h * 4);
    std::vector<unsigned char> refRgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned char* p = &ref[((size_t)(h - 1 - y) * w + x) * 4];   // BGRA, bottom row first
            unsigned char* o = &refRgb[((size_t)y * w + x) * 3];
            o[0] = p[2], o[1] = p[1], o[2] = p[0];
        }
    }
    int shown45 = -1;
    std::vector<int> indexOf(pictures.size());
    for (size_t j = 0; j < pictures.size(); j++) {
        indexOf[j] = vqtest::readFrameIndex(pictures[j].data(), qw, qh, false);
        if (indexOf[j] == 45 && shown45 < 0) shown45 = (int)j;
        if (j > 0) EXPECT_GE(indexOf[j], indexOf[j - 1]) << "movie frame " << j;
    }
    ASSERT_GE(shown45, 0) << "frame 45 is not in the movie";
    const auto movie45 = decodePictures(r.path, w, h, shown45);
    ASSERT_EQ(movie45.size(), 1u);
    EXPECT_GE(psnr(movie45[0], refRgb), 40.0);

    long long inserted = -1, cut = -1;
    readSoundCounts(r.out, &inserted, &cut);
    EXPECT_GE(expectSoundInStep(r.path, "live, sound inserted " + std::to_string(inserted) + " cut " +
                                            std::to_string(cut)),
              3);
    // how far the device's requests strayed from a steady pace on this run,
    // about each run of buffers the recorder checks: a click comes with the
    // first request after its frame, and the recorder keeps its sound within a
    // frame of the buffers' median
    const std::vector<Placement> all = readPlacements(r.path);
    ASSERT_GT(all.size(), 48u);
    const double spread = requestSpread(all) + 1 / 60.0;
    const vqtest::Stereo sound = decodeSound(r.path);

    // a click within a frame of the first movie frame showing its index
    const std::vector<size_t> clicks = clickOnsets(sound.left);
    const std::vector<double> shownAt = probeTimes(r.path);
    ASSERT_EQ(shownAt.size(), pictures.size());
    int checked = 0;
    for (size_t j = 0; j < pictures.size(); j++) {
        if (indexOf[j] < 0 || indexOf[j] % kClickEvery != 0 || (j > 0 && indexOf[j - 1] == indexOf[j])) continue;
        const double tv = shownAt[j];
        double nearest = 1e9;
        for (size_t c : clicks) nearest = std::min(nearest, std::fabs(c / (double)kRate - tv));
        EXPECT_LE(nearest, 1 / 60.0 + spread) << "flash of frame " << indexOf[j] << " at " << tv << " s";
        checked++;
    }
    EXPECT_GT(checked, 2);
}

// The movie holds all of the kit's sound: a sound player's tone looping (an
// MP3 of 1 kHz at volume 0.5, so 0.177 a side), its clicks (a multi-play
// player) and, beside them or not, the audio stream's 440 Hz (0.25 left,
// 0.125 right), live and frame by frame; live, a movie playing its 440 Hz
// left and 660 Hz right at a quarter of half scale; frame by frame, the tone
// streamed from a file whose every read is held up 0.3 s (the recording waits
// for the reader). Each tone at its level in windows
// across the movie; each click with the picture of the frame that played it
// (frame by frame at that frame's first sample, live within a frame plus the
// device's unevenness on this run); the sound as long as the pictures, to
// within a frame and a packet. Frame by frame, recorded twice, the same sound
// sample for sample.
TEST(vqMovieRecorder, RecordingHoldsTheSoundPlayersBesideTheAudioStream)
{
    const int kFrames = 240;
    const std::string tone = vqtest::makeSound("tone1k.mp3", vqtest::toneSource(2.0, 1000),
                                               {"-c:a", "libmp3lame", "-b:a", "192k"});
    const std::string click = vqtest::makeSound("click.wav", "aevalsrc=0.9:s=44100:d=0.0015", {"-c:a", "pcm_f32le"});
    vqtest::MovieSpec spec = vqtest::recipe(vqtest::MovieCodec::H264Mp4, 300);
    spec.bAudio = true;
    const std::string movie = vqtest::makeMovie(vqtest::movieDir(), spec);
    ASSERT_FALSE(movie.empty());
    struct PlayersCase { const char* mode; const char* stream; bool bMovie; bool bStreamed; };
    const PlayersCase kCases[] = {
        {"step", "stream", false, false}, {"step", "none", false, false}, {"step", "none", false, true},
        {"live", "stream", false, false}, {"live", "none", false, false}, {"live", "none", true, false},
    };
    const double kMoviePower = 0.125 * 0.125 / 2;
    const double kPlayerPower = 0.5 * 0.5 * 0.5 * 0.5 * 0.5 / 2;   // (0.5 x 0.5 at -3 dB a side) squared, over 2
    const std::string dir = vqtest::makeTempDir("vqrec-players");
    for (const PlayersCase& c : kCases) {
        const std::string label = std::string(c.mode) + ", audio stream " + c.stream + (c.bMovie ? ", a movie" : "") +
                                  (c.bStreamed ? ", the tone streamed" : "");
        const bool bStep = std::string(c.mode) == "step", bStream = std::string(c.stream) == "stream";
        const std::string path = dir + "/" + c.mode + "-" + c.stream + (c.bMovie ? "-movie" : "") +
                                 (c.bStreamed ? "-streamed" : "") + ".mkv";
        int status = 0;
        std::vector<std::string> args = {"players", path, std::to_string(kFrames), c.mode,
                                         c.bStreamed ? "streamed:" + tone : tone, click, c.stream};
        if (c.bMovie) args.push_back(movie);
        std::vector<std::string> env;
        if (c.bStreamed) {
            char real[4096];
            ASSERT_NE(realpath(tone.c_str(), real), nullptr);
            const std::string trigger = dir + "/stall-now";
            vqtest::writeFile(trigger, {});
            std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
            if (const char* o = getenv("ASAN_OPTIONS")) asan += std::string(":") + o;
            env = {std::string("LD_PRELOAD=") + VQ_STALL_READ_SHIM, asan, std::string("VQ_STALL_MOVIE=") + real,
                   "VQ_STALL_TRIGGER=" + trigger, "VQ_STALL_SECONDS=0.3"};
        }
        const std::string out = run(kApp, args, &status, env);
        ASSERT_EQ(status, 0) << label << "\n" << out;

        const vqtest::Stereo sound = decodeSound(path);
        ASSERT_GT(sound.size(), (size_t)kRate) << label << ": no sound track\n" << out;
        if (bStep) EXPECT_EQ(sound.size(), (size_t)kFrames * kRate / 60) << label;
        for (double at : {0.25, 0.5, 0.75}) {
            const size_t from = (size_t)(at * (double)sound.size());
            const size_t to = from + 8192;
            for (const std::vector<float>* side : {&sound.left, &sound.right}) {
                const char* name = side == &sound.left ? "left" : "right";
                const double p1k = vqtest::tonePower(*side, from, to, 1000, kRate);
                EXPECT_NEAR(p1k / kPlayerPower, 1.0, 0.15) << label << ", 1 kHz " << name << " at " << at;
                const double p440 = vqtest::tonePower(*side, from, to, 440, kRate);
                const bool bLeft = side == &sound.left;
                const double want440 = bStream ? (bLeft ? 0.25 * 0.25 / 2 : 0.125 * 0.125 / 2)
                                               : c.bMovie && bLeft ? kMoviePower : 0;
                EXPECT_NEAR(p440, want440, 0.1 * want440 + 1e-5) << label << ", 440 Hz " << name << " at " << at;
                const double p660 = vqtest::tonePower(*side, from, to, 660, kRate);
                const double want660 = c.bMovie && !bLeft ? kMoviePower : 0;
                EXPECT_NEAR(p660, want660, 0.1 * want660 + 1e-5) << label << ", 660 Hz " << name << " at " << at;
            }
        }

        // the clicks: above what the two tones reach together (0.43)
        std::vector<size_t> clicks;
        for (size_t i = 0; i < sound.left.size(); i++) {
            if (sound.left[i] > 0.55f && (clicks.empty() || i > clicks.back() + 1000)) clicks.push_back(i);
        }
        ASSERT_EQ(clicks.size(), (size_t)kFrames / 60) << label;
        if (bStep) {
            // the click's first sample at its frame's, give or take the samples
            // it takes to rise above the tones
            for (size_t k = 0; k < clicks.size(); k++) {
                EXPECT_NEAR((double)clicks[k], (double)(30 + 60 * k) * kRate / 60, 66) << label << ", click " << k;
            }
            const std::string again = dir + "/again-" + c.stream + (c.bStreamed ? "-streamed" : "") + ".mkv";
            std::vector<std::string> args2 = args;
            args2[1] = again;
            const std::string out2 = run(kApp, args2, &status, env);
            ASSERT_EQ(status, 0) << label << "\n" << out2;
            const vqtest::Stereo second = decodeSound(again);
            EXPECT_TRUE(second.left == sound.left && second.right == sound.right) << label << ": the sound differs";
        } else {
            // a click within a frame of the first picture of its frame, plus the
            // device's unevenness (the audio stream's requests on this run, or,
            // without one, two of the players' buffers) and a buffer
            const std::vector<Placement> all = readPlacements(path);
            const double spread = bStream ? requestSpread(all) : 2.0 * kBuffer / kRate;
            const auto pictures = decodePictures(path, 80, 60);
            const std::vector<double> shownAt = probeTimes(path);
            ASSERT_EQ(shownAt.size(), pictures.size()) << label;
            int checked = 0, last = -1;
            for (size_t j = 0; j < pictures.size(); j++) {
                const int index = vqtest::readFrameIndex(pictures[j].data(), 80, 60, false);
                if (index < 0 || index == last) continue;
                last = index;
                if (index % 60 != 30) continue;
                double nearest = 1e9;
                for (size_t k : clicks) nearest = std::min(nearest, std::fabs(k / (double)kRate - shownAt[j]));
                EXPECT_LE(nearest, 1 / 60.0 + spread + (double)kBuffer / kRate)
                    << label << ": the click of frame " << index << " at " << shownAt[j] << " s";
                checked++;
            }
            EXPECT_GE(checked, 3) << label;
        }
        // the two streams end together
        const StreamEnd picture = probeEnd(path, "v:0"), heard = probeEnd(path, "a:0");
        EXPECT_NEAR(heard.seconds, picture.seconds, 1 / 60.0 + heard.packet) << label;
    }
}

// Live, the device's pace strays from the clock (a pace set through the
// recorder's clock hook, 2% either way), or a new audio stream of the movie's
// format starts after a gap: the sound stays in step all along, by silence
// inserted or sound cut, counted as much as the buffers' own times moved.
TEST(vqMovieRecorder, LiveSoundStaysInStepWhenTheDevicePaceStrays)
{
    const int kFrames = 360;
    struct StrayCase { const char* label; std::vector<std::string> how; int net; };
    const StrayCase kCases[] = {
        {"a device 2% slower than the clock", {"drift", "0.02"}, +1},
        {"a device 2% faster than the clock", {"drift", "-0.02"}, -1},
        {"a new stream after 150 ms without one", {"switch"}, 0},
    };
    const std::string dir = vqtest::makeTempDir("vqrec-stray");
    const double frame = kRate / 60.0;
    for (const StrayCase& c : kCases) {
        const std::string path = dir + "/stray-" + std::to_string(&c - kCases) + ".mkv";
        std::vector<std::string> args = {"live", path, std::to_string(kFrames), "320", "240", "plain", "60"};
        args.insert(args.end(), c.how.begin(), c.how.end());
        int status = 0;
        const std::string out = run(kApp, args, &status);
        ASSERT_EQ(status, 0) << c.label << "\n" << out;
        long long inserted = -1, cut = -1;
        readSoundCounts(out, &inserted, &cut);
        ASSERT_GE(inserted, 0) << c.label << "\n" << out;
        // a window may fall in the gap between two streams, with no buffer of its own
        EXPECT_GE(expectSoundInStep(path, c.label), 3) << c.label;

        // how far the buffers' placement moved from the first ones to the last
        const std::vector<Placement> all = readPlacements(path);
        ASSERT_GT(all.size(), 96u) << c.label;
        std::vector<double> first, last;
        for (size_t i = 0; i < 48; i++) first.push_back(all[i].placed), last.push_back(all[all.size() - 1 - i].placed);
        const double moved = medianOf(last) - medianOf(first);
        if (c.net != 0) {
            // the drift over the recording, to within the threshold and a buffer at each end
            EXPECT_GT(c.net * moved, 0.015 * kFrames / 60.0 * kRate) << c.label;
            EXPECT_NEAR((double)(inserted - cut), moved, 2 * (frame + kBuffer)) << c.label << "\n" << out;
        } else {
            // the gap: at least the 150 ms without a stream, less the threshold
            EXPECT_GE((double)inserted, 0.15 * kRate - frame - kBuffer) << c.label << "\n" << out;
        }
    }
}

// With the lossless setting the movie's picture is exactly the window's. The
// sketch runs at half the movie's rate, so frames are repeated to fill the
// times between: counted, and exact copies.
TEST(vqMovieRecorder, LosslessPictureIsExactlyTheWindow)
{
    const int w = 320, h = 240;
    const std::string dir = vqtest::makeTempDir("vqrec-lossless");
    Recording r;
    r.path = dir + "/exact.mkv";
    r.out = run(kApp, {"live", r.path, "60", std::to_string(w), std::to_string(h), "lossless", "30"}, &r.status);
    ASSERT_EQ(r.status, 0) << r.out;
    int drawn = 0, recorded = 0, dropped = 0, repeated = -1;
    const size_t at = r.out.find("drawn ");
    ASSERT_NE(at, std::string::npos) << r.out;
    sscanf(r.out.c_str() + at, "drawn %d recorded %d dropped %d repeated %d", &drawn, &recorded, &dropped, &repeated);
    EXPECT_EQ(recorded + dropped, drawn);
    EXPECT_GT(repeated, 0) << r.out;
    EXPECT_EQ(probeFrames(r.path), recorded + repeated);
    const auto pictures = decodePictures(r.path, w, h);
    const std::vector<unsigned char> ref = vqtest::readFile(r.path + ".ref");
    ASSERT_EQ(ref.size(), (size_t)w * h * 4);
    int shown = 0;
    for (const auto& p : pictures) {
        if (vqtest::readFrameIndex(p.data(), w, h, false) != 45) continue;
        shown++;
        int worst = 0;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const unsigned char* q = &ref[((size_t)(h - 1 - y) * w + x) * 4];
                const unsigned char* o = &p[((size_t)y * w + x) * 3];
                worst = std::max({worst, std::abs(o[0] - q[2]), std::abs(o[1] - q[1]), std::abs(o[2] - q[0])});
            }
        }
        EXPECT_EQ(worst, 0) << "showing " << shown;
    }
    EXPECT_GE(shown, 1);
}

// Each extension its container and codecs; odd window sizes make a movie one
// pixel larger, the last column and row repeated, so the pattern reads whole.
// A GIF shows at most 50 of the 60 frames a second: 2 of the 10 are left out,
// counted as dropped, and the last picture is the last frame drawn.
TEST(vqMovieRecorder, ExtensionsPickTheirCodecsAndOddSizesArePadded)
{
    struct FormatCase { const char* ext; const char* codecs; size_t pictures; };
    const FormatCase kFormats[] = {
        {".mp4", "h264,aac", 10}, {".mov", "h264,aac", 10}, {".mkv", "h264,flac", 10},
        {".webm", "vp9,opus", 10}, {".gif", "gif", 8},
    };
    const std::string dir = vqtest::makeTempDir("vqrec-formats");
    for (const FormatCase& c : kFormats) {
        const std::string path = dir + "/odd" + c.ext;
        int status = 0;
        const std::string out = run(kApp, {"step", path, "10", "0", "321", "241"}, &status);
        ASSERT_EQ(status, 0) << out;
        const std::string counts = "drawn 10 recorded " + std::to_string(c.pictures) + " dropped " +
                                   std::to_string(10 - c.pictures) + " repeated 0";
        EXPECT_NE(out.find(counts), std::string::npos) << c.ext << "\n" << out;
        std::string codecs = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                                      "csv=p=0", path},
                                 &status);
        for (char& ch : codecs) ch = ch == '\n' ? ',' : ch;
        EXPECT_EQ(codecs, std::string(c.codecs) + ",") << c.ext;
        int w = 0, h = 0;
        probeSize(path, &w, &h);
        EXPECT_EQ(w, 322) << c.ext;
        EXPECT_EQ(h, 242) << c.ext;
        const auto pictures = decodePictures(path, w, h);
        ASSERT_EQ(pictures.size(), c.pictures) << c.ext;
        EXPECT_EQ(vqtest::readFrameIndex(pictures.back().data(), w, h, false), 9) << c.ext;
    }
    // said once at start
    const std::string gif = dir + "/said.gif";
    int status = 0;
    const std::string out = run(kApp, {"step", gif, "3", "0"}, &status);
    EXPECT_NE(out.find("vqMovieRecorder: a GIF shows at most 50 frames a second: \"" + gif + "\" leaves out 10 of "
                       "every 60 frames drawn, evenly (counted as dropped)\n"),
              std::string::npos) << out;
}

// A program killed mid-recording leaves a movie that ffprobe reads and the kit's
// player plays for most of the time it recorded: up to its last fragment (a
// second) and what the encoder holds, whatever became of the audio stream
// meanwhile. Ended, or replaced by one of another format, 2 s in, the sound
// track goes on in silence, so the muxer never holds the pictures back for it.
TEST(vqMovieRecorder, KilledRecordingStillPlays)
{
    struct KillCase { const char* ext; std::vector<std::string> change; int killAt; };
    const KillCase kCases[] = {
        {".mp4", {}, 6},
        {".mkv", {}, 6},
        {".mp4", {"end", "2"}, 8},
        {".mkv", {"end", "2"}, 8},
        {".mp4", {"format", "2"}, 8},
    };
    for (const KillCase& k : kCases) {
        const std::string label = std::string(k.ext) + (k.change.empty() ? "" : ", the stream's " + k.change[0] + " at 2 s");
        const std::string dir = vqtest::makeTempDir("vqrec-kill");
        const std::string path = dir + "/killed" + k.ext;
        std::vector<std::string> args = {"endless", path};
        args.insert(args.end(), k.change.begin(), k.change.end());
        vqtest::Child c = vqtest::spawn(kApp, args);
        // the sketch's own clock tells when the seconds have been recorded
        const std::string line = "seconds " + std::to_string(k.killAt) + " ";
        ASSERT_TRUE(vqtest::waitForOutput(c, line, kChildTimeoutMs)) << label << "\n" << c.out();
        if (k.change.empty()) {
            // and the file itself that four seconds of it are written: a slow
            // build's encoder may lag the sketch by seconds
            ASSERT_TRUE(vqtest::waitUntil([&] { return probeFrames(path) >= 4 * 60; }, kChildTimeoutMs, 200))
                << label << ": " << probeFrames(path) << " frames written";
        }
        ::kill(c.pid, SIGKILL);
        EXPECT_EQ(vqtest::waitExit(c, kChildTimeoutMs), 128 + SIGKILL);
        // the frames the writer had taken by the last line before the kill
        const std::string out = c.out();
        int recorded = -1;
        const size_t at = out.rfind("seconds ");
        ASSERT_NE(at, std::string::npos) << label;
        sscanf(out.c_str() + at, "seconds %*d recorded %d", &recorded);
        ASSERT_GT(recorded, 0) << label << "\n" << out;
        // all of them but the last fragment, what the encoder holds and the
        // queue: two and a half seconds at most
        const int written = probeFrames(path);
        EXPECT_GE(written, recorded - 150) << label << ": of " << recorded << " recorded";
        vqQtVideoPlayer player;
        player.setUseTexture(false);
        ASSERT_TRUE(player.loadMovie(path.c_str())) << label;
        EXPECT_GE(player.getDuration(), 3.0f) << label;
        EXPECT_GE(player.getDuration(), (recorded - 150) / 60.0f) << label;
        player.closeMovie();
    }
}

// The failures: each says why, returns false, leaves no file, and the program
// goes on; each message is in the pipe before start() returns (the sketch's own
// lines bypass its output buffer).
TEST(vqMovieRecorder, BadInputTable)
{
    const std::string dir = vqtest::makeTempDir("vqrec-bad");
    int status = 0;
    const std::string out = run(kApp, {"bad", dir}, &status);
    EXPECT_EQ(status, 0) << out;
    struct Line { std::string text; };
    const Line kLines[] = {
        {"vqMovieRecorder: cannot record \"/proc/velquin-no-such-folder/movie.mp4\": cannot write "
         "\"/proc/velquin-no-such-folder/movie.mp4\": No such file or directory\nunwritable -> 0 recording 0\n"},
        {"vqMovieRecorder: no file name given\nempty -> 0 recording 0\n"},
        {"vqMovieRecorder: cannot record \"" + dir + "/fifo.mp4\": \"" + dir + "/fifo.mp4\" is not a regular file\n"
         "fifo -> 0 recording 0\n"},
        {"vqMovieRecorder: cannot record \"" + dir + "/folder.mkv\": \"" + dir + "/folder.mkv\" is not a regular "
         "file\nfolder -> 0 recording 0\n"},
        {"stop without start -> recording 0\n"},
        {"first -> 1\n"},
        {"\" is being recorded; stop it first\nsecond -> 0\n"},
        {"\" is being recorded; stop it first\nagain -> 0 recording 1\n"},
        {"still running\n"},
    };
    for (const Line& l : kLines) EXPECT_NE(out.find(l.text), std::string::npos) << l.text << "\n--- in ---\n" << out;
    EXPECT_NE(out.find("no movie format has the extension \".xyz\" (.mp4, .mov, .mkv, .webm and .gif do)\n"
                       "extension -> 0 recording 0\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(exists(dir + "/movie.xyz"));
    struct stat st;
    EXPECT_TRUE(stat((dir + "/fifo.mp4").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe is left as it was";
    EXPECT_FALSE(exists(dir + "/other.mkv"));
    // the first recording had no frames when stopped: no file
    EXPECT_NE(out.find("vqMovieRecorder: \"" + dir + "/twice.mkv\" recorded no frames: no file is left\n"),
              std::string::npos) << out;
    EXPECT_FALSE(exists(dir + "/twice.mkv"));

    // a full disk: the recording ends with the reason, the program runs on and
    // what was written plays
    const std::string full = dir + "/full.mkv";
    const std::string fout = run(kApp, {"full", full, "300000"}, &status);
    EXPECT_EQ(status, 0) << fout;
    EXPECT_NE(fout.find("vqMovieRecorder: the recording of \"" + full + "\" ended: writing the file failed: "
                        "File too large; what was written before stays playable\n"),
              std::string::npos)
        << fout;
    EXPECT_NE(fout.find("; still running\n"), std::string::npos) << fout;
    // every frame drawn until the end was noticed is counted, recorded or dropped
    int drawn = -1, recorded = -1, dropped = -1;
    const size_t counted = fout.find("drawn ");
    ASSERT_NE(counted, std::string::npos) << fout;
    sscanf(fout.c_str() + counted, "drawn %d recorded %d dropped %d", &drawn, &recorded, &dropped);
    EXPECT_EQ(recorded + dropped, drawn) << fout;
    EXPECT_GT(dropped, 0) << fout;
    EXPECT_GE(probeFrames(full), 1);
}

// A recording stopped before its first frame leaves no file, in every format and
// both modes, and says so; a frame of it would have made a movie.
TEST(vqMovieRecorder, RecordingOfNoFramesLeavesNoFile)
{
    const char* kExts[] = {".mp4", ".mov", ".mkv", ".webm", ".gif"};
    const std::string dir = vqtest::makeTempDir("vqrec-empty");
    for (const char* ext : kExts) {
        for (bool bLive : {false, true}) {
            const std::string path = dir + "/empty-" + (bLive ? "live" : "step") + ext;
            const InProcess r = recordHere(path, 60, 0, bLive);
            ASSERT_TRUE(r.bStarted) << path << "\n" << r.out;
            EXPECT_NE(r.out.find("vqMovieRecorder: \"" + path + "\" recorded no frames: no file is left\n"),
                      std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("wrote \""), std::string::npos) << r.out;
            EXPECT_FALSE(exists(path)) << path;
        }
    }
    // one frame is a movie ffprobe reads
    const std::string one = dir + "/one.mkv";
    const InProcess r = recordHere(one, 60, 1);
    ASSERT_TRUE(r.bStarted) << r.out;
    EXPECT_EQ(probeFrames(one), 1) << r.out;
}

// The frame rate is held to one frame an hour up to a thousand a second: a rate
// beyond is refused with its message and leaves no file; the ends are taken,
// and a movie of two frames at each lasts two frames (a GIF's rate is held to
// its delays, the picture shown again to fill an hour).
TEST(vqMovieRecorder, FrameRateOutsideItsRangeIsRefused)
{
    struct RateCase { const char* ext; float fps; const char* told; };
    const RateCase kRates[] = {
        {".mp4", 3e9f, "3e+09 frames a second is outside the range recorded (1/3600 to 1000)"},
        {".mkv", 1e-30f, "1e-30 frames a second is outside the range recorded (1/3600 to 1000)"},
        {".webm", 1000.5f, "1000.5 frames a second is outside the range recorded (1/3600 to 1000)"},
        {".gif", 1.f / 4000, "0.00025 frames a second is outside the range recorded (1/3600 to 1000)"},
        {".mp4", 0, "0 is not a frame rate"},
        {".mp4", -60, "-60 is not a frame rate"},
        {".mkv", NAN, "nan is not a frame rate"},
        {".mkv", INFINITY, "inf is not a frame rate"},
        {".mkv", 1000, nullptr},
        {".mkv", 1.f / 3600, nullptr},
        {".mp4", 1000, nullptr},
        {".gif", 1.f / 3600, nullptr},
    };
    const std::string dir = vqtest::makeTempDir("vqrec-rate");
    for (const RateCase& c : kRates) {
        const std::string path = dir + "/rate-" + std::to_string(&c - kRates) + c.ext;
        const std::string label = path + " at " + std::to_string(c.fps);
        const InProcess r = recordHere(path, c.fps, 2);
        EXPECT_EQ(r.bStarted, c.told == nullptr) << label << "\n" << r.out;
        if (c.told) {
            EXPECT_NE(r.out.find("vqMovieRecorder: cannot record \"" + path + "\": " + c.told + "\n"),
                      std::string::npos) << label << "\n" << r.out;
            EXPECT_FALSE(exists(path)) << label;
            continue;
        }
        // (a GIF shows a picture again past a delay's 655 s)
        if (std::string(c.ext) != ".gif") EXPECT_EQ(probeFrames(path), 2) << label << "\n" << r.out;
        // NOTE: an MP4's AAC sound (silent here) starts with the encoder's priming
        // packet, and ffprobe then tells the file and its pictures a packet (23 ms)
        // longer: at 1000 fps that is 20 frames, so the length is checked where the
        // sound cannot stretch it (Matroska's sound ends with the pictures, a GIF
        // has none)
        if (std::string(c.ext) == ".mp4") continue;
        int status = 0;
        const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                         "csv=p=0", path}, &status);
        // within a frame (a container may leave the last frame's length out), and
        // Matroska's millisecond
        EXPECT_NEAR(atof(out.c_str()), 2 / c.fps, 1 / c.fps + 1e-3) << label << "\n" << r.out;
    }
}

// A name is a file's name: one that looks like a URL ("pipe:1" would be the
// standard output, "12" a protocol) records to the file of that name in the
// folder, and the kit's player loads it back.
TEST(vqMovieRecorder, NamesThatLookLikeUrlsAreFiles)
{
    const char* kNames[] = {"12:00.mkv", "pipe:1.mp4", "file:x.mov", "http:x.webm"};
    const std::string dir = vqtest::makeTempDir("vqrec-names");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const char* name : kNames) {
        const InProcess r = recordHere(name, 30, 3);
        EXPECT_TRUE(r.bStarted) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("ftyp"), std::string::npos) << name << ": the movie went to the standard output";
        EXPECT_TRUE(exists(dir + "/" + name)) << name << "\n" << r.out;
        EXPECT_EQ(probeFrames(dir + "/" + name), 3) << name;
        vqQtVideoPlayer player;
        player.setUseTexture(false);
        EXPECT_TRUE(player.loadMovie(name)) << name;
        EXPECT_NEAR(player.getDuration(), 0.1, 1 / 30.0) << name;
        player.closeMovie();
    }
    EXPECT_EQ(chdir(cwd), 0);
}

// The writes at stop() fail (the file may grow no more): the file is still
// finished and closed, the encoder's threads end, the failure is told once and
// no success line follows it; the program goes on.
TEST(vqMovieRecorder, FailingLastSoundWriteStillFinishesTheFile)
{
    const std::string dir = vqtest::makeTempDir("vqrec-lastsound");
    const std::string path = dir + "/last.mp4";
    int status = 0;
    const std::string out = run(kApp, {"lastsound", path}, &status);
    ASSERT_EQ(status, 0) << out;
    // the sound track goes on in silence while the device is held, so what fails
    // last may be the sound's write or the file's end: either is told, once
    const std::string head = "vqMovieRecorder: the end of \"" + path + "\" could not be written: ";
    std::string told = head + "writing the file failed: File too large\n";
    size_t at = out.find(told);
    if (at == std::string::npos) {
        told = head + "finishing the file failed: File too large\n";
        at = out.find(told);
    }
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(told, at + 1), std::string::npos) << "told twice:\n" << out;
    EXPECT_EQ(out.find("vqMovieRecorder: wrote \""), std::string::npos) << out;
    int during = -1, after = -1, before = -1, left = -1;
    const size_t fds = out.find("movie descriptors ");
    ASSERT_NE(fds, std::string::npos) << out;
    sscanf(out.c_str() + fds, "movie descriptors during %d after %d", &during, &after);
    EXPECT_GE(during, 1) << out;
    EXPECT_EQ(after, 0) << out;
    const size_t th = out.find("threads before ");
    ASSERT_NE(th, std::string::npos) << out;
    sscanf(out.c_str() + th, "threads before %d after %d", &before, &left);
    EXPECT_LE(left, before) << out;
    EXPECT_NE(out.find("still running\n"), std::string::npos) << out;
}

// A recorder's movies are 4:2:0, which every player takes, unless colour at
// every pixel is asked for.
TEST(vqMovieRecorder, PictureFormatIsFourTwoZeroByDefault)
{
    struct ChromaCase { const char* ext; void (*configure)(vqMovieRecorder&); const char* want; };
    const ChromaCase kCases[] = {
        {".mp4", nullptr, "yuv420p"}, {".mov", nullptr, "yuv420p"}, {".mkv", nullptr, "yuv420p"},
        {".webm", nullptr, "yuv420p"},
        {".mp4", [](vqMovieRecorder& r) { r.setFullChroma(true); }, "yuv444p"},
        {".webm", [](vqMovieRecorder& r) { r.setFullChroma(true); }, "yuv444p"},
    };
    const std::string dir = vqtest::makeTempDir("vqrec-chroma");
    for (const ChromaCase& c : kCases) {
        const std::string path = dir + "/chroma-" + std::to_string(&c - kCases) + c.ext;
        const InProcess r = recordHere(path, 30, 2, false, c.configure);
        ASSERT_TRUE(r.bStarted) << r.out;
        int status = 0;
        std::string fmt = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=pix_fmt", "-of", "csv=p=0", path}, &status);
        while (!fmt.empty() && fmt.back() == '\n') fmt.pop_back();
        EXPECT_EQ(fmt, c.want) << path << "\n" << r.out;
    }
}
