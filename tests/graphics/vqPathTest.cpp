// Paths, curves and thick lines drawn by the kit without smoothing and by cairo's
// image surface without anti-aliasing for the same outline: inside pixels agree,
// and the pixels that differ lie on edges, at most 1 % of the shape's area.
#define GL_GLEXT_PROTOTYPES   // the buffer calls, before any GL header
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/glext.h>
#include <cairo.h>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Draws each outline twice, once through the kit into the GL window and once through cairo into an
// image in memory, turns both into masks of drawn pixels and counts where they disagree. Most
// tests hand expectAlike() a pair of callbacks; it runs kitMask() and refMask() and judges the
// Diff that compare() returns. The kit's style settings are shared state that outlives a frame, so
// a test that changes them calls resetStyle() after the comparison and puts back colour, blending
// and circle resolution itself. The last tests skip cairo and check pixels, printed messages or GL
// state directly.
constexpr int kSize = 400;   // the square of the window both draw into

using KitDraw = std::function<void()>;
using RefDraw = std::function<void(cairo_t*)>;

// true where a pixel is drawn, rows bottom first as in the window
using Mask = std::vector<bool>;

// The callback runs after the colour is set to white, so it may choose another colour, but
// whatever it sets stays set when the mask is returned.
Mask kitMask(const KitDraw& draw)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(255, 255, 255);
    draw();
    const std::vector<unsigned char> rgb = vqtest::readRgb(0, 0, kSize, kSize);
    Mask m(kSize * kSize);
    // Only the red byte is looked at, which is enough for white on black. A translucent shape
    // counts as drawn if its red ends above 127, as alpha 200 over black does.
    for (int i = 0; i < kSize * kSize; i++) m[i] = rgb[i * 3] > 127;
    return m;
}

Mask refMask(const RefDraw& draw)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // the kit's y-up pixels
    cairo_translate(cr, 0, kSize);
    // Together with the translate, user y becomes device 400 - y, so y 0 is the bottom edge of the
    // image and y 400 its top edge.
    cairo_scale(cr, 1, -1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The same limit the kit stands at; resetStyle() does not touch the kit's, so a test that
    // changed it would have to put it back to 10.
    cairo_set_miter_limit(cr, 10);
    draw(cr);
    // Cairo may still hold drawing back; the flush must come before the pixel memory is read
    // directly.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    Mask m(kSize * kSize);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            // Image rows run from the top down, so mask row 0 is read from image row 399. Rows are
            // stepped by the stride cairo reports, not by an assumed width in bytes.
            const uint32_t px = *(const uint32_t*)(data + (kSize - 1 - y) * stride + x * 4);
            // RGB24 keeps each pixel in a native 32-bit word with red in bits 16 to 23, so
            // shifting the word works on either byte order.
            m[y * kSize + x] = ((px >> 16) & 0xff) > 127;
        }
    // The mask is a copy by now; the data pointer dies with the surface.
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return m;
}

// The area counts reference pixels only. A pixel the kit draws outside the reference adds to
// differ but not to area, so differ can exceed area.
struct Diff {
    int area = 0;      // pixels of the reference shape
    int differ = 0;    // pixels the two disagree on
    int inside = 0;    // of those, pixels with no edge of the reference next to them
};

// reach: how far from a reference edge a differing pixel may lie
Diff compare(const Mask& kit, const Mask& ref, int reach)
{
    Diff d;
    // Anything outside the window reads as not drawn, so a shape cut off by the window border has
    // an edge there, and the index never leaves the mask.
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < kSize && y < kSize && ref[y * kSize + x]; };
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            const bool r = ref[y * kSize + x];
            d.area += r;
            if (kit[y * kSize + x] == r) continue;
            d.differ++;
            bool edge = false;
            // Searches the square of side 2 * reach + 1 around the pixel for a reference pixel of
            // the other state. With an edge between columns 99 and 100, reach 1 excuses
            // differences in those two columns, and reach 2 also in 98 and 101.
            for (int dy = -reach; dy <= reach && !edge; dy++)
                for (int dx = -reach; dx <= reach && !edge; dx++) edge = at(x + dx, y + dy) != r;
            if (!edge) d.inside++;
        }
    return d;
}

// Three checks that need each other: two empty masks would agree perfectly, so the area is checked
// first; a small blot inside the shape could stay under the share, so inside must be 0; and a
// ragged edge is caught by the share, for example at most 900 differing pixels in an area of
// 90000.
void expectAlike(const std::string& name, const KitDraw& kit, const RefDraw& ref, double share = 0.01,
                 int reach = 1)
{
    const Diff d = compare(kitMask(kit), refMask(ref), reach);
    EXPECT_GT(d.area, 50) << name << ": the reference drew (almost) nothing";
    EXPECT_EQ(d.inside, 0) << name << ": pixels away from every edge differ";
    EXPECT_LE(d.differ, d.area * share) << name << ": " << d.differ << " of " << d.area << " pixels differ";
}

