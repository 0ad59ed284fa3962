// The inputs the movie fuzz target found (tests/fuzz/regressions), each
// replayed as the target ran it in a child process of its own
// (movieFuzzReplayApp): it loads or is refused as its row says, one that plays
// shows new pictures, none takes as long as the layer's wait for a first
// picture, which the faults below spent once or twice over, and none grows
// the process by a movie's memory budget.
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vqtest;

namespace {

struct Replay {
    const char* file;
    bool bLoads;
    bool bPlays;   // new pictures are shown
};

const Replay kReplays[] = {
    // MPEG-TS named .mkv, scanned while it plays, whose first keyframe carries a
    // stray time: the rewind to the first picture landed past the keyframe, so
    // no picture decoded; the loop then read the file over and over at full speed,
    // and the loads and jumps waited out the first-picture wait
    {"mkv-scanner-wait-1", true, true},
    {"mkv-scanner-wait-2", true, true},
    {"mkv-scanner-wait-3", true, true},
    {"mkv-scanner-wait-4", true, true},
    {"mkv-scanner-wait-5", true, true},
    // the first of them read through at open (byte 0 = 3): the same rewind made
    // the open find no picture, so it was refused while the scanned one played
    {"mkv-read-through-1", true, true},
    // a WAV of 4.6 KB declaring 525,926,402 Hz and 30 channels: the resampler to
    // the kit's rate took 1.6 GB for a few milliseconds of sound, and kept it
    // past the close; such sound is no movie's (here the movie had nothing else)
    {"wav-huge-rate-1", false, false},
    // Matroska named .mov, scanned, whose video streams have no pixel format:
    // when the scanner ended (listing nothing) before the open looked for a
    // first picture, the open read the empty table's first entry (UBSan, once
    // in each of two campaigns: a race the replay rarely meets; the open no
    // longer reads the table when the scanner lists it)
    {"mkv-empty-scan-1", false, false},
};

// Every picture and sound held for one movie stays within this (the layer's rule)
constexpr double kBudgetKb = 1 << 20;

std::map<std::string, double> report(const std::string& out)
{
    // the player's own messages come between the report's lines
    std::map<std::string, double> r;
    std::istringstream lines(out);
    std::string line, key;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        double v;
        if (words >> key >> v) r[key] = v;
    }
    return r;
}

} // namespace

TEST(movieFuzzRegression, InputsLoadAsTheTableSaysPlayAndDoNotWaitOutTheLayer)
{
    const std::string regressions = std::string(VQ_SOURCE_DIR) + "/tests/fuzz/regressions/vqQtVideoPlayerLoadFuzz/";
    std::set<std::string> listed;
    for (const Replay& c : kReplays) {
        SCOPED_TRACE(c.file);
        listed.insert(c.file);
        Child child = spawn(std::string(VQ_TEST_BIN_DIR) + "/movieFuzzReplayApp", {regressions + c.file});
        const int status = waitExit(child, 120000);
        const std::string out = child.out();
        ASSERT_EQ(status, 0) << out << child.err();
        auto r = report(out);
        ASSERT_TRUE(r.count("loaded") && r.count("pictures") && r.count("seconds") && r.count("pictureWait"))
            << out;
        EXPECT_EQ(r["loaded"] == 1, c.bLoads) << out;
        if (c.bPlays) EXPECT_GE(r["pictures"], 1) << out;
        else EXPECT_EQ(r["pictures"], 0) << out;
        EXPECT_LT(r["seconds"], r["pictureWait"]) << out;
        ASSERT_TRUE(r.count("rssBefore") && r.count("rssPeak")) << out;
        EXPECT_LT(r["rssPeak"] - r["rssBefore"], kBudgetKb) << "grew past a movie's budget";
    }
    // every file there has its row
    for (const std::string& n : filesIn(regressions))
        if (n[0] != '.') EXPECT_EQ(listed.count(n), 1u) << n << " has no row";
}
