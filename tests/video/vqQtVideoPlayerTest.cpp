// The movie player on real movie files made at test time: frames that show their
// own index are read back from the RGB buffer and from the window, and compared
// with the movie time the player reports.
#include "Velquin.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {




std::string movie(const MovieSpec& s)
{
    const std::string path = makeMovie(movieDir(), s);
    EXPECT_FALSE(path.empty()) << "no fixture movie";
    return path;
}

// The index the player's RGB buffer shows (bottom row first), -1 if unreadable
int shownIndex(vqQtVideoPlayer& p)
{
    if (p.getPixels() == nullptr) return -1;
    return readFrameIndex(p.getPixels(), p.width, p.height, true);
}

// The frame of a recipe due at the player's current position
int dueIndex(vqQtVideoPlayer& p, const MovieSpec& s)
{
    const double t = (double)p.getPosition() * p.getDuration();
    int i = (int)std::floor(t * fps(s) + 1e-6);
    if (i >= s.frames) i = s.frames - 1;
    return i < 0 ? 0 : i;
}

// A new frame as the application saw it: its index, the indices due by the
// player's clock just before and just after it came, and when it came
struct Seen {
    int shown;
    int dueBefore, dueAfter;
    double at;
};

// Serves the movie as an application's update would at about 200 Hz: for at
// least ms milliseconds, and on until done(seen) (at most maxMs) when given.
// Returns each new frame, as seen.
std::vector<Seen> play(vqQtVideoPlayer& p, const MovieSpec& s, int ms,
                       const std::function<bool(const std::vector<Seen>&)>& done = nullptr,
                       int maxMs = 20000)
{
    std::vector<Seen> seen;
    const auto t0 = Clock::now();
    for (;;) {
        const double ran = secondsSince(t0) * 1000;
        if (ran >= maxMs || (ran >= ms && (!done || done(seen)))) break;
        const int before = dueIndex(p, s);
        p.idleMovie();
        if (p.isFrameNew()) seen.push_back({shownIndex(p), before, dueIndex(p, s), nowSeconds()});
        sleepMs(5);
    }
    return seen;
}

// Frames shown more than two away from the frames due around the moment they
// came. A decoder starved by a loaded machine may show a few of these: a tenth
// of them are let pass.
int offFrames(const std::vector<Seen>& seen, std::string* trail)
{
    int off = 0;
    for (const Seen& f : seen) {
        const int lo = std::min(f.dueBefore, f.dueAfter), hi = std::max(f.dueBefore, f.dueAfter);
        if (f.shown < lo - 2 || f.shown > hi + 2) off++;
        *trail += std::to_string(f.shown) + "/" + std::to_string(f.dueAfter) + " ";
    }
    return off;
}

// The player's position in movie seconds and the span of the tests' clock in
// which it was read
struct Reading {
    double movieSeconds, from, to;
};
Reading readPosition(vqQtVideoPlayer& p)
{
    const double from = nowSeconds();
    const double pos = (double)p.getPosition() * p.getDuration();
    return {pos, from, nowSeconds()};
}

// The movie time between two readings against speed times the real time between
// them: the real time lies between the readings' inner and outer spans; the
// position's grain (a 600th of a second) and a hundredth for the float position
// are the only other slack
void expectMovieTimeFollowsTheClock(const Reading& a, const Reading& b, double speed)
{
    const double moved = b.movieSeconds - a.movieSeconds;
    const double inner = std::fabs(speed) * (b.from - a.to), outer = std::fabs(speed) * (b.to - a.from);
    const double grain = 2.0 / 600 + 0.01 * outer;
    EXPECT_GE(moved * (speed > 0 ? 1 : -1), inner - grain) << "movie seconds moved against wall seconds";
    EXPECT_LE(moved * (speed > 0 ? 1 : -1), outer + grain) << "movie seconds moved against wall seconds";
}

// Serves until a new frame arrives (at most ms); its index, or -2 on time-out
int nextFrame(vqQtVideoPlayer& p, int ms = 15000)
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
bool waitForFrame(vqQtVideoPlayer& p, int wanted, int ms = 15000)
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

