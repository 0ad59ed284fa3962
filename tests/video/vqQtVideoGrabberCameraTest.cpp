// vqQtVideoGrabber on cameras: the grabber's V4L2 path, through FFmpeg's real
// v4l2 input, against USB webcams emulated in user space (vqFakeCamera.h). Each
// case runs cameraCaptureApp with the emulation preloaded and configured by its
// environment, and reads what the kit printed and what the child saw of every
// frame: the pattern read back from the kit's RGB buffer (corners for
// orientation and channels, the frame's sequence number, the camera's number)
// and how long after the camera's own clock made it the frame was picked up.
#include "vqTestSupport.h"

#include "qtSequenceGrabber.h"   // deviceBusyErr

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

//--- what the kit says of a camera it cannot use -----------------------------
// A camera held at open cannot be asked its name (the emulation has no sysfs), so
// it is named by its node; one another program streams from is named as usual.
const std::string kSGInitializeMessage =
    "***** Error in SGInitialize (check cam drivers, vdig or winvidg)*****\n";
const std::string kBusyAtOpenOut = "camera busy (another program is using it): /dev/video1\n";
const std::string kBusyAtSetupOut = "camera busy (another program is using it): Velquin Camera 0\n";
// with a second camera busy at open, the walk ends on the first and captures from it
const int kCameraWhenSecondBusyAtOpen = 0;

//--- running the child --------------------------------------------------------
struct Frame {
    int phase = 0;
    unsigned seq = 0;
    int camera = -1;
    double latency = 0;   // seconds after the camera made it
};

struct Polled {
    int frames = 0;
    int missable = 0;
};

struct CameraRun {
    int status = -1;
    std::string out, err;
    std::vector<int> ready;                 // one per initGrabber
    std::map<int, std::string> modes;       // camera: "YUYV 320x240 30"
    std::vector<Frame> frames;
    std::vector<std::string> bad;           // frames whose pattern did not read
    std::map<int, Polled> polled;           // by phase

    std::string mode(int camera) const
    {
        return modes.count(camera) ? modes.at(camera) : "not streaming";
    }
    std::vector<Frame> phase(int p) const
    {
        std::vector<Frame> r;
        for (const Frame& f : frames)
            if (f.phase == p) r.push_back(f);
        return r;
    }
};

CameraRun runCamera(const std::vector<std::string>& env, const std::vector<std::string>& args)
{
    std::vector<std::string> fullEnv = env;
    fullEnv.push_back(vqtest::fakeCameraPreload());
    vqtest::Child child = vqtest::spawn(std::string(VQ_TEST_BIN_DIR) + "/cameraCaptureApp", args, fullEnv);
    CameraRun r;
    // a hang at unplugging or closing shows as a time-out here
    r.status = vqtest::waitExit(child, 120000);
    if (r.status == -1) vqtest::kill(child);
    r.out = child.out();
    r.err = child.err();
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word;
        l >> word;
        if (word == "ready") {
            int v = 0;
            l >> v;
            r.ready.push_back(v);
        } else if (word == "mode") {
            int cam = 0;
            l >> cam;
            std::string rest;
            std::getline(l, rest);
            r.modes[cam] = rest.substr(rest.find_first_not_of(' '));
        } else if (word == "frame") {
            Frame f;
            l >> f.phase >> f.seq >> f.camera >> f.latency;
            r.frames.push_back(f);
        } else if (word == "bad") {
            r.bad.push_back(line);
        } else if (word == "polled") {
            int p = 0;
            Polled q;
            l >> p >> q.frames >> q.missable;
            r.polled[p] = q;
        }
    }
    return r;
}

