// Files people actually have, each replayed in a child process of its own
// (movieReplayApp) with its expected outcome: a broadcast recording whose
// sound turns from 5.1 to stereo at an advertisement (and back), sound whose
// rate or channel count changes on the way, sound in blocks of seconds each,
// a tiny file whose picture header declares a giant picture, and files that
// would have the layer read other files. A movie that
// plays shows its pictures advancing and gets its sound into the ring, past
// the change; a refused one says so the usual way. Neither grows the process
// by more than a movie's memory budget.
#include "vqMovieFixtures.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vqtest;

namespace {

// Every picture held for one movie stays within this (the layer's rule, as an image's)
constexpr long kBudgetKb = 1L << 20;
constexpr int kFps = 30;
constexpr int kStreamRate = 44100;   // the movie sound's stream
// silence the sound may need where two stretches were cut together: one
// frame of the coarsest sound here (1536 samples of AC-3 at 48 kHz) each side
constexpr double kMaxFilledSeconds = 2 * 1536.0 / 48000;

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool run(const std::string& cmd)
{
    const std::string full = cmd + " </dev/null >/dev/null 2>&1";
    const bool ok = system(full.c_str()) == 0;
    if (!ok) fprintf(stderr, "failed: %s\n", cmd.c_str());
    return ok;
}

// The pattern movie of every case: 160 x 120, each picture showing its index
std::string pattern(int frames)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, frames);
    s.bFrames = 0;
    return makeMovie(movieDir(), s);
}