// Loads and takes the new-frame flag of the frame drawn while loading, which
// with textures leaves a black buffer until the first idleMovie
bool load(vqQtVideoPlayer& p, const std::string& path)
{
    if (!p.loadMovie(path.c_str())) return false;
    p.isFrameNew();
    return true;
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

// Each codec: loads, black right after loading with textures, then frame 0
// arrives bottom row first in the buffer and upright in the window.
TEST(vqQtVideoPlayer, FirstFramesArriveUprightInBufferAndTexture)
{
    for (MovieCodec c : kCodecs) {
        SCOPED_TRACE(codecName(c));
        MovieSpec s = recipe(c, 60);
        const std::string path = movie(s);
        vqQtVideoPlayer p;
        ASSERT_TRUE(p.loadMovie(path.c_str()));
        EXPECT_TRUE(p.bMovieLoaded);
        ASSERT_EQ(p.width, 160);
        ASSERT_EQ(p.height, 120);
        ASSERT_NE(p.getPixels(), nullptr);
        EXPECT_TRUE(allZero(p.getPixels(), 160 * 120 * 3)) << "black until the next changed frame";
        // frame 0 was drawn while loading, before the texture was linked: it is
        // new, yet the buffer and texture show black until the next idleMovie
        EXPECT_TRUE(p.isFrameNew());
        EXPECT_FALSE(p.isFrameNew());
        EXPECT_FLOAT_EQ(p.getDuration(), 2.f);

        const int first = nextFrame(p);
        ASSERT_GE(first, 0) << "a readable frame, bottom row first";
        EXPECT_EQ(first, 0) << "no movie shows its second frame first";
        EXPECT_TRUE(hasBottomMark(p.getPixels(), p.width, p.height, true));

        beginFrame();
        vqSetColor(255, 255, 255);
        p.draw(0, 0);
        std::vector<unsigned char> screen = readRgb(0, 0, p.width, p.height);
        EXPECT_EQ(readFrameIndex(screen.data(), p.width, p.height, true), first)
            << "the texture shows the same frame, upright";
    }
}

// With textures, the first idleMovie after a load hands over frame 0, once,
// whether the movie plays on, was paused right after loading, or has only
// that one picture; then the movie goes on from there
TEST(vqQtVideoPlayer, FirstIdleAfterLoadingDeliversFrameZeroOnce)
{
    struct FirstCase {
        const char* what;
        int frames;
        bool bPause;
    };
    const FirstCase kFirst[] = {
        {"playing", 60, false},
        {"paused right after loading", 60, true},
        {"a movie of one picture", 1, false},
    };
    for (const FirstCase& c : kFirst) {
        SCOPED_TRACE(c.what);
        MovieSpec s = recipe(MovieCodec::H264Mp4, c.frames);
        vqQtVideoPlayer p;
        ASSERT_TRUE(load(p, movie(s)));
        if (c.bPause) p.setPaused(true);
        ASSERT_TRUE(allZero(p.getPixels(), (size_t)p.width * p.height * 3)) << "black right after loading";
        p.idleMovie();
        EXPECT_TRUE(p.isFrameNew()) << "the first idleMovie delivers a picture";
        EXPECT_FALSE(p.isFrameNew());
        EXPECT_EQ(shownIndex(p), 0);
        beginFrame();
        vqSetColor(255, 255, 255);
        p.draw(0, 0);
        std::vector<unsigned char> screen = readRgb(0, 0, p.width, p.height);
        EXPECT_EQ(readFrameIndex(screen.data(), p.width, p.height, true), 0) << "and the texture shows it";
        if (c.bPause || c.frames == 1) {
            EXPECT_TRUE(play(p, s, 300).empty()) << "delivered once, nothing after it";
            EXPECT_EQ(shownIndex(p), 0);
        } else {
            EXPECT_GE(nextFrame(p), 1) << "then the movie plays on";
        }
    }
}

TEST(vqQtVideoPlayer, WithoutTexturesTheBufferHoldsTheFirstFrame)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 30);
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
    for (MovieCodec codec : kCodecs)
    for (const SpeedCase& c : kSpeeds) {
        MovieSpec s = recipe(codec, 120);   // 4 s
        const std::string path = movie(s);
        SCOPED_TRACE(std::string(codecName(codec)) + " at speed " + std::to_string(c.speed));
        vqQtVideoPlayer p;
        ASSERT_TRUE(load(p, path));
        p.setPosition(c.startAt);
        p.setSpeed(c.speed);
        nextFrame(p);
        const Reading r0 = readPosition(p);
        // 0.8 s, and on until eight frames came if a loaded machine was slow to show them
        std::vector<Seen> seen = play(p, s, 800, [](const std::vector<Seen>& v) { return v.size() >= 8; });
        expectMovieTimeFollowsTheClock(r0, readPosition(p), c.speed);

        ASSERT_GE(seen.size(), 8u);
        std::string trail;
        EXPECT_LE(offFrames(seen, &trail), (int)seen.size() / 10) << "shown/due: " << trail;
        int prev = -1;
        for (const Seen& f : seen) {
            ASSERT_GE(f.shown, 0);
            if (prev >= 0) EXPECT_GT((f.shown - prev) * (c.speed > 0 ? 1 : -1), 0) << "in play order";
            prev = f.shown;
        }
    }
}

