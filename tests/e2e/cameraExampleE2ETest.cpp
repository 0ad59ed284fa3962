// cameraExample on two emulated webcams (vqFakeCamera.h), "Desk" and "Door",
// driven by real key presses: Door, the last one, is shown first; d steps to
// Desk and back to Door, which unplugs while shown: "camera lost" over its
// last picture; d then steps to Desk, the only one left. Which device is shown
// is read from the settings report that s prints, the lost label from the window.
#include "vqTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#ifndef VQ_CAMERA_EXAMPLE_BIN
#define VQ_CAMERA_EXAMPLE_BIN VQ_BINARY_DIR "/apps/cameraExample/cameraExample"
#endif

namespace {

// The dark box behind "camera lost", at the middle of the picture: its corner,
// clear of the text (the example's picture is 640 x 480 at (40, 180) from the
// bottom left, the box 160 x 40 around its middle; the window is 768 high)
bool lostLabelShown(vqtest::XWin win)
{
    int w = 0, h = 0;
    const std::vector<unsigned char> rgb = vqtest::xCapture(win, &w, &h);
    const int x = 40 + 320 - 80 + 4, yFromTop = h - (180 + 240 + 20) + 4;
    if (w <= x || h <= yFromTop) return false;
    const unsigned char* p = rgb.data() + ((size_t)yFromTop * w + x) * 3;
    return std::abs(p[0] - 20) < 6 && std::abs(p[1] - 20) < 6 && std::abs(p[2] - 24) < 6;
}

// Taps s and waits for the report of the device shown
bool shows(const vqtest::Child& app, const std::string& name, size_t* reports)
{
    vqtest::xTap("s");
    const std::string want = "video settings: " + name + "\n";
    const bool bSeen = vqtest::waitUntil([&] {
        const std::string out = app.out();
        size_t n = 0;
        for (size_t at = out.find("video settings: "); at != std::string::npos;
             at = out.find("video settings: ", at + 1))
            n++;
        if (n <= *reports) return false;
        // the newest report is the one of this tap
        return out.compare(out.rfind("video settings: "), want.size(), want) == 0;
    }, 20000, 20);
    (*reports)++;
    return bSeen;
}

} // namespace

TEST(cameraExampleE2E, DStepsThroughTheCamerasAndALostOneIsShown)
{
    if (access(VQ_CAMERA_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_CAMERA_EXAMPLE_BIN;
    // Door streams 300 frames (10 s) in all before it unplugs: time for the
    // steps below on a slow build, after which it is lost while shown
    vqtest::Child app = vqtest::spawn(VQ_CAMERA_EXAMPLE_BIN, {},
        {"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_0_NAME=Desk", "VQ_FAKECAM_1_NAME=Door",
         "VQ_FAKECAM_1_UNPLUG_AFTER=300",
         vqtest::fakeCameraPreload()});
    const vqtest::XWin win = vqtest::waitForWindow(30000);
    ASSERT_NE(win, 0u) << app.err();
    vqtest::xPlaceWindow(win, 0, 0);

    // Door, found last, first; d steps to Desk (device 0), then to Door (1)
    size_t reports = 0;
    EXPECT_TRUE(shows(app, "Door", &reports)) << app.out();
    EXPECT_FALSE(lostLabelShown(win));
    vqtest::xTap("d");
    EXPECT_TRUE(shows(app, "Desk", &reports)) << app.out();
    vqtest::xTap("d");
    EXPECT_TRUE(shows(app, "Door", &reports)) << app.out();

    // Door unplugs while shown: the label over its last picture, the kit's message
    ASSERT_TRUE(vqtest::waitUntil([&] { return lostLabelShown(win); }, 30000, 50))
        << "\"camera lost\" never shown\n" << app.out() << app.err();
    EXPECT_TRUE(shows(app, "Door", &reports));   // its report also flushes the message
    EXPECT_NE(app.out().find("***** video device lost: Door *****\n"), std::string::npos) << app.out();

    // d again: Door is gone, Desk the only device, and the label goes
    vqtest::xTap("d");
    EXPECT_TRUE(shows(app, "Desk", &reports)) << app.out();
    // the report comes from the key's handler, the window's next frame after it
    EXPECT_TRUE(vqtest::waitUntil([&] { return !lostLabelShown(win); }, 10000, 50))
        << "the label stayed on a working camera";

    vqtest::xTap("Escape");
    EXPECT_EQ(vqtest::waitExit(app, 20000), 0) << app.err();
}
