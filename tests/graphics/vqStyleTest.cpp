// The style stack: each part of a style saved and brought back, drawing after a
// pop the same as before the push, and the messages at both ends of the stack;
// smoothing in a window with samples and in one without.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/gl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Drives the kit in a live GL window and checks the style through pixels, getters and printed
// messages. drawSample() paints a fixed set of shapes and returns the pixels, changeEverything()
// moves the settings away from their starting values, and the stack tests compare the state on
// both sides of a push and a pop. The style is global and carries over from test to test, so the
// tests that alter it put it back at their end. Smoothing without samples is checked in this
// process; smoothing with them runs in a child process, whose printed lines frameSeen() reads.
std::string stdoutOf(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    // Moves text still held in stdio's buffer to the redirected output while the capture is on.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Sets no colour, width, join or blending itself, so two calls give equal pixels when the style in
// force is equal. The background is not black, which gives additive blending something to add to.
std::vector<unsigned char> drawSample()
{
    vqBackground(20, 40, 60);
    vqtest::beginFrame();
    vqRect(10, 10, 60, 40);
    vqCircle(120, 40, 30);
    vqLine(10, 90, 200, 150);
    vqArc(260, 60, 40, 40, 0, 270);
    vqBeginShape();
    vqCurveVertex(300, 10);
    vqCurveVertex(320, 20);
    vqCurveVertex(380, 120);
    vqCurveVertex(300, 150);
    vqCurveVertex(290, 100);
    vqEndShape(true);
    return vqtest::readRgb(0, 0, 400, 200);
}

// The values must differ from those the pop test expects back, such as width 7 against 3 and
// circle resolution 5 against 22. A setting left out here would pass that test even if the stack
// forgot it.
void changeEverything()
{
    vqSetColor(250, 10, 30, 90);
    vqNoFill();
    vqSetLineWidth(7);
    vqSetLineJoin(VQ_JOIN_ROUND);
    vqSetLineCap(VQ_CAP_SQUARE);
    vqSetMiterLimit(2);
    vqSetCircleResolution(5);
    vqSetCurveResolution(3);
    vqSetPolyMode(VQ_POLY_WINDING_NONZERO);
    vqEnableBlendMode(VQ_BLENDMODE_SUBTRACT);
}

TEST(vqStyle, PopBringsBackEveryPartOfTheStyle)
{
    vqSetColor(200, 150, 100, 255);
    vqEnableBlendMode(VQ_BLENDMODE_ADD);
    vqSetLineWidth(3);
    const std::vector<unsigned char> before = drawSample();
    vqPushStyle();
    changeEverything();
    // Guards the last comparison of this test: if both styles drew the same picture, equal pixels
    // after the pop would prove nothing.
    EXPECT_NE(drawSample(), before) << "the changed style must draw differently";
    vqPopStyle();
    EXPECT_EQ(vqGetFillMode(), VQ_FILLED);
    EXPECT_EQ(vqGetLineWidth(), 3);
    // From the join to the polygon mode, the expected values are ones this test never sets, so it
    // relies on them being in force when it starts.
    EXPECT_EQ(vqGetLineJoin(), VQ_JOIN_MITER);
    EXPECT_EQ(vqGetLineCap(), VQ_CAP_BUTT);
    EXPECT_EQ(vqGetMiterLimit(), 10);
    EXPECT_EQ(vqGetCircleResolution(), 22);
    EXPECT_EQ(vqGetCurveResolution(), 0);
    EXPECT_EQ(vqGetPolyMode(), VQ_POLY_WINDING_ODD);
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_ADD);
    float c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    // Asks GL itself for the colour. The changed style had red 250 and alpha 90, so 200 / 255 and
    // 1 can come back only if both were restored.
    EXPECT_FLOAT_EQ(c[0], 200 / 255.f);
    EXPECT_FLOAT_EQ(c[3], 1.f);
    EXPECT_EQ(drawSample(), before);
    vqDisableBlendMode();
    vqSetLineWidth(1);
    vqSetColor(255, 255, 255);
}

TEST(vqStyle, PushesNestAndRawBlendingComesBack)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);   // none of the kit's modes
    vqPushStyle();
    vqSetLineWidth(4);
    vqPushStyle();
    vqSetLineWidth(9);
    // Turned off at the inner level, so the pops have to bring back the raw GL factors as well as
    // the enable flag.
    vqDisableBlendMode();
    vqPopStyle();
    EXPECT_EQ(vqGetLineWidth(), 4);
    vqPopStyle();
    EXPECT_EQ(vqGetLineWidth(), 1);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // GL_ZERO is 0, so a query that wrote nothing could not pass for either expected factor.
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, (GLint)GL_ONE);
    EXPECT_EQ(dst, (GLint)GL_ONE_MINUS_SRC_COLOR);
    vqDisableBlendMode();
}

