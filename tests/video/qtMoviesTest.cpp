// The movie layer itself, below the player: files that are no plain files, the
// movie's time units, the drawing-complete procedure called exactly when a
// changed picture was drawn (on the caller's thread), no stale picture after a
// jump or a turn, backward play over groups of pictures longer than what it
// keeps decoded, decoded sound handed to a sink, and pictures handed over to the
// offscreen as the copy would leave them.
#include "Velquin.h"
#include "qtMovies.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {



// A movie opened through the layer, drawing into an offscreen of its box
struct OpenMovie {
    Movie movie = nullptr;
    Rect box = {0, 0, 0, 0};
    std::vector<unsigned char> offscreen;
    std::vector<unsigned char> rgb;
    GWorldPtr gworld = nullptr;
    std::vector<int> drawn;   // picture index after each drawing-complete call
    // the movie's time just before and just after the MoviesTask of each call
    std::vector<TimeValue> timeBefore, timeAfter;
    std::thread::id callbackThread;

    ~OpenMovie()
    {
        DisposeMovie(movie);
        DisposeGWorld(gworld);
    }
    int width() const { return box.right; }
    int height() const { return box.bottom; }
    int shown()
    {
        convertPixels(offscreen.data(), rgb.data(), width(), height());
        return readFrameIndex(rgb.data(), width(), height(), true);
    }
};

OSErr drawn(Movie, long refCon)
{
    OpenMovie* o = reinterpret_cast<OpenMovie*>(refCon);
    o->callbackThread = std::this_thread::get_id();
    o->drawn.push_back(o->shown());
    return 0;
}