// Covers only the settings listed here. Miter limit, circle resolution, colour, blending and the
// transform are left alone, so a test that changes one of those must restore it or depend on the
// next frame's setup.
void resetStyle()
{
    vqFill();
    vqSetLineWidth(1);
    vqSetLineJoin(VQ_JOIN_MITER);
    vqSetLineCap(VQ_CAP_BUTT);
    vqSetPolyMode(VQ_POLY_WINDING_ODD);
    vqSetCurveResolution(0);
}

// cairo's path for a list of points
void refPoly(cairo_t* cr, const std::vector<float>& xy)
{
    // Needs at least one point and an even count of numbers. Nothing is painted here, so a caller
    // can add several contours before one fill, and the closing call makes a later stroke join the
    // last corner to the first instead of capping both.
    cairo_move_to(cr, xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) cairo_line_to(cr, xy[i], xy[i + 1]);
    cairo_close_path(cr);
}

// Adds to the contour that is open; the caller begins the shape before and ends it after.
void kitPoly(const std::vector<float>& xy)
{
    for (size_t i = 0; i < xy.size(); i += 2) vqVertex(xy[i], xy[i + 1]);
}

// The outlines are flat lists of x, y pairs in window pixels, y up.
const std::vector<float> kConvex = {60, 60, 320, 80, 350, 250, 200, 340, 50, 240};
const std::vector<float> kConcave = {50, 50, 350, 50, 350, 350, 200, 120, 50, 350};
// The lines go twice round the middle, so the even-odd rule leaves the centre open and the nonzero
// rule fills it. This is what makes the two star cases differ.
const std::vector<float> kStar = {200, 360, 300, 40, 40, 240, 360, 240, 100, 40};
// Outer square and hole A both run counter-clockwise, hole B clockwise. Even-odd opens both holes.
// Nonzero counts 1 + 1 = 2 inside A, which stays filled, and 1 - 1 = 0 inside B, which is open.
const std::vector<float> kOuter = {40, 40, 360, 40, 360, 360, 40, 360};
const std::vector<float> kHoleA = {80, 80, 180, 80, 180, 320, 80, 320};
const std::vector<float> kHoleB = {320, 80, 220, 80, 220, 200, 320, 200};   // wound the other way

struct FillCase {
    const char* name;
    int rule;
    std::vector<std::vector<float>> contours;
};
// The contours are copied from the vectors above at start-up, so those must stay defined before
// this table in the same file.
const FillCase kFills[] = {
    {"convex", VQ_POLY_WINDING_ODD, {kConvex}},
    {"concave", VQ_POLY_WINDING_ODD, {kConcave}},
    {"self-crossing, even-odd", VQ_POLY_WINDING_ODD, {kStar}},
    {"self-crossing, nonzero", VQ_POLY_WINDING_NONZERO, {kStar}},
    {"two holes, even-odd", VQ_POLY_WINDING_ODD, {kOuter, kHoleA, kHoleB}},
    {"two holes, nonzero", VQ_POLY_WINDING_NONZERO, {kOuter, kHoleA, kHoleB}},
    {"overlapping islands, even-odd", VQ_POLY_WINDING_ODD, {kConvex, kConcave}},
};

TEST(vqPath, PolygonsFillAsCairoFillsThemByEachRule)
{
    for (const FillCase& c : kFills) {
        expectAlike(
            c.name,
            [&] {
                vqSetPolyMode(c.rule);
                vqBeginShape();
                for (size_t i = 0; i < c.contours.size(); i++) {
                    // Called between contours only; the first one belongs to vqBeginShape().
                    if (i) vqNextContour();
                    kitPoly(c.contours[i]);
                }
                vqEndShape(true);
            },
            [&](cairo_t* cr) {
                // Maps just the two rules used in the table; any other value would come out as
                // cairo's nonzero rule.
                cairo_set_fill_rule(cr, c.rule == VQ_POLY_WINDING_ODD ? CAIRO_FILL_RULE_EVEN_ODD
                                                                       : CAIRO_FILL_RULE_WINDING);
                // All contours go into one path before the single fill, since the rule has to
                // count crossings over all of them together.
                for (const auto& ct : c.contours) refPoly(cr, ct);
                cairo_fill(cr);
            });
        resetStyle();
    }
}

