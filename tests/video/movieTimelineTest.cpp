// Movies whose times jump back: two MPEG-TS recordings joined as they are, one
// byte after the other (a later recording first, two recordings from the same
// clock's start, the second starting inside the first or a little before the
// first ends), as a restarted recorder or a reset clock leaves them. Each part
// is 2 s at 25 pictures a second with a stereo tone; the pictures show 0..49,
// then 50..99. Every picture is shown, in the order the file holds them, at its
// own time and in play at the movie's rate; the sound plays on through both
// parts; the movie lasts as long as its parts together.
#include "Velquin.h"
#include "qtMovies.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {

constexpr int kPictures = 100;         // both parts
constexpr int kPartPictures = 50;      // each part
constexpr int kFps = 25;
constexpr int kUnitsPerPicture = 600 / kFps;

struct OpenMovie {
    Movie movie = nullptr;
    Rect box = {0, 0, 0, 0};
    std::vector<unsigned char> offscreen, rgb;
    GWorldPtr gworld = nullptr;
    std::vector<int> drawn;   // picture shown after each drawing-complete call

    ~OpenMovie()
    {
        DisposeMovie(movie);
        DisposeGWorld(gworld);
    }
    int shown()
    {
        convertPixels(offscreen.data(), rgb.data(), box.right, box.bottom);
        return readFrameIndex(rgb.data(), box.right, box.bottom, true);
    }
};

OSErr drawn(Movie, long refCon)
{
    OpenMovie* o = reinterpret_cast<OpenMovie*>(refCon);
    o->drawn.push_back(o->shown());
    return 0;
}

// Opened through the layer (every packet read at open: these files are small),
// active, stopped at time 0
bool openMovie(OpenMovie& o, const std::string& path)
{
    initializeQuicktime();
    FSSpec fileSpec;
    short ref = -1;
    if (path.empty() || NativePathNameToFSSpec(path.c_str(), &fileSpec, 0) != noErr ||
        OpenMovieFile(&fileSpec, &ref, 0) != noErr)
        return false;
    const OSErr e = NewMovieFromFile(&o.movie, ref, nullptr, nullptr, 0, nullptr);
    CloseMovieFile(ref);
    if (e != noErr) return false;
    GetMovieBox(o.movie, &o.box);
    o.offscreen.assign((size_t)o.box.right * o.box.bottom * 4 + 32, 0);
    o.rgb.assign((size_t)o.box.right * o.box.bottom * 3, 0);
    QTNewGWorldFromPtr(&o.gworld, k32ARGBPixelFormat, &o.box, nullptr, nullptr, 0, o.offscreen.data(),
                       o.box.right * 4);
    SetMovieGWorld(o.movie, o.gworld, nullptr);
    SetMovieDrawingCompleteProc(o.movie, movieDrawingCallWhenChanged, drawn, reinterpret_cast<long>(&o));
    SetMovieActive(o.movie, true);
    return true;
}

// Pictures first..first+49 of the numbered clip as an MPEG-TS recording whose
// times start offsetSeconds later than the muxer's own start
std::string part(const std::string& clip, const std::string& dir, int first, int offsetSeconds)
{
    const std::string out = dir + "/part-" + std::to_string(first) + "-" + std::to_string(offsetSeconds) + ".ts";
    const double from = (double)first / kFps, to = (double)(first + kPartPictures) / kFps;
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -i '" + clip + "' -vf trim=start_frame=" + std::to_string(first) +
        ":end_frame=" + std::to_string(first + kPartPictures) + ",setpts=PTS-STARTPTS -af atrim=start=" +
        std::to_string(from) + ":end=" + std::to_string(to) +
        ",asetpts=PTS-STARTPTS -c:v libx264 -g 10 -bf 2 -pix_fmt yuv420p -c:a aac -output_ts_offset " +
        std::to_string(offsetSeconds) + " -f mpegts '" + out + "'";
    return system(cmd.c_str()) == 0 ? out : "";
}

// The first file's bytes, then the second's
std::string joined(const std::string& a, const std::string& b, const std::string& out)
{
    std::vector<unsigned char> bytes = readFile(a), second = readFile(b);
    if (bytes.empty() || second.empty()) return "";
    bytes.insert(bytes.end(), second.begin(), second.end());
    return writeFile(out, bytes) ? out : "";
}

TimeValue lengthOf(const std::string& path)
{
    OpenMovie o;
    return openMovie(o, path) ? GetMovieDuration(o.movie) : -1;
}

// The sound a movie hands its sink: each stretch's start and frames, in order
struct Heard {
    std::mutex lock;
    std::vector<double> seconds;
    std::vector<int> frames;
    bool bNonZero = false;
};

void heard(void* ctx, const float* samples, int frames, double seconds)
{
    Heard* h = static_cast<Heard*>(ctx);
    std::lock_guard<std::mutex> g(h->lock);
    if (samples == nullptr) return;
    h->seconds.push_back(seconds);
    h->frames.push_back(frames);
    for (int i = 0; i < frames * 2 && !h->bNonZero; i++) h->bNonZero = samples[i] != 0.f;
}

struct JoinCase {
    const char* what;
    int firstOffset, secondOffset;   // seconds added to each part's times
};
const JoinCase kJoins[] = {
    {"a later recording first (2-4 s, then 0-2 s)", 2, 0},
    {"two recordings from the same clock's start", 0, 0},
    {"the second starting inside the first", 1, 0},
    // the muxer starts the pictures' times a little after the sound's: the second
    // recording's first two pictures fall on the first one's last two
    {"the second starting two pictures before the first ends", 0, 2},
};

