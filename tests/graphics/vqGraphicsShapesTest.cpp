// Shapes read back as exact window-coordinate vertices through OpenGL's
// feedback mode, and bitmap text read back as pixels, on real Mesa.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/freeglut.h>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Vtx {
    float x, y;
};

// One primitive as OpenGL reports it after transformation, in window pixels.
struct Prim {
    // GL reports the first segment of a line strip with a token of its own; feedback() files both
    // line tokens under Line.
    enum Kind { Point, Line, Polygon } kind;
    std::vector<Vtx> v;
};

// Runs draw in feedback mode, where GL rasterizes nothing and writes transformed primitives into a
// buffer as floats, then parses that buffer. Clipping comes first, so a shape must lie inside the
// view for its corners to come back unchanged.
std::vector<Prim> feedback(const std::function<void()>& draw)
{
    // A line takes 5 values (a token and two x, y pairs), so the largest outline tested here,
    // 65536 lines, needs 327680 of these 1048576 floats.
    std::vector<GLfloat> buf(1 << 20);
    glFeedbackBuffer((GLsizei)buf.size(), GL_2D, buf.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    // Leaving feedback mode returns the number of values written, or a negative number on
    // overflow. In that case the loop below does not run and the result is empty.
    const GLint n = glRenderMode(GL_RENDER);
    EXPECT_GE(n, 0) << "feedback buffer overflow";

    std::vector<Prim> prims;
    // Reads one vertex and moves the index past it. GL_2D stores just x and y; another feedback
    // type would need another stride here.
    auto vtx = [&](GLint& i) { Vtx v{buf[i], buf[i + 1]}; i += 2; return v; };
    for (GLint i = 0; i < n;) {
        const GLint token = (GLint)buf[i++];
        if (token == GL_POINT_TOKEN) {
            prims.push_back({Prim::Point, {vtx(i)}});
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            Vtx a = vtx(i), b = vtx(i);
            prims.push_back({Prim::Line, {a, b}});
        } else if (token == GL_POLYGON_TOKEN) {
            // A polygon token is followed by its vertex count, then by that many vertices.
            const int count = (int)buf[i++];
            Prim p{Prim::Polygon, {}};
            for (int k = 0; k < count; k++) p.v.push_back(vtx(i));
            prims.push_back(p);
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i++;
        } else {
            // The length of an unknown record is unknown too, so parsing cannot find the next
            // token and stops.
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
    }
    return prims;
}

// The outline of a filled shape, walked along its winding from the corner
// nearest `start`. OpenGL hands a polygon back cut into triangles in an order
// of its own; the edges that only one triangle has, taken with the direction
// the triangles keep, are the polygon's own edges.
std::vector<Vtx> filledOutline(const std::vector<Prim>& prims, Vtx start)
{
    using Key = std::pair<long long, long long>;
    // Corners are matched on a grid of 1/64 pixel, because a map needs exact keys and the same
    // corner may differ by a rounding error between triangles. Corners closer than that can merge.
    auto key = [](Vtx v) { return Key{std::llround(v.x * 64), std::llround(v.y * 64)}; };
    std::map<std::pair<Key, Key>, int> edges;
    std::map<Key, Vtx> where;
    for (const Prim& p : prims) {
        if (p.kind != Prim::Polygon) {
            ADD_FAILURE() << "a filled shape gave a point or line";
            return {};
        }
        for (size_t i = 0; i < p.v.size(); i++) {
            const Key a = key(p.v[i]), b = key(p.v[(i + 1) % p.v.size()]);
            where[a] = p.v[i];
            // Edges are stored with their direction. A rectangle cut into ABC and ACD gives C to A
            // from one triangle and A to C from the other; these cancel below and leave A, B, C,
            // D.
            edges[{a, b}]++;
        }
    }
    std::map<Key, Key> next;
    for (const auto& e : edges) {
        if (edges.count({e.first.second, e.first.first})) continue;   // inner edge
        // A simple outline leaves each corner once. A second outer edge from the same corner means
        // separate parts that touch, or triangles with mixed winding.
        if (next.count(e.first.first)) {
            ADD_FAILURE() << "the triangles do not form one polygon";
            return {};
        }
        next[e.first.first] = e.first.second;
    }
    // Nothing drawn gives an empty outline without a failure here; the size check in
    // expectVertices reports it when corners were expected.
    if (next.empty()) return {};
    Key first = next.begin()->first;
    for (const auto& n : next) {
        const Vtx a = where[n.first], b = where[first];
        if (std::hypot(a.x - start.x, a.y - start.y) < std::hypot(b.x - start.x, b.y - start.y)) first = n.first;
    }
    std::vector<Vtx> out;
    Key k = first;
    do {
        out.push_back(where[k]);
        // Two ways the walk can go wrong: a corner with no outgoing edge, or a cycle that never
        // comes back to the first corner. The size limit ends the second.
        if (!next.count(k) || out.size() > next.size()) {
            ADD_FAILURE() << "the outline does not close";
            return out;
        }
        k = next[k];
    } while (k != first);
    return out;
}

// The vertices of a line loop, in drawing order; checks that it closes.
std::vector<Vtx> loopVertices(const std::vector<Prim>& prims)
{
    std::vector<Vtx> out;
    for (const Prim& p : prims) {
        if (p.kind != Prim::Line) {
            ADD_FAILURE() << "an outline gave a point or polygon";
            return {};
        }
        // Each segment starts where the one before it ended, so the first ends alone list every
        // vertex once. The end of the last segment is used only for the closing check.
        out.push_back(p.v[0]);
    }
    if (!prims.empty()) {
        EXPECT_NEAR(prims.back().v[1].x, prims.front().v[0].x, 1e-3) << "loop not closed";
        EXPECT_NEAR(prims.back().v[1].y, prims.front().v[0].y, 1e-3) << "loop not closed";
    }
    return out;
}

// The documented circle: n points from angle 0, the angle a float that
// accumulates a float step, cos and sin in double precision.
std::vector<Vtx> expectedEllipse(float cx, float cy, float rx, float ry, int n)
{
    std::vector<Vtx> out;
    // The float sum carries its rounding error from point to point. Computing k * step instead
    // would give slightly different angles, most of all at high point counts.
    float angle = 0;
    const float step = (float)(6.28318530717958647693 / n);
    for (int k = 0; k < n; k++) {
        const float ux = (float)std::cos((double)angle);
        const float uy = (float)std::sin((double)angle);
        out.push_back({cx + rx * ux, cy + ry * uy});
        angle += step;
    }
    return out;
}

void expectVertices(const std::vector<Vtx>& got, const std::vector<Vtx>& want, const std::string& what)
{
    // A failed ASSERT returns from this helper only, not from the calling test; it keeps the loop
    // below from indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i].x, want[i].x, 2e-3) << what << " vertex " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 2e-3) << what << " vertex " << i;
    }
}

// Runs the named test of this binary in a process of its own, where no
// circle has been drawn and no resolution set yet; true inside that process.
bool inFreshProcess(const char* testName)
{
    // The variable tells the two processes apart: the child finds its own test name in it and goes
    // on to the test body, while the parent starts that child and returns false. The caller must
    // return at once on false.
    const char* mark = getenv("VQ_FRESH_TEST");
    if (mark && std::string(mark) == testName) return true;
    char self[4096] = {0};
    // readlink adds no terminating zero; the zeroed buffer and the size less one provide it.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(len, 0);
    // The name serves as the gtest filter, so it must equal the full "Suite.Test" name. Renaming a
    // test means changing the string it passes as well.
    vqtest::Child c = vqtest::spawn(self, {std::string("--gtest_filter=") + testName},
                                    {std::string("VQ_FRESH_TEST=") + testName});
    const int status = vqtest::waitExit(c, 60000);
    if (status != 0) vqtest::kill(c);
    EXPECT_EQ(status, 0) << "fresh process of " << testName << ":\n" << c.out() << c.err();
    return false;
}

// A shape drawn filled and outlined: the outline gives the vertices in the
// order they were sent, first one included; the filled polygon must have the
// same corners with the same winding.
void expectShape(const std::function<void()>& draw, const std::vector<Vtx>& want, const std::string& what)
{
    // draw is run twice, once for each fill state, and fill is left on. want must not be empty,
    // since its first vertex is also where the walk round the filled outline starts.
    vqNoFill();
    expectVertices(loopVertices(feedback(draw)), want, what + " outlined");
    vqFill();
    expectVertices(filledOutline(feedback(draw), want.at(0)), want, what + " filled");
}

// Fill mode outlives a test, so it is reset on both sides, even after a failed assertion. The
// circle resolution is not reset here: tests that change it put 22 back themselves.
class Shapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        vqFill();
        vqtest::beginFrame();
    }
    void TearDown() override { vqFill(); }
};