// Catmull-Rom from p1 to p2 as the cubic a curve through points is
void refCatmullRom(cairo_t* cr, const float* p0, const float* p1, const float* p2, const float* p3)
{
    // The path must already stand at p1. The tangent at each end is half the chord between the
    // neighbouring points, and a third of it gives the control, hence the 6. For the points (0,0)
    // (60,60) (340,300) (400,100) the controls are about (116.7,110) and (283.3,293.3).
    cairo_curve_to(cr, p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6, p2[0] - (p3[0] - p1[0]) / 6,
                   p2[1] - (p3[1] - p1[1]) / 6, p2[0], p2[1]);
}

struct CurveCase {
    const char* name;
    KitDraw kit;
    RefDraw ref;
    // the share of the area that may differ: curves cut too coarsely under a
    // scale differ by about half a percent, still inside the 1 % of edges
    double share = 0.01;
};
// Seven points as x, y pairs. The curve runs from the second to the sixth; the first and the last
// only steer the tangents at its ends.
const float kRun[] = {40, 200, 80, 80, 200, 60, 340, 120, 330, 320, 150, 340, 60, 200};

const CurveCase kCurves[] = {
    {"cubic curves filled",
     [] {
         vqBeginShape();
         vqVertex(50, 50);
         vqBezierVertex(150, -50, 400, 100, 350, 200);
         // Ends on the starting vertex, so closing the shape adds no visible straight edge.
         vqBezierVertex(300, 400, 0, 400, 50, 50);
         vqEndShape(true);
     },
     [](cairo_t* cr) {
         cairo_move_to(cr, 50, 50);
         cairo_curve_to(cr, 150, -50, 400, 100, 350, 200);
         cairo_curve_to(cr, 300, 400, 0, 400, 50, 50);
         cairo_fill(cr);
     }},
    {"quadratic curve with a hole",
     [] {
         vqBeginShape();
         vqVertex(40, 40);
         vqQuadBezierVertex(200, 450, 360, 40);
         vqNextContour();
         vqVertex(150, 80);
         vqVertex(250, 80);
         vqVertex(200, 160);
         vqEndShape(true);
     },
     [](cairo_t* cr) {
         // Cairo starts with the nonzero rule, while resetStyle() leaves the kit on even-odd; both
         // sides must use the same one.
         cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
         // the quadratic as its cubic: controls two thirds toward the control point
         cairo_move_to(cr, 40, 40);
         // Works out to controls at about (146.7, 313.3) and (253.3, 313.3).
         cairo_curve_to(cr, 40 + 160 * 2 / 3.0, 40 + 410 * 2 / 3.0, 360 - 160 * 2 / 3.0, 40 + 410 * 2 / 3.0, 360, 40);
         cairo_close_path(cr);
         cairo_move_to(cr, 150, 80);
         cairo_line_to(cr, 250, 80);
         cairo_line_to(cr, 200, 160);
         cairo_close_path(cr);
         cairo_fill(cr);
     }},
    {"curve through points filled",
     [] {
         vqBeginShape();
         for (int i = 0; i < 7; i++) vqCurveVertex(kRun[2 * i], kRun[2 * i + 1]);
         vqEndShape(true);
     },
     [](cairo_t* cr) {
         cairo_move_to(cr, kRun[2], kRun[3]);
         // i runs from 1 to 4, giving four pieces, each from point i to point i + 1. The bound
         // keeps i + 2 on the last point, and each offset is doubled because a point takes two
         // floats.
         for (int i = 1; i + 2 < 7; i++) refCatmullRom(cr, kRun + 2 * (i - 1), kRun + 2 * i, kRun + 2 * (i + 1), kRun + 2 * (i + 2));
         cairo_close_path(cr);
         cairo_fill(cr);
     }},
    {"thick cubic curve",
     [] {
         vqSetLineWidth(12);
         vqBezier(40, 40, 100, 400, 300, -100, 360, 360);
     },
     [](cairo_t* cr) {
         cairo_set_line_width(cr, 12);
         cairo_move_to(cr, 40, 40);
         cairo_curve_to(cr, 100, 400, 300, -100, 360, 360);
         cairo_stroke(cr);
     }},
    {"thick curve through four points, round caps",
     [] {
         vqSetLineWidth(16);
         vqSetLineCap(VQ_CAP_ROUND);
         // The first and last points only steer; the line itself goes from (60, 60) to (340, 300),
         // which is where the reference starts and ends.
         vqCurve(0, 0, 60, 60, 340, 300, 400, 100);
     },
     [](cairo_t* cr) {
         const float p[8] = {0, 0, 60, 60, 340, 300, 400, 100};
         cairo_set_line_width(cr, 16);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_move_to(cr, 60, 60);
         refCatmullRom(cr, p, p + 2, p + 4, p + 6);
         cairo_stroke(cr);
     }},
    // cut as finely as the window needs, not as the units would
    {"cubic curves under a scale of 40",
     [] {
         // Times 40 these are the pixels of the first case, 1.25 becoming 50 and 8.75 becoming
         // 350. The scale is not undone here, and resetStyle() does not undo it, so the next case
         // relies on its frame starting unscaled.
         vqScale(40, 40);
         vqBeginShape();
         vqVertex(1.25f, 1.25f);
         vqBezierVertex(3.75f, -1.25f, 10, 2.5f, 8.75f, 5);
         vqBezierVertex(7.5f, 10, 0, 10, 1.25f, 1.25f);
         vqEndShape(true);
     },
     [](cairo_t* cr) {
         // Cairo flattens curves to a tolerance in device pixels, so the reference stays fine
         // under the scale.
         cairo_scale(cr, 40, 40);
         cairo_move_to(cr, 1.25, 1.25);
         cairo_curve_to(cr, 3.75, -1.25, 10, 2.5, 8.75, 5);
         cairo_curve_to(cr, 7.5, 10, 0, 10, 1.25, 1.25);
         cairo_fill(cr);
     },
     0.002},
    {"round joins and caps under a scale of 40",
     [] {
         vqScale(40, 40);
         vqSetLineWidth(0.75f);
         vqSetLineJoin(VQ_JOIN_ROUND);
         vqSetLineCap(VQ_CAP_ROUND);
         const float xy[] = {1.25f, 1.25f, 5, 8.25f, 8.75f, 2};
         vqPolyline(xy, 3, false);
     },
     [](cairo_t* cr) {
         cairo_scale(cr, 40, 40);
         // The width is measured under the scale in force when the stroke is made: 0.75 units are
         // 30 pixels.
         cairo_set_line_width(cr, 0.75);
         cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
         cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
         cairo_move_to(cr, 1.25, 1.25);
         cairo_line_to(cr, 5, 8.25);
         cairo_line_to(cr, 8.75, 2);
         cairo_stroke(cr);
     },
     0.002},
    {"pie slice",
     [] { vqArc(200, 200, 170, 120, 30, 290); },
     [](cairo_t* cr) {
         // The unit circle is stretched into the ellipse, so the angles are the ellipse's
         // parameter and not true directions: 30 degrees lands at (200 + 170 cos 30, 200 + 120 sin
         // 30), about (347, 260). Points are transformed as they are added, so the path survives
         // the restore.
         cairo_save(cr);
         cairo_translate(cr, 200, 200);
         cairo_scale(cr, 170, 120);
         // Starting at the centre gives the two straight sides of the slice.
         cairo_move_to(cr, 0, 0);
         cairo_arc(cr, 0, 0, 1, 30 * M_PI / 180, 290 * M_PI / 180);
         cairo_close_path(cr);
         cairo_restore(cr);
         cairo_fill(cr);
     }},
    {"open arc, thick, across 0 degrees",
     [] {
         // Without fill the arc is expected as an open line, with no sides to the centre.
         vqNoFill();
         vqSetLineWidth(10);
         vqArc(200, 200, 150, 150, 300, 60);
     },
     [](cairo_t* cr) {
         cairo_set_line_width(cr, 10);
         // The end is given as 420 degrees, so the sweep is the 120 degrees through 0 and not the
         // 240 the other way.
         cairo_arc(cr, 200, 200, 150, 300 * M_PI / 180, (360 + 60) * M_PI / 180);
         cairo_stroke(cr);
     }},
    {"whole ellipse as an arc",
     [] { vqArc(200, 200, 180, 90, 0, 360); },
     [](cairo_t* cr) {
         cairo_save(cr);
         cairo_translate(cr, 200, 200);
         cairo_scale(cr, 180, 90);
         cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
         cairo_restore(cr);
         cairo_fill(cr);
     }},
};