class movieTimeline : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MovieSpec s = recipe(MovieCodec::H264Mp4, kPictures, 10);
        s.fpsNum = kFps;
        s.bAudio = true;
        clip = makeMovie(movieDir(), s);
        dir = makeTempDir("timeline");
    }
    static std::string clip, dir;

    // The joined file of c, and the length of its two parts played alone
    std::string make(const JoinCase& c, TimeValue* partsLength)
    {
        const std::string a = part(clip, dir, 0, c.firstOffset), b = part(clip, dir, kPartPictures, c.secondOffset);
        if (a.empty() || b.empty()) return "";
        *partsLength = lengthOf(a) + lengthOf(b);
        return joined(a, b, dir + "/joined-" + std::to_string(c.firstOffset) + "-" +
                                std::to_string(c.secondOffset) + ".ts");
    }
};
std::string movieTimeline::clip, movieTimeline::dir;

} // namespace

// Each picture from its own start to the next one's, the parts one after the
// other; the length that of both parts
TEST_F(movieTimeline, EveryPictureAtItsTimeAndTheLengthOfBothParts)
{
    ASSERT_FALSE(clip.empty());
    for (const JoinCase& c : kJoins) {
        SCOPED_TRACE(c.what);
        TimeValue partsLength = 0;
        const std::string path = make(c, &partsLength);
        ASSERT_FALSE(path.empty());
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path));
        // a part's sound may outlast its pictures by less than a picture; in the
        // joined file the second part follows the first's pictures
        EXPECT_NEAR(GetMovieDuration(o.movie), partsLength, kUnitsPerPicture);
        EXPECT_GE(GetMovieDuration(o.movie), kPictures * kUnitsPerPicture);
        int wrong = 0;
        for (int n = 0; n < kPictures && wrong < 5; n++) {
            for (TimeValue t : {n * kUnitsPerPicture + 1, (n + 1) * kUnitsPerPicture - 1}) {
                SetMovieTimeValue(o.movie, t);
                const bool shown = waitUntil([&] {
                    MoviesTask(o.movie, 0);
                    return o.shown() == n;
                }, 3000);
                if (!shown && ++wrong <= 5) ADD_FAILURE() << "at time " << t << " picture " << n << ", not " << o.shown();
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Played from the start at the movie's rate to its end: the pictures in the
// file's order, each one shown or counted as passed over by the layer, and the
// sound of both parts handed on in order. Each part's sound begins a little
// before its pictures and ends a little after them (the encoder's priming), so
// where the parts meet the sound may step by a few pictures' time, once;
// elsewhere by less than a picture's.
TEST_F(movieTimeline, PlaysThroughBothPartsWithTheirSound)
{
    ASSERT_FALSE(clip.empty());
    const double picture = 1.0 / kFps;
    for (const JoinCase& c : kJoins) {
        SCOPED_TRACE(c.what);
        TimeValue partsLength = 0;
        const std::string path = make(c, &partsLength);
        ASSERT_FALSE(path.empty());
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path));
        qtMovieSoundFormat format;
        ASSERT_TRUE(qtGetMovieSoundFormat(o.movie, &format));
        Heard h;
        qtSetMovieSoundSink(o.movie, heard, &h);
        SetTimeBaseFlags(GetMovieTimeBase(o.movie), 0);   // stops at the end
        const TimeValue length = GetMovieDuration(o.movie);
        SetMovieRate(o.movie, X2Fix(1.0));
        // the movie's own clock ends the play; the bound only stops a frozen one
        const auto t0 = Clock::now();
        while (GetMovieTime(o.movie, nullptr) < length && secondsSince(t0) < 60) {
            MoviesTask(o.movie, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        for (int i = 0; i < 50 && (o.drawn.empty() || o.drawn.back() != kPictures - 1); i++) {
            MoviesTask(o.movie, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        qtSetMovieSoundSink(o.movie, nullptr, nullptr);
        ASSERT_FALSE(o.drawn.empty());
        EXPECT_EQ(o.drawn.front(), 0);
        EXPECT_EQ(o.drawn.back(), kPictures - 1) << "the last picture of the second part";
        int backwards = 0;
        for (size_t i = 1; i < o.drawn.size(); i++) backwards += o.drawn[i] <= o.drawn[i - 1];
        EXPECT_EQ(backwards, 0) << "pictures in the file's order";
        qtMovieStats stats;
        qtGetMovieStats(o.movie, &stats);
        EXPECT_GE((long)o.drawn.size() + stats.framesDropped, (long)kPictures)
            << o.drawn.size() << " shown, " << stats.framesDropped << " passed over";

        std::lock_guard<std::mutex> g(h.lock);
        ASSERT_FALSE(h.seconds.empty()) << "no sound";
        EXPECT_TRUE(h.bNonZero);
        EXPECT_NEAR(h.seconds.front(), 0.0, picture);
        const double seam = (double)kPartPictures / kFps;
        int steps = 0, gaps = 0;
        for (size_t i = 1; i < h.seconds.size(); i++) {
            const double end = h.seconds[i - 1] + (double)h.frames[i - 1] / format.sampleRate;
            const double step = std::fabs(h.seconds[i] - end);
            if (step <= picture) continue;
            const bool atSeam = std::fabs(end - seam) < 5 * picture && step < 5 * picture;
            if (atSeam) steps++;
            else if (++gaps <= 5) ADD_FAILURE() << "sound at " << h.seconds[i] << " s after sound ending at " << end << " s";
        }
        EXPECT_EQ(gaps, 0);
        EXPECT_LE(steps, 1) << "where the parts meet";
        const double soundEnd = h.seconds.back() + (double)h.frames.back() / format.sampleRate;
        EXPECT_GT(soundEnd, (double)(kPictures - 2) / kFps) << "the second part's sound, to its last picture";
    }
}