//--- circles and ellipses ----------------------------------------------------

TEST(vqCircleFresh, DefaultIsA22GonFromAngleZeroAndResolutionsBelowTwoKeepIt)
{
    // the default list is built by the first circle of a process: this runs in one
    if (!inFreshProcess("vqCircleFresh.DefaultIsA22GonFromAngleZeroAndResolutionsBelowTwoKeepIt")) return;
    vqtest::beginFrame();
    // These calls come before the first circle of the process, so they check that refused values
    // leave the built-in default of 22 alone, not merely an earlier setting.
    for (int res : {1, 0, -5}) vqSetCircleResolution(res);
    std::vector<Vtx> want = expectedEllipse(300, 200, 50, 50, 22);
    EXPECT_FLOAT_EQ(want[0].x, 350);
    EXPECT_FLOAT_EQ(want[0].y, 200);
    expectShape([] { vqCircle(300, 200, 50); }, want, "default circle");
}

TEST_F(Shapes, ResolutionSetsThePointCountAndBelowTwoChangesNothing)
{
    // each row: the resolution asked for, the points every later circle has
    const struct { int res, points; } kCases[] = {
        {5, 5}, {1, 5}, {0, 5}, {-5, 5}, {INT_MIN, 5}, {3, 3}, {40, 40}, {22, 22}, {100, 100}, {5, 5}};
    // The rows share state and their order matters: 1, 0, -5 and INT_MIN follow a 5 and must still
    // give 5 points. The last row checks going down again from 100.
    for (const auto& c : kCases) {
        vqSetCircleResolution(c.res);
        expectShape([] { vqCircle(500, 400, 100); }, expectedEllipse(500, 400, 100, 100, c.points),
                    "after vqSetCircleResolution(" + std::to_string(c.res) + ")");
    }
    vqSetCircleResolution(22);
}

