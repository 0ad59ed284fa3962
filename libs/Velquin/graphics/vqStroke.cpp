#include "vqStroke.h"

#include "vqTessellator.h"
#include "vqTransform.h"
#include "vqVectorSave.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>
#include <vector>

//--- module state -----------------------------------------------------------
static float lineWidth = 1;
static int lineJoin = VQ_JOIN_MITER;
static int lineCap = VQ_CAP_BUTT;
static float miterLimit = 10;

//--- internal helpers -------------------------------------------------------
namespace {

struct P { float x, y; };

// Round ends and joins are polygons whose sides stray at most this far, in
// pixels, from the true circle.
const float kRoundTolerance = 0.1f;

// The stroke as convex pieces (segment rectangles, joins, caps). Drawn one by
// one they may overlap, and the union of them is the stroke: as contours wound
// counter-clockwise for the tessellator (bUnion), or else straight away as the
// triangles of each piece's fan.
class StrokeBuilder {
public:
    std::vector<vqContour> pieces;
    std::vector<float>& tris;

    StrokeBuilder(float hw, bool bUnion, std::vector<float>& tris)
        : tris(tris), hw(hw), bUnion(bUnion), pixelsPerUnit(lineJoin == VQ_JOIN_ROUND || lineCap == VQ_CAP_ROUND ? vqPixelsPerUnit() : 1)
    {
    }

    void build(const std::vector<P>& pts, bool closed)
    {
        const size_t n = pts.size();
        if (n == 1) {
            dot(pts[0]);
            return;
        }
        const size_t segs = closed ? n : n - 1;
        for (size_t i = 0; i < segs; i++) {
            P a = pts[i], b = pts[(i + 1) % n];
            const P d = dir(a, b);
            if (!closed && lineCap == VQ_CAP_SQUARE) {
                // square caps: the end segments reach half the width further
                if (i == 0) a = {a.x - d.x * hw, a.y - d.y * hw};
                if (i == segs - 1) b = {b.x + d.x * hw, b.y + d.y * hw};
            }
            // two halves, split along the centre line: a join's edge from the
            // corner outwards is then an edge of a half exactly, and GL fills
            // shared edges without cracks only where the vertices are the same
            add({offset(a, d, -1), offset(b, d, -1), b, a});
            add({a, b, offset(b, d, 1), offset(a, d, 1)});
        }
        const size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
        for (size_t i = first; i < last; i++) join(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]);
        if (!closed && lineCap == VQ_CAP_ROUND) {
            disc(pts[0]);
            disc(pts[n - 1]);
        }
    }

private:
    float hw;
    bool bUnion;
    float pixelsPerUnit;   // read once a line, and only for round ends and joins
    std::vector<P> discPoly;

    // p moved half the width to the left (side 1) or right (side -1) of d
    P offset(P p, P d, float side) const
    {
        return {p.x - d.y * hw * side, p.y + d.x * hw * side};
    }

    static P dir(P a, P b)
    {
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len = std::sqrt(dx * dx + dy * dy);
        return {dx / len, dy / len};
    }

    template <size_t N>
    void add(const P (&poly)[N])
    {
        add(poly, N);
    }

    void add(const P* poly, size_t n)
    {
        if (!bUnion) {
            for (size_t i = 1; i + 1 < n; i++) {
                const float t[6] = {poly[0].x, poly[0].y, poly[i].x, poly[i].y, poly[i + 1].x, poly[i + 1].y};
                tris.insert(tris.end(), t, t + 6);
            }
            return;
        }
        // counter-clockwise, so the nonzero union of the pieces has no holes
        float area = 0;
        for (size_t i = 0; i < n; i++) {
            const P& p = poly[i];
            const P& q = poly[(i + 1) % n];
            area += p.x * q.y - q.x * p.y;
        }
        if (area == 0) return;
        vqContour c;
        for (size_t k = 0; k < n; k++) {
            const P& p = poly[area > 0 ? k : n - 1 - k];
            c.push_back(p.x);
            c.push_back(p.y);
        }
        pieces.push_back(c);
    }

    void disc(P c)
    {
        // enough sides that none strays more than the tolerance from the circle
        const float ratio = 1 - kRoundTolerance / (hw * pixelsPerUnit);
        int sides = ratio <= 0 ? 8 : (int)std::ceil(PI_F / std::acos(ratio));
        if (sides < 8) sides = 8;
        if (sides > 256) sides = 256;
        const std::vector<P>& unit = unitCircle(sides);
        discPoly.resize(sides);
        for (int k = 0; k < sides; k++) discPoly[k] = {c.x + hw * unit[k].x, c.y + hw * unit[k].y};
        add(discPoly.data(), sides);
    }

    void dot(P c)
    {
        if (lineCap == VQ_CAP_ROUND) disc(c);
        if (lineCap == VQ_CAP_SQUARE)
            add({{c.x - hw, c.y - hw}, {c.x + hw, c.y - hw}, {c.x + hw, c.y + hw}, {c.x - hw, c.y + hw}});
    }

