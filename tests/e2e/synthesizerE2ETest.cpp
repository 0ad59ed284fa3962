// The real synthesizer as a child process under the headless rig: real X
// pointer, button and key events in, the null sink's monitor recorded out.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#ifndef VQ_SYNTH_BIN
#define VQ_SYNTH_BIN VQ_BINARY_DIR "/apps/synthesizer/synthesizer"
#endif

namespace {

constexpr int kRate = 22050;
constexpr int kH = 768;


// The last `seconds` of what the sink has played after mark, a recorder
// position, and whether that much has been recorded since.
struct Tail {
    vqtest::Stereo s;
    size_t begin = 0;
    bool full = false;
    double rmsL() const { return vqtest::rms(s.left, begin, s.size()); }
    double rmsR() const { return vqtest::rms(s.right, begin, s.size()); }
    double freqL() const { return vqtest::toneFrequency(s.left, begin, s.size(), kRate); }
    double freqR() const { return vqtest::toneFrequency(s.right, begin, s.size(), kRate); }
};
Tail tailAfter(const vqtest::SinkRecorder& rec, size_t mark, double seconds)
{
    Tail t;
    t.s = rec.take();
    const size_t n = (size_t)(seconds * kRate);
    t.full = t.s.size() >= mark + n;
    t.begin = std::max(mark, t.s.size() > n ? t.s.size() - n : 0);
    return t;
}

// The sound of an event lies after the recorder's position when it was sent
// (all recorded by then was played before it), how far after depends on the
// machine. So each step marks that position, sends its event and waits until
// the last `seconds` recorded after the mark show what ok() asks, up to a
// generous time-out; the tail last looked at is returned for the checks to
// report on.
template <class Ok> Tail settle(const vqtest::SinkRecorder& rec, size_t mark, double seconds, Ok ok)
{
    Tail t;
    vqtest::waitUntil([&] { return (t = tailAfter(rec, mark, seconds)).full && ok(t); },
                      vqtest::kSoundTimeoutMs, 100);
    return t;
}

bool near(double x, double want, double tolerance) { return std::fabs(x - want) <= tolerance; }

// White noise of the given level on the left channel, in ten bands up to the
// Nyquist frequency: the top three lie in the roll-off of the resamplers
// between the stream's and the sink's rates, the lower seven must be level and
// hold their share of the noise's power.
struct NoiseBands {
    double flatness, share;
    NoiseBands(const Tail& t, double level)
    {
        const std::vector<double> bands = vqtest::bandPowers(t.s.left, t.begin, t.s.size(), 10);
        double lo = bands[0], hi = bands[0], inBand = 0;
        for (int b = 0; b < 7; b++) {
            lo = std::min(lo, bands[b]);
            hi = std::max(hi, bands[b]);
            inBand += bands[b];
        }
        flatness = lo > 0 ? hi / lo : 1e9;
        share = inBand / (0.7 * level * level);
    }
};

void tapPlus()
{
    vqtest::xKey("Shift_L", true);
    vqtest::xTap("plus");
    vqtest::xKey("Shift_L", false);
}

int countGrey(const std::vector<unsigned char>& rgb, int w, int x0, int y0, int x1, int y1, int grey)
{
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const unsigned char* p = &rgb[((size_t)y * w + x) * 3];
            n += p[0] == grey && p[1] == grey && p[2] == grey;
        }
    }
    return n;
}

// Rows of a top-row-first capture for the kit's bottom-up y.
int row(int y) { return kH - 1 - y; }

} // namespace

