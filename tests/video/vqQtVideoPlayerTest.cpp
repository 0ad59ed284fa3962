// The movie player on real movie files made at test time: frames that show their
// own index are read back from the RGB buffer and from the window, and compared
// with the movie time the player reports.
#include "Velquin.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <chrono>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string movie(const MovieSpec& s)
{
    const std::string path = makeMovie(movieDir(), s);
    EXPECT_FALSE(path.empty()) << "no fixture movie";
    return path;
}

MovieSpec spec(MovieCodec codec, int frames, int gop = 10)
{
    MovieSpec s;
    s.codec = codec;
    s.frames = frames;
    s.gop = gop;
    return s;
}

// The index the player's RGB buffer shows (bottom row first), -1 if unreadable
int shownIndex(vqQtVideoPlayer& p)
{
    if (p.getPixels() == nullptr) return -1;
    return readFrameIndex(p.getPixels(), p.width, p.height, true);
}

// The frame of a spec due at the player's current position
int dueIndex(vqQtVideoPlayer& p, const MovieSpec& s)
{
    const double t = (double)p.getPosition() * p.getDuration();
    int i = (int)std::floor(t * fps(s) + 1e-6);
    if (i >= s.frames) i = s.frames - 1;
    return i < 0 ? 0 : i;
}

// Serves the movie for about ms milliseconds, as an application's update would
// at a frame rate of about 200 Hz; returns the index of each new frame, with the
// index due at that moment
struct Seen {
    int shown;
    int due;
};
std::vector<Seen> play(vqQtVideoPlayer& p, const MovieSpec& s, int ms)
{
    std::vector<Seen> seen;
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < ms) {
        p.idleMovie();
        if (p.isFrameNew()) seen.push_back({shownIndex(p), dueIndex(p, s)});
        sleepMs(5);
    }
    return seen;
}

// Serves until a new frame arrives (at most ms); its index, or -2 on time-out
int nextFrame(vqQtVideoPlayer& p, int ms = 3000)
{
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < ms) {
        p.idleMovie();
        if (p.isFrameNew()) return shownIndex(p);
        sleepMs(2);
    }
    return -2;
}

// Serves until a frame with the wanted index is shown (at most ms); true if it was
bool waitForFrame(vqQtVideoPlayer& p, int wanted, int ms = 3000)
{
    const auto t0 = Clock::now();
    while (secondsSince(t0) * 1000 < ms) {
        p.idleMovie();
        if (p.isFrameNew() && shownIndex(p) == wanted) return true;
        if (shownIndex(p) == wanted) return true;
        sleepMs(2);
    }
    return false;
}

bool allZero(const unsigned char* px, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (px[i] != 0) return false;
    return true;
}

const char* codecName(MovieCodec c)
{
    switch (c) {
    case MovieCodec::H264Mp4: return "H.264 MP4";
    case MovieCodec::MjpegMov: return "Motion-JPEG MOV";
    case MovieCodec::Vp9Webm: return "VP9 WebM";
    }
    return "?";
}

const MovieCodec kCodecs[] = {MovieCodec::H264Mp4, MovieCodec::MjpegMov, MovieCodec::Vp9Webm};

} // namespace

TEST(vqQtVideoPlayer, BeforeLoadingNothingHappensAndNothingBreaks)
{
    vqQtVideoPlayer p;
    EXPECT_FALSE(p.bMovieLoaded);
    EXPECT_EQ(p.getPixels(), nullptr);
    EXPECT_FLOAT_EQ(p.getSpeed(), 1.f);
    p.idleMovie();
    EXPECT_FALSE(p.isFrameNew());
    // every movie operation with no movie: nothing happens, results are 0
    p.setVolume(100);
    p.setLoopState(VQ_LOOP_PALINDROME);
    p.setPosition(0.5f);
    p.setSpeed(2.f);
    p.setPaused(true);
    p.setPaused(false);
    EXPECT_EQ(p.getPosition(), 0.f);
    EXPECT_EQ(p.getDuration(), 0.f);
    EXPECT_FLOAT_EQ(p.getSpeed(), 2.f);
    p.closeMovie();
    p.idleMovie();
    EXPECT_FALSE(p.isFrameNew());
    p.draw(0, 0);   // an unallocated texture draws nothing harmful
}

