// The scanner that lists a movie's pictures while it plays, where no index of
// the container lists them all (Matroska/WebM, MPEG-TS, raw H.264): the table
// it ends with is the one the full read at open makes, jumps and single steps
// right after the load land on their exact pictures, backward play and the
// palindrome turn work over the whole table, closing while it reads leaves no
// thread behind, a file cut short while it reads still plays, and a film whose
// pictures do not decode plays its sound alone.
//
// The films are a 10 s numbered clip (frame i shows i) joined to itself by
// stream copy, so picture n of a film shows n % 300.
#include "Velquin.h"
#include "qtMovies.h"
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vqtest;

namespace {

constexpr int kClipPictures = 300;   // 10 s at 30 frames a second
constexpr int kUnitsPerPicture = 20; // 600 units a second
constexpr int kRepeats = 40;         // a film of 400 s, 12000 pictures

struct Film {
    const char* what;
    MovieCodec codec;
    const char* ext;
    const char* muxer;   // ffmpeg's output options after -c copy
};
const Film kMkv = {"Matroska", MovieCodec::H264Mp4, ".mkv", "-f matroska"};
const Film kWebm = {"WebM", MovieCodec::Vp9Webm, ".webm", "-f webm"};
const Film kTs = {"MPEG-TS", MovieCodec::H264Mp4, ".ts", "-f mpegts"};
const Film kRaw = {"raw H.264", MovieCodec::H264Mp4, ".h264", "-f h264"};

bool run(const std::string& cmd)
{
    return system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// The clip joined to itself repeats times, in the film's container; made once
// per build. bSound: the clip has its stereo tone
std::string film(const Film& f, int repeats, bool bSound = false)
{
    MovieSpec clipRecipe = recipe(f.codec, kClipPictures);
    clipRecipe.bAudio = bSound;
    const std::string clip = makeMovie(movieDir(), clipRecipe);
    if (clip.empty()) return "";
    const std::string out =
        movieDir() + "/scan-" + std::to_string(repeats) + "x" + (bSound ? "-sound" : "") + f.ext;
    struct stat st;
    if (stat(out.c_str(), &st) == 0) return out;
    const std::string dir = makeTempDir("scan");
    const std::string list = dir + "/list.txt";
    FILE* l = fopen(list.c_str(), "w");
    if (l == nullptr) return "";
    for (int i = 0; i < repeats; i++) fprintf(l, "file '%s'\n", clip.c_str());
    fclose(l);
    const std::string part = dir + "/part" + f.ext;
    if (!run("ffmpeg -nostdin -y -f concat -safe 0 -i '" + list + "' -c copy " + f.muxer + " '" + part + "'") ||
        rename(part.c_str(), out.c_str()) != 0)
        return "";
    return out;
}

// A movie opened through the layer, drawing into an offscreen of its box
struct OpenMovie {
    Movie movie = nullptr;
    Rect box = {0, 0, 0, 0};
    std::vector<unsigned char> offscreen, rgb;
    GWorldPtr gworld = nullptr;
    std::vector<int> drawn;   // picture shown after each drawing-complete call

    ~OpenMovie() { close(); }
    void close()
    {
        DisposeMovie(movie);
        movie = nullptr;
        DisposeGWorld(gworld);
        gworld = nullptr;
    }
    int shown()
    {
        convertPixels(offscreen.data(), rgb.data(), box.right, box.bottom);
        return readFrameIndex(rgb.data(), box.right, box.bottom, true);
    }
    // MoviesTask until the picture shown is want (at most ms)
    bool shows(int want, int ms = 5000)
    {
        return waitUntil([&] {
            MoviesTask(movie, 0);
            return shown() == want;
        }, ms);
    }
    bool scanning() { return !qtGetMoviePictures(movie, 0, nullptr); }
};

OSErr drawn(Movie, long refCon)
{
    OpenMovie* o = reinterpret_cast<OpenMovie*>(refCon);
    o->drawn.push_back(o->shown());
    return 0;
}

// Opened through the layer, active, stopped at time 0; bOnOpen: every packet read inside the open
bool openMovie(OpenMovie& o, const std::string& path, bool bOnOpen = false)
{
    initializeQuicktime();
    FSSpec fileSpec;
    short ref = -1;
    if (path.empty() || NativePathNameToFSSpec(path.c_str(), &fileSpec, 0) != noErr ||
        OpenMovieFile(&fileSpec, &ref, 0) != noErr)
        return false;
    qtSetMovieScanFrom(bOnOpen ? INT64_MAX : kMovieScanFromBytes);
    const OSErr e = NewMovieFromFile(&o.movie, ref, nullptr, nullptr, 0, nullptr);
    qtSetMovieScanFrom(kMovieScanFromBytes);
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

// The time just inside picture n
TimeValue timeOf(int n)
{
    return n * kUnitsPerPicture + 1;
}

int threadsNow()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

} // namespace

// The table the scanner ends with against the full read at open, picture for
// picture (time in the stream, movie time, keyframe), and the same length. The
// joined recordings break the order the scanner lists by as it reads (a jump
// of 20 s; a second recording starting inside the first), so their tables come
// whole at the end of the scan; so do the recordings of which one picture has
// no time or a stray time 10 hours later, which the full read times after the
// picture before.
TEST(movieScan, TheTableEndsAsTheFullReadMakesIt)
{
    const std::string dir = makeTempDir("scantable");
    // 40 s of recording, over the size the open reads through itself
    const std::string ts = film(kTs, 4);
    ASSERT_FALSE(ts.empty());
    auto joined = [&](const std::string& name, int offsetSeconds) {
        const std::string later = dir + "/later-" + name + ".ts", out = dir + "/" + name + ".ts";
        if (!run("ffmpeg -nostdin -y -i '" + ts + "' -c copy -output_ts_offset " + std::to_string(offsetSeconds) +
                 " -f mpegts '" + later + "'"))
            return std::string();
        std::vector<unsigned char> bytes = readFile(ts), second = readFile(later);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return writeFile(out, bytes) ? out : std::string();
    };
    auto patched = [&](const std::string& name, void (*patch)(std::vector<unsigned char>& b, size_t header)) {
        std::vector<unsigned char> b = readFile(ts);
        const size_t header = tsPictureHeader(b, 400);
        if (header == 0) return std::string();
        patch(b, header);
        const std::string out = dir + "/" + name + ".ts";
        return writeFile(out, b) ? out : std::string();
    };
    struct TableCase {
        const char* what;
        std::string path;
        int pictures;   // 0: whatever the full read lists (a picture timed after the one before in
                        // decoding order may fall on another's time, and count as one with it)
    };
    const TableCase kCases[] = {
        {"Matroska", film(kMkv, kRepeats), kClipPictures * kRepeats},
        {"WebM", film(kWebm, kRepeats), kClipPictures * kRepeats},
        {"MPEG-TS", film(kTs, kRepeats), kClipPictures * kRepeats},
        {"raw H.264", film(kRaw, kRepeats), kClipPictures * kRepeats},
        {"two recordings 20 s apart", joined("apart", 60), 8 * kClipPictures},
        {"a recording starting inside the one before", joined("inside", 5), 0},
        {"a recording with one picture untimed",
         patched("untimed", [](std::vector<unsigned char>& b, size_t h) { b[h + 7] &= 0x3f; }), 0},
        {"a recording with one stray time",
         patched("stray", [](std::vector<unsigned char>& b, size_t h) { tsMovePictureTime(b, h, (uint64_t)90000 * 36000); }),
         0},
    };
    for (const TableCase& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty()) << "film not made";
        std::vector<qtMoviePicture> full, scanned;
        TimeValue fullLength = 0;
        {
            OpenMovie o;
            ASSERT_TRUE(openMovie(o, c.path, true));
            ASSERT_TRUE(qtGetMoviePictures(o.movie, 0, &full)) << "read at open";
            fullLength = GetMovieDuration(o.movie);
        }
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, c.path));
        const bool bScanning = o.scanning();
        ASSERT_TRUE(qtGetMoviePictures(o.movie, 30, &scanned));
        RecordProperty(std::string("scanning after the open, ") + c.what, bScanning ? 1 : 0);
        if (c.pictures > 0) EXPECT_EQ((int)full.size(), c.pictures);
        ASSERT_EQ(scanned.size(), full.size());
        int differ = 0;
        for (size_t i = 0; i < full.size(); i++) {
            const bool same = scanned[i].pts == full[i].pts && scanned[i].time == full[i].time &&
                              scanned[i].bKey == full[i].bKey;
            if (!same && differ++ < 3)
                ADD_FAILURE() << "picture " << i << ": " << scanned[i].pts << " " << scanned[i].time << " "
                              << scanned[i].bKey << ", the full read " << full[i].pts << " " << full[i].time << " "
                              << full[i].bKey;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_EQ(GetMovieDuration(o.movie), fullLength);
    }
}