// A tone of the given channel layout (ffmpeg's name), rate and length
std::string tone(const std::string& layout, int channels, int rate, double seconds, int blockSamples = 1024)
{
    std::string exprs;
    for (int c = 0; c < channels; c++) exprs += (c ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(440 + 110 * c) + "*t)";
    char buf[512];
    snprintf(buf, sizeof buf, "-f lavfi -i \"aevalsrc=exprs=%s:c=%s:s=%d:n=%d:d=%.3f\"", exprs.c_str(),
             layout.c_str(), rate, blockSamples, seconds);
    return buf;
}

struct Sound {
    const char* layout;
    int channels;
    int rate;
};

// An MPEG-TS recording of two stretches cut together as a recorder writes
// them, byte after byte: the pictures go on, the sound's format changes at
// `change` seconds, and the pictures grow to grownW x grownH there when given.
// codec: the sound's encoder.
std::string recording(const std::string& name, const char* codec, Sound a, Sound b, double change, double length,
                      int grownW = 0, int grownH = 0)
{
    const std::string dir = movieDir();
    const std::string out = dir + "/replay-" + name + ".ts";
    if (exists(out)) return out;
    const std::string src = pattern((int)(length * kFps));
    if (src.empty()) return "";
    std::vector<unsigned char> bytes;
    const Sound sounds[2] = {a, b};
    for (int i = 0; i < 2; i++) {
        const double from = i == 0 ? 0 : change, len = i == 0 ? change : length - change;
        const std::string seg = out + ".seg" + std::to_string(i);
        const std::string scale =
            i == 1 && grownW > 0 ? "-vf scale=" + std::to_string(grownW) + ":" + std::to_string(grownH) : "";
        char cmd[2048];
        snprintf(cmd, sizeof cmd,
                 "ffmpeg -nostdin -y -ss %.3f -t %.3f -i '%s' %s -map 0:v -map 1:a %s -c:v libx264 -preset veryfast "
                 "-g 10 -bf 0 -pix_fmt yuv420p -c:a %s -ac %d -ar %d -output_ts_offset %.3f -f mpegts '%s'",
                 from, len, src.c_str(), tone(sounds[i].layout, sounds[i].channels, sounds[i].rate, len).c_str(),
                 scale.c_str(), codec, sounds[i].channels, sounds[i].rate, from, seg.c_str());
        if (!run(cmd)) return "";
        const std::vector<unsigned char> part = readFile(seg);
        bytes.insert(bytes.end(), part.begin(), part.end());
        remove(seg.c_str());
    }
    if (!writeFile(out + ".part", bytes) || rename((out + ".part").c_str(), out.c_str()) != 0) return "";
    return out;
}

// Pictures with 16-bit sound at 8 kHz in Matroska blocks of 65,536 samples:
// more than eight seconds of sound each, longer than the whole sound ring
std::string longBlocks()
{
    const std::string out = movieDir() + "/replay-blocks65536.mkv";
    if (exists(out)) return out;
    const double length = 10;
    const std::string src = pattern((int)(length * kFps));
    if (src.empty()) return "";
    const std::string cmd = "ffmpeg -nostdin -y -i '" + src + "' " + tone("stereo", 2, 8000, length, 65536) +
                            " -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -f matroska '" + out + ".part'";
    if (!run(cmd) || rename((out + ".part").c_str(), out.c_str()) != 0) return "";
    return out;
}

// VP8 in IVF made by ffmpeg from input, keyframe number `first` (from 0)
// patched to declare 16000 x 16000 pictures (the IVF header keeps the size)
std::string giantKeyframes(const std::string& name, const std::string& input, int first)
{
    const std::string out = movieDir() + "/replay-" + name + ".ivf";
    if (exists(out)) return out;
    const std::string raw = out + ".src.ivf";
    if (!run("ffmpeg -nostdin -y " + input + " -c:v libvpx -f ivf '" + raw + "'")) return "";
    std::vector<unsigned char> b = readFile(raw);
    int keyframes = 0, patched = 0;
    // IVF: a 32-byte header, then frames of a 12-byte header (size, time) and
    // the VP8 frame, whose keyframes (bit 0 of the tag clear) carry the start
    // code 9d 01 2a and then 14-bit width and height
    for (size_t at = 32; at + 12 <= b.size();) {
        const size_t size = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (size_t)b[at + 3] << 24;
        const size_t f = at + 12;
        if (f + 10 <= b.size() && (b[f] & 1) == 0 && b[f + 3] == 0x9d && b[f + 4] == 0x01 && b[f + 5] == 0x2a &&
            keyframes++ == first) {
            const unsigned side = 16000;
            b[f + 6] = side & 0xff;
            b[f + 7] = side >> 8;
            b[f + 8] = side & 0xff;
            b[f + 9] = side >> 8;
            patched++;
        }
        at = f + size;
    }
    remove(raw.c_str());
    if (patched == 0 || !writeFile(out + ".part", b) || rename((out + ".part").c_str(), out.c_str()) != 0) return "";
    return out;
}

// A picture of 64 x 64 whose only keyframe declares 16000 x 16000: about 100 bytes
std::string giantPicture()
{
    return giantKeyframes("vp8-16000", "-f lavfi -i color=c=gray:s=64x64:r=10:d=0.2 -b:v 50k", 0);
}

// Pictures whose second keyframe, half a second in, declares 16000 x 16000
std::string giantLater()
{
    const std::string src = pattern(90);
    return src.empty() ? "" : giantKeyframes("vp8-grows-16000", "-i '" + src + "' -g 15 -keyint_min 15 -b:v 400k", 1);
}

// A text file of the given name and contents beside the movies, naming them
std::string textBeside(const std::string& name, const std::string& text)
{
    const std::string out = movieDir() + "/replay-" + name;
    if (exists(out)) return out;
    const std::vector<unsigned char> bytes(text.begin(), text.end());
    if (!writeFile(out + ".part", bytes) || rename((out + ".part").c_str(), out.c_str()) != 0) return "";
    return out;
}

// Files that would make the layer read other files: a playlist of a recording
// beside it, a list of movies to join, and a picture read as a sequence of one
std::string playlist()
{
    const std::string ts = recording("ac3-51-to-stereo", "ac3", {"5.1", 6, 48000}, {"stereo", 2, 48000}, 1.5, 3.5);
    if (ts.empty()) return "";
    const std::string name = ts.substr(ts.rfind('/') + 1);
    return textBeside("playlist.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:3.5,\n" + name + "\n#EXT-X-ENDLIST\n");
}

std::string joinList()
{
    const std::string src = pattern(30);
    if (src.empty()) return "";
    return textBeside("join.ffconcat", "ffconcat version 1.0\nfile '" + src.substr(src.rfind('/') + 1) + "'\n");
}

std::string picture()
{
    const std::string out = movieDir() + "/replay-picture.png";
    if (exists(out)) return out;
    if (!run("ffmpeg -nostdin -y -f lavfi -i color=c=gray:s=64x64 -frames:v 1 -f image2 '" + out + ".part.png'") ||
        rename((out + ".part.png").c_str(), out.c_str()) != 0)
        return "";
    return out;
}

// Two seconds of the pattern movie whose frame data past the first third is
// zeroed: the index stays whole, the later pictures do not decode
std::string damagedLater()
{
    const std::string out = movieDir() + "/replay-damaged-later.mp4";
    if (exists(out)) return out;
    const std::string src = pattern(60);
    if (src.empty()) return "";
    std::vector<unsigned char> b = readFile(src);
    const std::string box = "mdat";
    auto at = std::search(b.begin(), b.end(), box.begin(), box.end());
    if (at < b.begin() + 4) return "";
    const size_t start = at - b.begin() + 4;
    const size_t size = (size_t)b[start - 8] << 24 | b[start - 7] << 16 | b[start - 6] << 8 | b[start - 5];
    if (size < 8 || start - 8 + size > b.size()) return "";
    const size_t end = start - 8 + size;
    std::fill(b.begin() + start + (end - start) / 3, b.begin() + end, 0);
    if (!writeFile(out + ".part", b) || rename((out + ".part").c_str(), out.c_str()) != 0) return "";
    return out;
}

// The child's "key value..." lines
std::map<std::string, std::vector<double>> report(const std::string& out)
{
    std::map<std::string, std::vector<double>> r;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        double v;
        while (words >> v) r[key].push_back(v);
    }
    return r;
}

