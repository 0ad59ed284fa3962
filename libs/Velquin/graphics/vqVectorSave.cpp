#include "vqVectorSave.h"

#include "vqBlend.h"
#include "vqGraphics.h"
#include "vqStroke.h"

#include <GL/freeglut.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

//--- module state -----------------------------------------------------------
enum VectorKind { VECTOR_NONE, VECTOR_SVG, VECTOR_PDF };
static VectorKind vectorKind = VECTOR_NONE;
static cairo_surface_t* vectorSurface = nullptr;
static cairo_t* vectorCr = nullptr;
static int vectorHeight = 0;
static bool bPageStarted = false;          // the page has its background
static bool bPageDrawn = false;            // something was drawn on the page
static std::set<std::string> toldLeftOut;  // what this file has said it leaves out

//--- internal helpers -------------------------------------------------------
namespace {

const char* nameOf(VectorKind k)
{
    return k == VECTOR_SVG ? "SVG" : "PDF";
}

void begin(VectorKind kind, const char* path)
{
    const char* who = kind == VECTOR_SVG ? "vqBeginSaveScreenAsSvg" : "vqBeginSaveScreenAsPdf";
    if (vectorKind != VECTOR_NONE) {
        printf("%s: a %s file is being saved; end it first\n", who, nameOf(vectorKind));
        return;
    }
    if (!path || !*path) {
        printf("%s: no file name; nothing is saved\n", who);
        return;
    }
    const int w = glutGet(GLUT_WINDOW_WIDTH), h = glutGet(GLUT_WINDOW_HEIGHT);
    cairo_surface_t* s = kind == VECTOR_SVG ? cairo_svg_surface_create(path, w, h)
                                            : cairo_pdf_surface_create(path, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        printf("%s: cannot write %s (%s); nothing is saved\n", who, path,
               cairo_status_to_string(cairo_surface_status(s)));
        cairo_surface_destroy(s);
        return;
    }
    // pixels, as the window has them (cairo's default is points)
    if (kind == VECTOR_SVG) cairo_svg_surface_set_document_unit(s, CAIRO_SVG_UNIT_PX);
    vectorSurface = s;
    vectorCr = cairo_create(s);
    vectorHeight = h;
    vectorKind = kind;
    toldLeftOut.clear();   // each file says what it leaves out
    bPageStarted = false;
    bPageDrawn = false;
}

void end(VectorKind kind)
{
    const char* who = kind == VECTOR_SVG ? "vqEndSaveScreenAsSvg" : "vqEndSaveScreenAsPdf";
    if (vectorKind != kind) {
        printf("%s: no %s file is being saved\n", who, nameOf(kind));
        return;
    }
    // a file begun and ended with nothing drawn still shows the background
    if (!bPageStarted && !bPageDrawn) {
        const float* bg = vqBgColorPtr();
        cairo_set_source_rgb(vectorCr, bg[0], bg[1], bg[2]);
        cairo_paint(vectorCr);
    }
    cairo_destroy(vectorCr);
    cairo_surface_finish(vectorSurface);
    if (cairo_surface_status(vectorSurface) != CAIRO_STATUS_SUCCESS)
        printf("%s: writing the file failed (%s)\n", who, cairo_status_to_string(cairo_surface_status(vectorSurface)));
    cairo_surface_destroy(vectorSurface);
    vectorCr = nullptr;
    vectorSurface = nullptr;
    vectorKind = VECTOR_NONE;
}

// The page's background, once per page: the frame's clear.
void startPage()
{
    if (bPageStarted) return;
    cairo_identity_matrix(vectorCr);
    const float* bg = vqBgColorPtr();
    cairo_set_operator(vectorCr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(vectorCr, bg[0], bg[1], bg[2]);
    cairo_paint(vectorCr);
    bPageStarted = true;
}

cairo_operator_t operatorOf(int mode)
{
    // NOTE: an SVG file has only ordinary alpha: cairo would turn the whole
    // page into one picture for any other mode
    if (vectorKind == VECTOR_SVG && mode != VQ_BLENDMODE_ALPHA && mode != VQ_BLENDMODE_DISABLED) {
        vqVectorLeftOut("a blend mode other than alpha (drawn as alpha)");
        return CAIRO_OPERATOR_OVER;
    }
    switch (mode) {
    case VQ_BLENDMODE_ADD: return CAIRO_OPERATOR_ADD;
    case VQ_BLENDMODE_MULTIPLY: return CAIRO_OPERATOR_MULTIPLY;
    case VQ_BLENDMODE_SCREEN: return CAIRO_OPERATOR_SCREEN;
    case VQ_BLENDMODE_SUBTRACT:
        // NOTE: cairo has no subtraction; the difference is the same wherever
        // the colour drawn is darker than what is there
        vqVectorLeftOut("subtraction (drawn as difference)");
        return CAIRO_OPERATOR_DIFFERENCE;
    default: return CAIRO_OPERATOR_OVER;
    }
}

// Transform, colour and blend mode as GL draws with them now.
void takeGlState()
{
    startPage();
    bPageDrawn = true;
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // the screen's plane: GL's model-view in x and y, then the file's y down
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m[0], -m[1], m[4], -m[5], m[12], vectorHeight - m[13]);
    cairo_set_matrix(vectorCr, &cm);
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    const int mode = vqGetBlendMode();
    // alpha shows only while blending is on, as in the window
    const bool bAlpha = mode == VQ_BLENDMODE_ALPHA || mode == VQ_BLENDMODE_ADD || mode == VQ_BLENDMODE_SUBTRACT;
    cairo_set_source_rgba(vectorCr, c[0], c[1], c[2], bAlpha ? c[3] : 1.0);
    cairo_set_operator(vectorCr, operatorOf(mode));
}

} // namespace

