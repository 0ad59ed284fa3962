// Colour state and the pixel projection, checked against real Mesa read-back.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/glu.h>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Reads the colour from GL's own state, before any framebuffer rounding, so tests can compare it
// as a float. GL writes all four components, hence the array of four; i runs from 0 (red) to 3
// (alpha).
float currentColor(int i)
{
    float c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    return c[i];
}

struct ColorCase { int in; float want; };
// Expected values are in / 255 clamped to 0..1: 128 gives 0.50196, while 300 and -5 lie outside
// the range and must end at 1 and 0.
const ColorCase kComponents[] = {
    {128, 0.50196081f}, {200, 0.78431374f}, {255, 1.f}, {0, 0.f}, {300, 1.f}, {-5, 0.f}};

TEST(vqSetColor, ConvertsAndClampsEachComponentInEveryForm)
{
    for (const ColorCase& c : kComponents) {
        vqSetColor(c.in, 0, 0);
        EXPECT_FLOAT_EQ(currentColor(0), c.want) << "red " << c.in;
        vqSetColor(0, c.in, 0, c.in);
        EXPECT_FLOAT_EQ(currentColor(1), c.want) << "green " << c.in;
        EXPECT_FLOAT_EQ(currentColor(3), c.want) << "alpha " << c.in;
        vqSetColor(0, 0, c.in);
        EXPECT_FLOAT_EQ(currentColor(2), c.want) << "blue " << c.in;
    }
}

TEST(vqSetColor, HexFormTakesTheLowThreeBytes)
{
    // The bytes 0x12, 0x34 and 0x56 are 18, 52 and 86, three different values, so swapped channels
    // would show.
    vqSetColor(0x123456);
    EXPECT_FLOAT_EQ(currentColor(0), 18 / 255.f);
    EXPECT_FLOAT_EQ(currentColor(1), 52 / 255.f);
    EXPECT_FLOAT_EQ(currentColor(2), 86 / 255.f);
    // Every bit of -1 is set, so each of the three low bytes reads as 255. The next case sets bits
    // above them, which must not leak into red.
    vqSetColor(-1);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(currentColor(i), 1.f);
    vqSetColor(0x7F000000 | 0x0000FF);
    EXPECT_FLOAT_EQ(currentColor(0), 0.f);
    EXPECT_FLOAT_EQ(currentColor(2), 1.f);
}

TEST(vqSetColor, ThreeComponentFormsDrawOpaque)
{
    // alpha is judged by drawing: a blended draw after a 3-component colour covers fully
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqEnableAlphaBlending();
    // The alpha of 10 is planted first: if the three-component call kept it, the blended blue over
    // black would read about 10 instead of 255. The hex form gets the same trap below.
    vqSetColor(0, 0, 255, 10);
    vqSetColor(0, 0, 255);
    vqRect(0, 0, 10, 10);
    vqSetColor(0, 0, 255, 10);
    vqSetColor(0x0000FF);
    vqRect(20, 0, 10, 10);
    vqDisableAlphaBlending();
    EXPECT_EQ(vqtest::readPixel(5, 5).b, 255);
    EXPECT_EQ(vqtest::readPixel(25, 5).b, 255);
    vqBackground(200, 200, 200);
}

TEST(vqBackground, StoresUnclampedAndTheClearClampsIt)
{
    // Dividing by 255 without a clamp gives 300 / 255 = 1.17647 and -5 / 255 = -0.0196. Only the
    // pixel read after the new frame shows the clamped values.
    vqBackground(300, -5, 128);
    const float* bg = vqBgColorPtr();
    EXPECT_FLOAT_EQ(bg[0], 1.1764706f);
    EXPECT_FLOAT_EQ(bg[1], -0.019607844f);
    EXPECT_FLOAT_EQ(bg[2], 0.50196081f);
    EXPECT_FLOAT_EQ(bg[3], 1.f);
    vqtest::beginFrame();
    vqtest::Rgba p = vqtest::readPixel(500, 300);
    EXPECT_EQ(p.r, 255);
    EXPECT_EQ(p.g, 0);
    EXPECT_NEAR(p.b, 128, 1);
    vqBackground(200, 200, 200);
}

TEST(vqSetupScreen, ProjectsOnePixelPerUnitFromTheBottomLeft)
{
    ASSERT_EQ(vqGetWidth(), 1024);
    ASSERT_EQ(vqGetHeight(), 768);
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(255, 255, 255);
    vqRect(0, 0, 10, 10);
    // exactly the 10 x 10 bottom-left pixels, nothing beside them
    std::vector<unsigned char> px = vqtest::readRgb(0, 0, 12, 12);
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) {
            int want = (x < 10 && y < 10) ? 255 : 0;
            ASSERT_EQ(px[(y * 12 + x) * 3], want) << "pixel " << x << "," << y;
        }
    }
    // the same rectangle at y = h - 10 touches the top edge
    vqtest::beginFrame();
    // The rectangle covers rows 758 to 767, so row 767 must be lit and row 757, just below it,
    // must stay black.
    vqRect(0, 768 - 10, 10, 10);
    EXPECT_EQ(vqtest::readPixel(5, 767).r, 255);
    EXPECT_EQ(vqtest::readPixel(5, 757).r, 0);
    vqBackground(200, 200, 200);
}

TEST(vqSetupScreen, MatricesForA1024x768Window)
{
    vqSetupScreen();
    double proj[16], mv[16];
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // In a 4 x 4 matrix the diagonal sits at indexes 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; i++) EXPECT_DOUBLE_EQ(mv[i], (i % 5 == 0) ? 1.0 : 0.0);

    // Rebuild the expected projection from the documented eye, near and far.
    const float eyeX = 512, eyeY = 384, dist = 665.10754f;
    // The distance is half the height over the tangent of half the 60 degree view, 384 / tan(30) =
    // 665.1; near is a tenth of it and far ten times it.
    const float nearD = 66.510757f, farD = 6651.0752f;
    // The camera is multiplied into the projection, not the modelview, which the test expects to
    // be the identity. The push and pop leave the projection under test as it was.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluPerspective(60, 1024.0f / 768.0f, nearD, farD);
    gluLookAt(eyeX, eyeY, dist, eyeX, eyeY, 0, 0, 1, 0);
    double want[16];
    glGetDoublev(GL_PROJECTION_MATRIX, want);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(proj[i], want[i], 1e-6 * (1 + std::abs(want[i]))) << i;

    // (x, y, 0) lands on window position (x, y)
    GLint vp[4] = {0, 0, 1024, 768};
    double wx, wy, wz;
    gluProject(300.0, 200.0, 0.0, mv, proj, vp, &wx, &wy, &wz);
    EXPECT_NEAR(wx, 300.0, 1e-3);
    EXPECT_NEAR(wy, 200.0, 1e-3);
}

TEST(vqAlphaBlending, HalfTransparentDrawBlendsOnlyWhenEnabled)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqEnableAlphaBlending();
    vqSetColor(200, 200, 200, 128);
    vqRect(0, 0, 20, 20);
    int blended = vqtest::readPixel(5, 5).r;
    vqDisableAlphaBlending();
    // The colour still has alpha 128 here. Blended over black it gave 200 * 128 / 255, about 100;
    // with blending off the alpha is ignored and 200 is written whole.
    vqRect(30, 0, 20, 20);
    int opaque = vqtest::readPixel(35, 5).r;
    EXPECT_NEAR(blended, 100, 2);
    EXPECT_EQ(opaque, 200);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    vqSetColor(255, 255, 255);
    vqBackground(200, 200, 200);
}

} // namespace
