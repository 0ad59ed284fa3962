#include "vqPath.h"

#include "vqGraphics.h"
#include "vqStroke.h"
#include "vqTessellator.h"
#include "vqTransform.h"
#include "vqVectorSave.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>
#include <vector>

//--- module state -----------------------------------------------------------
static int polyMode = VQ_POLY_WINDING_ODD;
static int curveResolution = 0;          // 0: as fine as kTolerance needs
static bool bShapeOpen = false;
static std::vector<vqContour> contours;   // of the shape being built, the last one current
static std::vector<float> curveRun;       // vqCurveVertex() points not yet turned into lines

//--- internal helpers -------------------------------------------------------
namespace {

const double kPi = 3.14159265358979323846;
// At the automatic resolution no straight piece strays further than this, in
// pixels, from its curve.
const double kTolerance = 0.03;

// kTolerance in the units of the current transform
double tolerance()
{
    return kTolerance / vqPixelsPerUnit();
}

// pieces for a cubic: the set resolution, or by Wang's bound the fewest whose
// chords stay within kTolerance of the curve
int cubicPieces(float x0, float y0, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    if (curveResolution > 0) return curveResolution;
    const double ax = x0 - 2 * c1x + c2x, ay = y0 - 2 * c1y + c2y;
    const double bx = c1x - 2 * c2x + x, by = c1y - 2 * c2y + y;
    const double m = std::sqrt(std::fmax(ax * ax + ay * ay, bx * bx + by * by));
    const int n = (int)std::ceil(std::sqrt(0.75 * m / tolerance()));
    return n < 1 ? 1 : (n > 1000 ? 1000 : n);
}

// pieces for an arc of the given span on a circle of radius r
int arcPieces(double span, float r)
{
    if (curveResolution > 0) return (int)std::ceil(span / (kPi / 2) * curveResolution);
    const double ratio = 1 - tolerance() / r;
    const double step = ratio <= 0 ? kPi / 4 : 2 * std::acos(ratio);
    const int n = (int)std::ceil(span / step);
    return n < 1 ? 1 : (n > 4000 ? 4000 : n);
}

vqContour& current()
{
    if (contours.empty()) contours.emplace_back();
    return contours.back();
}

void addPoint(vqContour& c, float x, float y)
{
    c.push_back(x);
    c.push_back(y);
}

// the cubic from the contour's last point, in curveResolution straight pieces
void addCubic(vqContour& c, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    const float x0 = c[c.size() - 2], y0 = c[c.size() - 1];
    const int n = cubicPieces(x0, y0, c1x, c1y, c2x, c2y, x, y);
    for (int i = 1; i <= n; i++) {
        const float t = (float)i / n, u = 1 - t;
        const float a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
        addPoint(c, a * x0 + b * c1x + d * c2x + e * x, a * y0 + b * c1y + d * c2y + e * y);
    }
}

// A Catmull-Rom span from p1 to p2 is the cubic whose control points lie a
// sixth of the neighbours' chord away: one curve code for both.
void addCatmullRom(vqContour& c, const float* p0, const float* p1, const float* p2, const float* p3)
{
    addCubic(c, p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6, p2[0] - (p3[0] - p1[0]) / 6,
             p2[1] - (p3[1] - p1[1]) / 6, p2[0], p2[1]);
}

void flushCurveRun()
{
    const size_t n = curveRun.size() / 2;
    if (n >= 4) {
        vqContour& c = current();
        addPoint(c, curveRun[2], curveRun[3]);
        for (size_t i = 1; i + 2 < n; i++)
            addCatmullRom(c, &curveRun[2 * (i - 1)], &curveRun[2 * i], &curveRun[2 * (i + 1)],
                          &curveRun[2 * (i + 2)]);
    }
    curveRun.clear();
}

// the arc's points from a to b radians, counter-clockwise, both ends included
void addArc(vqContour& c, float x, float y, float rx, float ry, double a, double b)
{
    int pieces = arcPieces(std::fabs(b - a), std::fmax(std::fabs(rx), std::fabs(ry)));
    if (pieces < 1) pieces = 1;
    for (int i = 0; i <= pieces; i++) {
        const double t = a + (b - a) * i / pieces;
        addPoint(c, x + rx * (float)std::cos(t), y + ry * (float)std::sin(t));
    }
}

void fill(const std::vector<vqContour>& shape)
{
    const bool nonZero = polyMode == VQ_POLY_WINDING_NONZERO;
    vqDrawTriangles(vqTessellate(shape, nonZero));
    vqVectorFill(shape, nonZero);
}

void outline(const vqContour& c, bool close)
{
    vqPolyline(c.data(), (int)(c.size() / 2), close);
}

bool hasVertex(const char* who)
{
    if (bShapeOpen && !current().empty()) return true;
    printf("%s: a curve starts from a vertex; call vqVertex() first\n", who);
    return false;
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSetPolyMode(int mode)
{
    if (mode != VQ_POLY_WINDING_ODD && mode != VQ_POLY_WINDING_NONZERO) {
        printf("vqSetPolyMode: %d is no fill rule; the rule stays as it is\n", mode);
        return;
    }
    polyMode = mode;
}

int vqGetPolyMode()
{
    return polyMode;
}

void vqSetCurveResolution(int res)
{
    if (res < 0) return;
    curveResolution = res > 1000 ? 1000 : res;
}

int vqGetCurveResolution()
{
    return curveResolution;
}

void vqBeginShape()
{
    contours.clear();
    curveRun.clear();
    bShapeOpen = true;
}

void vqVertex(float x, float y)
{
    flushCurveRun();
    addPoint(current(), x, y);
}

void vqBezierVertex(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    flushCurveRun();
    if (!hasVertex("vqBezierVertex")) {
        addPoint(current(), x, y);
        return;
    }
    addCubic(current(), c1x, c1y, c2x, c2y, x, y);
}

void vqQuadBezierVertex(float cx, float cy, float x, float y)
{
    flushCurveRun();
    if (!hasVertex("vqQuadBezierVertex")) {
        addPoint(current(), x, y);
        return;
    }
    // the same curve as a cubic: the controls two thirds of the way to (cx, cy)
    vqContour& c = current();
    const float x0 = c[c.size() - 2], y0 = c[c.size() - 1];
    addCubic(c, x0 + (cx - x0) * 2 / 3, y0 + (cy - y0) * 2 / 3, x + (cx - x) * 2 / 3, y + (cy - y) * 2 / 3, x, y);
}

void vqCurveVertex(float x, float y)
{
    curveRun.push_back(x);
    curveRun.push_back(y);
}

void vqNextContour()
{
    flushCurveRun();
    if (!current().empty()) contours.emplace_back();
}

void vqEndShape(bool close)
{
    if (!bShapeOpen) {
        printf("vqEndShape: no vqBeginShape() to match; nothing is drawn\n");
        return;
    }
    flushCurveRun();
    bShapeOpen = false;
    if (vqGetFillMode() == VQ_FILLED) {
        fill(contours);
    } else {
        for (const vqContour& c : contours) outline(c, close);
    }
    contours.clear();
}

void vqBezier(float x1, float y1, float c1x, float c1y, float c2x, float c2y, float x2, float y2)
{
    vqContour c;
    addPoint(c, x1, y1);
    addCubic(c, c1x, c1y, c2x, c2y, x2, y2);
    outline(c, false);
}

void vqCurve(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3)
{
    const float p[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    vqContour c;
    addPoint(c, x1, y1);
    addCatmullRom(c, p, p + 2, p + 4, p + 6);
    outline(c, false);
}

void vqArc(float x, float y, float rx, float ry, float fromDegrees, float toDegrees)
{
    double a = fromDegrees * kPi / 180, b = toDegrees * kPi / 180;
    if (b - a > 2 * kPi) b = a + 2 * kPi;
    // an end before the start goes on round past 360: (300, 60) is the
    // 120 degrees through 0
    while (b < a) b += 2 * kPi;
    vqContour c;
    if (vqGetFillMode() == VQ_FILLED) {
        addPoint(c, x, y);   // the pie's point
        addArc(c, x, y, rx, ry, a, b);
        fill({c});
    } else {
        addArc(c, x, y, rx, ry, a, b);
        outline(c, false);
    }
}

void vqRectRounded(float x, float y, float w, float h, float r)
{
    const float limit = std::fmin(std::fabs(w), std::fabs(h)) / 2;
    if (r > limit) r = limit;
    if (!(r > 0)) {
        vqRect(x, y, w, h);
        return;
    }
    // the corners' centres, r inside each corner whichever way w and h point
    const float l = std::fmin(x, x + w) + r, rr = std::fmax(x, x + w) - r;
    const float b = std::fmin(y, y + h) + r, t = std::fmax(y, y + h) - r;
    vqContour c;
    addArc(c, rr, b, r, r, -kPi / 2, 0);
    addArc(c, rr, t, r, r, 0, kPi / 2);
    addArc(c, l, t, r, r, kPi / 2, kPi);
    addArc(c, l, b, r, r, kPi, 3 * kPi / 2);
    if (vqGetFillMode() == VQ_FILLED) {
        fill({c});
    } else {
        outline(c, true);
    }
}

void vqPoint(float x, float y)
{
    if (vqGetLineWidth() == 1) {
        // the pixel the point lands on
        if (vqVectorSaving()) vqVectorFill({{x - 0.5f, y - 0.5f, x + 0.5f, y - 0.5f, x + 0.5f, y + 0.5f, x - 0.5f, y + 0.5f}}, false);
        glBegin(GL_POINTS);
        glVertex2f(x, y);
        glEnd();
        return;
    }
    const float xy[2] = {x, y};
    if (vqGetLineCap() == VQ_CAP_SQUARE) {
        vqPolyline(xy, 1, false);
        return;
    }
    // a lone point with the round cap is the round dot
    const int cap = vqGetLineCap();
    vqSetLineCap(VQ_CAP_ROUND);
    vqPolyline(xy, 1, false);
    vqSetLineCap(cap);
}