TEST_F(Shapes, ThreePointsMakeATriangleWithAVertexAtAngleZero)
{
    vqSetCircleResolution(3);
    // The other two vertices lie at 120 and 240 degrees: x = 200 - 30 = 170, and y is 60 *
    // sin(120), about 51.96, above and below the centre.
    const float s = (float)(60 * std::sqrt(3.0) / 2);
    expectShape([] { vqCircle(200, 200, 60); }, {{260, 200}, {170, 200 + s}, {170, 200 - s}}, "triangle");
    vqSetCircleResolution(22);
}

TEST_F(Shapes, TwoPointsFillNothingAndOutlineALineThroughTheCentre)
{
    vqSetCircleResolution(2);
    // GL discards a polygon with fewer than three vertices, so filled mode reports no primitive at
    // all. The outline below goes out and back, two segments and therefore two vertices.
    EXPECT_TRUE(feedback([] { vqCircle(200, 200, 60); }).empty());
    vqNoFill();
    std::vector<Vtx> got = loopVertices(feedback([] { vqCircle(200, 200, 60); }));
    expectVertices(got, {{260, 200}, {140, 200}}, "two-point outline");
    vqSetCircleResolution(22);
}

TEST_F(Shapes, HugeResolutionIsCappedAndReturns)
{
    vqSetCircleResolution(INT_MAX);
    // An outline gives one line per point, so counting the lines counts the points; a filled
    // circle would come back cut into triangles.
    vqNoFill();
    EXPECT_EQ(loopVertices(feedback([] { vqCircle(500, 400, 300); })).size(), 65536u);
    vqSetCircleResolution(22);
}