TEST(synthesizerE2E, PlaysWhatThePointerAndKeysAsk)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    vqtest::SinkRecorder rec;
    vqtest::Child synth = vqtest::spawn(VQ_SYNTH_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(vqtest::kSoundTimeoutMs);
    ASSERT_NE(win, 0u) << synth.err();
    vqtest::xPlaceWindow(win, 0, 0);

    // the first motion gives the sine its pitch (1000 Hz, pan 0.5); a window only
    // just mapped may not take motion yet, so it is made again until the sink
    // plays. After the glide the channels are equal.
    size_t mark = rec.frames();
    vqtest::waitUntil([&] {
        vqtest::xMove(win, 511, kH / 2);
        vqtest::xMove(win, 512, kH / 2);
        const Tail t = tailAfter(rec, mark, 0.1);
        return t.full && t.rmsL() > 0.01;
    }, vqtest::kSoundTimeoutMs, 100);
    Tail t = settle(rec, mark, 0.5, [](const Tail& t) {
        return near(t.freqL(), 1000, 5) && near(t.rmsR() / t.rmsL(), 1.0, 0.02) &&
               near(t.rmsL(), 0.1 * 0.5 / std::sqrt(2.0), 0.001);
    });
    ASSERT_TRUE(t.full) << "no sound reached the sink; stderr: " << synth.err();
    EXPECT_NEAR(t.freqL(), 1000, 5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0, 0.02);
    EXPECT_NEAR(t.rmsL(), 0.1 * 0.5 / std::sqrt(2.0), 0.001);

    // higher and to the left: 1500 Hz, right gain 0.25 against left 0.75
    mark = rec.frames();
    vqtest::xMove(win, 256, kH - 576);
    t = settle(rec, mark, 0.5, [](const Tail& t) {
        return near(t.freqL(), 1500, 7.5) && near(t.freqR(), 1500, 7.5) &&
               near(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.01) &&
               near(t.rmsL(), 0.1 * 0.75 / std::sqrt(2.0), 0.0015);
    });
    EXPECT_NEAR(t.freqL(), 1500, 7.5);
    EXPECT_NEAR(t.freqR(), 1500, 7.5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.01);
    const double level = t.rmsL();
    EXPECT_NEAR(level, 0.1 * 0.75 / std::sqrt(2.0), 0.0015);
    // it got there by the glide, counted on the stream's clock, the recorded
    // frames: 5 % of the way a 256-frame buffer takes 80 buffers from 10 % of
    // the way to within 1.5 % of 1500 Hz; a pitch that jumps takes one block.
    // A dropout only lengthens it.
    {
        const size_t block = 512;
        const std::vector<double> f = vqtest::blockPitches(t.s.left, mark, t.s.size(), block, kRate);
        size_t departed = f.size(), arrived = f.size();
        for (size_t i = 0; i < f.size(); i++) {
            if (departed == f.size() && f[i] > 1050) departed = i;
            if (departed < f.size() && f[i] >= 1492.5) {
                arrived = i;
                break;
            }
        }
        ASSERT_LT(arrived, f.size());
        EXPECT_GE((double)(arrived - departed) * block, 0.5 * 80 * 256) << "the pitch did not glide";
    }

    // volume: two "+" double it; then "=", no volume key, and three "-" leave
    // 0.05, half the first level (were "=" a "+", it would stay at the first)
    mark = rec.frames();
    tapPlus();
    tapPlus();
    t = settle(rec, mark, 0.3, [&](const Tail& t) { return near(t.rmsL() / level, 2.0, 0.04); });
    EXPECT_NEAR(t.rmsL() / level, 2.0, 0.04);
    mark = rec.frames();
    vqtest::xTap("equal");
    for (int i = 0; i < 3; i++) vqtest::xTap("minus");
    t = settle(rec, mark, 0.3, [&](const Tail& t) { return near(t.rmsL() / level, 0.5, 0.01); });
    EXPECT_NEAR(t.rmsL() / level, 0.5, 0.01);

    // a held button: white noise, the two channels independent
    const double noiseL = 0.05 * 0.75 / std::sqrt(3.0);   // uniform noise: peak / sqrt(3)
    mark = rec.frames();
    vqtest::xButton(1, true);
    t = settle(rec, mark, 0.5, [&](const Tail& t) {
        const NoiseBands n(t, noiseL);
        return n.flatness < 1.3 && near(n.share, 1.0, 0.1) &&
               near(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.03) &&
               std::fabs(vqtest::correlation(t.s.left, t.s.right, t.begin, t.s.size())) < 0.05;
    });
    const NoiseBands noise(t, noiseL);
    EXPECT_LT(noise.flatness, 1.3) << "the noise is not white";
    EXPECT_NEAR(noise.share, 1.0, 0.1);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 1.0 / 3.0, 0.03);
    EXPECT_LT(std::fabs(vqtest::correlation(t.s.left, t.s.right, t.begin, t.s.size())), 0.05);

    // dragging pans the noise and leaves the pitch
    mark = rec.frames();
    vqtest::xMove(win, 768, 100);
    t = settle(rec, mark, 0.4, [](const Tail& t) { return near(t.rmsR() / t.rmsL(), 3.0, 0.25); });
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 3.0, 0.25);

    // release: the sine again, at the pitch of the last motion without a button
    mark = rec.frames();
    vqtest::xButton(1, false);
    t = settle(rec, mark, 0.4, [](const Tail& t) {
        return near(t.freqL(), 1500, 7.5) && near(t.rmsR() / t.rmsL(), 3.0, 0.06) &&
               near(t.rmsL(), 0.05 * 0.25 / std::sqrt(2.0), 0.0005);
    });
    EXPECT_NEAR(t.freqL(), 1500, 7.5);
    EXPECT_NEAR(t.rmsR() / t.rmsL(), 3.0, 0.06);
    EXPECT_NEAR(t.rmsL(), 0.05 * 0.25 / std::sqrt(2.0), 0.0005);

    // full volume for a picture with visible waves: the window is looked at
    // until its plot shows them
    for (int i = 0; i < 20; i++) tapPlus();
    int w = 0, h = 0;
    std::vector<unsigned char> shot;
    auto waves = [&](int x0) { return countGrey(shot, w, x0, row(300), x0 + 256, row(100), 255); };
    vqtest::waitUntil([&] {
        shot = vqtest::xCapture(win, &w, &h);
        return w == 1024 && h == kH && waves(100) > 256 * 5 && waves(600) > 256 * 20;
    }, vqtest::kSoundTimeoutMs, 100);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, kH);
    EXPECT_TRUE(vqtest::savePng(VQ_BINARY_DIR "/synthesizer-screenshot.png", shot, w, h));
    // two dark-grey panels on white, each with a white wave, the text below
    EXPECT_EQ(countGrey(shot, w, 20, row(700), 90, row(600), 255), 70 * 100);
    EXPECT_EQ(countGrey(shot, w, 101, row(298), 110, row(290), 51), 9 * 8) << "left panel corner";
    EXPECT_EQ(countGrey(shot, w, 601, row(298), 610, row(290), 51), 9 * 8) << "right panel corner";
    EXPECT_GT(waves(100), 256 * 5) << "left wave";
    EXPECT_GT(waves(600), 256 * 20) << "right wave";
    EXPECT_GT(countGrey(shot, w, 80, row(95), 500, row(40), 51), 300) << "status text";

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(synth, vqtest::kSoundTimeoutMs), 0) << synth.err();
    // without --record the recorder never starts: no movie, no word of one
    EXPECT_EQ(synth.out().find("vqMovieRecorder"), std::string::npos) << synth.out();
}