TEST(vqPath, CurvesAndArcsMatchCairosCurves)
{
    for (const CurveCase& c : kCurves) {
        expectAlike(c.name, c.kit, c.ref, c.share);
        resetStyle();
    }
}

// Expects a positive width and height and a radius of at most half the shorter side; the caller
// sorts that out. The arcs run counter-clockwise from the bottom right corner, and cairo adds the
// straight sides between them by itself. For the first case the first arc is centred on (310, 100)
// and goes from (310, 60) to (350, 100).
void refRounded(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The kit gets r, the reference want_r; they differ only where the kit has to reduce the radius,
// as 500 to 100 for a height of 200.
struct RoundedCase { float x, y, w, h, r, want_r; bool filled; float width; };
const RoundedCase kRounded[] = {
    {50, 60, 300, 200, 40, 40, true, 1},
    {350, 60, -300, 200, 40, 40, true, 1},   // a negative width mirrors, as vqRect
    {50, 60, 300, 200, 500, 100, true, 1},   // the radius held to half the shorter side
    {50, 60, 300, 200, 60, 60, false, 8},
    {50, 60, 300, 280, 20, 20, false, 30},
};

TEST(vqPath, RoundedRectanglesMatch)
{
    for (const RoundedCase& c : kRounded) {
        const std::string name = std::string(c.filled ? "filled" : "outlined") + " rounded, r " +
                                 std::to_string(c.r) + " w " + std::to_string(c.w);
        expectAlike(
            name,
            [&] {
                if (!c.filled) vqNoFill();
                vqSetLineWidth(c.width);
                vqRectRounded(c.x, c.y, c.w, c.h, c.r);
            },
            [&](cairo_t* cr) {
                // Turns a negative width into the same rectangle seen from its left side: x 350
                // with w -300 becomes x 50 with w 300. Heights are passed through, so a negative
                // one would need the same treatment.
                refRounded(cr, std::fmin(c.x, c.x + c.w), c.y, std::fabs(c.w), c.h, c.want_r);
                if (c.filled) {
                    cairo_fill(cr);
                } else {
                    cairo_set_line_width(cr, c.width);
                    cairo_stroke(cr);
                }
            });
        resetStyle();
    }
}

struct JoinName { int kit; cairo_line_join_t ref; const char* name; };
const JoinName kJoins[] = {{VQ_JOIN_MITER, CAIRO_LINE_JOIN_MITER, "miter"},
                           {VQ_JOIN_ROUND, CAIRO_LINE_JOIN_ROUND, "round"},
                           {VQ_JOIN_BEVEL, CAIRO_LINE_JOIN_BEVEL, "bevel"}};
const float kWidths[] = {2, 5, 12, 25, 40};
// Angles between the two arms: 10 folds back almost on itself, 170 is nearly straight. A miter
// reaches 1 / sin(angle / 2) widths, about 11.5 at 10 degrees, which is over the limit of 10 and
// turns into a bevel; at 30 degrees it is about 3.9 and stays pointed.
const float kAngles[] = {10, 30, 60, 90, 120, 170};

// An open corner near (200, 110): one arm to the left, the other at the angle.
// Off the pixel grid: an edge through pixel centres is a tie each rasteriser
// breaks its own way, a whole row of differences that says nothing.
std::vector<float> corner(float degrees)
{
    const double a = degrees * M_PI / 180;
    const float cx = 200.3f, cy = 110.3f;
    // The second arm is measured from the first, which points left, hence the minus on the cosine.
    // 90 degrees ends at (200.3, 260.3), 170 at about (348.0, 136.3).
    return {50.3f, cy, cx, cy, (float)(cx - 150 * std::cos(a)), (float)(cy + 150 * std::sin(a))};
}

TEST(vqStroke, EveryJoinAtEveryWidthAndAngleMatchesCairosStroke)
{
    for (const JoinName& j : kJoins)
        for (float w : kWidths)
            for (float deg : kAngles) {
                const std::vector<float> xy = corner(deg);
                const std::string name = std::string(j.name) + " join, width " + std::to_string((int)w) +
                                         ", " + std::to_string((int)deg) + " degrees";
                expectAlike(
                    name,
                    [&] {
                        vqSetLineWidth(w);
                        vqSetLineJoin(j.kit);
                        vqPolyline(xy.data(), 3, false);
                    },
                    [&](cairo_t* cr) {
                        cairo_set_line_width(cr, w);
                        cairo_set_line_join(cr, j.ref);
                        cairo_move_to(cr, xy[0], xy[1]);
                        cairo_line_to(cr, xy[2], xy[3]);
                        cairo_line_to(cr, xy[4], xy[5]);
                        cairo_stroke(cr);
                    });
                resetStyle();
            }
}

struct CapName { int kit; cairo_line_cap_t ref; const char* name; };
const CapName kCaps[] = {{VQ_CAP_BUTT, CAIRO_LINE_CAP_BUTT, "butt"},
                         {VQ_CAP_ROUND, CAIRO_LINE_CAP_ROUND, "round"},
                         {VQ_CAP_SQUARE, CAIRO_LINE_CAP_SQUARE, "square"}};

TEST(vqStroke, EveryCapMatchesCairosStroke)
{
    for (const CapName& c : kCaps)
        for (float w : {3.f, 20.f, 40.f}) {
            const std::string name = std::string(c.name) + " cap, width " + std::to_string((int)w);
            expectAlike(
                name,
                [&] {
                    vqSetLineWidth(w);
                    vqSetLineCap(c.kit);
                    // A slanted line, so the ends of the caps cross the pixel grid at an angle.
                    vqLine(80, 100, 330, 290);
                },
                [&](cairo_t* cr) {
                    cairo_set_line_width(cr, w);
                    cairo_set_line_cap(cr, c.ref);
                    cairo_move_to(cr, 80, 100);
                    cairo_line_to(cr, 330, 290);
                    cairo_stroke(cr);
                });
            resetStyle();
        }
}

TEST(vqStroke, ThickOutlinesOfTheShapesMatch)
{
    struct ShapeCase { const char* name; KitDraw kit; RefDraw ref; };
    const ShapeCase cases[] = {
        {"rectangle", [] { vqRect(60, 80, 280, 200); },
         [](cairo_t* cr) { cairo_rectangle(cr, 60, 80, 280, 200); }},
        {"triangle", [] { vqTriangle(50.3f, 50.3f, 350.3f, 60.3f, 200.3f, 340.3f); },
         [](cairo_t* cr) { refPoly(cr, {50.3f, 50.3f, 350.3f, 60.3f, 200.3f, 340.3f}); }},
        // the kit's circle is the polygon of its resolution's points
        {"circle of 80 points", [] { vqSetCircleResolution(80); vqCircle(200, 200, 150); },
         [](cairo_t* cr) {
             // A polygon of 80 corners and not a cairo arc. The two would be at most about 0.12
             // pixels apart at this radius, 150 * (1 - cos 2.25 degrees).
             std::vector<float> xy;
             float angle = 0;
             const float step = (float)(TWO_PI / 80);
             for (int i = 0; i < 80; i++, angle += step) {
                 xy.push_back(200 + 150 * (float)std::cos((double)angle));
                 xy.push_back(200 + 150 * (float)std::sin((double)angle));
             }
             refPoly(cr, xy);
         }},
    };
    // NOTE: inside a sharp corner of a closed outline cairo's stroker fills about
    // a pixel past where the two inner edges meet (seen with a 55-degree corner
    // at widths 4 and 18); the open corners above meet exactly
    for (const ShapeCase& c : cases)
        for (float w : {4.f, 18.f}) {
            // Reach 2 instead of 1 makes room for the extra pixel in sharp inner corners described
            // above; the share stays at 1 %.
            expectAlike(
                std::string(c.name) + " width " + std::to_string((int)w),
                [&] {
                    vqNoFill();
                    vqSetLineWidth(w);
                    c.kit();
                },
                [&](cairo_t* cr) {
                    // The shape callback only builds the path; the stroke below paints it.
                    c.ref(cr);
                    cairo_set_line_width(cr, w);
                    cairo_stroke(cr);
                },
                0.01, 2);
            resetStyle();
        }
    // Not part of resetStyle(), so the circle case's 80 would otherwise carry over into later
    // tests.
    vqSetCircleResolution(22);
}

TEST(vqStroke, WidthOneIsGlsOwnLine)
{
    // a one-pixel line on pixel centres: the same row in both
    expectAlike(
        "horizontal one-pixel line", [] { vqLine(40.5f, 100.5f, 360.5f, 100.5f); },
        [](cairo_t* cr) {
            // Width 1 around y 100.5 covers exactly pixel row 100. The line has only about 320
            // pixels, so the 2 % allowed below is some six of them, where 1 % would be three.
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, 40.5, 100.5);
            cairo_line_to(cr, 360.5, 100.5);
            cairo_stroke(cr);
        },
        0.02);
    // and exactly the pixels GL_LINES gives, at any slope
    const Mask kit = kitMask([] { vqLine(30, 40, 370, 290); });
    // Drawn through the same kitMask(), so colour and transform are equal and the masks can be
    // compared bit for bit, with no tolerance at edges.
    const Mask gl = kitMask([] {
        glBegin(GL_LINES);
        glVertex2f(30, 40);
        glVertex2f(370, 290);
        glEnd();
    });
    EXPECT_TRUE(kit == gl);
}