OSErr open(const std::string& path, Movie* movie)
{
    FSSpec fileSpec;
    OSErr e = NativePathNameToFSSpec(path.c_str(), &fileSpec, 0);
    if (e != noErr) return e;
    short ref = -1;
    if ((e = OpenMovieFile(&fileSpec, &ref, 0)) != noErr) return e;
    e = NewMovieFromFile(movie, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    return e;
}

// Opened, active, stopped at time 0
bool openMovieFile(OpenMovie& o, const std::string& path)
{
    initializeQuicktime();
    if (path.empty() || open(path, &o.movie) != noErr) return false;
    GetMovieBox(o.movie, &o.box);
    o.offscreen.assign((size_t)o.width() * o.height() * 4 + 32, 0);
    o.rgb.assign((size_t)o.width() * o.height() * 3, 0);
    QTNewGWorldFromPtr(&o.gworld, k32ARGBPixelFormat, &o.box, nullptr, nullptr, 0, o.offscreen.data(),
                       o.width() * 4);
    SetMovieGWorld(o.movie, o.gworld, nullptr);
    SetMovieDrawingCompleteProc(o.movie, movieDrawingCallWhenChanged, drawn, reinterpret_cast<long>(&o));
    SetMovieActive(o.movie, true);
    return true;
}

bool openMovie(OpenMovie& o, const MovieSpec& s)
{
    return openMovieFile(o, makeMovie(movieDir(), s));
}

// MoviesTask about every 4 ms for at least ms milliseconds, and on until done()
// when given (at most maxMs: a loaded machine takes longer)
void serve(OpenMovie& o, int ms, const std::function<bool()>& done = nullptr, int maxMs = 20000)
{
    const auto t0 = Clock::now();
    for (;;) {
        const double ran = secondsSince(t0) * 1000;
        if (ran >= maxMs || (ran >= ms && (!done || done()))) break;
        const size_t before = o.drawn.size();
        const TimeValue t = GetMovieTime(o.movie, nullptr);
        MoviesTask(o.movie, 0);
        if (o.drawn.size() > before) {
            o.timeBefore.resize(o.drawn.size(), t);
            o.timeAfter.resize(o.drawn.size(), GetMovieTime(o.movie, nullptr));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

// Pictures drawn more than slack frames outside the frames due around their
// MoviesTask (20 units a frame at 30 frames a second), from the first'th drawn:
// ahead of the movie's clock in its direction dir, or behind it
struct OffTheClock {
    size_t ahead = 0, behind = 0;
    std::string trail;
};
OffTheClock offTheClock(const OpenMovie& o, size_t first, int slack, int dir)
{
    OffTheClock r;
    for (size_t i = first; i < o.drawn.size() && i < o.timeAfter.size(); i++) {
        const int a = (int)(o.timeBefore[i] / 20), b = (int)(o.timeAfter[i] / 20);
        const int lo = std::min(a, b) - slack, hi = std::max(a, b) + slack;
        if (o.drawn[i] < lo) ++(dir > 0 ? r.behind : r.ahead);
        if (o.drawn[i] > hi) ++(dir > 0 ? r.ahead : r.behind);
        r.trail += std::to_string(o.drawn[i]) + "/" + std::to_string(b) + " ";
    }
    return r;
}

} // namespace

TEST(qtMovies, FilesThatAreNoPlainFilesAreRefusedWithoutBlocking)
{
    initializeQuicktime();
    const std::string dir = makeTempDir("notfiles");
    const std::string fifo = dir + "/pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& path : {fifo, std::string("/dev/null"), dir}) {
        FSSpec fileSpec;
        ASSERT_EQ(NativePathNameToFSSpec(path.c_str(), &fileSpec, 0), noErr) << path;
        short ref = -1;
        EXPECT_EQ(OpenMovieFile(&fileSpec, &ref, 0), notAFileErr) << path;
        EXPECT_EQ(ref, -1);
    }
    EXPECT_EQ(CloseMovieFile(-1), paramErr);
    Movie m = nullptr;
    EXPECT_EQ(NewMovieFromFile(&m, 12, nullptr, nullptr, 0, nullptr), paramErr) << "no such file reference";
}

TEST(qtMovies, NoMoviesWhileTheServicesAreEnded)
{
    initializeQuicktime();
    const std::string path = makeMovie(movieDir(), recipe(MovieCodec::MjpegMov, 5));
    FSSpec fileSpec;
    ASSERT_EQ(NativePathNameToFSSpec(path.c_str(), &fileSpec, 0), noErr);
    short ref = -1;
    ASSERT_EQ(OpenMovieFile(&fileSpec, &ref, 0), noErr);
    ExitMovies();
    Movie m = nullptr;
    EXPECT_EQ(NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr), movieServicesErr);
    EXPECT_EQ(m, nullptr);
    EnterMovies();
    EXPECT_EQ(NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr), noErr);
    CloseMovieFile(ref);
    EXPECT_GT(GetMovieDuration(m), 0) << "usable after its file was closed";
    DisposeMovie(m);
}

// 600 units a second whatever the frame rate: 2.5 s last 1500 units
TEST(qtMovies, TimeIsCountedInSixHundredthsOfASecond)
{
    struct RateCase { int fpsNum, fpsDen, frames; TimeValue duration; };
    const RateCase kRates[] = {{30, 1, 75, 1500}, {24, 1, 60, 1500}, {25, 1, 25, 600}, {30000, 1001, 30, 601}};
    for (const RateCase& c : kRates) {
        MovieSpec s = recipe(MovieCodec::H264Mp4, c.frames);
        s.fpsNum = c.fpsNum;
        s.fpsDen = c.fpsDen;
        SCOPED_TRACE(std::to_string(fps(s)) + " frames a second");
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, s));
        EXPECT_EQ(GetMovieTimeScale(o.movie), 600);
        EXPECT_EQ(GetMovieDuration(o.movie), c.duration);
        EXPECT_EQ(o.box.top, 0);
        EXPECT_EQ(o.box.left, 0);
        EXPECT_EQ(GetMovieTime(o.movie, nullptr), 0);
        EXPECT_EQ(GetMovieRate(o.movie), 0) << "a new movie is stopped";
        // a jump lands on the frame shown at that time
        SetMovieTimeValue(o.movie, c.duration / 2);
        const int want = (int)std::floor(c.duration / 2 / 600.0 * fps(s) + 1e-9);
        serve(o, 0, [&] { return !o.drawn.empty() && o.drawn.back() == want; });
        EXPECT_EQ(o.shown(), want);
    }
}