// Each codec: loads, black right after loading with textures, then the first
// changed frame arrives bottom row first in the buffer and upright in the window.
TEST(vqQtVideoPlayer, FirstFramesArriveUprightInBufferAndTexture)
{
    for (MovieCodec c : kCodecs) {
        SCOPED_TRACE(codecName(c));
        MovieSpec s = spec(c, 60);
        vqQtVideoPlayer p;
        ASSERT_TRUE(p.loadMovie(movie(s).c_str()));
        EXPECT_TRUE(p.bMovieLoaded);
        ASSERT_EQ(p.width, 160);
        ASSERT_EQ(p.height, 120);
        ASSERT_NE(p.getPixels(), nullptr);
        EXPECT_TRUE(allZero(p.getPixels(), 160 * 120 * 3)) << "black until the next changed frame";
        // frame 0 was drawn while loading, before the texture was linked: it is
        // new, yet the buffer and texture show black until the next one
        EXPECT_TRUE(p.isFrameNew());
        EXPECT_FALSE(p.isFrameNew());
        EXPECT_FLOAT_EQ(p.getDuration(), 2.f);

        const int first = nextFrame(p);
        ASSERT_GE(first, 0) << "a readable frame, bottom row first";
        EXPECT_GE(first, 1) << "frame 0 went by while loading";
        EXPECT_LE(first, 4) << "one of the first frames";
        EXPECT_TRUE(hasBottomMark(p.getPixels(), p.width, p.height, true));

        beginFrame();
        vqSetColor(255, 255, 255);
        p.draw(0, 0);
        std::vector<unsigned char> screen = readRgb(0, 0, p.width, p.height);
        EXPECT_EQ(readFrameIndex(screen.data(), p.width, p.height, true), first)
            << "the texture shows the same frame, upright";
    }
}

TEST(vqQtVideoPlayer, WithoutTexturesTheBufferHoldsTheFirstFrame)
{
    MovieSpec s = spec(MovieCodec::H264Mp4, 30);
    vqQtVideoPlayer p;
    p.setUseTexture(false);
    ASSERT_TRUE(p.loadMovie(movie(s).c_str()));
    EXPECT_EQ(shownIndex(p), 0) << "frame 0, decoded before loadMovie returned";
    EXPECT_TRUE(p.isFrameNew()) << "drawn by loadMovie itself";

    // textures switched on later: allocated then, showing the current frame
    p.setPaused(true);
    p.setUseTexture(true);
    beginFrame();
    vqSetColor(255, 255, 255);
    p.draw(0, 0);
    std::vector<unsigned char> screen = readRgb(0, 0, p.width, p.height);
    EXPECT_EQ(readFrameIndex(screen.data(), p.width, p.height, true), shownIndex(p));
}

// At each speed the frames shown follow the movie time, and the movie time
// follows the clock at that speed.
TEST(vqQtVideoPlayer, FramesFollowTheMovieTimeAtEachSpeed)
{
    struct SpeedCase {
        float speed;
        float startAt;
    };
    const SpeedCase kSpeeds[] = {{1.f, 0.f}, {2.f, 0.f}, {0.5f, 0.f}, {-1.f, 0.9f}};
    MovieSpec s = spec(MovieCodec::H264Mp4, 120);   // 4 s
    const std::string path = movie(s);
    for (const SpeedCase& c : kSpeeds) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        vqQtVideoPlayer p;
        ASSERT_TRUE(p.loadMovie(path.c_str()));
        p.setPosition(c.startAt);
        p.setSpeed(c.speed);
        nextFrame(p);
        const float pos0 = p.getPosition();
        const auto t0 = Clock::now();
        std::vector<Seen> seen = play(p, s, 800);
        const double wall = secondsSince(t0);
        const double moved = (p.getPosition() - pos0) * p.getDuration();
        EXPECT_NEAR(moved, c.speed * wall, 0.1 * std::fabs(c.speed) * wall + 0.03)
            << "movie seconds against wall seconds";

        ASSERT_GE(seen.size(), 8u);
        int prev = -1;
        for (const Seen& f : seen) {
            ASSERT_GE(f.shown, 0);
            EXPECT_LE(std::abs(f.shown - f.due), 2) << "shown " << f.shown << ", due " << f.due;
            if (prev >= 0) EXPECT_GT((f.shown - prev) * (c.speed > 0 ? 1 : -1), 0) << "in play order";
            prev = f.shown;
        }
    }
}