TEST(vqQtVideoPlayer, PauseStopsAndResumesAtTheStoredSpeed)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 120);
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, movie(s)));
    p.setSpeed(2.f);
    nextFrame(p);
    p.setPaused(true);
    p.idleMovie();
    p.isFrameNew();
    const float held = p.getPosition();
    const int heldFrame = shownIndex(p);
    std::vector<Seen> seen = play(p, s, 300);
    EXPECT_TRUE(seen.empty()) << "no new frames while paused";
    EXPECT_EQ(p.getPosition(), held);
    EXPECT_EQ(shownIndex(p), heldFrame);
    EXPECT_FLOAT_EQ(p.getSpeed(), 2.f) << "pausing keeps the speed";

    p.setPaused(false);
    EXPECT_FLOAT_EQ(p.getSpeed(), 2.f);
    const Reading r0 = readPosition(p);
    EXPECT_NEAR(r0.movieSeconds, held * p.getDuration(), 2.0 / 600) << "resumed where it was held";
    seen = play(p, s, 500, [](const std::vector<Seen>& v) { return v.size() >= 5; });
    SCOPED_TRACE("resumed at speed 2");
    expectMovieTimeFollowsTheClock(r0, readPosition(p), 2.0);
    EXPECT_GE(seen.size(), 5u);
}

TEST(vqQtVideoPlayer, OneSecondMovieLastsSixHundredUnits)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 30);   // 1 s at 30 frames a second
    vqQtVideoPlayer p;
    ASSERT_TRUE(p.loadMovie(movie(s).c_str()));
    EXPECT_FLOAT_EQ(p.getDuration(), 1.f);
    p.setPaused(true);

    p.setPosition(0.5f);
    EXPECT_FLOAT_EQ(p.getPosition(), 0.5f) << "time 300 of 600";
    EXPECT_TRUE(waitForFrame(p, 15)) << "the frame shown from 0.5 s";
    EXPECT_FLOAT_EQ(p.getPosition(), 0.5f);

    p.setPosition(0.9999f);
    EXPECT_FLOAT_EQ(p.getPosition(), 599.f / 600.f) << "truncated to time 599";
    EXPECT_TRUE(waitForFrame(p, 29));

    // beyond the ends: held at the ends
    p.setPosition(3.f);
    EXPECT_FLOAT_EQ(p.getPosition(), 1.f);
    p.setPosition(-1.f);
    EXPECT_FLOAT_EQ(p.getPosition(), 0.f);
    EXPECT_TRUE(waitForFrame(p, 0));
}