//--- public functions -------------------------------------------------------
void vqBeginSaveScreenAsSvg(const char* path)
{
    begin(VECTOR_SVG, path);
}

void vqEndSaveScreenAsSvg()
{
    end(VECTOR_SVG);
}

void vqBeginSaveScreenAsPdf(const char* path)
{
    begin(VECTOR_PDF, path);
}

void vqEndSaveScreenAsPdf()
{
    end(VECTOR_PDF);
}

void vqEndVectorFrame()
{
    if (vectorKind != VECTOR_PDF || !bPageStarted) return;
    cairo_show_page(vectorCr);
    bPageStarted = false;
}

bool vqVectorSaving()
{
    return vectorKind != VECTOR_NONE;
}

void vqVectorFill(const std::vector<std::vector<float>>& contours, bool nonZero)
{
    if (!vqVectorSaving()) return;
    takeGlState();
    cairo_new_path(vectorCr);
    for (const std::vector<float>& c : contours) {
        if (c.size() < 6) continue;
        cairo_move_to(vectorCr, c[0], c[1]);
        for (size_t i = 2; i + 1 < c.size(); i += 2) cairo_line_to(vectorCr, c[i], c[i + 1]);
        cairo_close_path(vectorCr);
    }
    cairo_set_fill_rule(vectorCr, nonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(vectorCr);
}

void vqVectorStroke(const float* xy, int count, bool closed, bool oneWide)
{
    if (!vqVectorSaving() || !xy || count < 1) return;
    takeGlState();
    static const cairo_line_join_t joins[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    static const cairo_line_cap_t caps[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    if (oneWide) {
        // GL's one-pixel line does not scale with the transform
        double ux = 1, uy = 0;
        cairo_device_to_user_distance(vectorCr, &ux, &uy);
        cairo_set_line_width(vectorCr, std::sqrt(ux * ux + uy * uy));
        cairo_set_line_cap(vectorCr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(vectorCr, CAIRO_LINE_JOIN_MITER);
    } else {
        cairo_set_line_width(vectorCr, vqGetLineWidth());
        cairo_set_line_cap(vectorCr, caps[vqGetLineCap()]);
        cairo_set_line_join(vectorCr, joins[vqGetLineJoin()]);
    }
    cairo_set_miter_limit(vectorCr, vqGetMiterLimit());
    cairo_new_path(vectorCr);
    cairo_move_to(vectorCr, xy[0], xy[1]);
    // a lone point: cairo draws its caps for a path of zero length
    if (count == 1) cairo_line_to(vectorCr, xy[0], xy[1]);
    for (int i = 1; i < count; i++) cairo_line_to(vectorCr, xy[2 * i], xy[2 * i + 1]);
    if (closed && count > 2) cairo_close_path(vectorCr);
    cairo_stroke(vectorCr);
}

void vqVectorLeftOut(const char* what)
{
    if (!vqVectorSaving() || toldLeftOut.count(what)) return;
    toldLeftOut.insert(what);
    printf("vqSaveScreenAs%s: %s is not in the file\n", vectorKind == VECTOR_SVG ? "Svg" : "Pdf", what);
}