std::vector<std::string> args(int w, int h, int ms, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {std::to_string(w), std::to_string(h), std::to_string(ms)};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The frames of a phase came from that camera, read right (upright, channels in
// place), in the camera's order, never before the camera made them, and are most
// of what it made meanwhile, less what late polls of a busy machine let go by
void expectSteadyCapture(const CameraRun& r, int phase, int camera)
{
    const std::vector<Frame> frames = r.phase(phase);
    for (const std::string& b : r.bad) ADD_FAILURE() << b;
    ASSERT_GE(frames.size(), 5u) << r.err;
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].camera, camera) << "frame " << frames[i].seq;
        EXPECT_GE(frames[i].latency, 0) << "frame " << frames[i].seq << " came before the camera made it";
        if (i > 0) EXPECT_GT(frames[i].seq, frames[i - 1].seq) << "out of order";
    }
    const unsigned made = frames.back().seq - frames.front().seq + 1;
    const Polled p = r.polled.count(phase) ? r.polled.at(phase) : Polled();
    EXPECT_EQ(p.frames, (int)frames.size());
    EXPECT_GE(3 * (frames.size() + p.missable), 2 * made)
        << frames.size() << " of " << made << " frames, " << p.missable << " missable";
}

} // namespace

TEST(vqQtVideoGrabberCamera, TheWalkNamesEachCaptureNodeAndSkipsMetadataNodes)
{
    const CameraRun r = runCamera({"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_0_NAME=Desk Camera",
                             "VQ_FAKECAM_1_NAME=HD Webcam C270: Door"},
                            args(160, 120, 600, {"verbose"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Name: ", 0) == 0) names.push_back(line.substr(6));
    const std::vector<std::string> want = {"Desk Camera", "/dev/video0", "HD Webcam C270: Door", "/dev/video2"};
    EXPECT_EQ(names, want) << r.out;
    // the last capture node found is the one captured from
    ASSERT_EQ(r.ready, std::vector<int>{1});
    expectSteadyCapture(r, 0, 1);
}

// Sizes asked for at 30 fps: the camera is set to the smallest mode that covers
// the size and reaches 30 fps, uncompressed where it can be, Motion-JPEG where
// YUYV cannot reach 30 fps; frames are scaled to the size asked for.
struct SizeCase { int w, h; const char* mode; };
const SizeCase kSizes[] = {
    {320, 240, "YUYV 320x240 30"},
    {640, 480, "YUYV 640x480 30"},
    {424, 240, "YUYV 424x240 30"},     // a size of the camera's own, not 4:3
    {301, 201, "YUYV 320x240 30"},     // odd: from the next size up, scaled down
    {1280, 720, "MJPG 1280x720 30"},   // YUYV gives 1280 x 720 at 10 fps only
};

TEST(vqQtVideoGrabberCamera, SizesAt30FpsComeUprightInOrderFromTheRightMode)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const CameraRun r = runCamera({}, args(c.w, c.h, 1200));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << "a quiet set-up at a rate the camera reaches prints nothing";
        ASSERT_EQ(r.ready, std::vector<int>{1}) << r.err;
        EXPECT_EQ(r.mode(0), c.mode);
        expectSteadyCapture(r, 0, 0);
    }
}

// Cameras that do not give 30 fps: the kit says so and captures at the rate
// the camera runs at, which the frames' pace must follow.
struct SlowCase { const char* env; const char* mode; };
const SlowCase kSlow[] = {
    {"VQ_FAKECAM_0_MAX_FPS=15", "YUYV 320x240 15"},        // offers 15 fps at most
    {"VQ_FAKECAM_0_NO_TIMEPERFRAME=1", "YUYV 320x240 30"}, // sets no rate: runs at its own
};

TEST(vqQtVideoGrabberCamera, ACameraThatIsNotSetTo30FpsSaysSoAndCapturesAtItsRate)
{
    for (const SlowCase& c : kSlow) {
        SCOPED_TRACE(c.env);
        const CameraRun r = runCamera({c.env}, args(320, 240, 1500));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "error setting 30 fps \n");
        ASSERT_EQ(r.ready, std::vector<int>{1}) << r.err;
        EXPECT_EQ(r.mode(0), c.mode);
        expectSteadyCapture(r, 0, 0);
    }
}