TEST_F(Shapes, EllipseTakesHalfAxesAndCircleIsTheEqualAxesEllipse)
{
    vqSetCircleResolution(22);
    std::vector<Vtx> want = expectedEllipse(100, 100, 50, 20, 22);
    expectShape([] { vqEllipse(100, 100, 50, 20); }, want, "ellipse");
    vqNoFill();
    std::vector<Vtx> e = loopVertices(feedback([] { vqEllipse(100, 100, 50, 20); }));
    ASSERT_FALSE(e.empty());
    EXPECT_NEAR(e[0].x, 150, 1e-3);
    EXPECT_NEAR(e[0].y, 100, 1e-3);
    float minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Vtx& v : e) {
        minX = std::fmin(minX, v.x), maxX = std::fmax(maxX, v.x);
        minY = std::fmin(minY, v.y), maxY = std::fmax(maxY, v.y);
    }
    EXPECT_NEAR(minX, 50, 1e-3);   // vertex 11 lies at angle pi
    EXPECT_NEAR(maxX, 150, 1e-3);
    // With 22 points the highest vertices are 5 and 6, at about 81.8 and 98.2 degrees, so the top
    // is 100 + 20 * 0.9898 = 119.8 and never quite 120.
    EXPECT_GE(minY, 80 - 1e-3);
    EXPECT_LE(maxY, 120 + 1e-3);
    EXPECT_GT(maxY, 119);   // 22 points miss the top and bottom by a hair

    for (bool bFill : {true, false}) {
        bFill ? vqFill() : vqNoFill();
        std::vector<Prim> c = feedback([] { vqCircle(100, 100, 50); });
        std::vector<Prim> ce = feedback([] { vqEllipse(100, 100, 50, 50); });
        ASSERT_EQ(c.size(), ce.size());
        for (size_t i = 0; i < c.size(); i++) {
            ASSERT_EQ(c[i].v.size(), ce[i].v.size());
            for (size_t k = 0; k < c[i].v.size(); k++) {
                // Compared for exact equality, unlike the other vertex checks: a circle must go
                // through the same arithmetic as an ellipse with equal axes.
                EXPECT_EQ(c[i].v[k].x, ce[i].v[k].x) << i;
                EXPECT_EQ(c[i].v[k].y, ce[i].v[k].y) << i;
            }
        }
    }
}

//--- rectangles, triangles, lines ---------------------------------------------

TEST_F(Shapes, RectCornersInOrderAndMirroredForNegativeSizes)
{
    // Two negative sizes keep the winding, one reverses it, and the filled check follows that
    // direction. The narrow case is 0.125 wide, 8 steps of the 1/64 grid, so its corners stay
    // apart in filledOutline.
    const struct { float x, y, w, h; } kCases[] = {
        {10, 20, 30, 40}, {100, 100, -30, -40}, {100, 100, -30, 40}, {0.5f, 0.25f, 0.125f, 700}};
    for (const auto& c : kCases) {
        const std::vector<Vtx> want = {
            {c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w, c.y + c.h}, {c.x, c.y + c.h}};
        expectShape([&] { vqRect(c.x, c.y, c.w, c.h); }, want,
                    "rect " + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                        std::to_string(c.w) + "," + std::to_string(c.h));
    }
}

TEST_F(Shapes, NoFillOutlinesEveryShapeButLinesStayLines)
{
    vqSetCircleResolution(22);
    const struct {
        const char* name;
        std::function<void()> draw;
        std::vector<Vtx> corners;
    } kShapes[] = {
        {"rect", [] { vqRect(10, 10, 50, 30); }, {{10, 10}, {60, 10}, {60, 40}, {10, 40}}},
        {"triangle", [] { vqTriangle(10, 10, 90, 20, 40, 70); }, {{10, 10}, {90, 20}, {40, 70}}},
        {"clockwise triangle", [] { vqTriangle(10, 10, 40, 70, 90, 20); }, {{10, 10}, {40, 70}, {90, 20}}},
        {"circle", [] { vqCircle(300, 300, 40); }, expectedEllipse(300, 300, 40, 40, 22)},
        {"ellipse", [] { vqEllipse(300, 300, 40, 10); }, expectedEllipse(300, 300, 40, 10, 22)},
    };
    for (const auto& s : kShapes) {
        expectShape(s.draw, s.corners, s.name);
        vqNoFill();
        for (const Prim& p : feedback(s.draw)) EXPECT_EQ(p.kind, Prim::Line) << s.name;
        vqFill();
        for (const Prim& p : feedback(s.draw)) EXPECT_EQ(p.kind, Prim::Polygon) << s.name;
    }
    for (bool bFill : {true, false}) {
        bFill ? vqFill() : vqNoFill();
        // Run in both fill modes because a line has no inside: it must stay a single segment with
        // its two ends in the order given.
        std::vector<Prim> line = feedback([] { vqLine(5, 6, 300, 200); });
        ASSERT_EQ(line.size(), 1u) << "fill " << bFill;
        ASSERT_EQ(line[0].kind, Prim::Line);
        expectVertices(line[0].v, {{5, 6}, {300, 200}}, "line");
    }
}

