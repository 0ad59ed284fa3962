// The movie fixtures themselves: each file is decoded with the ffmpeg and ffprobe
// commands, so the frame pattern is shown to survive every codec, the keyframes,
// B-frames, rotation, pixel aspect and sound are really in the files, and the
// damaged files are damaged the way the player's tests expect.
#include "vqMovieFixtures.h"
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vqtest;

namespace {

std::string q(const std::string& s)
{
    return "'" + s + "'";
}

// Standard output of a shell command; *rc gets its exit status.
std::string run(const std::string& cmd, int* rc = nullptr)
{
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Every frame as a viewer sees it (rotation applied by ffmpeg, optionally scaled
// to w x h), as top-row-first RGB pictures of w x h.
std::vector<std::vector<unsigned char>> decodeFrames(const std::string& path, int w, int h,
                                                     bool bScale = false, int* rc = nullptr)
{
    std::string vf = bScale ? " -vf scale=" + std::to_string(w) + ":" + std::to_string(h) : "";
    std::string bytes = run("ffmpeg -nostdin -loglevel error -i " + q(path) + vf +
                            " -vsync passthrough -f rawvideo -pix_fmt rgb24 -", rc);
    std::vector<std::vector<unsigned char>> frames;
    const size_t size = (size_t)w * h * 3;
    EXPECT_EQ(bytes.size() % size, 0u) << path << ": decoded size is not a whole number of "
                                       << w << "x" << h << " frames";
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    return frames;
}

std::vector<int> indices(const std::vector<std::vector<unsigned char>>& frames, int w, int h)
{
    std::vector<int> out;
    for (const auto& f : frames) out.push_back(readFrameIndex(f.data(), w, h, false));
    return out;
}

std::vector<int> iota(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; i++) v[i] = i;
    return v;
}

std::string probe(const std::string& path, const std::string& args, int* rc = nullptr)
{
    return run("ffprobe -v error " + args + " -of default=nw=1 " + q(path), rc);
}

// The picture types of the video frames in decoding order: a string of I, P, B.
std::string pictureTypes(const std::string& path)
{
    std::string out = probe(path, "-select_streams v:0 -show_entries frame=pict_type");
    std::string types;
    for (size_t at = 0; (at = out.find("pict_type=", at)) != std::string::npos; at += 10)
        types += out[at + 10];
    return types;
}

// Key-frame flags of the video frames in presentation order.
std::vector<int> keyFrames(const std::string& path)
{
    std::string out = probe(path, "-select_streams v:0 -show_entries frame=key_frame");
    std::vector<int> keys;
    for (size_t at = 0; (at = out.find("key_frame=", at)) != std::string::npos; at += 10)
        keys.push_back(out[at + 10] == '1');
    return keys;
}

Stereo decodeSound(const std::string& path, int rate)
{
    std::string bytes = run("ffmpeg -nostdin -loglevel error -i " + q(path) + " -vn -ac 2 -ar " +
                            std::to_string(rate) + " -f f32le -");
    return splitStereo(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

MovieSpec recipe(MovieCodec c, int w, int h, int frames, int gop = 10)
{
    MovieSpec s;
    s.codec = c;
    s.width = w;
    s.height = h;
    s.frames = frames;
    s.gop = gop;
    return s;
}

} // namespace

// The reader against the drawer, at sizes down to the smallest the tests use and
// odd ones: every index reads back; flipped, mirrored and blank pictures do not.
TEST(vqMovieFixtures, PatternReadsBackOnlyUpright)
{
    struct Size { int w, h; };
    const Size sizes[] = {{16, 16}, {64, 48}, {161, 121}, {720, 480}};
    const int idx[] = {0, 1, 37, 255, 256, 4660, 65535};
    for (const Size& s : sizes) {
        std::vector<unsigned char> top((size_t)s.w * s.h * 3), flipped(top.size()), mirrored(top.size());
        for (int i : idx) {
            drawFramePattern(top.data(), s.w, s.h, i);
            for (int y = 0; y < s.h; y++)
                for (int x = 0; x < s.w; x++)
                    for (int k = 0; k < 3; k++) {
                        flipped[((size_t)(s.h - 1 - y) * s.w + x) * 3 + k] = top[((size_t)y * s.w + x) * 3 + k];
                        mirrored[((size_t)y * s.w + s.w - 1 - x) * 3 + k] = top[((size_t)y * s.w + x) * 3 + k];
                    }
            EXPECT_EQ(readFrameIndex(top.data(), s.w, s.h, false), i) << s.w << "x" << s.h;
            // the same bytes taken as bottom row first are the picture upside down
            EXPECT_EQ(readFrameIndex(top.data(), s.w, s.h, true), -1) << s.w << "x" << s.h << " #" << i;
            EXPECT_EQ(readFrameIndex(flipped.data(), s.w, s.h, true), i) << s.w << "x" << s.h;
            EXPECT_EQ(readFrameIndex(flipped.data(), s.w, s.h, false), -1) << s.w << "x" << s.h << " #" << i;
            EXPECT_EQ(readFrameIndex(mirrored.data(), s.w, s.h, false), -1) << s.w << "x" << s.h << " #" << i;
            EXPECT_TRUE(hasBottomMark(top.data(), s.w, s.h, false));
        }
        std::vector<unsigned char> black(top.size(), 0), grey(top.size(), 128);
        EXPECT_EQ(readFrameIndex(black.data(), s.w, s.h, true), -1);
        EXPECT_EQ(readFrameIndex(grey.data(), s.w, s.h, true), -1);
        EXPECT_FALSE(hasBottomMark(black.data(), s.w, s.h, true));
    }
    EXPECT_EQ(readFrameIndex(nullptr, 64, 48, true), -1);
}

// Each codec, decoded by ffmpeg: every frame there, in order, showing its index
// with the mark at the bottom; keyframes every gop frames; B-frames in H.264.
TEST(vqMovieFixtures, EveryCodecKeepsTheIndexOfEveryFrame)
{
    struct Case { MovieSpec s; const char* codecName; };
    MovieSpec noisy = recipe(MovieCodec::H264Mp4, 640, 480, 12, 6);
    noisy.noise = 40;
    MovieSpec slowFps = recipe(MovieCodec::Vp9Webm, 96, 64, 15, 5);
    slowFps.fpsNum = 30000;
    slowFps.fpsDen = 1001;
    const Case cases[] = {
        {recipe(MovieCodec::H264Mp4, 160, 120, 40, 10), "h264"},
        {recipe(MovieCodec::MjpegMov, 160, 120, 40), "mjpeg"},
        {recipe(MovieCodec::MjpegMov, 161, 119, 7), "mjpeg"},
        {recipe(MovieCodec::Vp9Webm, 160, 120, 40, 10), "vp9"},
        {noisy, "h264"},
        {slowFps, "vp9"},
    };
    const std::string dir = movieDir();
    for (const Case& c : cases) {
        const std::string path = makeMovie(dir, c.s);
        ASSERT_FALSE(path.empty()) << c.codecName;
        SCOPED_TRACE(path);
        EXPECT_EQ(probe(path, "-select_streams v:0 -show_entries stream=codec_name"),
                  std::string("codec_name=") + c.codecName + "\n");
        const auto frames = decodeFrames(path, c.s.width, c.s.height);
        EXPECT_EQ(indices(frames, c.s.width, c.s.height), iota(c.s.frames));

        const std::vector<int> keys = keyFrames(path);
        ASSERT_EQ((int)keys.size(), c.s.frames);
        for (int i = 0; i < c.s.frames; i++) {
            const bool bKey = c.s.codec == MovieCodec::MjpegMov || i % c.s.gop == 0;
            EXPECT_EQ(keys[i], bKey ? 1 : 0) << "frame " << i;
        }
        const std::string types = pictureTypes(path);
        if (c.s.codec == MovieCodec::H264Mp4)
            EXPECT_NE(types.find('B'), std::string::npos) << types;
        char rate[64];
        snprintf(rate, sizeof rate, "r_frame_rate=%d/%d\n", c.s.fpsNum, c.s.fpsDen);
        EXPECT_EQ(probe(path, "-select_streams v:0 -show_entries stream=r_frame_rate"), rate);
    }
}

// Made once: a second call finds the file and leaves it untouched.
TEST(vqMovieFixtures, CachedPerFolder)
{
    const std::string dir = makeTempDir("moviecache");
    const MovieSpec s = recipe(MovieCodec::MjpegMov, 32, 32, 3);
    const std::string a = makeMovie(dir, s);
    ASSERT_FALSE(a.empty());
    struct stat before, after;
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    ASSERT_EQ(makeMovie(dir, s), a);
    ASSERT_EQ(stat(a.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // another recipe is another file; leftovers of the making are gone
    MovieSpec s2 = s;
    s2.frames = 4;
    EXPECT_NE(makeMovie(dir, s2), a);
    EXPECT_EQ(run("ls " + q(dir) + " | grep -c part"), "0\n");
    // and a recipe the codecs cannot take gives no file
    MovieSpec odd = recipe(MovieCodec::H264Mp4, 33, 32, 3);
    EXPECT_EQ(makeMovie(dir, odd), "");
}

// Phone movies: coded landscape, turned for viewing by the display matrix; the
// viewer (ffmpeg turns by it) sees the pattern upright at the turned size.
TEST(vqMovieFixtures, RotatedMoviesShowUprightWhenTurned)
{
    struct Case { MovieCodec codec; int rotation; const char* matrix; };
    const Case cases[] = {
        {MovieCodec::H264Mp4, 90, "rotation=-90\n"},
        {MovieCodec::MjpegMov, 270, "rotation=90\n"},
        {MovieCodec::H264Mp4, 180, "180\n"},
    };
    for (const Case& c : cases) {
        MovieSpec s = recipe(c.codec, 160, 96, 12, 6);
        s.rotation = c.rotation;
        s.bAudio = c.rotation == 90;   // the turn is kept when sound is copied with it
        const std::string path = makeMovie(movieDir(), s);
        ASSERT_FALSE(path.empty());
        SCOPED_TRACE(path);
        EXPECT_NE(probe(path, "-select_streams v:0 -show_entries stream_side_data=rotation").find(c.matrix),
                  std::string::npos);
        int w, h;
        displaySize(s, &w, &h);
        EXPECT_EQ(w, c.rotation == 180 ? 160 : 96);
        const auto frames = decodeFrames(path, w, h);
        EXPECT_EQ(indices(frames, w, h), iota(s.frames));
        if (s.bAudio) EXPECT_EQ(probe(path, "-select_streams a -show_entries stream=channels"), "channels=2\n");
    }
    MovieSpec webm = recipe(MovieCodec::Vp9Webm, 64, 64, 2);
    webm.rotation = 90;
    EXPECT_EQ(makeMovie(movieDir(), webm), "");
}

// Non-square pixels: 720 x 480 at 32:27 is shown 853 x 480 (16:9); stretched so,
// the pattern still reads.
TEST(vqMovieFixtures, NonSquarePixelsCarryTheirAspect)
{
    for (MovieCodec codec : {MovieCodec::H264Mp4, MovieCodec::MjpegMov}) {
        MovieSpec s = recipe(codec, 720, 480, 6, 3);
        s.sarNum = 32;
        s.sarDen = 27;
        const std::string path = makeMovie(movieDir(), s);
        ASSERT_FALSE(path.empty());
        SCOPED_TRACE(path);
        EXPECT_EQ(probe(path, "-select_streams v:0 -show_entries stream=sample_aspect_ratio,display_aspect_ratio"),
                  "sample_aspect_ratio=32:27\ndisplay_aspect_ratio=16:9\n");
        int w, h;
        displaySize(s, &w, &h);
        EXPECT_EQ(w, 853);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(indices(decodeFrames(path, w, h, true), w, h), iota(s.frames));
    }
}

// Sound for the sound helper: 440 Hz left and 660 Hz right, as long as the
// picture, in movies and in files with no picture at all.
TEST(vqMovieFixtures, ToneTracksPlay440LeftAnd660Right)
{
    MovieSpec withSound = recipe(MovieCodec::H264Mp4, 64, 48, 30);
    withSound.bAudio = true;
    MovieSpec webmSound = recipe(MovieCodec::Vp9Webm, 64, 48, 30);
    webmSound.bAudio = true;
    MovieSpec movSound = recipe(MovieCodec::MjpegMov, 64, 48, 30);
    movSound.bAudio = true;
    struct Case { std::string path; bool bPicture; double seconds; };
    const Case cases[] = {
        {makeMovie(movieDir(), withSound), true, 1.0},
        {makeMovie(movieDir(), webmSound), true, 1.0},
        {makeMovie(movieDir(), movSound), true, 1.0},
        {makeAudioOnlyFile(movieDir(), 1.5), false, 1.5},
        {makeAudioOnlyFile(movieDir(), 0.5, ".wav"), false, 0.5},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.empty());
        SCOPED_TRACE(c.path);
        EXPECT_EQ(probe(c.path, "-show_entries stream=codec_type").find("video") != std::string::npos, c.bPicture);
        const int rate = 44100;
        const Stereo st = decodeSound(c.path, rate);
        EXPECT_NEAR((double)st.size() / rate, c.seconds, 0.05);
        const size_t from = st.size() / 10, to = st.size() * 9 / 10;
        EXPECT_NEAR(toneFrequency(st.left, from, to, rate), 440, 2);
        EXPECT_NEAR(toneFrequency(st.right, from, to, rate), 660, 2);
        EXPECT_NEAR(rms(st.left, from, to), 0.5 / std::sqrt(2.0), 0.05);
    }
    EXPECT_EQ(makeAudioOnlyFile(movieDir(), 1, ".xyz"), "");
}

// Damaged files: a truncated MP4 without its index at the front is no movie; with
// it, the first frames still decode. A corrupt middle makes the decoder report
// errors, yet the frames after it decode again and read right.
TEST(vqMovieFixtures, DamagedFilesAreDamagedAsPromised)
{
    const MovieSpec s = recipe(MovieCodec::H264Mp4, 160, 120, 60, 10);
    const std::string whole = makeMovie(movieDir(), s);
    const std::string cut = makeTruncatedMovie(movieDir(), s, 50);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(readFile(cut).size(), readFile(whole).size() / 2);
    int rc = 0;
    probe(cut, "-show_entries format=format_name", &rc);
    EXPECT_NE(rc, 0) << "a truncated MP4 without its index should not open";

    MovieSpec indexFirst = s;
    indexFirst.bIndexFirst = true;
    for (const MovieSpec& t : {indexFirst, recipe(MovieCodec::Vp9Webm, 160, 120, 60, 10)}) {
        const std::string path = makeTruncatedMovie(movieDir(), t, 50);
        ASSERT_FALSE(path.empty());
        SCOPED_TRACE(path);
        const auto frames = decodeFrames(path, 160, 120);
        const std::vector<int> got = indices(frames, 160, 120);
        ASSERT_GE(got.size(), 10u);
        EXPECT_LT(got.size(), 60u);
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 10), iota(10));
    }

    for (const MovieSpec& t : {s, recipe(MovieCodec::MjpegMov, 160, 120, 60), recipe(MovieCodec::Vp9Webm, 160, 120, 60, 10)}) {
        const std::string bad = makeCorruptMovie(movieDir(), t);
        ASSERT_FALSE(bad.empty());
        SCOPED_TRACE(bad);
        const std::string good = makeMovie(movieDir(), t);
        EXPECT_EQ(readFile(bad).size(), readFile(good).size());
        EXPECT_NE(readFile(bad), readFile(good));
        int strictRc = 0;
        run("ffmpeg -nostdin -loglevel error -xerror -err_detect explode -i " + q(bad) + " -f null -", &strictRc);
        EXPECT_NE(strictRc, 0) << "the damage should be seen by the decoder";
        const auto frames = decodeFrames(bad, 160, 120);
        const std::vector<int> got = indices(frames, 160, 120);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), 0);
        EXPECT_EQ(got.back(), t.frames - 1);
        const int readable = (int)std::count_if(got.begin(), got.end(), [](int i) { return i >= 0; });
        EXPECT_GE(readable, t.frames / 3);
    }
}

TEST(vqMovieFixtures, EmptyAndTextFilesAreNoMovies)
{
    const std::string dir = makeTempDir("nomovie");
    const std::string empty = makeEmptyFile(dir);
    const std::string text = makeTextFile(dir);
    ASSERT_FALSE(empty.empty());
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(readFile(empty).empty());
    EXPECT_FALSE(readFile(text).empty());
    for (const std::string& p : {empty, text}) {
        int rc = 0;
        probe(p, "-show_entries stream=codec_type", &rc);
        EXPECT_NE(rc, 0) << p;
    }
}