// What happens at the ends in each loop mode, at speed 1 from 0.3 s before the
// end (and, going backwards, before the start) of a 1 s movie
TEST(vqQtVideoPlayer, LoopModesAtTheEnds)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 30);
    const std::string path = movie(s);
    struct LoopCase {
        int mode;
        float speed;
        const char* what;
    };
    const LoopCase kModes[] = {
        {VQ_LOOP_NORMAL, 1.f, "wraps to the start"},
        {VQ_LOOP_NORMAL, -1.f, "wraps to the end"},
        {VQ_LOOP_NONE, 1.f, "stops on the last frame"},
        {0, 1.f, "stops on the last frame"},
        {7, 1.f, "stops on the last frame"},
        {-3, 1.f, "stops on the last frame"},
        {VQ_LOOP_NONE, -1.f, "stops on the first frame"},
        {VQ_LOOP_PALINDROME, 1.f, "turns back at the end"},
        {VQ_LOOP_PALINDROME, -1.f, "turns back at the start"},
    };
    for (const LoopCase& c : kModes) {
        SCOPED_TRACE(std::to_string(c.mode) + " at speed " + std::to_string(c.speed) + ": " + c.what);
        vqQtVideoPlayer p;
        ASSERT_TRUE(load(p, path));
        p.setLoopState(c.mode);
        p.setPosition(c.speed > 0 ? 0.7f : 0.3f);
        p.setSpeed(c.speed);
        const int edge = c.speed > 0 ? s.frames - 1 : 0;
        const int dir = c.speed > 0 ? 1 : -1;
        // the first frame after the turn-over: it goes the other way round
        auto turnAt = [&](const std::vector<Seen>& v) {
            size_t k = 1;
            while (k < v.size() && (v[k].shown - v[k - 1].shown) * dir > 0) k++;
            return k;
        };
        const bool bLoops = c.mode == VQ_LOOP_NORMAL || c.mode == VQ_LOOP_PALINDROME;
        // served until the end has been passed and four frames have come after the
        // turn-over, or until the edge frame came: a loaded machine takes longer
        std::vector<Seen> seen = play(p, s, 0, [&](const std::vector<Seen>& v) {
            if (bLoops) return v.size() > 1 && turnAt(v) + 4 <= v.size();
            return !v.empty() && v.back().shown == edge;
        });
        std::string trail;
        const int off = offFrames(seen, &trail);
        SCOPED_TRACE("shown/due: " + trail);
        ASSERT_GE(seen.size(), 6u);
        EXPECT_LE(off, (int)seen.size() / 10);
        bool reachedEdge = false;
        size_t after = 0;   // frames after the edge frame
        for (size_t i = 0; i < seen.size(); i++) {
            if (!reachedEdge && seen[i].shown == edge) {
                reachedEdge = true;
                after = i + 1;
            }
        }
        if (bLoops) {
            ASSERT_TRUE(reachedEdge || seen.back().shown * dir < seen.front().shown * dir);
            const size_t k = turnAt(seen);
            ASSERT_LT(k, seen.size()) << "playback went on past the end";
            const int jump = seen[k].shown - seen[k - 1].shown;
            if (c.mode == VQ_LOOP_NORMAL) {
                EXPECT_GT(std::abs(jump), s.frames / 2) << "a jump to the other end";
                EXPECT_LE(std::abs(seen[k].shown - (s.frames - 1 - edge)), 3);
            } else {
                EXPECT_LT(std::abs(jump), 4) << "a turn, not a jump";
                for (size_t j = k + 1; j < seen.size(); j++)
                    EXPECT_LT((seen[j].shown - seen[j - 1].shown) * dir, 0) << "going back";
            }
        } else {
            ASSERT_TRUE(reachedEdge);
            EXPECT_EQ(after, seen.size()) << "nothing after the edge frame";
            EXPECT_TRUE(play(p, s, 200).empty()) << "stopped";
            EXPECT_EQ(shownIndex(p), edge);
            EXPECT_FLOAT_EQ(p.getPosition(), c.speed > 0 ? 1.f : 0.f);
        }
    }
}

// The palindrome goes on turning: end, start, end again
TEST(vqQtVideoPlayer, PalindromeTurnsAtBothEnds)
{
    MovieSpec s = recipe(MovieCodec::MjpegMov, 15);   // 0.5 s
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, movie(s)));
    p.setLoopState(VQ_LOOP_PALINDROME);
    p.setSpeed(2.f);
    auto turns = [](const std::vector<Seen>& v) {
        int n = 0, dir = 1;
        for (size_t i = 1; i < v.size(); i++) {
            if ((v[i].shown - v[i - 1].shown) * dir < 0) {
                n++;
                dir = -dir;
            }
        }
        return n;
    };
    // to the end, back, to the end: 0.9 s, or on until the two turns came
    std::vector<Seen> seen = play(p, s, 900, [&](const std::vector<Seen>& v) { return turns(v) >= 2; });
    ASSERT_GE(seen.size(), 10u);
    for (size_t i = 1; i < seen.size(); i++) {
        const int step = seen[i].shown - seen[i - 1].shown;
        ASSERT_NE(step, 0);
        // never a jump: no more frames than were due at twice the speed in the time
        // between the two (a test thread held up sees more go by)
        const int due = (int)std::ceil((seen[i].at - seen[i - 1].at) * 2 * fps(s));
        ASSERT_LE(std::abs(step), std::max(4, due + 2)) << "never a jump";
    }
    EXPECT_GE(turns(seen), 2);
}