// GetMovieTime reads the clock as it runs, with no MoviesTask between, and
// changes nothing: it draws nothing, a second reading is no earlier, and a
// looping movie's time read past the end is wrapped
TEST(qtMovies, GetMovieTimeReadsTheRunningClockAndChangesNothing)
{
    struct LoopCase { long flags; const char* what; };
    const LoopCase kLoops[] = {{0, "stops at the end"}, {loopTimeBase, "wraps at the end"}};
    for (const LoopCase& c : kLoops) {
        SCOPED_TRACE(c.what);
        MovieSpec s = recipe(MovieCodec::H264Mp4, 25);
        s.fpsNum = 25;
        s.fpsDen = 1;
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, s));
        const double d = GetMovieDuration(o.movie);
        ASSERT_EQ(d, 600);
        SetTimeBaseFlags(GetMovieTimeBase(o.movie), c.flags);
        const auto before = Clock::now();
        SetMovieRate(o.movie, X2Fix(1.0));
        const auto after = Clock::now();
        // readings while the first lap runs, then past its end
        for (double wait : {0.3, 1.3}) {
            std::this_thread::sleep_for(std::chrono::duration<double>(wait - secondsSince(after)));
            const double lo = secondsSince(after) * 600;
            const TimeValue t = GetMovieTime(o.movie, nullptr);
            const TimeValue again = GetMovieTime(o.movie, nullptr);
            const double hi = secondsSince(before) * 600;
            EXPECT_GE(again, t);
            if (hi < d) {
                EXPECT_GE(t, std::floor(lo) - 1);
                EXPECT_LE(t, hi + 1);
            } else if (c.flags == 0) {
                EXPECT_EQ(t, d);
            } else if (lo > d && hi < 2 * d) {
                EXPECT_GE(t, std::floor(lo - d) - 1);
                EXPECT_LE(t, hi - d + 1);
            }
        }
        EXPECT_TRUE(o.drawn.empty()) << "a getter drew";
        qtMovieStats st;
        qtGetMovieStats(o.movie, &st);
        EXPECT_EQ(st.framesDrawn, 0);
    }
}

// Stopped: the first MoviesTask draws frame 0 (having waited for it), later ones
// draw nothing until another picture is due; a jump within the frame on show
// draws nothing, a jump to another frame draws it once. All on this thread.
TEST(qtMovies, DrawingCompleteExactlyWhenAnotherPictureIsDue)
{
    OpenMovie o;
    ASSERT_TRUE(openMovie(o, recipe(MovieCodec::H264Mp4, 30)));
    MoviesTask(o.movie, 0);
    ASSERT_EQ(o.drawn, std::vector<int>{0}) << "frame 0, decoded before MoviesTask answered";
    EXPECT_EQ(o.callbackThread, std::this_thread::get_id());
    serve(o, 100);
    EXPECT_EQ(o.drawn.size(), 1u) << "nothing changed";

    SetMovieTimeValue(o.movie, 15);   // still frame 0 (20 units a frame)
    serve(o, 100);
    EXPECT_EQ(o.drawn.size(), 1u);

    SetMovieTimeValue(o.movie, 300);  // frame 15
    serve(o, 0, [&] { return o.drawn.size() >= 2; });
    serve(o, 100);   // and nothing after it
    EXPECT_EQ(o.drawn, (std::vector<int>{0, 15}));

    // playing: one call per frame that became due, each a different frame
    SetMovieRate(o.movie, X2Fix(1.0));
    serve(o, 300, [&] { return o.drawn.size() > 5; });
    ASSERT_GT(o.drawn.size(), 5u);
    for (size_t i = 1; i < o.drawn.size(); i++) EXPECT_NE(o.drawn[i], o.drawn[i - 1]);
}