// --record with a movie that cannot be made: the recorder's message, and the
// synthesizer plays on and ends as usual, leaving no file
TEST(synthesizerE2E, AMovieThatCannotBeRecordedIsSaidAndItPlaysOn)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    const std::string dir = vqtest::makeTempDir("synth-record");
    const struct {
        std::string path, says;
    } cases[] = {
        {dir + "/missing/take.mp4", "cannot write"},
        {dir + "/take.xyz", "no movie format has the extension \".xyz\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        vqtest::SinkRecorder rec;
        vqtest::Child synth = vqtest::spawn(VQ_SYNTH_BIN, {"--record", c.path});
        const vqtest::XWin win = vqtest::waitForWindow(vqtest::kSoundTimeoutMs);
        ASSERT_NE(win, 0u) << synth.err();
        EXPECT_TRUE(vqtest::waitForOutput(synth, "vqMovieRecorder: cannot record", vqtest::kSoundTimeoutMs));
        EXPECT_NE(synth.out().find(c.says), std::string::npos) << synth.out();
        const size_t mark = rec.frames();
        const bool plays = vqtest::waitUntil([&] {
            vqtest::xMove(win, 511, kH / 2);
            vqtest::xMove(win, 512, kH / 2);
            const Tail t = tailAfter(rec, mark, 0.1);
            return t.full && near(t.freqL(), 1000, 5);
        }, vqtest::kSoundTimeoutMs, 100);
        EXPECT_TRUE(plays) << "no tone after the failed start";
        vqtest::xTap("Escape");
        EXPECT_EQ(vqtest::waitExit(synth, vqtest::kSoundTimeoutMs), 0) << synth.err();
        struct stat st;
        EXPECT_NE(stat(c.path.c_str(), &st), 0) << "a file was left";
    }
}