enum class Outcome { Plays, Refused };

struct Case {
    const char* what;
    std::string (*make)();
    Outcome outcome;
    double change;    // movie seconds at which the sound or the picture changes (Plays)
    double play;      // movie seconds played
    bool bSound;
};

const Case kCases[] = {
    {"broadcast 5.1 sound turning stereo",
     [] { return recording("ac3-51-to-stereo", "ac3", {"5.1", 6, 48000}, {"stereo", 2, 48000}, 1.5, 3.5); },
     Outcome::Plays, 1.5, 3.0, true},
    {"broadcast stereo sound turning 5.1",
     [] { return recording("ac3-stereo-to-51", "ac3", {"stereo", 2, 48000}, {"5.1", 6, 48000}, 1.5, 3.5); },
     Outcome::Plays, 1.5, 3.0, true},
    {"sound rate 48000 turning 32000",
     [] { return recording("mp2-48k-to-32k", "mp2", {"stereo", 2, 48000}, {"stereo", 2, 32000}, 1.5, 3.5); },
     Outcome::Plays, 1.5, 3.0, true},
    {"stereo MP3 sound turning mono",
     [] { return recording("mp3-stereo-to-mono", "libmp3lame", {"stereo", 2, 44100}, {"mono", 1, 44100}, 1.5, 3.5); },
     Outcome::Plays, 1.5, 3.0, true},
    {"sound in blocks of 65536 samples at 8 kHz", longBlocks, Outcome::Plays, 0.0, 3.0, true},
    {"keyframe declaring 16000 x 16000", giantPicture, Outcome::Refused, 0, 0, false},
    {"pictures growing to 320 x 240",
     [] { return recording("h264-grows-320", "ac3", {"stereo", 2, 48000}, {"stereo", 2, 48000}, 1.5, 3.5, 320, 240); },
     Outcome::Plays, 1.5, 3.0, true},
    // the pictures of the giant keyframe's group do not decode; the next group does
    {"a later keyframe declaring 16000 x 16000", giantLater, Outcome::Plays, 1.0, 2.8, false},
    // only the containers a movie file can be: nothing that reads other files
    {"a playlist of a recording beside it", playlist, Outcome::Refused, 0, 0, false},
    {"a list of movies to join", joinList, Outcome::Refused, 0, 0, false},
    {"a picture, read as a sequence of one", picture, Outcome::Refused, 0, 0, false},
};

} // namespace

