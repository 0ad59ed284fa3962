#include "vqTessellator.h"

#define GL_GLEXT_PROTOTYPES   // GL_ARRAY_BUFFER_BINDING
#include <GL/glu.h>
#include <GL/glext.h>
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
    const GLsizei n = (GLsizei)(xy.size() / 6 * 3);
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    if (arrayBuffer != 0) {
        // the application's buffer is bound: a pointer would be read as an
        // offset into it, so the vertices go one by one
        glBegin(GL_TRIANGLES);
        for (GLsizei i = 0; i < n; i++) glVertex2f(xy[2 * i], xy[2 * i + 1]);
        glEnd();
        return;
    }
    // a client array, with the application's arrays put back as they were
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORD_ARRAY);
    glDisableClientState(GL_EDGE_FLAG_ARRAY);
    glDisableClientState(GL_INDEX_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, xy.data());
    glDrawArrays(GL_TRIANGLES, 0, n);
    glPopClientAttrib();
}
