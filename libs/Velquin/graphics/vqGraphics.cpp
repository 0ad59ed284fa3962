#include "vqGraphics.h"

#include "vqStroke.h"
#include "vqVectorSave.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <cmath>
#include <map>
#include <vector>

//--- module state -----------------------------------------------------------
static float bgColor[4] = {0, 0, 0, 0};
static float drawMode = VQ_FILLED;      // compared for equality with 1
static GLuint precachedCircle = 0;
static bool bSetupCircle = false;
// every circle list built so far, by resolution; a resolution chosen again
// reuses its list, so switching resolutions inside draw() costs no new list
static std::map<int, GLuint> circleLists;
static const int kMaxCircleResolution = 1 << 16;
static int circleResolution = 22;       // the points of the current circle list

//--- internal helpers -------------------------------------------------------
namespace {

float toUnit(int v)
{
    float c = v / 255.0f;
    if (c < 0) return 0;
    if (c < 1) return c;
    return 1;
}

// n glVertex2f calls on the unit circle, counter-clockwise from (1, 0). The
// angle accumulates in single precision on purpose: every circle of the kit
// has exactly these vertices. cos and sin are taken in double precision from
// the float angle.
void emitCircle(int n)
{
    float angle = 0;
    const float step = (float)(TWO_PI / n);
    for (float i = 0; i < n; i++) {
        glVertex2f((float)std::cos((double)angle), (float)std::sin((double)angle));
        angle += step;
    }
}

bool compilingList()
{
    GLint index = 0;
    glGetIntegerv(GL_LIST_INDEX, &index);
    return index != 0;
}

// Makes the list of n points the current circle.
void buildCircle(int n)
{
    auto known = circleLists.find(n);
    if (known != circleLists.end()) {
        circleResolution = n;
        precachedCircle = known->second;
        bSetupCircle = true;
        return;
    }
    // NOTE: lists do not nest; opening ours while the application compiles
    // one would end the application's list at our glEndList
    if (compilingList()) return;
    const GLuint list = glGenLists(1);
    if (list == 0) return;   // no list names left: keep the circle we have
    glNewList(list, GL_COMPILE);
    emitCircle(n);
    glEndList();
    circleLists[n] = list;
    circleResolution = n;
    precachedCircle = list;
    bSetupCircle = true;
}

void setupCircle()
{
    buildCircle(22);
}

// The points the circle list holds, scaled and moved: for the stroke of an
// outline wider than one pixel and for a file being saved.
std::vector<float> circlePoints(float x, float y, float sx, float sy)
{
    std::vector<float> xy;
    float angle = 0;
    const float step = (float)(TWO_PI / circleResolution);
    for (float i = 0; i < circleResolution; i++) {
        xy.push_back(x + sx * (float)std::cos((double)angle));
        xy.push_back(y + sy * (float)std::sin((double)angle));
        angle += step;
    }
    return xy;
}

// A shape drawn with GL's own calls goes to a file being saved too: filled,
// or as GL's one-pixel outline.
void saveShape(const std::vector<float>& xy)
{
    if (!vqVectorSaving()) return;
    if (drawMode == 1) {
        vqVectorFill({xy}, false);
    } else {
        vqVectorStroke(xy.data(), (int)(xy.size() / 2), true, true);
    }
}

bool thickOutline()
{
    return drawMode != 1 && vqGetLineWidth() != 1;
}

void drawUnitCircle(float x, float y, float sx, float sy)
{
    if (thickOutline()) {
        const std::vector<float> xy = circlePoints(x, y, sx, sy);
        vqPolyline(xy.data(), circleResolution, true);
        return;
    }
    if (vqVectorSaving()) saveShape(circlePoints(x, y, sx, sy));
    if (!bSetupCircle) setupCircle();
    glPushMatrix();
    glTranslatef(x, y, 0);
    glScalef(sx, sy, 1);
    glBegin(drawMode == 1 ? GL_POLYGON : GL_LINE_LOOP);
    if (bSetupCircle) {
        glCallList(precachedCircle);
    } else {
        emitCircle(22);   // first circle inside an application's list
    }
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
    // a blend mode may have left subtraction: alpha blending always adds
    glBlendEquation(GL_FUNC_ADD);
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

int vqGetFillMode()
{
    return drawMode == 1 ? VQ_FILLED : VQ_OUTLINE;
}

int vqGetCircleResolution()
{
    return circleResolution;
}

void vqSetCircleResolution(int res)
{
    if (res < 2) return;
    // NOTE: beyond 2^16 points a circle gains nothing on screen, and the
    // float point counter would stop counting past 2^24
    if (res > kMaxCircleResolution) res = kMaxCircleResolution;
    // lists are never deleted: display lists an application compiled around
    // a circle call may still refer to them
    buildCircle(res);
}

void vqTriangle(float x1, float y1, float x2, float y2, float x3, float y3)
{
    if (thickOutline()) {
        const float xy[6] = {x1, y1, x2, y2, x3, y3};
        vqPolyline(xy, 3, true);
        return;
    }
    if (vqVectorSaving()) saveShape({x1, y1, x2, y2, x3, y3});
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
    if (vqGetLineWidth() != 1) {
        const float xy[4] = {x1, y1, x2, y2};
        vqPolyline(xy, 2, false);
        return;
    }
    if (vqVectorSaving()) {
        const float xy[4] = {x1, y1, x2, y2};
        vqVectorStroke(xy, 2, false, true);
    }
    glBegin(GL_LINES);
    glVertex2f(x1, y1);
    glVertex2f(x2, y2);
    glEnd();
}

void vqRect(float x, float y, float w, float h)
{
    const float x2 = x + w;
    const float y2 = y + h;
    if (thickOutline()) {
        const float xy[8] = {x, y, x2, y, x2, y2, x, y2};
        vqPolyline(xy, 4, true);
        return;
    }
    if (vqVectorSaving()) saveShape({x, y, x2, y, x2, y2, x, y2});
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
    if (!text) return;   // a null text is drawn as the empty one
    if (*text) vqVectorLeftOut("bitmap text");
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '\n') {
            yOffset = (float)(yOffset - lineStep);
            glRasterPos2f(x, y + (int)yOffset);
        } else if (*c >= 32 && *c <= 127) {
            glutBitmapCharacter(GLUT_BITMAP_8_BY_13, *c);
        }
    }
}