// Right after the load, while the scanner still reads: jumps across the whole
// film, and single steps either way, each show exactly their picture
TEST(movieScan, JumpsAndStepsRightAfterTheLoadShowTheirPictures)
{
    for (const Film& f : {kMkv, kTs, kRaw}) {
        SCOPED_TRACE(f.what);
        const std::string path = film(f, kRepeats);
        ASSERT_FALSE(path.empty());
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path));
        const bool bScanning = o.scanning();
        RecordProperty(std::string("scanning after the open, ") + f.what, bScanning ? 1 : 0);
        // the length right after the load: the container's, without waiting for the
        // scan where the container tells one; a raw stream's is the scan's own
        const bool bRawStream = f.codec == kRaw.codec && f.ext == kRaw.ext;
        const TimeValue early = GetMovieDuration(o.movie);
        RecordProperty(std::string("still scanning after the length was asked for, ") + f.what,
                       bScanning && o.scanning() ? 1 : 0);
        if (bRawStream) EXPECT_FALSE(o.scanning()) << "a raw stream's length is the scan's";
        // played from the load while the pictures are listed: from the first, each after the one before
        SetMovieRate(o.movie, X2Fix(1.0));
        ASSERT_TRUE(waitUntil([&] {
            MoviesTask(o.movie, 0);
            return o.drawn.size() >= 20;
        }, 10000));
        SetMovieRate(o.movie, 0);
        EXPECT_EQ(o.drawn[0], 0);
        for (size_t i = 1; i < o.drawn.size(); i++) EXPECT_GT(o.drawn[i], o.drawn[i - 1]) << "drawn " << i;
        // a raw stream has no times to seek by: each jump decodes it from its start
        const int ms = bRawStream ? 120000 : 5000;
        const int last = kClipPictures * kRepeats - 1;
        for (int n : {last, last / 2, 7, last - 290, 4321}) {
            SetMovieTimeValue(o.movie, timeOf(n));
            EXPECT_TRUE(o.shows(n % kClipPictures, ms)) << "picture " << n << ", shown " << o.shown();
        }
        for (int step : {1, 1, -1, -1, -1}) {
            const int n = (int)(GetMovieTime(o.movie, nullptr) / kUnitsPerPicture) + step;
            SetMovieTimeValue(o.movie, timeOf(n));
            EXPECT_TRUE(o.shows(n % kClipPictures, ms)) << "step to " << n << ", shown " << o.shown();
        }
        EXPECT_EQ(GetMovieDuration(o.movie), (last + 1) * kUnitsPerPicture);
        EXPECT_NEAR(early, (last + 1) * kUnitsPerPicture, bRawStream ? 0 : 2 * kUnitsPerPicture);
    }
}