// After a jump or a turn every picture drawn belongs to the new time and
// direction: never one decoded before the change
TEST(qtMovies, NoStalePictureAfterAJumpOrATurn)
{
    OpenMovie o;
    ASSERT_TRUE(openMovie(o, recipe(MovieCodec::H264Mp4, 150, 30)));   // 5 s
    SetMovieRate(o.movie, X2Fix(1.0));
    serve(o, 300, [&] { return o.drawn.size() > 3; });
    ASSERT_GT(o.drawn.size(), 3u);
    // from the start, each picture the one the movie's clock had due as it was
    // drawn: never ahead of it, behind only when a loaded machine starved the
    // decoder (a tenth let pass)
    OffTheClock off = offTheClock(o, 1, 2, 1);
    EXPECT_EQ(off.ahead, 0u) << "drawn/due: " << off.trail;
    EXPECT_LE(off.behind, o.drawn.size() / 10) << "drawn/due: " << off.trail;

    for (int jump : {100, 40, 120}) {
        SCOPED_TRACE("jump to frame " + std::to_string(jump));
        const size_t first = o.drawn.size();
        SetMovieTimeValue(o.movie, jump * 20);
        serve(o, 250, [&] { return o.drawn.size() >= first + 3; });
        ASSERT_GT(o.drawn.size(), first);
        for (size_t i = first; i < o.drawn.size(); i++) EXPECT_GE(o.drawn[i], jump) << "a picture from before the jump";
        // the first picture after the jump and those after it: the frames due then,
        // never ahead of the movie's clock; the first may come late, decoded on from
        // the group's first picture while the clock went on
        off = offTheClock(o, first, 2, 1);
        EXPECT_EQ(off.ahead, 0u) << "drawn/due: " << off.trail;
        EXPECT_LE(off.behind, 1 + (o.drawn.size() - first) / 10) << "drawn/due: " << off.trail;
    }

    // turning back: nothing past the frame on show at the turn
    const int atTurn = o.drawn.back();
    o.drawn.clear();
    o.timeBefore.clear();
    o.timeAfter.clear();
    SetMovieRate(o.movie, X2Fix(-1.0));
    serve(o, 300, [&] { return o.drawn.size() > 3; });
    ASSERT_GT(o.drawn.size(), 3u);
    for (size_t i = 0; i < o.drawn.size(); i++) {
        EXPECT_LE(o.drawn[i], atTurn);
        if (i > 0) EXPECT_LT(o.drawn[i], o.drawn[i - 1]);
    }
}

// Groups of 60 pictures (two seconds, kept decoded whole at this size)
// played backwards at 3 times: in order, following the time, to frame 0
TEST(qtMovies, BackwardPlayOverLongGroupsOfPictures)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 120, 60);
    OpenMovie o;
    ASSERT_TRUE(openMovie(o, s));
    SetTimeBaseFlags(GetMovieTimeBase(o.movie), 0);
    SetMovieTimeValue(o.movie, GetMovieDuration(o.movie));
    SetMovieRate(o.movie, X2Fix(-3.0));
    // 1.3 s to the start; a loaded machine is given far longer
    serve(o, 0, [&] { return !o.drawn.empty() && o.drawn.back() == 0; });
    ASSERT_GT(o.drawn.size(), 20u);
    EXPECT_EQ(o.drawn.back(), 0) << "reached the start";
    for (size_t i = 1; i < o.drawn.size(); i++) EXPECT_LT(o.drawn[i], o.drawn[i - 1]);
    // a decoder starved by a loaded machine may fall behind now and then: a few are let pass
    const OffTheClock off = offTheClock(o, 1, 4, -1);
    EXPECT_LE(off.ahead + off.behind, o.drawn.size() / 10) << "drawn far from the due frame: " << off.trail;
    qtMovieStats st;
    qtGetMovieStats(o.movie, &st);
    EXPECT_LT(st.framesDecoded, 120 * 6) << "each group decoded a bounded number of times";
}

