// Transforms checked against positions worked out by hand: raw GL vertices read
// back exactly through feedback mode, the kit's shapes read back as pixels.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/gl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Checks the kit's matrix calls by sending points through GL and reading where they land.
// windowPos() does this in feedback mode, depth() reads the height of the modelview stack, and
// kCases pairs transforms with positions worked out by hand. Further tests cover nesting, both
// ends of the stack and the application's own matrix selection. The current matrix is state that
// the tests share, so they call vqtest::beginFrame() before they transform; it must bring back the
// identity and a stack of one.
struct Pt { float x, y; };

// Where GL puts (x, y) under the current matrices, in window pixels.
Pt windowPos(float x, float y)
{
    GLfloat buf[16] = {0};
    glFeedbackBuffer(16, GL_2D, buf);
    glRenderMode(GL_FEEDBACK);
    glBegin(GL_POINTS);
    glVertex2f(x, y);
    glEnd();
    const GLint n = glRenderMode(GL_RENDER);
    // A point clipped away records nothing, so n would be 0 and the position (0, 0). The failure
    // reported here tells that apart from a real (0, 0).
    EXPECT_EQ(n, 3) << "one point token and its two coordinates";
    EXPECT_EQ((GLint)buf[0], (GLint)GL_POINT_TOKEN);
    return {buf[1], buf[2]};
}

// Counts the current matrix too, so a stack without pushes has depth 1.
GLint depth()
{
    GLint d = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &d);
    return d;
}

// Standard output of f, as the kit prints its messages there.
std::string stdoutOf(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// in is the point handed to glVertex2f(), want the window position it must reach.
struct TransformCase {
    const char* name;
    std::function<void()> apply;
    Pt in, want;
};
// Each call works in the axes left by the calls before it, so the last one meets the point first.
// With translate (200, 100) and rotate 90, the point (10, 0) turns to (0, 10) and then moves to
// (200, 110). Scaling (40, 40) by (-1, 0.5) about (500, 400) gives 500 - 40 = 460 and 400 + 20 =
// 420.
const TransformCase kCases[] = {
    {"translate", [] { vqTranslate(100, 50); }, {10, 20}, {110, 70}},
    {"rotate 90 turns +x into +y", [] { vqRotate(90); }, {10, 0}, {0, 10}},
    {"rotate 90 about a moved origin", [] { vqTranslate(200, 100); vqRotate(90); }, {10, 0}, {200, 110}},
    {"rotate then translate moves along the turned axes",
     [] { vqTranslate(200, 100); vqRotate(90); vqTranslate(30, 0); }, {0, 0}, {200, 130}},
    {"rotate -45", [] { vqTranslate(300, 300); vqRotate(-45); }, {100, 0}, {300 + 70.710678f, 300 - 70.710678f}},
    {"scale", [] { vqScale(2, 3); }, {10, 10}, {20, 30}},
    {"scale about a moved origin", [] { vqTranslate(500, 400); vqScale(-1, 0.5f); }, {40, 40}, {460, 420}},
    {"rotate about z by the axis form", [] { vqTranslate(400, 400); vqRotate(180, 0, 0, 1); }, {10, 5}, {390, 395}},
    // a half turn about the y axis mirrors x
    {"rotate about y mirrors x", [] { vqTranslate(400, 400); vqRotate(180, 0, 1, 0); }, {10, 5}, {390, 405}},
    {"a zero axis changes nothing", [] { vqRotate(30, 0, 0, 0); }, {10, 5}, {10, 5}},
    {"translate in z at the origin of the screen's centre",
     // the screen's centre stays where it is whatever the depth
     [] { vqTranslate(0, 0, 100); }, {vqtest::kWidth / 2.f, vqtest::kHeight / 2.f},
     {vqtest::kWidth / 2.f, vqtest::kHeight / 2.f}},
};

TEST(vqTransform, MovesVerticesToThePositionsWorkedOutByHand)
{
    for (const TransformCase& c : kCases) {
        // A new frame for each case, or the transforms would pile up from one to the next.
        vqtest::beginFrame();
        c.apply();
        const Pt p = windowPos(c.in.x, c.in.y);
        EXPECT_NEAR(p.x, c.want.x, 0.01) << c.name;
        EXPECT_NEAR(p.y, c.want.y, 0.01) << c.name;
    }
}

TEST(vqTransform, ZMovesTowardTheViewerMagnifyAboutTheCentre)
{
    vqtest::beginFrame();
    // Taken 100 pixels off the centre, since a point at the centre stays put at any depth and
    // would show no magnification.
    const Pt far = windowPos(vqtest::kWidth / 2.f + 100, vqtest::kHeight / 2.f);
    vqTranslate(0, 0, 100);
    const Pt near = windowPos(vqtest::kWidth / 2.f + 100, vqtest::kHeight / 2.f);
    EXPECT_NEAR(far.x, vqtest::kWidth / 2.f + 100, 0.01);
    EXPECT_GT(near.x, far.x + 5);
}

TEST(vqTransform, KitShapesFollowTheTransform)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(255, 0, 0);
    vqTranslate(100, 50);
    // Together the two calls take (x, y) to (100 - y, 50 + x), which gives the turned positions
    // below.
    vqRotate(90);
    vqRect(0, 0, 20, 10);   // turned: x 90..100, y 50..70
    EXPECT_EQ(vqtest::readPixel(95, 60).r, 255);
    EXPECT_EQ(vqtest::readPixel(95, 45).r, 0);
    EXPECT_EQ(vqtest::readPixel(105, 60).r, 0);
    EXPECT_EQ(vqtest::readPixel(110, 55).r, 0) << "unturned the rectangle would be here";
    vqCircle(40, 0, 5);     // turned: the centre at (100, 90)
    EXPECT_EQ(vqtest::readPixel(100, 90).r, 255);
    vqSetColor(255, 255, 255);
}