TEST(vqStroke, ThickTranslucentLinesCoverEachPixelOnce)
{
    // a line crossing itself and its own joins: blended once, one shade
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqEnableAlphaBlending();
    // White at alpha 128 over black gives 128. A pixel covered twice would come to about 192, so
    // any overlap shows clearly.
    vqSetColor(255, 255, 255, 128);
    vqSetLineWidth(30);
    vqSetLineJoin(VQ_JOIN_ROUND);
    const float xy[] = {50, 50, 350, 350, 350, 50, 50, 350};
    vqPolyline(xy, 4, false);
    vqDisableAlphaBlending();
    const int crossing = vqtest::readPixel(200, 200).r;   // where the line crosses itself
    const int arm = vqtest::readPixel(100, 100).r;
    const int joint = vqtest::readPixel(350, 350).r;
    EXPECT_NEAR(arm, 128, 2);
    // Compared exactly with the arm, since one coverage must give one value; only the arm itself
    // is allowed the rounding of blending.
    EXPECT_EQ(crossing, arm);
    EXPECT_EQ(joint, arm);
    resetStyle();
    vqSetColor(255, 255, 255);
}

TEST(vqStroke, ThickTranslucentLinesCoverWhatOpaqueOnesCover)
{
    // a line that crosses itself many times: the union of its pieces is cut
    // with hundreds of new points where their edges cross
    std::vector<float> xy;
    // Every point lies within 170 of the centre, so with half the width of 9 added the line stays
    // between 25 and 375, inside the window.
    for (int i = 0; i < 120; i++) {
        const double a = i * 0.9;
        xy.push_back((float)(200 + 170 * std::sin(a * 1.7) * std::cos(a * 0.13)));
        xy.push_back((float)(200 + 170 * std::cos(a * 1.1)));
    }
    auto draw = [&](bool blend) {
        return kitMask([&] {
            if (blend) vqEnableAlphaBlending();
            // Replaces the white set by kitMask(). Alpha 200 leaves 200 over black, above the
            // mask's threshold of 127, so this compares which pixels are covered and not their
            // shade.
            vqSetColor(255, 255, 255, blend ? 200 : 255);
            vqSetLineWidth(9);
            vqSetLineJoin(VQ_JOIN_ROUND);
            vqPolyline(xy.data(), (int)xy.size() / 2, false);
            vqDisableAlphaBlending();
            resetStyle();
        });
    };
    const Mask opaque = draw(false), blended = draw(true);
    // The opaque drawing takes the place of the reference, so area and edges are taken from it.
    const Diff d = compare(blended, opaque, 1);
    EXPECT_GT(d.area, 20000);
    EXPECT_EQ(d.inside, 0);
    EXPECT_LE(d.differ, d.area / 100) << d.differ << " of " << d.area;
    vqSetColor(255, 255, 255);
}