TEST(vqQtVideoPlayer, SeveralNewFramesBetweenTwoQuestionsGiveOneTrue)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 60);
    vqQtVideoPlayer p;
    ASSERT_TRUE(p.loadMovie(movie(s).c_str()));
    p.isFrameNew();
    const int before = shownIndex(p);
    EXPECT_TRUE(waitUntil([&] {
        p.idleMovie();
        return shownIndex(p) - before >= 3;
    }, 15000, 5)) << "several frames went by";
    EXPECT_TRUE(p.isFrameNew());
    EXPECT_FALSE(p.isFrameNew());
}

// Phone movies turned by their metadata and movies with non-square pixels get
// the box a viewer shows, and their frames come out upright at that size
TEST(vqQtVideoPlayer, RotatedAndNonSquareMoviesGetTheViewersBox)
{
    struct BoxCase {
        int rotation, sarNum, sarDen;
    };
    const BoxCase kBoxes[] = {{90, 1, 1}, {180, 1, 1}, {270, 1, 1}, {0, 2, 1}, {0, 8, 9}, {90, 4, 3}};
    for (const BoxCase& c : kBoxes) {
        MovieSpec s = recipe(MovieCodec::H264Mp4, 10);
        s.rotation = c.rotation;
        s.sarNum = c.sarNum;
        s.sarDen = c.sarDen;
        int w = 0, h = 0;
        displaySize(s, &w, &h);
        SCOPED_TRACE("rotation " + std::to_string(c.rotation) + ", pixels " + std::to_string(c.sarNum) + ":" +
                     std::to_string(c.sarDen) + ", viewer size " + std::to_string(w) + "x" + std::to_string(h));
        vqQtVideoPlayer p;
        p.setUseTexture(false);
        ASSERT_TRUE(p.loadMovie(movie(s).c_str()));
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(shownIndex(p), 0) << "upright, mark at the bottom";
    }
}

TEST(vqQtVideoPlayer, SecondLoadAndLoadAfterCloseMoviePlay)
{
    MovieSpec a = recipe(MovieCodec::H264Mp4, 60);
    MovieSpec b = recipe(MovieCodec::Vp9Webm, 60);
    b.width = 96;
    b.height = 64;
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, movie(a)));
    p.setPosition(0.8f);
    EXPECT_GE(nextFrame(p), 40);

    ASSERT_TRUE(load(p, movie(b))) << "a second load on the same player";
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    const int f = nextFrame(p);
    EXPECT_EQ(f, 0) << "the second movie from its start";
    beginFrame();
    vqSetColor(255, 255, 255);
    p.draw(0, 0);
    std::vector<unsigned char> screen = readRgb(0, 0, p.width, p.height);
    EXPECT_EQ(readFrameIndex(screen.data(), p.width, p.height, true), f) << "texture at the new size";

    p.closeMovie();
    p.idleMovie();
    EXPECT_EQ(p.getDuration(), 0.f) << "a closed movie answers nothing";
    EXPECT_EQ(p.getPosition(), 0.f);
    p.setPosition(0.5f);
    p.setSpeed(1.f);

    ASSERT_TRUE(load(p, movie(a))) << "movie services start again";
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(nextFrame(p), 0);
    p.closeMovie();
}

TEST(vqQtVideoPlayer, DamagedMoviesPlayWhatCanBePlayed)
{
    // damaged frames in the middle: playback goes on past them
    MovieSpec s = recipe(MovieCodec::H264Mp4, 60);
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, makeCorruptMovie(movieDir(), s)));
    p.setPosition(0.8f);
    EXPECT_TRUE(waitForFrame(p, 49) || shownIndex(p) > 49) << "frames after the damage decode";
    p.setPosition(0.f);
    p.setSpeed(4.f);
    // through the damage: on until a frame past it came (at most 15 s)
    auto lastOf = [](const std::vector<Seen>& v) {
        int last = -1;
        for (const Seen& f : v) last = std::max(last, f.shown);
        return last;
    };
    std::vector<Seen> seen = play(p, s, 0, [&](const std::vector<Seen>& v) { return lastOf(v) >= 45; }, 15000);
    EXPECT_GE(lastOf(seen), 45) << "played on past the damage";

    // a WebM cut short plays its first frames
    MovieSpec w = recipe(MovieCodec::Vp9Webm, 60);
    vqQtVideoPlayer q;
    ASSERT_TRUE(load(q, makeTruncatedMovie(movieDir(), w, 50)));
    EXPECT_GT(q.getDuration(), 0.3f);
    EXPECT_LT(q.getDuration(), 1.9f);
    EXPECT_EQ(nextFrame(q), 0);
    EXPECT_GE(nextFrame(q), 1);
}

