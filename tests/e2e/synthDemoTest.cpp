// The scripted performance scripts/run-synth plays without a display: run in a
// fresh folder, it must leave a WAV of what the sink received, a PNG of the
// window and the synthesizer's own movie of itself there, report figures that
// match the gestures, and exit 0. The
// recording's spectrogram, the README's picture, is drawn from the WAV.
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <FreeImage.h>
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef VQ_SYNTH_BIN
#define VQ_SYNTH_BIN VQ_BINARY_DIR "/apps/synthesizer/synthesizer"
#endif

namespace {

uint32_t le(const std::vector<unsigned char>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t)b[at + i] << (8 * i);
    return v;
}

std::string lineWith(const std::string& out, const std::string& start)
{
    const size_t p = out.find(start);
    if (p == std::string::npos) return "";
    return out.substr(p, out.find('\n', p) - p);
}

// The end of a movie's stream (the last packet's end), its packets' longest
// duration, and for the picture its size and rate; from ffprobe
struct Stream {
    double seconds = -1, packet = 0, fps = 0;
    int width = 0, height = 0;
    std::string codecType;
};

Stream probeStream(const std::string& path, const char* which)
{
    vqtest::Child c = vqtest::spawn("/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", which, "-show_entries",
         "stream=codec_type,width,height,avg_frame_rate:packet=pts_time,duration_time", "-of", "csv=p=0", path});
    Stream st;
    if (vqtest::waitExit(c, 120000) != 0) return st;
    const std::string out = c.out();
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        double t = 0, d = 0, num = 0, den = 1;
        int w = 0, h = 0;
        char type[16] = {};
        if (sscanf(line.c_str(), "%15[a-z],%d,%d,%lf/%lf", type, &w, &h, &num, &den) == 5) {
            st.codecType = type;
            st.width = w;
            st.height = h;
            st.fps = den > 0 ? num / den : 0;
        } else if (sscanf(line.c_str(), "%15[a-z]", type) == 1) {
            st.codecType = type;   // the sound's line: its type alone matters
        } else if (sscanf(line.c_str(), "%lf,%lf", &t, &d) == 2) {
            st.seconds = std::max(st.seconds, t + d);
            st.packet = std::max(st.packet, d);
        }
    }
    return st;
}

} // namespace