TEST(vqTransform, PushAndPopNest)
{
    vqtest::beginFrame();
    // The depth is compared with this starting value, so the nesting checks do not depend on how
    // deep the stack was.
    const GLint base = depth();
    vqTranslate(10, 0);
    vqPushMatrix();
    vqTranslate(0, 20);
    vqPushMatrix();
    vqScale(2, 2);
    EXPECT_EQ(depth(), base + 2);
    Pt p = windowPos(5, 5);
    // Scaled first and then moved: 5 * 2 + 10 = 20 and 5 * 2 + 20 = 30. The first pop drops the
    // scale, giving 15 and 25, and the second drops the move of 20, giving 15 and 5.
    EXPECT_NEAR(p.x, 20, 0.01);
    EXPECT_NEAR(p.y, 30, 0.01);
    vqPopMatrix();
    p = windowPos(5, 5);
    EXPECT_NEAR(p.x, 15, 0.01);
    EXPECT_NEAR(p.y, 25, 0.01);
    vqPopMatrix();
    p = windowPos(5, 5);
    EXPECT_NEAR(p.x, 15, 0.01);
    EXPECT_NEAR(p.y, 5, 0.01);
    EXPECT_EQ(depth(), base);
}

TEST(vqTransform, PopWithoutPushPrintsAndChangesNothing)
{
    vqtest::beginFrame();
    vqTranslate(7, 3);
    const std::string out = stdoutOf([] { vqPopMatrix(); });
    EXPECT_EQ(out, "vqPopMatrix: no vqPushMatrix() to match; the matrix stays as it is\n");
    EXPECT_EQ(depth(), 1);
    const Pt p = windowPos(0, 0);
    EXPECT_NEAR(p.x, 7, 0.01);
    EXPECT_NEAR(p.y, 3, 0.01);
    // A glPopMatrix() on a stack of one would leave GL_STACK_UNDERFLOW to be found here.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(vqTransform, PushPastTheStackPrintsAndChangesNothing)
{
    vqtest::beginFrame();
    GLint maxDepth = 0;
    glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &maxDepth);
    // 32 is the least depth GL guarantees for this stack.
    ASSERT_GE(maxDepth, 32);
    while (depth() < maxDepth) vqPushMatrix();
    vqTranslate(11, 13);   // the top matrix: a push past the stack must not lose it
    const std::string out = stdoutOf([] { vqPushMatrix(); });
    EXPECT_EQ(out, "vqPushMatrix: the matrix stack is full (" + std::to_string(maxDepth) +
                       " deep); nothing pushed\n");
    EXPECT_EQ(depth(), maxDepth);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    vqPopMatrix();   // one pop takes the translation away with the top matrix
    // The matrices below the top are copies of the untransformed one, so x is back at 0 after a
    // single pop.
    const Pt p = windowPos(0, 0);
    EXPECT_NEAR(p.x, 0, 0.01);
    while (depth() > 1) vqPopMatrix();
}

TEST(vqTransform, WorksOnTheModelViewWhateverMatrixIsSelected)
{
    vqtest::beginFrame();
    // Selects the wrong stack on purpose: the kit's calls must reach the modelview matrix and then
    // restore this selection.
    glMatrixMode(GL_PROJECTION);
    vqPushMatrix();
    vqTranslate(40, 0);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, (GLint)GL_PROJECTION) << "the application's selection is kept";
    GLint projDepth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projDepth);
    // Still 1, so the push did not land on the projection stack; the modelview depth of 2 below
    // shows where it went.
    EXPECT_EQ(projDepth, 1);
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(depth(), 2);
    EXPECT_NEAR(windowPos(0, 0).x, 40, 0.01);
    vqPopMatrix();
}

TEST(vqTransform, TheNextFrameStartsFromTheIdentity)
{
    vqtest::beginFrame();
    vqTranslate(50, 50);
    vqRotate(33);
    // Nothing was popped or undone, so starting the frame is what has to drop the move and the
    // turn.
    vqtest::beginFrame();
    const Pt p = windowPos(12, 34);
    EXPECT_NEAR(p.x, 12, 0.01);
    EXPECT_NEAR(p.y, 34, 0.01);
}

} // namespace