TEST(vqStroke, SettingsRefuseNonsenseWithAMessage)
{
    // The calls below expect the settings resetStyle() leaves, since the messages name the current
    // width and limit. The whole output is compared, so the order of the calls matters and any
    // extra line fails.
    testing::internal::CaptureStdout();
    vqSetLineWidth(0);
    vqSetLineWidth(-3);
    vqSetLineJoin(7);
    vqSetLineCap(-1);
    vqSetMiterLimit(0.5f);
    vqSetPolyMode(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vqSetLineWidth: 0 is no width; the width stays 1\n"
              "vqSetLineWidth: -3 is no width; the width stays 1\n"
              "vqSetLineJoin: 7 is no join; the join stays as it is\n"
              "vqSetLineCap: -1 is no cap; the cap stays as it is\n"
              "vqSetMiterLimit: 0.5 is below 1; the limit stays 10\n"
              "vqSetPolyMode: 3 is no fill rule; the rule stays as it is\n");
    // The messages alone do not prove that the values were kept, so each setting is read back.
    EXPECT_EQ(vqGetLineWidth(), 1);
    EXPECT_EQ(vqGetLineJoin(), VQ_JOIN_MITER);
    EXPECT_EQ(vqGetLineCap(), VQ_CAP_BUTT);
    EXPECT_EQ(vqGetMiterLimit(), 10);
    EXPECT_EQ(vqGetPolyMode(), VQ_POLY_WINDING_ODD);
}