// One keyframe for ten seconds at 640 x 360 (a screen recording) played
// backwards from the end to the start: new pictures keep coming, each before
// the last, and each picture of the group is decoded a bounded number of
// times, not once for every few pictures shown
TEST(qtMovies, BackwardPlayOverOneGroupOfTenSeconds)
{
    const int pictures = 300;
    MovieSpec s = recipe(MovieCodec::H264Mp4, pictures, 100000);
    s.width = 640;
    s.height = 360;
    s.noise = 10;
    OpenMovie o;
    ASSERT_TRUE(openMovie(o, s));
    SetTimeBaseFlags(GetMovieTimeBase(o.movie), 0);
    SetMovieTimeValue(o.movie, GetMovieDuration(o.movie));
    serve(o, 0, [&] { return !o.drawn.empty(); });
    ASSERT_FALSE(o.drawn.empty());
    const int atEnd = o.drawn.back();
    o.drawn.clear();
    qtMovieStats before;
    qtGetMovieStats(o.movie, &before);
    SetMovieRate(o.movie, X2Fix(-2.0));
    // to the start by the movie's clock, however long the pictures take here
    serve(o, 0, [&] { return GetMovieTime(o.movie, nullptr) == 0 && !o.drawn.empty() && o.drawn.back() == 0; }, 60000);
    ASSERT_GE(o.drawn.size(), 10u) << "pictures shown playing backwards";
    for (size_t i = 0; i < o.drawn.size(); i++) {
        if (i == 0) EXPECT_LE(o.drawn[i], atEnd);
        else EXPECT_LT(o.drawn[i], o.drawn[i - 1]);
    }
    EXPECT_EQ(o.drawn.back(), 0) << "reached the start";
    qtMovieStats after;
    qtGetMovieStats(o.movie, &after);
    EXPECT_LE(after.framesDecoded - before.framesDecoded, 3 * pictures) << "pictures decoded going back over the group";
}

