#include "vqGraphics.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <cmath>

//--- module state -----------------------------------------------------------
static float bgColor[4] = {0, 0, 0, 0};
static float drawMode = VQ_FILLED;      // compared for equality with 1
static GLuint precachedCircle = 0;
static bool bSetupCircle = false;

//--- internal helpers -------------------------------------------------------
namespace {

float toUnit(int v)
{
    float c = v / 255.0f;
    if (c < 0) return 0;
    if (c < 1) return c;
    return 1;
}

// One display list of n glVertex2f calls on the unit circle, counter-clockwise
// from (1, 0). The angle accumulates in single precision on purpose: every
// circle of the kit has exactly these vertices.
void buildCircle(int n)
{
    precachedCircle = glGenLists(1);
    glNewList(precachedCircle, GL_COMPILE);
    float angle = 0;
    const float step = (float)(TWO_PI / n);
    for (float i = 0; i < n; i++) {
        glVertex2f((float)cos(angle), (float)sin(angle));
        angle += step;
    }
    glEndList();
    bSetupCircle = true;
}

void setupCircle()
{
    buildCircle(22);
}

void drawUnitCircle(float x, float y, float sx, float sy)
{
    if (!bSetupCircle) setupCircle();
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(sx, sy, 1);
    glBegin(drawMode == 1 ? GL_POLYGON : GL_LINE_LOOP);
    glCallList(precachedCircle);
    glEnd();
    glPopMatrix();
}

} // namespace

//--- colour and frame set-up ------------------------------------------------
float* vqBgColorPtr()
{
    return bgColor;
}

void vqBackground(int r, int g, int b)
{
    bgColor[0] = r / 255.0f;
    bgColor[1] = g / 255.0f;
    bgColor[2] = b / 255.0f;
    bgColor[3] = 1.0f;
}

void vqSetColor(int r, int g, int b)
{
    glColor3f(toUnit(r), toUnit(g), toUnit(b));
}

void vqSetColor(int r, int g, int b, int a)
{
    glColor4f(toUnit(r), toUnit(g), toUnit(b), toUnit(a));
}

void vqSetColor(int hexColor)
{
    vqSetColor((hexColor >> 16) & 0xff, (hexColor >> 8) & 0xff, hexColor & 0xff);
}

void vqEnableAlphaBlending()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void vqDisableAlphaBlending()
{
    glDisable(GL_BLEND);
}

void vqSetupScreen()
{
    // the live GLUT size, not the runner's clamped copy: a zero height gives a
    // degenerate projection for that frame only
    vqSetupScreen(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
}

void vqSetupScreen(int width, int height)
{
    float w = width;
    float h = height;
    float fov = 60;
    float eyeX = w / 2;
    float eyeY = h / 2;
    float halfFov = (float)(fov * PI / 360);
    float theTan = tanf(halfFov);
    float dist = eyeY / theTan;
    float nearDist = dist / 10.0f;
    float farDist = dist * 10.0f;
    float aspect = w / h;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fov, aspect, nearDist, farDist);
    gluLookAt(eyeX, eyeY, dist, eyeX, eyeY, 0.0, 0.0, 1.0, 0.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

//--- shapes and bitmap text -------------------------------------------------
void vqFill()
{
    drawMode = VQ_FILLED;
}

void vqNoFill()
{
    drawMode = VQ_OUTLINE;
}

void vqSetCircleResolution(int res)
{
    if (res < 2) return;
    // NOTE: the earlier list is not deleted; it may still be referenced by
    // display lists an application compiled around a circle call
    buildCircle(res);
}

void vqTriangle(float x1, float y1, float x2, float y2, float x3, float y3)
{
    glBegin(drawMode == 1 ? GL_TRIANGLES : GL_LINE_LOOP);
    glVertex2f(x1, y1);
    glVertex2f(x2, y2);
    glVertex2f(x3, y3);
    glEnd();
}

void vqCircle(float x, float y, float radius)
{
    drawUnitCircle(x, y, radius, radius);
}

void vqEllipse(float x, float y, float w, float h)
{
    drawUnitCircle(x, y, w, h);
}

void vqLine(float x1, float y1, float x2, float y2)
{
    glBegin(GL_LINES);
    glVertex2f(x1, y1);
    glVertex2f(x2, y2);
    glEnd();
}

void vqRect(float x, float y, float w, float h)
{
    const float x2 = x + w;
    const float y2 = y + h;
    glBegin(drawMode == 1 ? GL_QUADS : GL_LINE_LOOP);
    glVertex2f(x, y);
    glVertex2f(x2, y);
    glVertex2f(x2, y2);
    glVertex2f(x, y2);
    glEnd();
}

void vqDrawBitmapString(const char* text, float x, float y)
{
    const double lineStep = 8 * 1.7;   // 13.6: lines start 13, 27, 40 ... pixels down
    float yOffset = 0;
    glRasterPos2f(x, y);
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '\n') {
            yOffset = (float)(yOffset - lineStep);
            glRasterPos2f(x, y + (int)yOffset);
        } else if (*c >= 32 && *c <= 127) {
            glutBitmapCharacter(GLUT_BITMAP_8_BY_13, *c);
        }
    }
}