// Backward play from the middle, and the palindrome's turn at the end, on a
// film whose scanner was started just before
TEST(movieScan, BackwardPlayAndThePalindromeTurnRightAfterTheLoad)
{
    for (const Film& f : {kMkv, kTs}) {
        SCOPED_TRACE(f.what);
        const std::string path = film(f, kRepeats);
        ASSERT_FALSE(path.empty());
        const int pictures = kClipPictures * kRepeats;
        {
            OpenMovie o;
            ASSERT_TRUE(openMovie(o, path));
            const int from = pictures / 2 + 40;   // picture 40 of its clip
            SetMovieTimeValue(o.movie, timeOf(from));
            ASSERT_TRUE(o.shows(from % kClipPictures));
            o.drawn.clear();
            SetMovieRate(o.movie, X2Fix(-1.0));
            waitUntil([&] {
                MoviesTask(o.movie, 0);
                return o.drawn.size() >= 12;
            }, 10000);
            ASSERT_GE(o.drawn.size(), 12u);
            int down = 0;
            for (size_t i = 1; i < o.drawn.size(); i++) down += o.drawn[i] < o.drawn[i - 1];
            EXPECT_EQ(down, (int)o.drawn.size() - 1) << "every picture before the one shown before";
        }
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path));
        SetTimeBaseFlags(GetMovieTimeBase(o.movie), loopTimeBase | palindromeLoopTimeBase);
        const int from = pictures - 8;
        SetMovieTimeValue(o.movie, timeOf(from));
        ASSERT_TRUE(o.shows(from % kClipPictures));
        o.drawn.clear();
        SetMovieRate(o.movie, X2Fix(1.0));
        const int lastShown = (pictures - 1) % kClipPictures;
        const bool bTurned = waitUntil([&] {
            MoviesTask(o.movie, 0);
            auto at = std::find(o.drawn.begin(), o.drawn.end(), lastShown);
            return at != o.drawn.end() && o.drawn.end() - at >= 4;
        }, 10000);
        ASSERT_TRUE(bTurned) << "the last picture and three after it";
        auto at = std::find(o.drawn.begin(), o.drawn.end(), lastShown);
        for (auto i = at + 1; i != o.drawn.end(); ++i) EXPECT_LT(*i, *(i - 1)) << "on the way back";
        EXPECT_LT(GetMovieTime(o.movie, nullptr), pictures * kUnitsPerPicture);
    }
}