TEST(vqQtVideoPlayer, SoundWithoutPictureIsAMovieWithAnEmptyBox)
{
    vqQtVideoPlayer p;
    ASSERT_TRUE(p.loadMovie(makeAudioOnlyFile(movieDir(), 1.5, ".m4a").c_str()));
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_NEAR(p.getDuration(), 1.5f, 0.05f);
    p.isFrameNew();
    const float pos0 = p.getPosition();
    play(p, MovieSpec(), 200);
    EXPECT_FALSE(p.isFrameNew()) << "no frames";
    EXPECT_GT(p.getPosition(), pos0) << "its time runs";
    p.draw(0, 0);
}

// Paths that lead to no movie: the failing step's message with its code, then
// the kit's line and the loaders' line with the reason; false, and the player stays (or becomes) not loaded
TEST(vqQtVideoPlayer, BadInputGivesTheMessageAndCodeThenFalse)
{
    const std::string dir = makeTempDir("badmovies");
    MovieSpec h264 = recipe(MovieCodec::H264Mp4, 30);
    struct BadCase {
        const char* what;
        std::string path;
        bool bNull;
        const char* message;
        const char* why;   // of the kit's line
    };
    const char* notAMovie = "not a movie this build reads";
    const BadCase kBad[] = {
        {"null path", "", true, "NativePathNameToFSSpec failed -50\n", "no file name given"},
        {"empty path", "", false, "NativePathNameToFSSpec failed -50\n", "no file name given"},
        {"missing file", dir + "/nothing-here.mp4", false, "NativePathNameToFSSpec failed -43\n", "no such file"},
        {"missing folder", dir + "/none/movie.mp4", false, "NativePathNameToFSSpec failed -43\n", "no such file"},
        {"a folder", dir, false, "OpenMovieFile failed -1302\n", "a folder"},
        {"zero bytes", makeEmptyFile(dir), false, "NewMovieFromFile failed -2048\n", notAMovie},
        {"text", makeTextFile(dir), false, "NewMovieFromFile failed -2048\n", notAMovie},
        {"truncated", makeTruncatedMovie(movieDir(), h264, 50), false, "NewMovieFromFile failed -2048\n", notAMovie},
    };
    const std::string good = movie(h264);
    for (const BadCase& c : kBad) {
        SCOPED_TRACE(c.what);
        for (bool bLoadedBefore : {false, true}) {
            vqQtVideoPlayer p;
            if (bLoadedBefore) ASSERT_TRUE(load(p, good));
            testing::internal::CaptureStdout();
            const bool ok = p.loadMovie(c.bNull ? nullptr : c.path.c_str());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, std::string(c.message) + "ERROR LOADINGmovie \nvqQtVideoPlayer: cannot load \"" + c.path +
                               "\": " + c.why + "\n");
            EXPECT_FALSE(p.bMovieLoaded);
            p.idleMovie();
            EXPECT_FALSE(p.isFrameNew());
            EXPECT_EQ(p.getPixels(), nullptr) << "nothing of a movie before is kept";
        }
    }
}

// Root reads every file, so the load runs in a child that gives up root first
TEST(vqQtVideoPlayer, UnreadableFileGivesPermissionError)
{
    const std::string dir = makeTempDir("unreadable");
    chmod(dir.c_str(), 0755);
    const std::string path = dir + "/locked.mp4";
    ASSERT_TRUE(writeFile(path, readFile(movie(recipe(MovieCodec::H264Mp4, 10)))));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    Child c = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieLoadApp", {path, "--as-nobody"});
    ASSERT_EQ(waitExit(c, 20000), 3) << c.out() << c.err();
    EXPECT_EQ(c.out(), "OpenMovieFile failed -54\nERROR LOADINGmovie \nvqQtVideoPlayer: cannot load \"" + path +
                           "\": cannot be read (Permission denied)\n");

    chmod(path.c_str(), 0644);
    Child ok = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieLoadApp", {path, "--as-nobody"});
    EXPECT_EQ(waitExit(ok, 20000), 0) << "the same file once readable: " << ok.out() << ok.err();
}