TEST_F(Shapes, LeaveColourBlendingAndMatricesAsTheyWere)
{
    // The state is set away from the defaults on purpose. A shape that reset blending, colour or
    // matrix to a default instead of leaving it alone would then be noticed.
    vqEnableAlphaBlending();
    vqSetColor(10, 20, 30, 40);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(3, 4, 0);
    GLfloat before[16], after[16], colourBefore[4], colourAfter[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    glGetFloatv(GL_CURRENT_COLOR, colourBefore);
    vqCircle(100, 100, 20);
    vqEllipse(100, 100, 20, 5);
    vqRect(0, 0, 5, 5);
    vqTriangle(0, 0, 5, 0, 0, 5);
    vqLine(0, 0, 5, 5);
    vqDrawBitmapString("x", 50, 50);
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    glGetFloatv(GL_CURRENT_COLOR, colourAfter);
    for (int i = 0; i < 16; i++) EXPECT_EQ(before[i], after[i]) << i;
    for (int i = 0; i < 4; i++) EXPECT_EQ(colourBefore[i], colourAfter[i]) << i;
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    vqDisableAlphaBlending();
    // Undoes the translation above, which would otherwise shift whatever is drawn next with this
    // matrix.
    glLoadIdentity();
}

TEST(vqCircleFresh, FirstCircleInsideAnApplicationListKeepsThatListWhole)
{
    // the first circle of the process, compiled into the application's own
    // list: it draws when the list is called, and the rest of the list is kept
    if (!inFreshProcess("vqCircleFresh.FirstCircleInsideAnApplicationListKeepsThatListWhole")) return;
    vqtest::beginFrame();
    const GLuint list = glGenLists(1);
    vqNoFill();
    // GL does not allow one list to be started inside another. A circle that built its own list at
    // this point would raise an error, and its glEndList would close this list early and lose the
    // rectangle.
    glNewList(list, GL_COMPILE);
    vqCircle(100, 100, 30);
    vqRect(300, 300, 10, 10);
    glEndList();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    std::vector<Prim> prims = feedback([&] { glCallList(list); });
    ASSERT_FALSE(prims.empty());
    // the first loop ends with the line back to its first vertex
    size_t split = 0;
    // Looks for the segment that ends where the first one began. For 22 points that is index 21,
    // and the increment after the loop turns it into the count 22; the remaining 4 lines are the
    // rectangle.
    while (split < prims.size() && (std::fabs(prims[split].v[1].x - prims[0].v[0].x) > 1e-3 ||
                                     std::fabs(prims[split].v[1].y - prims[0].v[0].y) > 1e-3)) {
        split++;
    }
    split++;
    const std::vector<Prim> circle(prims.begin(), prims.begin() + split), rect(prims.begin() + split, prims.end());
    expectVertices(loopVertices(circle), expectedEllipse(100, 100, 30, 30, 22), "circle in the list");
    expectVertices(loopVertices(rect), {{300, 300}, {310, 300}, {310, 310}, {300, 310}}, "rect in the list");
    glDeleteLists(list, 1);
    // later circles still have the kit's list
    expectShape([] { vqCircle(200, 200, 30); }, expectedEllipse(200, 200, 30, 30, 22), "circle after");
}

//--- bitmap text --------------------------------------------------------------

struct Piece {
    std::string text;
    float x, y;
};

// Only this bottom-left area is compared, so test text has to fit inside it; the highest baseline
// used is 300, under the limit of 330.
constexpr int kTextW = 240, kTextH = 330;

// Draws the pieces in white on a black frame and returns the pixels, so that two ways of drawing
// the same text can be compared byte for byte. The background is put back to 200 before returning.
std::vector<unsigned char> textPixels(const std::vector<Piece>& pieces)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqDisableAlphaBlending();
    vqSetColor(255, 255, 255);
    for (const Piece& p : pieces) vqDrawBitmapString(p.text.c_str(), p.x, p.y);
    std::vector<unsigned char> px = vqtest::readRgb(0, 0, kTextW, kTextH);
    vqBackground(200, 200, 200);
    return px;
}

int litPixels(const std::vector<unsigned char>& px)
{
    int n = 0;
    // Looks at the red byte alone, which is enough for the white text of textPixels.
    for (size_t i = 0; i < px.size(); i += 3) n += px[i] > 0;
    return n;
}