TEST(vqStyle, BothEndsOfTheStackPrintAndChangeNothing)
{
    vqSetLineWidth(2);
    // Needs an empty stack, so the tests before this one must pop as often as they push.
    EXPECT_EQ(stdoutOf([] { vqPopStyle(); }),
              "vqPopStyle: no vqPushStyle() to match; the style stays as it is\n");
    EXPECT_EQ(vqGetLineWidth(), 2);
    for (int i = 0; i < 32; i++) vqPushStyle();
    vqSetLineWidth(5);
    EXPECT_EQ(stdoutOf([] { vqPushStyle(); }), "vqPushStyle: the style stack is full (32 deep); nothing pushed\n");
    vqPopStyle();   // the 32nd push's style, not the refused one's
    EXPECT_EQ(vqGetLineWidth(), 2);
    // One pop above and 31 here undo the 32 pushes that were taken. The next pop must complain
    // again, which shows that the refused push was not counted.
    for (int i = 0; i < 31; i++) vqPopStyle();
    EXPECT_EQ(stdoutOf([] { vqPopStyle(); }),
              "vqPopStyle: no vqPushStyle() to match; the style stays as it is\n");
    vqSetLineWidth(1);
}

TEST(vqAntiAliasing, AWindowWithoutSamplesSaysSoOnceAndStaysHard)
{
    // Both calls run inside one capture, so the output has to hold a single copy of the message.
    EXPECT_EQ(stdoutOf([] {
                  vqEnableAntiAliasing();
                  vqEnableAntiAliasing();
              }),
              "vqEnableAntiAliasing: the frames have no samples to smooth with; call "
              "vqSetWindowSamples(4) before vqSetupOpenGL()\n");
    EXPECT_FALSE(vqGetAntiAliasing());
    EXPECT_EQ(stdoutOf([] { vqSetWindowSamples(4); }),
              "vqSetWindowSamples: the window is made already; call it before vqSetupOpenGL()\n");
    EXPECT_EQ(vqGetWindowSamples(), 0);
}

// "frame N smooth S partial P" lines of the child's output
struct FrameSeen { int smooth = -1, partial = -1; };
// A field stays at -1 when its number is not found, so a missing line cannot match an expected 0
// or 1.
FrameSeen frameSeen(const std::string& out, int n)
{
    // The trailing space keeps frame 1 from matching a line for frame 10.
    const std::string key = "frame " + std::to_string(n) + " ";
    const size_t at = out.find(key);
    FrameSeen f;
    if (at != std::string::npos) sscanf(out.c_str() + at + key.size(), "smooth %d partial %d", &f.smooth, &f.partial);
    return f;
}

TEST(vqAntiAliasing, FramesWithSamplesAreSmoothedOnRequest)
{
    vqtest::Child c = vqtest::spawn(VQ_TEST_BIN_DIR "/smoothWindowApp");
    ASSERT_EQ(vqtest::waitExit(c, 60000), 0) << c.out() << c.err();
    const std::string out = c.out();
    EXPECT_NE(out.find("vqSetWindowSamples: the window is made already"), std::string::npos) << out;
    // along about 1,100 pixels of edges, hundreds are part-covered when smooth
    const FrameSeen first = frameSeen(out, 1), off = frameSeen(out, 2), on = frameSeen(out, 3);
    EXPECT_EQ(first.smooth, 1) << out;
    EXPECT_GT(first.partial, 300) << out;
    EXPECT_EQ(off.smooth, 0) << out;
    EXPECT_EQ(off.partial, 0) << out;
    EXPECT_EQ(on.smooth, 1) << out;
    // Turning smoothing off and on again must give exactly the edge pixels of the first frame.
    EXPECT_EQ(on.partial, first.partial) << out;
    EXPECT_NE(out.find("style pushed 0 popped 1"), std::string::npos) << out;

    // asked for nothing, frames are as they always were: hard edges
    vqtest::Child plain = vqtest::spawn(VQ_TEST_BIN_DIR "/smoothWindowApp", {"plain"});
    ASSERT_EQ(vqtest::waitExit(plain, 60000), 0) << plain.out() << plain.err();
    for (int n = 1; n <= 3; n++) {
        EXPECT_EQ(frameSeen(plain.out(), n).smooth, 0) << plain.out();
        EXPECT_EQ(frameSeen(plain.out(), n).partial, 0) << plain.out();
    }
}

} // namespace