// A sink receives the decoded sound of forward play: a stereo tone at the
// stream's rate, with times that follow the movie. With pictures, the sound is
// decoded as far ahead as the queue of pictures lets the decoder go.
TEST(qtMovies, DecodedSoundGoesToTheSink)
{
    struct Heard {
        std::atomic<long> frames{0};
        std::atomic<int> flushes{0};
        double firstSeconds = -1;
        double lastSeconds = -1;
        std::atomic<bool> bNonZero{false};
    };
    auto sink = [](void* ctx, const float* samples, int frames, double seconds) {
        Heard* h = static_cast<Heard*>(ctx);
        if (samples == nullptr) {
            h->flushes++;
            return;
        }
        if (h->firstSeconds < 0) h->firstSeconds = seconds;
        h->lastSeconds = seconds;
        for (int i = 0; i < frames * 2; i++)
            if (samples[i] != 0.f) h->bNonZero = true;
        h->frames += frames;
    };
    initializeQuicktime();
    for (bool bPicture : {false, true}) {
        SCOPED_TRACE(bPicture ? "movie with sound" : "sound only");
        std::string path;
        if (bPicture) {
            MovieSpec s = recipe(MovieCodec::H264Mp4, 45);
            s.bAudio = true;
            path = makeMovie(movieDir(), s);
        } else {
            path = makeAudioOnlyFile(movieDir(), 1.5, ".m4a");
        }
        Movie m = nullptr;
        ASSERT_EQ(open(path, &m), noErr);
        qtMovieSoundFormat f;
        ASSERT_TRUE(qtGetMovieSoundFormat(m, &f));
        EXPECT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.channels, 2);
        Heard h;
        qtSetMovieSoundSink(m, sink, &h);
        SetMovieActive(m, true);
        // the pictures are served as they fall due: the sound comes with them
        SetMovieRate(m, X2Fix(1.0));
        const auto t0 = Clock::now();
        while (h.frames < 44100 && secondsSince(t0) < 20) {
            MoviesTask(m, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qtSetMovieSoundSink(m, nullptr, nullptr);
        EXPECT_GE(h.frames, 44100) << "a second of sound or more";
        EXPECT_TRUE(h.bNonZero);
        EXPECT_NEAR(h.firstSeconds, 0.0, 0.05);
        EXPECT_GT(h.lastSeconds, 0.9);
        DisposeMovie(m);
    }
}

// Pictures at an unsteady rate: picture n of 150 starts at movie time 20 n,
// plus 14 for each picture past the 60th up to the 90th (a frame rate dropping
// from 30 to about 18 a second for a while, where the start and the end of the
// file do not show it), made with and without B-frames and copied into
// Matroska. Whether the frame table comes from the container's index or from
// a read of every packet, each picture is shown from its own start to the
// next one's.
TEST(qtMovies, PicturesAtAnUnsteadyRateAreShownFromTheirOwnTimes)
{
    const std::string src = makeMovie(movieDir(), recipe(MovieCodec::H264Mp4, 150));
    ASSERT_FALSE(src.empty());
    const std::string dir = makeTempDir("unsteady");
    auto startOf = [](int n) { return 20 * n + 14 * std::min(30, std::max(0, n - 60)); };
    struct RateCase {
        const char* what;
        std::string file;
        std::string args;
    };
    const RateCase kFiles[] = {
        {"H.264 MP4 with B-frames", "bframes.mp4", "-c:v libx264 -bf 2 -g 10"},
        {"H.264 MP4 in decoding order", "inorder.mp4", "-c:v libx264 -bf 0 -g 10"},
        {"the B-frames copied into Matroska", "bframes.mkv", ""},
    };
    for (const RateCase& c : kFiles) {
        SCOPED_TRACE(c.what);
        const std::string out = dir + "/" + c.file;
        const std::string in = c.args.empty() ? dir + "/bframes.mp4" : src;
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + in + "' " +
                                (c.args.empty() ? std::string("-c copy") :
                                 "-vf \"setpts='(N+0.7*clip(N-60,0,30))/30/TB'\" -fps_mode passthrough -enc_time_base 1/600 -pix_fmt yuv420p " + c.args) +
                                " '" + out + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        OpenMovie o;
        ASSERT_TRUE(openMovieFile(o, out));
        EXPECT_GT(GetMovieDuration(o.movie), startOf(149)) << "on past the last picture's start";
        // just after each chosen picture's start and just before the next one's
        for (int n : {0, 30, 59, 60, 61, 75, 89, 90, 91, 148}) {
            for (TimeValue t : {startOf(n) + 1, startOf(n + 1) - 1}) {
                SetMovieTimeValue(o.movie, t);
                const bool shown = waitUntil([&] {
                    MoviesTask(o.movie, 0);
                    return o.shown() == n;
                }, 3000);
                EXPECT_TRUE(shown) << "at time " << t << " picture " << n << ", not " << o.shown();
            }
        }
    }
}

// MPEG-TS recordings (300 pictures, a keyframe every 10) of which picture 14's
// header was patched: its times taken away (its eighth byte says which times
// follow), or its time put 10 hours later (a stray). Only that picture is
// untimed, or timed after the one before it: the movie lasts its 10 s; a jump
// near the end decodes from the keyframe before it, not the whole recording
// from its start, and lands on the right picture; the patched picture and the
// one after it are shown at their times.
TEST(qtMovies, OnePacketWithoutTimesOrAStrayTimeLeavesTheRestTimed)
{
    const std::string src = makeMovie(movieDir(), recipe(MovieCodec::H264Mp4, 300));
    ASSERT_FALSE(src.empty());
    const std::string dir = makeTempDir("untimed");
    const std::string ts = dir + "/recording.ts";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + src +
                            "' -c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p -f mpegts '" + ts + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    struct PatchCase {
        const char* what;
        void (*patch)(std::vector<unsigned char>& b, size_t header);
    };
    const PatchCase kPatches[] = {
        {"no times", [](std::vector<unsigned char>& b, size_t h) { b[h + 7] &= 0x3f; }},
        {"a stray time", [](std::vector<unsigned char>& b, size_t h) { tsMovePictureTime(b, h, (uint64_t)90000 * 36000); }},
    };
    for (const PatchCase& c : kPatches) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = readFile(ts);
        const size_t header = tsPictureHeader(b, 14);
        ASSERT_NE(header, 0u);
        ASSERT_EQ(b[header + 7] & 0xc0, 0x80) << "a picture with one time";
        c.patch(b, header);
        const std::string patched = dir + "/patched.ts";
        ASSERT_TRUE(writeFile(patched, b));

        OpenMovie o;
        ASSERT_TRUE(openMovieFile(o, patched));
        EXPECT_NEAR(GetMovieDuration(o.movie), 6000, 20);
        MoviesTask(o.movie, 0);
        qtMovieStats before;
        qtGetMovieStats(o.movie, &before);
        SetMovieTimeValue(o.movie, 290 * 20 + 1);
        EXPECT_TRUE(waitUntil([&] {
            MoviesTask(o.movie, 0);
            return o.shown() == 290;
        }, 5000)) << "picture 290, not " << o.shown();
        qtMovieStats after;
        qtGetMovieStats(o.movie, &after);
        EXPECT_LT(after.framesDecoded - before.framesDecoded, 100) << "decoded from a keyframe near it";
        for (int n : {14, 15}) {
            SetMovieTimeValue(o.movie, n * 20 + 1);
            EXPECT_TRUE(waitUntil([&] {
                MoviesTask(o.movie, 0);
                return o.shown() == n;
            }, 5000)) << "picture " << n << ", not " << o.shown();
        }
    }
}