TEST(synthDemo, PlaysTheScriptRecordsItAndSaysWhatItHeard)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    const std::string dir = vqtest::makeTempDir("synth-demo");
    vqtest::Child demo = vqtest::spawn(VQ_TEST_BIN_DIR "/synthDemoApp", {VQ_SYNTH_BIN, dir});
    // the performance lasts about 15 s; the script waits for each gesture to be
    // heard, which on a slow build or a busy machine takes longer
    ASSERT_EQ(vqtest::waitExit(demo, 240000), 0) << demo.out() << demo.err();
    const std::string out = demo.out();

    // the sound file: 16-bit stereo at 22050 Hz, as long as it says
    const std::vector<unsigned char> wav = vqtest::readFile(dir + "/synth-demo.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le(wav, 22, 2), 2u);
    EXPECT_EQ(le(wav, 24, 4), 22050u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(le(wav, 40, 4) + 44, wav.size());
    double seconds = 0, rmsDb = 0, peakDb = 0;
    ASSERT_EQ(sscanf(lineWith(out, "  recorded:").c_str(),
                     "  recorded: %*s %lf s of 22050 Hz stereo, level %lf dBFS RMS, peak %lf dBFS",
                     &seconds, &rmsDb, &peakDb), 3) << out;
    EXPECT_NEAR(seconds, (double)(wav.size() - 44) / 4 / 22050, 0.05);
    EXPECT_GT(seconds, 13);
    EXPECT_LT(peakDb, -3) << "clipped";
    EXPECT_GT(rmsDb, -40) << "too quiet";

    // the sweep rises and the heard pitch trails the pointer's. How far it
    // trails depends on how fast the machine delivered the pointer's motions;
    // the glide itself is measured below on the recording's own clock.
    double p[3], heard[3];
    ASSERT_EQ(sscanf(lineWith(out, "  sweep:").c_str(),
                     "  sweep: pointer %lf Hz, heard %lf Hz; pointer %lf Hz, heard %lf Hz; pointer %lf Hz, heard %lf Hz",
                     &p[0], &heard[0], &p[1], &heard[1], &p[2], &heard[2]), 6) << out;
    EXPECT_GT(heard[0], 110);
    for (int i = 0; i < 3; i++) {
        EXPECT_LT(heard[i], p[i]) << i;
        if (i > 0) EXPECT_GT(heard[i], heard[i - 1]) << i;
    }
    // after the sweep the pointer drops to 1000 Hz and the tone glides down to
    // it: its distance to 1000 Hz shrinks to 0.95 each 256-frame buffer, from
    // 0.8 to 0.25 of the drop in 22.7 buffers; a tone that jumps takes one. In
    // blocks of a buffer of the left channel, from the first one above 1700 Hz.
    {
        std::vector<double> f;
        for (size_t b = 44; b + 256 * 4 <= wav.size(); b += 256 * 4) {
            std::vector<float> x(256);
            for (size_t i = 0; i < 256; i++) x[i] = (float)(int16_t)le(wav, b + i * 4, 2) / 32767;
            f.push_back(vqtest::toneFrequency(x, 0, x.size(), 22050));
        }
        size_t top = 0;
        while (top < f.size() && !(f[top] > 1700 && f[top] < 2000)) top++;
        ASSERT_LT(top, f.size()) << "the sweep did not reach 1700 Hz";
        // the highest pitch within the next second, the sweep's last, then the glide
        const size_t end = std::min(f.size(), top + 86);
        for (size_t i = top; i < end; i++) {
            if (f[i] > f[top] && f[i] < 2000) top = i;
        }
        const double drop = f[top] - 1000;
        size_t from = 0, to = 0;
        for (size_t i = top; i < end && !to; i++) {
            if (f[i] <= 0) continue;   // a block without a clean tone
            if (!from && f[i] - 1000 < 0.8 * drop) from = i;
            if (from && f[i] - 1000 < 0.25 * drop) to = i;
        }
        ASSERT_GT(to, 0u) << "the tone did not come down to 1000 Hz";
        EXPECT_GE(to - from, 0.7 * 22.7) << "the tone did not glide down";
        EXPECT_LE(to - from, 1.6 * 22.7) << "the tone glided down too slowly";
    }

    // the pan moves the level from the left channel to the right one
    double pl[3], pr[3];
    ASSERT_EQ(sscanf(lineWith(out, "  pan:").c_str(),
                     "  pan: left / right level %lf / %lf at the left edge, %lf / %lf in the middle, %lf / %lf at the right edge",
                     &pl[0], &pr[0], &pl[1], &pr[1], &pl[2], &pr[2]), 6) << out;
    EXPECT_GT(pl[0], 10 * pr[0]);
    EXPECT_NEAR(pl[1] / pr[1], 1.0, 0.35);
    // where the levels cross, each is half the edge's: the two gains add up to one
    EXPECT_NEAR((pl[1] + pr[1]) / pl[0], 1.0, 0.1);
    EXPECT_GT(pr[2], 10 * pl[2]);

    // noise on both channels, independent; the volume keys scale the level
    double nl = 0, nr = 0, corr = 1;
    ASSERT_EQ(sscanf(lineWith(out, "  noise:").c_str(),
                     "  noise: level %lf / %lf, the channels' correlation %lf", &nl, &nr, &corr), 3) << out;
    EXPECT_NEAR(nl / nr, 1.0, 0.15);
    EXPECT_LT(std::fabs(corr), 0.1);
    double up = 0, down = 0;
    const std::string vol = lineWith(out, "  volume:");
    const size_t x = vol.find("(x ");
    ASSERT_NE(x, std::string::npos) << out;
    ASSERT_EQ(sscanf(vol.c_str() + x, "(x %lf, then x %lf)", &up, &down), 2) << out;
    EXPECT_NEAR(up, 5.0, 0.15);
    EXPECT_NEAR(down, 0.6, 0.03);

    // the window's picture
    const std::string png = dir + "/synth-demo.png";
    FIBITMAP* shot = FreeImage_Load(FIF_PNG, png.c_str(), 0);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(shot), 1024u);
    EXPECT_EQ(FreeImage_GetHeight(shot), 768u);
    FreeImage_Unload(shot);
    EXPECT_NE(lineWith(out, "  window:").find("status 0 on Escape"), std::string::npos) << out;

    // the synthesizer's own movie: the picture and the sound of the whole run,
    // the same length, and the WAV within it where the report places it
    const std::string movie = dir + "/synth-demo.mp4";
    char moviePath[4096] = {};
    int mw = 0, mh = 0;
    double mfps = 0, msec = 0, head = 0, tail = 0, keyLag = 0;
    ASSERT_EQ(sscanf(lineWith(out, "  movie:").c_str(),
                     "  movie: %4095s (%d x %d, %lf fps, %lf s, picture and sound), from %lf s before the WAV's"
                     " start to %lf s before its end (less up to %lf s", moviePath, &mw, &mh, &mfps, &msec, &head,
                     &tail, &keyLag), 8) << out;
    EXPECT_EQ(std::string(moviePath), movie);
    const Stream video = probeStream(movie, "v:0"), sound = probeStream(movie, "a:0");
    ASSERT_EQ(video.codecType, "video") << movie;
    ASSERT_EQ(sound.codecType, "audio") << movie;
    EXPECT_EQ(video.width, 1024);
    EXPECT_EQ(video.height, 768);
    EXPECT_EQ(mw, video.width);
    EXPECT_EQ(mh, video.height);
    EXPECT_NEAR(mfps, video.fps, 0.5);
    EXPECT_NEAR(msec, video.seconds, 0.05 + 1e-9);
    // the recorder's count of its frames: the movie holds the recorded ones and the repeats
    int recorded = -1, dropped = -1, repeated = -1;
    const std::string movieLine = lineWith(out, "  movie:");
    const size_t counts = movieLine.find("); ");
    ASSERT_NE(counts, std::string::npos) << out;
    ASSERT_EQ(sscanf(movieLine.c_str() + counts, "); %d frames recorded, %d dropped (drawn between the movie's), %d "
                                                 "repeated", &recorded, &dropped, &repeated), 3) << out;
    EXPECT_GT(recorded, 0);
    EXPECT_GE(dropped, 0);
    EXPECT_NEAR(recorded + repeated, video.seconds * video.fps, 0.05 * video.fps + 1) << out;   // as the length above
    // the recorder ends the sound with the last picture, whatever the load:
    // the two streams end within a frame and a sound packet (1024 samples of
    // AAC) of each other
    const double frame = 1 / video.fps, slack = 3 * frame + 2 * sound.packet;
    EXPECT_NEAR(video.seconds, sound.seconds, frame + sound.packet);
    // the WAV starts after the movie (the sink records once the tone plays) and
    // ends after it (the sink still records as the synthesizer exits)
    const double wavSeconds = (double)(wav.size() - 44) / 4 / 22050;
    EXPECT_GT(head, 0);
    EXPECT_GT(tail, 0);
    // the movie ends when Escape reached the synthesizer: after the key was
    // sent, and no later than a key takes to be heard (both measured by the demo)
    const double toEscape = head + wavSeconds - tail;
    EXPECT_GT(video.seconds, toEscape - slack - 0.02) << out;
    EXPECT_LT(video.seconds, toEscape + keyLag + slack + 0.02) << out;

    // the spectrogram of the recording, for the README
    const std::string picturePath = VQ_BINARY_DIR "/synth-demo-spectrogram.png";
    const std::string cmd = std::string(VQ_SOURCE_DIR "/scripts/spectrogram ") + dir + "/synth-demo.wav " + picturePath;
    EXPECT_EQ(system(cmd.c_str()), 0);
    FIBITMAP* picture = FreeImage_Load(FIF_PNG, picturePath.c_str(), 0);
    EXPECT_NE(picture, nullptr);
    if (picture) FreeImage_Unload(picture);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