// Closing a movie whose scanner is reading: its reads are interrupted, so the
// close takes far less than the scan would have on (measured here on the same
// film), and no thread of the movie is left, close after close
TEST(movieScan, ClosingWhileTheScannerReadsLeavesNoThread)
{
    const std::string path = film(kMkv, kRepeats);
    ASSERT_FALSE(path.empty());
    initializeQuicktime();
    double scanSeconds = 0;
    {
        OpenMovie o;
        const auto t0 = Clock::now();
        ASSERT_TRUE(openMovie(o, path));
        ASSERT_TRUE(qtGetMoviePictures(o.movie, 30, nullptr));
        scanSeconds = secondsSince(t0);
    }
    const int before = threadsNow();
    std::vector<double> closes;   // of the movies still scanning
    for (int i = 0; i < 40; i++) {
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path));
        const bool bScanning = o.scanning();
        const auto t0 = Clock::now();
        o.close();
        if (bScanning) closes.push_back(secondsSince(t0));
        ASSERT_EQ(threadsNow(), before) << "after close " << i;
    }
    RecordProperty("closed while scanning", (int)closes.size());
    ASSERT_FALSE(closes.empty()) << "the scanner was never caught reading";
    std::sort(closes.begin(), closes.end());
    EXPECT_LT(closes[closes.size() / 2], scanSeconds / 2) << "the close waited for the scan to end";
}

// A file cut to half of its bytes while the scanner reads it: the table ends
// with what was there to read, the movie's length with it, and the pictures
// left play, jump and loop
TEST(movieScan, AFileCutShortWhileTheScannerReads)
{
    for (const Film& f : {kMkv, kTs}) {
        SCOPED_TRACE(f.what);
        const std::string src = film(f, kRepeats);
        ASSERT_FALSE(src.empty());
        const std::string copy = makeTempDir("scancut") + "/film" + f.ext;
        ASSERT_TRUE(run("cp '" + src + "' '" + copy + "'"));
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        const int pictures = kClipPictures * kRepeats;
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, copy));
        ASSERT_EQ(truncate(copy.c_str(), st.st_size / 2), 0);
        std::vector<qtMoviePicture> table;
        ASSERT_TRUE(qtGetMoviePictures(o.movie, 30, &table));
        const int listed = (int)table.size();
        RecordProperty(std::string("pictures listed of the cut film, ") + f.what, listed);
        EXPECT_GT(listed, 0);
        EXPECT_LE(listed, pictures);
        const TimeValue length = GetMovieDuration(o.movie);
        EXPECT_GE(length, (TimeValue)table.back().time);
        EXPECT_LE(length, pictures * kUnitsPerPicture);
        // a picture well inside the half that is left
        const int n = std::min(listed, pictures / 2) / 3;
        SetMovieTimeValue(o.movie, timeOf(n));
        EXPECT_TRUE(o.shows(n % kClipPictures)) << "picture " << n << ", shown " << o.shown();
        // the end of the table, which may lie past the bytes left: the movie goes on serving
        SetTimeBaseFlags(GetMovieTimeBase(o.movie), loopTimeBase);
        SetMovieTimeValue(o.movie, length - 3 * kUnitsPerPicture);
        SetMovieRate(o.movie, X2Fix(1.0));
        o.drawn.clear();
        const bool bLooped = waitUntil([&] {
            MoviesTask(o.movie, 0);
            return GetMovieTime(o.movie, nullptr) < length / 2 && !o.drawn.empty();
        }, 10000);
        EXPECT_TRUE(bLooped) << "the movie wrapped to its start and showed a picture";
        const auto t0 = Clock::now();
        o.close();
        EXPECT_LT(secondsSince(t0), 0.5);
    }
}