namespace {

// A movie drawing into an offscreen of width x height (the box's, or narrower)
// whose buffer comes from calloc, with or without the hand-over; each
// drawing-complete call keeps the offscreen's bytes and buffer
struct Recorded {
    Movie movie = nullptr;
    GWorldPtr gworld = nullptr;
    int width = 0, height = 0;
    std::vector<std::vector<unsigned char>> pictures;   // at each call, as the offscreen holds it
    std::vector<const unsigned char*> buffers;           // the offscreen's buffer at each call

    ~Recorded()
    {
        DisposeMovie(movie);
        // the buffer the offscreen has now is the caller's, whichever it is
        qtOffscreenInfo info;
        unsigned char* buffer = qtGetOffscreenInfo(gworld, &info) ? info.base : nullptr;
        DisposeGWorld(gworld);
        free(buffer);
    }
};

OSErr recordPicture(Movie, long refCon)
{
    Recorded* r = reinterpret_cast<Recorded*>(refCon);
    qtOffscreenInfo info;
    if (!qtGetOffscreenInfo(r->gworld, &info)) return 0;
    r->pictures.emplace_back(info.base, info.base + (size_t)r->width * r->height * 4);
    r->buffers.push_back(info.base);
    return 0;
}

// Opens the movie stopped at time 0 and steps it through its first frames
// frames, one drawing-complete call each
bool stepThrough(Recorded& r, const std::string& path, bool bHandOver, int narrower, int frames)
{
    initializeQuicktime();
    if (path.empty() || open(path, &r.movie) != noErr) return false;
    Rect box;
    GetMovieBox(r.movie, &box);
    r.width = box.right - narrower;
    r.height = box.bottom;
    Rect bounds = {0, 0, (short)r.height, (short)r.width};
    auto* buffer = static_cast<unsigned char*>(calloc((size_t)box.right * box.bottom * 4 + qtOffscreenPadBytes, 1));
    if (QTNewGWorldFromPtr(&r.gworld, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer, r.width * 4) != noErr) {
        free(buffer);
        return false;
    }
    SetMovieGWorld(r.movie, r.gworld, nullptr);
    SetMovieDrawingCompleteProc(r.movie, movieDrawingCallWhenChanged, recordPicture, reinterpret_cast<long>(&r));
    qtSetMovieHandOver(r.movie, bHandOver);
    SetMovieActive(r.movie, true);
    for (int k = 0; k < frames; k++) {
        SetMovieTimeValue(r.movie, k * 20);   // 20 units a frame at 30 frames a second
        const auto t0 = Clock::now();
        while (r.pictures.size() < (size_t)k + 1 && secondsSince(t0) < 10) {
            MoviesTask(r.movie, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (r.pictures.size() != (size_t)k + 1) return false;
    }
    return true;
}

} // namespace

// Under the hand-over the offscreen holds, at every drawing-complete call, the
// bytes the copy puts there, for odd and turned boxes; its buffer changes as it
// trades places with the decoder's. An offscreen of another shape is copied into.
TEST(qtMovies, HandedOverPicturesAreTheCopiedOnes)
{
    struct HandOverCase {
        MovieCodec codec;
        int width, height, rotation, sarNum, sarDen, narrower;
    };
    const HandOverCase kCases[] = {
        {MovieCodec::MjpegMov, 75, 45, 0, 1, 1, 0},    // odd sides
        {MovieCodec::H264Mp4, 64, 48, 0, 8, 9, 0},     // 57 wide
        {MovieCodec::H264Mp4, 64, 48, 90, 1, 1, 0},    // turned: 48 x 64
        {MovieCodec::H264Mp4, 64, 48, 270, 4, 3, 0},   // turned, wider pixels: 48 x 85
        {MovieCodec::H264Mp4, 64, 48, 0, 1, 1, 3},     // an offscreen narrower than the box
    };
    const int kSteps = 20;   // more than the queue's slots: every buffer goes round
    for (const HandOverCase& c : kCases) {
        const MovieSpec s = shapedRecipe(c.codec, 30, c.width, c.height, c.rotation, c.sarNum, c.sarDen);
        int w = 0, h = 0;
        displaySize(s, &w, &h);
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", turned " + std::to_string(c.rotation) +
                     ", offscreen " + std::to_string(c.narrower) + " narrower");
        const std::string path = makeMovie(movieDir(), s);
        Recorded copied, handed;
        ASSERT_TRUE(stepThrough(copied, path, false, c.narrower, kSteps));
        ASSERT_TRUE(stepThrough(handed, path, true, c.narrower, kSteps));
        for (int k = 0; k < kSteps; k++) {
            ASSERT_EQ(handed.pictures[k], copied.pictures[k]) << "picture " << k;
            if (c.narrower == 0) {
                std::vector<unsigned char> rgb((size_t)w * h * 3);
                convertPixels(handed.pictures[k].data(), rgb.data(), w, h);
                EXPECT_EQ(readFrameIndex(rgb.data(), w, h, true), k) << "upright, the due picture";
            }
        }
        const size_t copiedInto = std::set<const unsigned char*>(copied.buffers.begin(), copied.buffers.end()).size();
        const size_t handedInto = std::set<const unsigned char*>(handed.buffers.begin(), handed.buffers.end()).size();
        EXPECT_EQ(copiedInto, 1u) << "without the hand-over the caller's buffer stays";
        if (c.narrower == 0) EXPECT_GT(handedInto, 2u) << "buffers were handed over";
        else EXPECT_EQ(handedInto, 1u) << "an offscreen of another shape is copied into";
    }
}