TEST(vqDrawBitmapString, LinesStepDownByTruncatedMultiplesOf13Point6)
{
    // the text in one call against each line drawn on its own at its expected place
    const struct {
        std::string text;
        float y;
        std::vector<Piece> same;
    } kCases[] = {
        {"ab\ncd", 100, {{"ab", 10, 100}, {"cd", 10, 87}}},
        {"\n\n\nq", 100, {{"q", 10, 60}}},
        {"H\nH\nH\nH\nH\nH\nH\nH\nH\nH\nH", 300,
         {{"H", 10, 300}, {"H", 10, 287}, {"H", 10, 273}, {"H", 10, 260}, {"H", 10, 246}, {"H", 10, 232},
          {"H", 10, 219}, {"H", 10, 205}, {"H", 10, 192}, {"H", 10, 178}, {"H", 10, 164}}},
    };
    for (const auto& c : kCases) {
        std::vector<unsigned char> got = textPixels({{c.text, 10, c.y}});
        // Guards the comparison after it, since two blank images would be equal as well.
        EXPECT_GT(litPixels(got), 10) << c.text;
        EXPECT_TRUE(got == textPixels(c.same)) << "text \"" << c.text << "\"";
    }
    // one pixel off is told apart
    EXPECT_FALSE(textPixels({{"ab\ncd", 10, 100}}) == textPixels({{"ab", 10, 100}, {"cd", 10, 86}}));
}

TEST(vqDrawBitmapString, BytesOutside32To127AreSkippedWithoutMoving)
{
    // The first literal is split in two because a hex escape takes every hex digit that follows,
    // and the b would become part of it.
    const struct {
        std::string text, same;
    } kCases[] = {
        {"a\xE9" "b", "ab"},
        {"\xE9xyz", "xyz"},
        {"x\ty\rz\x01\x1F\x80\xFF!", "xyz!"},
    };
    for (const auto& c : kCases) {
        std::vector<unsigned char> got = textPixels({{c.text, 20, 200}});
        EXPECT_GT(litPixels(got), 20);
        EXPECT_TRUE(got == textPixels({{c.same, 20, 200}})) << "case \"" << c.same << "\"";
    }
}

TEST(vqDrawBitmapString, LeavesTheRasterPositionAfterTheLastGlyph)
{
    vqtest::beginFrame();
    // Each glyph advances 8 pixels: "ab" ends at 10 + 16 = 26, and "cde" on the second line at 10
    // + 24 = 34, 13 lower. Skipped bytes add nothing, so the last case ends at 18.
    const struct { const char* text; float x, y, endX, endY; } kCases[] = {
        {"", 30, 40, 30, 40},
        {"ab", 10, 100, 26, 100},
        {"ab\ncde", 10, 100, 34, 87},
        {"a\xE9\t", 10, 100, 18, 100},
    };
    for (const auto& c : kCases) {
        vqDrawBitmapString(c.text, c.x, c.y);
        GLfloat pos[4];
        glGetFloatv(GL_CURRENT_RASTER_POSITION, pos);
        EXPECT_NEAR(pos[0], c.endX, 1e-3) << c.text;
        EXPECT_NEAR(pos[1], c.endY, 1e-3) << c.text;
    }
    // The case before left the position at (18, 100), so reading (55, 66) shows that a null text
    // still sets it.
    vqDrawBitmapString(nullptr, 55, 66);   // drawn as the empty text
    GLfloat pos[4];
    glGetFloatv(GL_CURRENT_RASTER_POSITION, pos);
    EXPECT_NEAR(pos[0], 55, 1e-3);
    EXPECT_NEAR(pos[1], 66, 1e-3);
}

TEST(vqDrawBitmapString, GlyphsTakeTheColourSetBeforeTheCall)
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqDisableAlphaBlending();
    // GL fixes the colour of bitmaps when the raster position is set, not when the glyphs are
    // drawn, so a colour has to be chosen before the text call. Two lines are drawn so that the
    // second is checked too.
    vqSetColor(255, 0, 0);
    vqDrawBitmapString("WW\nWW", 20, 200);
    vqSetColor(0, 255, 0);   // too late for the text above
    // The block is two glyphs wide and spans rows 180 to 214, which takes in both baselines, 200
    // and 187.
    std::vector<unsigned char> px = vqtest::readRgb(20, 180, 16, 35);
    int red = 0;
    for (size_t i = 0; i < px.size(); i += 3) {
        if (px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0) continue;
        EXPECT_EQ(px[i], 255);
        EXPECT_EQ(px[i + 1], 0);
        EXPECT_EQ(px[i + 2], 0);
        red++;
    }
    // Without this count the test would pass when no text was drawn, since the loop skips black
    // pixels.
    EXPECT_GT(red, 40);
    vqBackground(200, 200, 200);
}

} // namespace