// A raw H.264 stream has no timestamps at all: its frames are counted from the
// start at the stream's frame rate, and a jump decodes forward from the start
TEST(vqQtVideoPlayer, StreamWithoutTimestampsPlaysInOrder)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 30);
    const std::string raw = makeTempDir("rawstream") + "/movie.h264";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + movie(s) +
                            "' -c:v copy -bsf:v h264_mp4toannexb -f h264 '" + raw + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    vqQtVideoPlayer p;
    p.setUseTexture(false);
    ASSERT_TRUE(p.loadMovie(raw.c_str()));
    EXPECT_EQ(shownIndex(p), 0);
    EXPECT_FLOAT_EQ(p.getDuration(), 1.f);
    p.setPaused(true);
    p.setPosition(0.5f);
    EXPECT_TRUE(waitForFrame(p, 15));
    // held at the start rather than wrapped, for a machine slow to show the frames
    p.setLoopState(VQ_LOOP_NONE);
    p.setSpeed(-1.f);
    std::vector<Seen> seen = play(p, s, 300, [](const std::vector<Seen>& v) { return v.size() >= 4; }, 5000);
    ASSERT_GE(seen.size(), 4u);
    for (size_t i = 1; i < seen.size(); i++) EXPECT_LT(seen[i].shown, seen[i - 1].shown);
}

// Each new picture reaches the RGB buffer (bottom row first, asked for only now
// and then) and the texture exactly as the buffer shows it, drawn at its own size
// and stretched, for boxes of odd sides and turned movies
TEST(vqQtVideoPlayer, BufferAndTextureHoldEachPictureForOddAndTurnedBoxes)
{
    struct PictureCase {
        MovieCodec codec;
        int width, height, rotation, sarNum, sarDen;
    };
    const PictureCase kPictures[] = {
        {MovieCodec::MjpegMov, 75, 45, 0, 1, 1},   // odd sides
        {MovieCodec::H264Mp4, 64, 48, 0, 8, 9},    // 57 wide
        {MovieCodec::H264Mp4, 64, 48, 90, 1, 1},   // turned: 48 x 64
        {MovieCodec::H264Mp4, 64, 48, 270, 4, 3},  // turned, wider pixels: 48 x 85
        {MovieCodec::H264Mp4, 64, 48, 180, 1, 1},
    };
    for (const PictureCase& c : kPictures) {
        const MovieSpec s = shapedRecipe(c.codec, 30, c.width, c.height, c.rotation, c.sarNum, c.sarDen);
        int w = 0, h = 0;
        displaySize(s, &w, &h);
        SCOPED_TRACE(std::string(codecName(c.codec)) + " " + std::to_string(w) + "x" + std::to_string(h) +
                     ", turned " + std::to_string(c.rotation));
        vqQtVideoPlayer p;
        ASSERT_TRUE(load(p, movie(s)));
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        vqTexture ref;
        ref.allocate(w, h, GL_RGB);
        int pictures = 0, last = -1;
        const auto t0 = Clock::now();
        while (pictures < 6 && secondsSince(t0) < 15) {
            p.idleMovie();
            if (!p.isFrameNew()) {
                sleepMs(2);
                continue;
            }
            // every other picture goes by unasked: the buffer must still catch up
            if (++pictures % 2 == 1) continue;
            const std::vector<unsigned char> px(p.getPixels(), p.getPixels() + (size_t)w * h * 3);
            EXPECT_TRUE(std::equal(px.begin(), px.end(), p.getPixels())) << "asking again changes nothing";
            const int i = readFrameIndex(px.data(), w, h, true);
            EXPECT_GT(i, last) << "a later picture, upright, bottom row first";
            EXPECT_TRUE(hasBottomMark(px.data(), w, h, true));
            last = i;
            ref.loadData(const_cast<unsigned char*>(px.data()), w, h, GL_RGB);
            for (float scale : {1.f, 1.7f}) {
                const float dw = std::floor(w * scale), dh = std::floor(h * scale);
                beginFrame();
                vqSetColor(255, 255, 255);
                ref.draw(3, 5, dw, dh);
                const std::vector<unsigned char> want = readRgb(0, 0, (int)dw + 6, (int)dh + 10);
                beginFrame();
                p.draw(3, 5, dw, dh);
                EXPECT_EQ(readRgb(0, 0, (int)dw + 6, (int)dh + 10), want)
                    << "picture " << i << " drawn " << dw << "x" << dh << " as its RGB buffer shows";
            }
        }
        EXPECT_GE(pictures, 6) << "new pictures kept coming";
    }
}