TEST(synthesizerE2E, WithoutAnyAudioSystemTheWindowKeepsWorking)
{
    const std::string dir = vqtest::makeTempDir("synth-nosound");
    vqtest::Child synth = vqtest::spawn(VQ_SYNTH_BIN, {}, vqtest::noAudioServerEnv(dir));
    const vqtest::XWin win = vqtest::waitForWindow(vqtest::kSoundTimeoutMs);
    ASSERT_NE(win, 0u) << synth.err();
    vqtest::xPlaceWindow(win, 0, 0);

    std::vector<std::string> messages;
    vqtest::waitUntil([&] {
        messages.clear();
        for (const std::string& m : vqtest::libraryMessages(synth.err())) {
            if (m.compare(0, 2, "Rt") == 0) messages.push_back(m);
        }
        return messages.size() >= 2;
    }, vqtest::kSoundTimeoutMs, 50);
    EXPECT_GE(messages.size(), 2u) << "the open and the start each report: " << synth.err();

    // the panels with flat plots: nothing but the middle line is white, once drawn
    int w = 0, h = 0;
    vqtest::xMove(win, 512, 200);
    std::vector<unsigned char> before;
    auto flat = [&](int x0, int y0, int y1) { return countGrey(before, w, x0, row(y0), x0 + 230, row(y1), 51); };
    vqtest::waitUntil([&] {
        before = vqtest::xCapture(win, &w, &h);
        return w == 1024 && flat(110, 290, 205) == 230 * 85 && flat(610, 195, 110) == 230 * 85;
    }, vqtest::kSoundTimeoutMs, 100);
    ASSERT_EQ(w, 1024);
    EXPECT_EQ(flat(110, 290, 205), 230 * 85);
    EXPECT_EQ(flat(610, 195, 110), 230 * 85);

    // it still answers keys and draws what they change: the volume line
    tapPlus();
    int changed = 0;
    vqtest::waitUntil([&] {
        const std::vector<unsigned char> after = vqtest::xCapture(win, &w, &h);
        changed = 0;
        for (int y = row(95); y < row(40); y++) {
            for (int x = 80; x < 500; x++) {
                changed += before[((size_t)y * w + x) * 3] != after[((size_t)y * w + x) * 3];
            }
        }
        return changed > 5;
    }, vqtest::kSoundTimeoutMs, 100);
    EXPECT_GT(changed, 5) << "the status text did not follow the key";

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(synth, vqtest::kSoundTimeoutMs), 0) << synth.err();
}
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
