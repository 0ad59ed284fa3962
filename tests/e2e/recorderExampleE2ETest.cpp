// The recorder example as a user drives it: real key presses through XTest, the
// recordings it starts read from the folder it runs in. Its keys are letters, and
// the modifiers and keypad keys alone once reached it as letters too.
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>

#ifndef VQ_RECORDER_EXAMPLE_BIN
#define VQ_RECORDER_EXAMPLE_BIN VQ_BINARY_DIR "/apps/recorderExample/recorderExample"
#endif

namespace {

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(RecorderExample, ModifiersAndKeypadKeysAloneStartNoRecording)
{
    // the example writes into the folder it runs in
    const std::string dir = vqtest::makeTempDir("recorder-keys");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vqtest::Child c = vqtest::spawn(VQ_RECORDER_EXAMPLE_BIN);
    const vqtest::XWin win = vqtest::waitForWindow(20000);
    ASSERT_NE(win, 0u) << c.err();
    vqtest::xPlaceWindow(win, 0, 0);
    vqtest::xMove(win, 300, 300);
    vqtest::xSync();
    vqtest::sleepMs(300);
    // GLUT's codes for these are those of r, s, p, q, t, u, v, o (the 10 s
    // recording) and n: the live recording's r came with Control
    for (const char* k : {"Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L", "Alt_R", "Super_L",
                          "KP_Delete", "KP_Begin"}) {
        vqtest::xTap(k);
    }
    // o after them: the frame-by-frame recording starts only while none runs, so
    // its file shows the keys before it started nothing
    vqtest::xTap("o");
    std::vector<std::string> files;
    vqtest::waitUntil([&] { return has(files = vqtest::filesIn(dir), "recorderExample-10s.mp4"); }, 30000, 20);
    EXPECT_TRUE(has(files, "recorderExample-10s.mp4")) << c.out() << c.err();
    EXPECT_FALSE(has(files, "recorderExample-live.mp4")) << "a modifier started the live recording";
    vqtest::kill(c);
}

} // namespace

int main(int argc, char** argv)
{
    // no window of its own: the only window on this display is the child's
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
