// The kit's program for drawingBench: draws one drawing every frame in the
// kit's frame loop and prints its frame rate over 3 s after 1 s. The argument
// names the drawing: "empty", "path" (vqBeginShape ... vqEndShape), "barepath"
// (GLU's tessellator called bare, straight into glBegin/glVertex), "thick"
// (vqPolyline, width 4, round joins), "thin" (vqLine, one pixel), "barethin"
// (GL_LINES bare).
#include "Velquin.h"
#include "drawingScene.h"
#include "benchChild.h"     // benchMonoSeconds()

#include <GL/glu.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string mode;
std::vector<std::vector<float>> contours;
std::vector<float> lines;
GLUtesselator* tess = nullptr;

// GLU calls this when it has to make a new vertex, as where edges cross. The pointer stored in out
// later reaches the vertex callback, glVertex3dv, so it must point to three doubles.
void GLAPIENTRY bareCombine(GLdouble c[3], void*[4], GLfloat[4], void** out)
{
    // leaked on purpose: the bare loop at its simplest
    GLdouble* v = new GLdouble[3]{c[0], c[1], c[2]};
    *out = v;
}

void drawBarePath()
{
    // Static, so the capacity gained in the first frame serves the later ones.
    static std::vector<GLdouble> in;
    in.clear();
    // All coordinates go in before the first gluTessVertex: GLU keeps the pointers until
    // gluTessEndPolygon, and a growing vector would move its elements and leave them dangling.
    for (auto& c : contours)
        for (size_t i = 0; i < c.size(); i += 2) in.insert(in.end(), {c[i], c[i + 1], 0.0});
    // Under the odd rule a contour inside another is a hole whichever way it winds.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessBeginPolygon(tess, nullptr);
    size_t k = 0;
    for (auto& c : contours) {
        gluTessBeginContour(tess);
        // k runs on across contours, three doubles per vertex: after the 900 outer vertices the
        // first hole starts at in[2700]. The first pointer gives the position, the second is what
        // the vertex callback receives.
        for (size_t i = 0; i < c.size(); i += 2, k += 3) gluTessVertex(tess, &in[k], &in[k]);
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
}

class DrawingApp : public vqSimpleApp {
public:
    void draw() override
    {
        vqSetColor(255, 255, 255);
        // Floats per polyline: 11 points of two make 22, so polyline 3 starts at lines[66].
        const int stride = (drawing::kSegments + 1) * 2;
        if (mode == "path") {
            vqBeginShape();
            for (size_t c = 0; c < contours.size(); c++) {
                if (c) vqNextContour();
                for (size_t i = 0; i < contours[c].size(); i += 2) vqVertex(contours[c][i], contours[c][i + 1]);
            }
            vqEndShape(true);
        } else if (mode == "barepath") {
            drawBarePath();
        } else if (mode == "thick") {
            vqSetLineWidth(drawing::kThickWidth);
            vqSetLineJoin(VQ_JOIN_ROUND);
            for (int p = 0; p < drawing::kPolylines; p++) vqPolyline(&lines[p * stride], drawing::kSegments + 1, false);
            vqSetLineWidth(1);
        } else if (mode == "thin") {
            for (int p = 0; p < drawing::kPolylines; p++)
                for (int k = 0; k < drawing::kSegments; k++) {
                    // The segment's end is the next point's pair; the last segment, k = 9, reads
                    // floats 18 to 21, still inside its polyline.
                    const float* q = &lines[p * stride + k * 2];
                    vqLine(q[0], q[1], q[2], q[3]);
                }
        } else if (mode == "barethin") {
            glBegin(GL_LINES);
            for (int p = 0; p < drawing::kPolylines; p++)
                for (int k = 0; k < drawing::kSegments; k++) {
                    const float* q = &lines[p * stride + k * 2];
                    glVertex2f(q[0], q[1]);
                    glVertex2f(q[2], q[3]);
                }
            glEnd();
        }
        frames++;
        const double now = benchMonoSeconds();
        if (frames == 1) start = now;
        // countFrom doubles as the "not counting yet" flag; frames is above zero here, so this
        // runs once.
        if (now - start >= 1.0 && countFrom == 0) {
            countFrom = frames;
            countStart = now;
        }
        // The frame that set countFrom only opens the interval: from frame 61 to frame 241 in 3 s
        // gives 180 / 3 = 60.
        if (countFrom && now - countStart >= 3.0) {
            printf("fps %.3f\n", (frames - countFrom) / (now - countStart));
            fflush(stdout);
            exit(0);
        }
    }

private:
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // A name that matches no branch in draw() runs like "empty".
    mode = argc > 1 ? argv[1] : "empty";
    contours = drawing::pathContours();
    lines = drawing::polylines();
    vqSetupOpenGL(drawing::kWidth, drawing::kHeight, VQ_WINDOW);
    tess = gluNewTess();
    // With no edge flag callback set, GLU may pass glBegin fans and strips as well as separate
    // triangles.
    gluTessCallback(tess, GLU_TESS_BEGIN, (void(GLAPIENTRY*)())glBegin);
    gluTessCallback(tess, GLU_TESS_VERTEX, (void(GLAPIENTRY*)())glVertex3dv);
    gluTessCallback(tess, GLU_TESS_END, (void(GLAPIENTRY*)())glEnd);
    gluTessCallback(tess, GLU_TESS_COMBINE, (void(GLAPIENTRY*)())bareCombine);
    DrawingApp app;
    vqRunApp(&app);
    return 0;
}
