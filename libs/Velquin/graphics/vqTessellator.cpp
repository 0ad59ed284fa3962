#include "vqTessellator.h"

#include <GL/glu.h>
#include <array>
#include <cstdio>
#include <deque>

//--- module state -----------------------------------------------------------
static GLUtesselator* tess = nullptr;   // made at first use, kept for the process

//--- internal helpers -------------------------------------------------------
namespace {

// What one tessellation collects; GLU's callbacks get it as polygon data.
struct TessJob {
    std::vector<float> triangles;
    // points GLU makes where edges cross: a deque of whole points, as GLU
    // keeps pointers to them and a point must not straddle two of its blocks
    std::deque<std::array<GLdouble, 3>> points;
    bool bFailed = false;
};

void GLAPIENTRY onVertex(void* vertex, void* data)
{
    const GLdouble* v = (const GLdouble*)vertex;
    TessJob* job = (TessJob*)data;
    job->triangles.push_back((float)v[0]);
    job->triangles.push_back((float)v[1]);
}

// NOTE: with an edge-flag callback GLU hands out separate triangles only, never
// fans or strips, so the output needs no begin callback
void GLAPIENTRY onEdgeFlag(GLboolean, void*) {}

void GLAPIENTRY onCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data)
{
    TessJob* job = (TessJob*)data;
    job->points.push_back({coords[0], coords[1], coords[2]});
    *out = job->points.back().data();
}

void GLAPIENTRY onError(GLenum code, void* data)
{
    TessJob* job = (TessJob*)data;
    if (!job->bFailed) printf("vqTessellate: %s\n", (const char*)gluErrorString(code));
    job->bFailed = true;
}

typedef void(GLAPIENTRY* TessFn)();

GLUtesselator* tessellator()
{
    if (tess) return tess;
    tess = gluNewTess();
    if (!tess) return nullptr;
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (TessFn)onVertex);
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, (TessFn)onEdgeFlag);
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, (TessFn)onCombine);
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, (TessFn)onError);
    // every contour lies in z = 0: telling GLU saves it guessing the plane
    gluTessNormal(tess, 0, 0, 1);
    return tess;
}

} // namespace

//--- public functions -------------------------------------------------------
std::vector<float> vqTessellate(const std::vector<vqContour>& contours, bool nonZero)
{
    TessJob job;
    GLUtesselator* t = tessellator();
    if (!t) {
        printf("vqTessellate: GLU gave no tessellator; nothing is filled\n");
        return job.triangles;
    }
    gluTessProperty(t, GLU_TESS_WINDING_RULE, nonZero ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
    // GLU reads the input points when the polygon ends: they must stay put
    size_t total = 0;
    for (const vqContour& c : contours) total += c.size() / 2;
    std::vector<GLdouble> in;
    in.reserve(total * 3);
    gluTessBeginPolygon(t, &job);
    for (const vqContour& c : contours) {
        if (c.size() < 6) continue;
        gluTessBeginContour(t);
        for (size_t i = 0; i + 1 < c.size(); i += 2) {
            in.push_back(c[i]);
            in.push_back(c[i + 1]);
            in.push_back(0);
            GLdouble* p = &in[in.size() - 3];
            gluTessVertex(t, p, p);
        }
        gluTessEndContour(t);
    }
    gluTessEndPolygon(t);
    if (job.bFailed) job.triangles.resize(job.triangles.size() / 6 * 6);
    return job.triangles;
}

void vqDrawTriangles(const std::vector<float>& xy)
{
    if (xy.size() < 6) return;
    // immediate mode, as every shape of the kit: no client array or buffer
    // binding of the application's can get in the way, and it compiles into
    // the application's display lists
    const size_t n = xy.size() / 6 * 6;
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < n; i += 2) glVertex2f(xy[i], xy[i + 1]);
    glEnd();
}