TEST(vqPath, CallsOutOfOrderPrintAndDrawNothingWrong)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    testing::internal::CaptureStdout();
    vqEndShape();
    vqBeginShape();
    vqBezierVertex(0, 0, 10, 10, 20, 20);
    // Ends a shape left without a vertex by the refused curve; the expected output has no line for
    // it.
    vqEndShape();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vqEndShape: no vqBeginShape() to match; nothing is drawn\n"
              "vqBezierVertex: a curve starts from a vertex; call vqVertex() first\n");
    // fewer than four curve points, or fewer than three corners, fill nothing
    vqBeginShape();
    vqCurveVertex(10, 10);
    vqCurveVertex(300, 10);
    vqCurveVertex(300, 300);
    vqEndShape(true);
    vqBeginShape();
    vqVertex(10, 10);
    vqVertex(300, 300);
    vqEndShape(true);
    const std::vector<unsigned char> rgb = vqtest::readRgb(0, 0, kSize, kSize);
    int lit = 0;
    // Counts every byte above 0 in all three channels, stricter than the 127 used by the masks, so
    // even a faint pixel fails.
    for (unsigned char c : rgb) lit += c > 0;
    EXPECT_EQ(lit, 0);
}

TEST(vqPath, PointsArePixelsOrDots)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(255, 255, 255);
    // At width 1 a point is one pixel: (10.5, 10.5) is the centre of pixel 10, and its neighbour
    // 11 must stay black.
    vqPoint(10.5f, 10.5f);
    EXPECT_EQ(vqtest::readPixel(10, 10).r, 255);
    EXPECT_EQ(vqtest::readPixel(11, 10).r, 0);
    vqSetLineWidth(20);
    vqPoint(100, 100);                         // round: in at 9 px along the axis, out on the diagonal
    // The radius is 10. The centre of pixel (108, 100) is about 8.5 away, inside; that of (108,
    // 108) is about 12.0 away, outside, though within the square of half side 10 tested next.
    EXPECT_EQ(vqtest::readPixel(108, 100).r, 255);
    EXPECT_EQ(vqtest::readPixel(108, 108).r, 0);
    vqSetLineCap(VQ_CAP_SQUARE);
    vqPoint(200, 100);                         // square: the diagonal is in
    EXPECT_EQ(vqtest::readPixel(208, 108).r, 255);
    // Drawing a point must not disturb the cap setting it reads.
    EXPECT_EQ(vqGetLineCap(), VQ_CAP_SQUARE);
    resetStyle();
}