TEST(vqQtVideoGrabberCamera, TheSettingsReportShowsFormatsSizesRatesAndControls)
{
    const CameraRun r = runCamera({"VQ_FAKECAM_0_NAME=Velquin Test Camera"}, args(640, 480, 600, {"settings"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "video settings: Velquin Test Camera\n"
              "  device: /dev/video0\n"
              "  capture: 640 x 480, from 640 x 480 yuyv422 at 30 fps, paused\n"
              "  driver: vqfakecam, bus usb-vqfake-1\n"
              "  formats:\n"
              "    YUYV (YUYV 4:2:2)\n"
              "      160 x 120: 30, 15 fps\n"
              "      176 x 144: 30, 15 fps\n"
              "      320 x 240: 30, 15 fps\n"
              "      424 x 240: 30, 15 fps\n"
              "      640 x 480: 30, 15 fps\n"
              "      1280 x 720: 10, 5 fps\n"
              "    MJPG (Motion-JPEG)\n"
              "      640 x 480: 30, 15 fps\n"
              "      1280 x 720: 30, 15 fps\n"
              "  controls:\n"
              "    Brightness: 0 (-64 to 64, step 1, default 0)\n"
              "    Contrast: 32 (0 to 95, step 1, default 32)\n"
              "    White Balance, Automatic: 1 (on or off, default 1)\n"
              "    Power Line Frequency: 1 \"50 Hz\" (menu 0 to 2, default 1)\n"
              "    White Balance Temperature: 4600 (2800 to 6500, step 10, default 4600), inactive now\n");
    // capture goes on after the report, from the same stream
    expectSteadyCapture(r, 1, 0);
    EXPECT_GT(r.phase(1).front().seq, r.phase(0).back().seq);
}

TEST(vqQtVideoGrabberCamera, DamagedFramesOfAFlakyCameraAreSkippedAndCaptureGoesOn)
{
    // every fifth frame arrives cut short and marked as damaged by the driver
    const CameraRun r = runCamera({"VQ_FAKECAM_0_CORRUPT_EVERY=5"}, args(320, 240, 1200));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.ready, std::vector<int>{1});
    for (const Frame& f : r.phase(0)) EXPECT_NE(f.seq % 5, 4u) << "a damaged frame was shown";
    expectSteadyCapture(r, 0, 0);
}

// Unplugged after 20 frames: capture stops without a crash or a hang, the kit
// says nothing, the report says capture ended and the node is gone; a second
// initGrabber finds the camera only if it came back.
struct UnplugCase { const char* replug; bool bBack; };
const UnplugCase kUnplug[] = {
    {"VQ_FAKECAM_0_REPLUG_MS=", false},
    {"VQ_FAKECAM_0_REPLUG_MS=300", true},
};

TEST(vqQtVideoGrabberCamera, AnUnpluggedCameraStopsDeliveringAndComesBackOnlyIfPluggedIn)
{
    for (const UnplugCase& c : kUnplug) {
        SCOPED_TRACE(c.replug);
        const CameraRun r = runCamera({"VQ_FAKECAM_0_UNPLUG_AFTER=20", c.replug},
                                args(320, 240, 1500, {"settings", "again"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Frame> before = r.phase(0);
        ASSERT_FALSE(before.empty()) << r.err;
        EXPECT_LT(before.back().seq, 20u) << "a frame after the last one the camera gave";
        EXPECT_TRUE(r.phase(1).empty()) << "frames after the camera was unplugged";
        EXPECT_NE(r.out.find("  capture: 320 x 240, from 320 x 240 yuyv422 at 30 fps, ended\n"), std::string::npos) << r.out;
        if (!c.bBack) {
            EXPECT_NE(r.out.find("  the device cannot be opened: No such file or directory\n"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), kSGInitializeMessage.size())),
                      kSGInitializeMessage);
            EXPECT_EQ(r.ready, (std::vector<int>{1, 0}));
            EXPECT_TRUE(r.phase(2).empty());
        } else {
            EXPECT_EQ(r.ready, (std::vector<int>{1, 1}));
            expectSteadyCapture(r, 2, 0);
            EXPECT_LT(r.phase(2).front().seq, 20u) << "the camera plugged in again streams afresh";
        }
    }
}

// Busy cameras are named busy (the messages are at the top).
struct BusyCase { std::vector<std::string> env; std::string out; int ready; int camera; };

TEST(vqQtVideoGrabberCamera, BusyCamerasAreNamedBusy)
{
    const BusyCase cases[] = {
        {{"VQ_FAKECAM_0_BUSY=open"}, kBusyAtOpenOut, 0, -1},
        {{"VQ_FAKECAM_0_BUSY=setup"}, kBusyAtSetupOut, 0, -1},
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_BUSY=open"}, "", 1, kCameraWhenSecondBusyAtOpen},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.env.back());
        const CameraRun r = runCamera(c.env, args(320, 240, 800));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.ready, std::vector<int>{c.ready});
        if (c.ready) expectSteadyCapture(r, 0, c.camera);
        else EXPECT_TRUE(r.frames.empty());
    }
}

// The layer on its own (cameraRateApp): a rate asked for before SGPrepare or
// after it, while the camera's input is open and streams, is set; only a
// camera another program streams from is busy.
TEST(qtSequenceGrabberCamera, ARateAskedForAfterSGPrepareIsSet)
{
    struct RateCase {
        std::vector<std::string> env;
        int before, after;                // asked for before and after SGPrepare, 0: not asked
        std::vector<std::string> results; // the child's lines, in order
        std::string mode;                 // what the camera streams then
        bool bFrames;                     // frames drawn from it
    };
    const std::string busy = std::to_string(deviceBusyErr);
    const RateCase cases[] = {
        {{}, 15, 0, {"rate before 0", "prepare 0", "start 0"}, "YUYV 160x120 15", true},
        {{}, 0, 15, {"prepare 0", "rate after 0", "start 0"}, "YUYV 160x120 15", true},
        {{}, 30, 15, {"rate before 0", "prepare 0", "rate after 0", "start 0"}, "YUYV 160x120 15", true},
        {{}, 15, 30, {"rate before 0", "prepare 0", "rate after 0", "start 0"}, "YUYV 160x120 30", true},
        // what streams is the other program's
        {{"VQ_FAKECAM_0_BUSY=setup"}, 0, 15,
         {"prepare " + busy, "rate after " + busy, "start " + busy}, "YUYV 640x480 30", false},
    };
    std::vector<vqtest::Child> children;
    for (const RateCase& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back(vqtest::fakeCameraPreload());
        children.push_back(vqtest::spawn(std::string(VQ_TEST_BIN_DIR) + "/cameraRateApp",
                                         {std::to_string(c.before), std::to_string(c.after), "1200"}, env));
    }
    for (size_t i = 0; i < children.size(); i++) {
        const RateCase& c = cases[i];
        SCOPED_TRACE("before " + std::to_string(c.before) + ", after " + std::to_string(c.after) +
                     (c.env.empty() ? "" : ", " + c.env.back()));
        ASSERT_EQ(vqtest::waitExit(children[i], 60000), 0) << children[i].err();
        std::istringstream in(children[i].err());
        std::vector<std::string> results;
        std::string mode;
        std::vector<unsigned> seqs;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("rate ", 0) == 0 || line.rfind("prepare ", 0) == 0 || line.rfind("start ", 0) == 0)
                results.push_back(line);
            else if (line.rfind("mode ", 0) == 0) mode = line.substr(5);
            else if (line.rfind("frame ", 0) == 0) seqs.push_back((unsigned)std::stoul(line.substr(6)));
            else ADD_FAILURE() << line;
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(mode, c.mode);
        if (!c.bFrames) {
            EXPECT_TRUE(seqs.empty());
            continue;
        }
        // the camera's frames, in its order
        ASSERT_GE(seqs.size(), 5u) << children[i].err();
        for (size_t k = 1; k < seqs.size(); k++) EXPECT_GT(seqs[k], seqs[k - 1]);
    }
}
