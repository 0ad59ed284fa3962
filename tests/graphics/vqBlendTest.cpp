// Blend modes: the colour arithmetic each mode names, read back from the window.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// Draws a square over a plain background in a given blend mode, then compares the pixels read back
// with results worked out by hand. The table drives the first test, and the later ones check the
// mode the kit reports against GL's own blend state. That state outlives a test, so each one ends
// with blending disabled.
struct C3 { int r, g, b; };

struct BlendCase {
    int mode;
    C3 dst;      // the background
    C3 src;      // the colour drawn over it
    // 0 to 255. Multiply is listed at 255 and at 10 with the same result, so alpha must not weaken
    // it.
    int alpha;
    C3 want;
};

// Product of two channels on the 0 to 255 scale, rounded to nearest: mul(100, 128) is 12800 / 255
// = 50.2, so 50.
int mul(int a, int b) { return (int)std::lround(a * b / 255.0); }

// the arithmetic of the modes, written out per channel
const BlendCase kCases[] = {
    {VQ_BLENDMODE_DISABLED, {10, 20, 30}, {200, 100, 50}, 128, {200, 100, 50}},
    {VQ_BLENDMODE_ALPHA,    {0, 0, 0}, {200, 100, 50}, 255, {200, 100, 50}},
    {VQ_BLENDMODE_ALPHA,    {0, 100, 200}, {200, 100, 0}, 128, {100, 100, 100}},
    {VQ_BLENDMODE_ADD,      {100, 200, 30}, {100, 100, 100}, 255, {200, 255, 130}},
    {VQ_BLENDMODE_ADD,      {100, 200, 30}, {200, 100, 100}, 128, {200, 250, 80}},
    {VQ_BLENDMODE_SUBTRACT, {100, 200, 30}, {50, 100, 100}, 255, {50, 100, 0}},
    {VQ_BLENDMODE_SUBTRACT, {100, 200, 30}, {100, 100, 100}, 128, {50, 150, 0}},
    {VQ_BLENDMODE_MULTIPLY, {100, 200, 255}, {128, 255, 0}, 255, {mul(100, 128), 200, 0}},
    {VQ_BLENDMODE_MULTIPLY, {100, 200, 255}, {128, 255, 0}, 10, {mul(100, 128), 200, 0}},
    {VQ_BLENDMODE_SCREEN,   {100, 200, 0}, {128, 0, 255},
     255, {255 - mul(155, 127), 200, 255}},
};

// The mode is used directly as the index, so the names must stay in the order of the mode values,
// 0 to 5.
const char* nameOf(int mode)
{
    static const char* names[] = {"disabled", "alpha", "add", "subtract", "multiply", "screen"};
    return names[mode];
}

TEST(vqBlendMode, EachModeGivesItsColourArithmetic)
{
    for (const BlendCase& c : kCases) {
        vqBackground(c.dst.r, c.dst.g, c.dst.b);
        vqtest::beginFrame();
        vqEnableBlendMode(c.mode);
        EXPECT_EQ(vqGetBlendMode(), c.mode) << nameOf(c.mode);
        vqSetColor(c.src.r, c.src.g, c.src.b, c.alpha);
        vqRect(10, 10, 20, 20);
        vqDisableBlendMode();
        const vqtest::Rgba p = vqtest::readPixel(20, 20);
        const std::string what = std::string(nameOf(c.mode)) + " alpha " + std::to_string(c.alpha);
        // One step of slack for rounding: 200 at alpha 128 over 0 is 100.4, listed as 100.
        EXPECT_NEAR(p.r, c.want.r, 1) << what;
        EXPECT_NEAR(p.g, c.want.g, 1) << what;
        EXPECT_NEAR(p.b, c.want.b, 1) << what;
        // This pixel lies outside the square, which starts at 10, so it must still hold the
        // background.
        EXPECT_EQ(vqtest::readPixel(5, 5).r, c.dst.r) << what << ": outside the shape";
    }
    // The draw colour persists, so white is put back for whatever draws next.
    vqSetColor(255, 255, 255);
}

TEST(vqBlendMode, AnUnknownModePrintsAndChangesNothing)
{
    // Starting from add rather than disabled shows that the bad call neither switches blending off
    // nor resets it.
    vqEnableBlendMode(VQ_BLENDMODE_ADD);
    testing::internal::CaptureStdout();
    vqEnableBlendMode(42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vqEnableBlendMode: 42 is no blend mode; blending stays as it is\n");
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_ADD);
    vqDisableBlendMode();
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_DISABLED);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST(vqBlendMode, TheAlphaCallsStillWorkAndAreNamedByTheModes)
{
    vqEnableAlphaBlending();
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_ALPHA);
    vqDisableAlphaBlending();
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_DISABLED);
    // after a subtraction, alpha blending adds again
    vqEnableBlendMode(VQ_BLENDMODE_SUBTRACT);
    // Called with subtract still on, so this call itself has to put the equation back.
    vqEnableAlphaBlending();
    EXPECT_EQ(vqGetBlendMode(), VQ_BLENDMODE_ALPHA);
    GLint equation = 0;
    glGetIntegerv(GL_BLEND_EQUATION, &equation);
    EXPECT_EQ(equation, (GLint)GL_FUNC_ADD);
    vqDisableAlphaBlending();
    // raw GL that is none of the modes
    glEnable(GL_BLEND);
    // These factors bypass the kit, so -1 shows the mode is worked out from GL's state, not from
    // the last mode set.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_COLOR);
    EXPECT_EQ(vqGetBlendMode(), -1);
    vqDisableBlendMode();
}

TEST(vqBlendMode, DisableLeavesTheEquationAdding)
{
    vqEnableBlendMode(VQ_BLENDMODE_SUBTRACT);
    // GL keeps the equation apart from the enable flag, so turning blending off alone would leave
    // subtraction for later raw GL blending.
    vqDisableBlendMode();
    GLint equation = 0;
    glGetIntegerv(GL_BLEND_EQUATION, &equation);
    EXPECT_EQ(equation, (GLint)GL_FUNC_ADD);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

} // namespace
