#include "vqVectorSave.h"

#include "vqBlend.h"
#include "vqGraphics.h"
#include "vqStroke.h"

#include <GL/freeglut.h>
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <cmath>
#include <cstdint>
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

void vqVectorImage(unsigned int tex, int allocW, int allocH, int usedW, int usedH, float x, float y, float w,
                   float h)
{
    if (!vqVectorSaving() || tex == 0 || usedW < 1 || usedH < 1 || usedW > allocW || usedH > allocH) return;
    std::vector<unsigned char> texels((size_t)allocW * allocH * 4);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    takeGlState();
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    const bool bAlpha = glIsEnabled(GL_BLEND);
    // NOTE: viewers smooth a magnified image whatever the file asks; each texel
    // is written k x k times, so the smoothing is left to the blocks' borders
    int k = (int)std::ceil(std::fmax(std::fabs(w) / usedW, std::fabs(h) / usedH));
    if (k < 1) k = 1;
    while (k > 1 && (double)usedW * k * usedH * k > 4096.0 * 4096.0) k--;
    const int iw = usedW * k, ih = usedH * k;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iw, ih);
    cairo_surface_flush(img);
    unsigned char* d = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int row = 0; row < ih; row++)
        for (int col = 0; col < iw; col++) {
            const unsigned char* t = &texels[((size_t)(row / k) * allocW + col / k) * 4];
            // GL's modulation by the colour, then cairo's premultiplied pixels
            const double a = bAlpha ? t[3] / 255.0 * c[3] : 1.0;
            const int r = (int)(t[0] * c[0] * a + 0.5), g = (int)(t[1] * c[1] * a + 0.5), b = (int)(t[2] * c[2] * a + 0.5);
            *(uint32_t*)(d + row * stride + col * 4) = ((uint32_t)(a * 255 + 0.5) << 24) | (r << 16) | (g << 8) | b;
        }
    cairo_surface_mark_dirty(img);
    // As vqTexture draws: the first texel's centre at one edge of the rectangle,
    // the last's at the other, so the outer texels show half; texel row 0 at y
    // (the file's y-up user space draws image row 0 lowest).
    const double sx = usedW > 1 ? w / (usedW - 1.0) : w, sy = usedH > 1 ? h / (usedH - 1.0) : h;
    cairo_save(vectorCr);
    cairo_rectangle(vectorCr, x, y, w, h);
    cairo_clip(vectorCr);
    cairo_translate(vectorCr, usedW > 1 ? x - sx / 2 : x, usedH > 1 ? y - sy / 2 : y);
    cairo_scale(vectorCr, sx / k, sy / k);
    cairo_set_source_surface(vectorCr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(vectorCr), CAIRO_FILTER_NEAREST);
    cairo_paint(vectorCr);
    cairo_restore(vectorCr);
    cairo_surface_destroy(img);
}

void vqVectorLeftOut(const char* what)
{
    if (!vqVectorSaving() || toldLeftOut.count(what)) return;
    toldLeftOut.insert(what);
    printf("vqSaveScreenAs%s: %s is not in the file\n", vectorKind == VECTOR_SVG ? "Svg" : "Pdf", what);
}