TEST(movieReplay, FilesPeopleHavePlayOrAreRefusedWithinTheBudget)
{
    // each case in a call of its own, so one that fails leaves the others to run
    auto replay = [](const Case& c) {
        const std::string path = c.make();
        ASSERT_FALSE(path.empty()) << "fixture not made";
        char play[32], at[32];
        snprintf(play, sizeof play, "%.3f", c.play);
        snprintf(at, sizeof at, "%.3f", c.change + 0.5);
        Child child = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieReplayApp", {path, play, at});
        // a movie that stopped moving ends the child by its own wall-clock limit first
        const int status = waitExit(child, 300000);
        const std::string out = child.out();
        auto r = report(out);
        ASSERT_TRUE(r.count("rssBefore") && r.count("rssPeak")) << out << child.err();
        EXPECT_LT(r["rssPeak"][0] - r["rssBefore"][0], kBudgetKb) << "grew past a movie's budget";

        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(status, 3) << out << child.err();
            EXPECT_NE(out.find("NewMovieFromFile failed -2048\nERROR LOADINGmovie \n"), std::string::npos) << out;
            return;
        }
        ASSERT_EQ(status, 0) << out << child.err();
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        ASSERT_TRUE(r.count("first") && r.count("shown") && r.count("reached") && r.count("pushedAt")) << out;
        EXPECT_EQ(r["first"][0], 0) << "the first picture is shown once loaded";
        const double reached = r["reached"][0];
        EXPECT_GE(reached, c.play) << "the movie's time ran to the end of the play";
        // the picture kept up with the movie's own time, past the change
        const double last = r["shown"][1], distinct = r["shown"][2];
        EXPECT_GE(last, (reached - 0.5) * kFps) << out;
        EXPECT_GE(distinct, reached * kFps / 3) << out;
        if (!c.bSound) return;
        // and so did the sound: by half a second after the change, more than that
        // had gone into the ring (it is filled ahead of the time heard)
        EXPECT_GE(r["pushedAt"][0], (c.change + 0.5) * kStreamRate) << out;
        EXPECT_GE(r["pushed"][0], reached * kStreamRate) << out;
        // converted at its own rate and channels, the sound runs on without holes
        // (a piece taken at the old format plays short, and silence fills the rest)
        ASSERT_TRUE(r.count("filled")) << out;
        EXPECT_LT(r["filled"][0], kMaxFilledSeconds * kStreamRate) << out;
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        replay(c);
    }
}

// Looping over a movie whose later pictures do not decode: the pictures that
// do are shown, and the decoder makes as many passes over the file as the
// movie's clock makes laps (and a few ahead), not passes at full speed
TEST(movieReplay, LoopingOverPicturesThatDoNotDecodeReadsAtTheMoviesPace)
{
    const std::string path = damagedLater();
    ASSERT_FALSE(path.empty()) << "fixture not made";
    const double seconds = 4, movieSeconds = 2, pictures = 60;
    Child child = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieReplayApp", {path, "4", "4", "loop"});
    const int status = waitExit(child, 300000);
    const std::string out = child.out();
    auto r = report(out);
    ASSERT_EQ(status, 0) << out << child.err();
    ASSERT_TRUE(r.count("first") && r.count("shown") && r.count("cpu") && r.count("decoded")) << out;
    EXPECT_EQ(r["first"][0], 0) << "the first picture is shown once loaded";
    EXPECT_GE(r["shown"][2], 2) << "the pictures that decode play: " << out;
    // the clock's laps while it ran, one under way and the queue's worth ahead:
    // each decodes at most every picture once
    const double wall = r["cpu"][1];
    EXPECT_GE(wall, seconds);
    const double passes = std::ceil(wall / movieSeconds) + 2;
    EXPECT_LE(r["decoded"][0], passes * pictures) << out;
    // and the process rested meanwhile rather than read on
    EXPECT_LT(r["cpu"][0], wall / 2) << out;
}