TEST(vqStroke, TheApplicationsVertexArraysAndBuffersDoNotGetInTheWay)
{
    // an application's colour array enabled, and then a vertex buffer bound
    const float colours[3] = {0, 0, 0};
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, 0, colours);
    const Mask withArray = kitMask([] {
        vqSetLineWidth(10);
        vqLine(50, 50, 350, 300);
        resetStyle();
    });
    // The application's array must be enabled again afterwards, and the kit must not leave a
    // vertex array enabled that was off before.
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    glDisableClientState(GL_COLOR_ARRAY);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // While a buffer is bound, GL reads array pointers as offsets into it, so vertices kept in the
    // kit's own memory would not be found unless the kit unbinds it for the draw.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    const Mask withBuffer = kitMask([] {
        vqSetLineWidth(10);
        vqLine(50, 50, 350, 300);
        resetStyle();
    });
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    // Whatever the kit does to the binding while drawing, the application must find its own buffer
    // bound again.
    EXPECT_EQ(bound, (GLint)buffer);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    const Mask plain = kitMask([] {
        vqSetLineWidth(10);
        vqLine(50, 50, 350, 300);
        resetStyle();
    });
    // Compared with itself only to get the area. The line is about 390 long and 10 wide, some 3900
    // pixels; the check keeps three empty masks from passing as equal.
    EXPECT_GT(compare(plain, plain, 1).area, 2000);
    EXPECT_TRUE(withArray == plain);
    EXPECT_TRUE(withBuffer == plain);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(vqPath, LeavesTheGlStateAsItWas)
{
    vqtest::beginFrame();
    // Four different values, so a colour that is lost or changed by the drawing shows up below.
    vqSetColor(10, 20, 30, 40);
    GLint depth0 = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth0);
    // The calls below take different ways through the kit: a thick outline, a filled arc and a
    // self-crossing polygon.
    vqSetLineWidth(9);
    vqNoFill();
    vqRectRounded(10, 10, 100, 100, 10);
    vqFill();
    vqArc(100, 100, 50, 50, 0, 90);
    vqBeginShape();
    kitPoly(kStar);
    vqEndShape();
    float c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 10 / 255.f);
    EXPECT_FLOAT_EQ(c[3], 40 / 255.f);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    // An unequal depth means a push without its pop; repeated every frame, that would overflow the
    // stack.
    EXPECT_EQ(depth, depth0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // GL keeps an error flag until it is asked for, so one check at the end covers all the calls
    // above.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    resetStyle();
    vqSetColor(255, 255, 255);
}

} // namespace
