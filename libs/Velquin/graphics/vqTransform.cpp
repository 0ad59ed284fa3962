#include "vqTransform.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>

//--- internal helpers -------------------------------------------------------
namespace {

// Runs op with the model-view matrix selected, then selects again what the
// application had: a transform inside a projection block still moves shapes.
template <typename Op>
void onModelView(Op op)
{
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    if (mode != GL_MODELVIEW) glMatrixMode(GL_MODELVIEW);
    op();
    if (mode != GL_MODELVIEW) glMatrixMode((GLenum)mode);
}

GLint stackDepth()
{
    GLint depth = 1;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    return depth;
}

} // namespace

//--- public functions -------------------------------------------------------
void vqPushMatrix()
{
    GLint maxDepth = 32;
    glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &maxDepth);
    // NOTE: GL would only raise GL_STACK_OVERFLOW, which nobody reads; the
    // matching pop would then take away a transform the application pushed
    if (stackDepth() >= maxDepth) {
        printf("vqPushMatrix: the matrix stack is full (%d deep); nothing pushed\n", (int)maxDepth);
        return;
    }
    onModelView([] { glPushMatrix(); });
}

void vqPopMatrix()
{
    if (stackDepth() <= 1) {
        printf("vqPopMatrix: no vqPushMatrix() to match; the matrix stays as it is\n");
        return;
    }
    onModelView([] { glPopMatrix(); });
}

void vqTranslate(float x, float y, float z)
{
    onModelView([&] { glTranslatef(x, y, z); });
}

void vqRotate(float degrees)
{
    onModelView([&] { glRotatef(degrees, 0, 0, 1); });
}

void vqRotate(float degrees, float ax, float ay, float az)
{
    // GL leaves the matrix undefined for a zero axis
    if (ax == 0 && ay == 0 && az == 0) return;
    onModelView([&] { glRotatef(degrees, ax, ay, az); });
}

float vqPixelsPerUnit()
{
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const float sx = m[0] * m[0] + m[1] * m[1], sy = m[4] * m[4] + m[5] * m[5];
    const float s = std::sqrt(sx > sy ? sx : sy);
    return s > 0 && std::isfinite(s) ? s : 1;
}

void vqScale(float sx, float sy, float sz)
{
    onModelView([&] { glScalef(sx, sy, sz); });
}