// A film whose pictures do not decode (its track names MPEG-4 part 2 for
// H.264 data) but whose sound does: read through at open or scanned while it
// plays, it is a movie of sound alone, of the same length either way, whose
// sound plays from the start and from a jump to its middle
TEST(movieScan, PicturesThatDoNotDecodeLeaveTheSoundAlone)
{
    const std::string src = film(kMkv, kRepeats, true);
    ASSERT_FALSE(src.empty());
    std::vector<unsigned char> bytes = readFile(src);
    const std::string avc = "V_MPEG4/ISO/AVC", asp = "V_MPEG4/ISO/ASP";
    auto at = std::search(bytes.begin(), bytes.end(), avc.begin(), avc.end());
    ASSERT_NE(at, bytes.end());
    std::copy(asp.begin(), asp.end(), at);
    const std::string path = makeTempDir("scannopicture") + "/film.mkv";
    ASSERT_TRUE(writeFile(path, bytes));
    ASSERT_GE((long long)bytes.size(), (long long)kMovieScanFromBytes) << "a film the scanner lists";

    struct Heard {
        std::atomic<long> frames{0};
        std::atomic<double> firstSeconds{-1};
        std::atomic<bool> bNonZero{false};
    };
    auto sink = [](void* ctx, const float* samples, int frames, double seconds) {
        Heard* h = static_cast<Heard*>(ctx);
        if (samples == nullptr) return;
        if (h->firstSeconds < 0) h->firstSeconds = seconds;
        for (int i = 0; i < frames * 2; i++)
            if (samples[i] != 0.f) h->bNonZero = true;
        h->frames += frames;
    };
    // half a second of sound heard from movie time t, within 20 s of the wall clock
    auto hears = [&](Movie m, TimeValue t, Heard* h) {
        qtSetMovieSoundSink(m, sink, h);
        SetMovieTimeValue(m, t);
        SetMovieRate(m, X2Fix(1.0));
        const auto t0 = Clock::now();
        while (h->frames < 22050 && secondsSince(t0) < 20) {
            MoviesTask(m, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SetMovieRate(m, 0);
        qtSetMovieSoundSink(m, nullptr, nullptr);
        return h->frames >= 22050 && h->bNonZero;
    };
    const TimeValue filmLength = kClipPictures * kRepeats * kUnitsPerPicture;
    TimeValue fullLength = 0;
    for (bool bOnOpen : {true, false}) {
        SCOPED_TRACE(bOnOpen ? "read at open" : "scanned");
        OpenMovie o;
        ASSERT_TRUE(openMovie(o, path, bOnOpen));
        EXPECT_EQ(o.box.right, 0) << "no picture";
        EXPECT_EQ(o.box.bottom, 0);
        const TimeValue length = GetMovieDuration(o.movie);
        EXPECT_NEAR(length, filmLength, 2 * kUnitsPerPicture) << "the sound's length";
        if (bOnOpen) fullLength = length;
        else EXPECT_EQ(length, fullLength);
        Heard fromStart, fromMiddle;
        EXPECT_TRUE(hears(o.movie, 0, &fromStart));
        EXPECT_NEAR(fromStart.firstSeconds, 0.0, 0.05);
        EXPECT_TRUE(hears(o.movie, filmLength / 2, &fromMiddle));
        EXPECT_NEAR(fromMiddle.firstSeconds, filmLength / 2 / 600.0, 0.1);
    }
}