// A read that stalls (a network mount that stopped answering) while the movie
// plays, or while the scanner lists a Matroska film's pictures: disposing of
// it returns after the kit's half-second wait for its threads, long before
// the read would have ended
TEST(movieReplay, DisposingDuringAStalledReadDoesNotWaitForIt)
{
    MovieSpec s = recipe(MovieCodec::H264Mp4, 150);
    s.width = 640;
    s.height = 360;
    s.noise = 30;
    const std::string path = makeMovie(movieDir(), s);
    ASSERT_FALSE(path.empty()) << "fixture not made";
    // the clip twenty times over in Matroska: the scanner is still reading once the movie is made
    const std::string dir = makeTempDir("stall");
    const std::string list = dir + "/list.txt", film = dir + "/film.mkv";
    std::string lines;
    for (int i = 0; i < 20; i++) lines += "file '" + path + "'\n";
    ASSERT_TRUE(writeFile(list, std::vector<unsigned char>(lines.begin(), lines.end())));
    const std::string concat = "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i '" + list + "' -c copy '" + film + "'";
    ASSERT_EQ(system(concat.c_str()), 0) << concat;
    struct StallCase {
        const char* what;
        std::string file;
        std::string when;
    };
    const StallCase kCases[] = {
        {"an MP4 while it plays", path, "play"},
        {"a Matroska film while its scanner reads", film, "open"},
    };
    for (const StallCase& c : kCases) {
        SCOPED_TRACE(c.what);
        char real[4096];
        ASSERT_NE(realpath(c.file.c_str(), real), nullptr);
        const std::string trigger = movieDir() + "/stall-" + std::to_string(getpid());
        remove(trigger.c_str());
        remove((trigger + ".held").c_str());
        const int stallSeconds = 20;
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        if (const char* o = getenv("ASAN_OPTIONS")) asan += std::string(":") + o;
        Child child = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieStallApp", {c.file, trigger, c.when},
                            {std::string("LD_PRELOAD=") + VQ_STALL_READ_SHIM, asan,
                             std::string("VQ_STALL_MOVIE=") + real, "VQ_STALL_TRIGGER=" + trigger,
                             "VQ_STALL_SECONDS=" + std::to_string(stallSeconds)});
        const int status = waitExit(child, 120000);
        const std::string out = child.out();
        remove(trigger.c_str());
        remove((trigger + ".held").c_str());
        ASSERT_EQ(status, 0) << out << child.err();
        auto r = report(out);
        ASSERT_TRUE(r.count("held") && r.count("dispose")) << out;
        ASSERT_EQ(r["held"][0], 1) << "no read was held up";
        const double limit = 0.5;
        // the wait itself and a busy machine's scheduling on top: well under the stall
        EXPECT_GE(r["dispose"][0], limit * 0.9) << "a thread was held up: the wait runs its course";
        EXPECT_LT(r["dispose"][0], stallSeconds / 4.0) << "waited for the stalled read";
    }
}

// Closing a movie while its sound plays: the sound's stream closes only once
// the audio library's thread lets go, and that thread is held up writing to a
// sink that does not take the sound (PulseAudio's null sink plays a new stream
// only after its own latency, a second or two; a suspended sink not at all).
// Disposing returns within the kit's half second all the same, plus the
// scheduling slack the child measured of its own sleeps.
TEST(movieReplay, DisposingWhileTheSoundIsHeldUpReturnsWithinTheHalfSecond)
{
    const char* sink = getenv("VQ_SINK");
    ASSERT_NE(sink, nullptr) << "run under scripts/headless";
    MovieSpec s = recipe(MovieCodec::H264Mp4, 90);
    s.bAudio = true;
    const std::string path = makeMovie(movieDir(), s);
    ASSERT_FALSE(path.empty()) << "fixture not made";
    struct Case {
        const char* name;
        bool bSuspended;   // the sink takes nothing while the movie plays
    };
    const Case cases[] = {{"as the sink runs", false}, {"sink suspended", true}};
    const double limit = 0.5;
    for (const Case& c : cases) {
        if (c.bSuspended) ASSERT_TRUE(run(std::string("pactl suspend-sink ") + sink + " 1"));
        Child child = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieCloseApp", {path});
        const int status = waitExit(child, 60000);
        if (c.bSuspended) run(std::string("pactl suspend-sink ") + sink + " 0");
        const std::string out = child.out();
        ASSERT_EQ(status, 0) << c.name << ": " << out << child.err();
        auto r = report(out);
        ASSERT_TRUE(r.count("heard") && r.count("late") && r.count("dispose")) << c.name << ": " << out;
        if (c.bSuspended) EXPECT_EQ(r["heard"][0], 0) << "a suspended sink took the sound";
        // the two waits (decode thread, sound) each wake that late at most; the
        // frees after them take a tenth of the limit even under a sanitizer
        const double slack = 2 * r["late"][0] + 0.1 * limit;
        EXPECT_LT(r["dispose"][0], limit + slack) << c.name << ": " << out;
    }
}