    void join(P prev, P at, P next)
    {
        if (lineJoin == VQ_JOIN_ROUND) {
            disc(at);
            return;
        }
        const P d0 = dir(prev, at), d1 = dir(at, next);
        const float cross = d0.x * d1.y - d0.y * d1.x;
        const float dot = d0.x * d1.x + d0.y * d1.y;
        if (cross == 0 && dot > 0) return;   // straight on: the rectangles meet flush
        // the outer side of the turn: right of a left turn, left of a right turn
        const float side = cross > 0 ? -1.f : 1.f;
        const P o0 = offset(at, d0, side);
        const P o1 = offset(at, d1, side);
        // the miter reaches 1 / sin(theta / 2) widths out, theta the corner's
        // angle; the test below is that, squared, without the root
        const float cosTheta = -dot;
        if (lineJoin == VQ_JOIN_MITER && 2 <= miterLimit * miterLimit * (1 - cosTheta)) {
            // the tip: where the two outer edges meet
            const float halfCos = std::sqrt((1 + dot) / 2);   // cos of half the turn
            float mx = o0.x + o1.x - 2 * at.x, my = o0.y + o1.y - 2 * at.y;
            const float ml = std::sqrt(mx * mx + my * my);
            if (ml > 0 && halfCos > 0) {
                mx = mx / ml * hw / halfCos;
                my = my / ml * hw / halfCos;
                add({at, o0, {at.x + mx, at.y + my}, o1});
                return;
            }
        }
        add({at, o0, o1});
    }

    static constexpr double PI_F = 3.14159265358979323846;

    // the unit circle's points for a side count, worked out once per count a
    // stroke uses, not once per join
    static const std::vector<P>& unitCircle(int sides)
    {
        static std::vector<P> unit;
        static int unitSides = 0;
        if (unitSides != sides) {
            unit.resize(sides);
            for (int k = 0; k < sides; k++) {
                const double a = 2 * PI_F * k / sides;
                unit[k] = {(float)std::cos(a), (float)std::sin(a)};
            }
            unitSides = sides;
        }
        return unit;
    }
};

// repeated points have no direction to build on
void cleaned(const float* xy, int count, bool closed, std::vector<P>& pts)
{
    pts.clear();
    for (int i = 0; i < count; i++) {
        const P p = {xy[2 * i], xy[2 * i + 1]};
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (pts.empty() || pts.back().x != p.x || pts.back().y != p.y) pts.push_back(p);
    }
    if (closed)
        while (pts.size() > 1 && pts.back().x == pts.front().x && pts.back().y == pts.front().y) pts.pop_back();
}

void drawThin(const float* xy, int count, bool closed)
{
    glBegin(closed ? GL_LINE_LOOP : GL_LINE_STRIP);
    for (int i = 0; i < count; i++) glVertex2f(xy[2 * i], xy[2 * i + 1]);
    glEnd();
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSetLineWidth(float width)
{
    if (!(width > 0) || !std::isfinite(width)) {
        printf("vqSetLineWidth: %g is no width; the width stays %g\n", width, lineWidth);
        return;
    }
    lineWidth = width;
}

float vqGetLineWidth()
{
    return lineWidth;
}

void vqSetLineJoin(int join)
{
    if (join != VQ_JOIN_MITER && join != VQ_JOIN_ROUND && join != VQ_JOIN_BEVEL) {
        printf("vqSetLineJoin: %d is no join; the join stays as it is\n", join);
        return;
    }
    lineJoin = join;
}

int vqGetLineJoin()
{
    return lineJoin;
}

void vqSetLineCap(int cap)
{
    if (cap != VQ_CAP_BUTT && cap != VQ_CAP_ROUND && cap != VQ_CAP_SQUARE) {
        printf("vqSetLineCap: %d is no cap; the cap stays as it is\n", cap);
        return;
    }
    lineCap = cap;
}

int vqGetLineCap()
{
    return lineCap;
}

void vqSetMiterLimit(float limit)
{
    if (!(limit >= 1) || !std::isfinite(limit)) {
        printf("vqSetMiterLimit: %g is below 1; the limit stays %g\n", limit, miterLimit);
        return;
    }
    miterLimit = limit;
}

float vqGetMiterLimit()
{
    return miterLimit;
}

void vqPolyline(const float* xy, int count, bool closed)
{
    if (!xy || count < 1) return;
    if (vqVectorSaving() && (lineWidth != 1 || count >= 2)) vqVectorStroke(xy, count, closed, lineWidth == 1);
    if (lineWidth == 1) {
        // GL's own one-pixel lines: what vqLine() has always drawn
        if (count >= 2) drawThin(xy, count, closed);
        return;
    }
    // kept from call to call: thousands of lines a frame allocate nothing
    static std::vector<P> pts;
    static std::vector<float> tris;
    cleaned(xy, count, closed, pts);
    if (pts.empty()) return;
    // overlapping pieces would blend twice: blended, draw their union instead
    const bool bUnion = glIsEnabled(GL_BLEND);
    tris.clear();
    StrokeBuilder stroke(lineWidth / 2, bUnion, tris);
    stroke.build(pts, closed && pts.size() > 2);
    vqDrawTriangles(bUnion ? vqTessellate(stroke.pieces, true) : tris);
}
