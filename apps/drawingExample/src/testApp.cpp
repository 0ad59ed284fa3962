#include "testApp.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// A round hole: its points as straight vertices of the shape being built.
void circleContour(float x, float y, float r)
{
    for (int i = 0; i < 40; i++) {
        const float a = i / 40.f * (float)TWO_PI;
        vqVertex(x + r * std::cos(a), y + r * std::sin(a));
    }
}

} // namespace

void testApp::setup()
{
    vqBackground(14, 16, 28);
    vqSeedNoise(7);
}

void testApp::update()
{
    t = vqGetElapsedTimef();
}

// Thick lines following the angle the noise gives at each point: round joins
// keep the bends smooth, additive blending makes crossings glow.
void testApp::drawFlowLines()
{
    vqPushStyle();
    vqEnableBlendMode(VQ_BLENDMODE_ADD);
    vqSetLineWidth(3);
    vqSetLineJoin(VQ_JOIN_ROUND);
    vqSetLineCap(VQ_CAP_ROUND);
    std::vector<float> xy;
    for (int i = 0; i < 90; i++) {
        float x = 30 + (i % 15) * 68.f, y = 40 + (i / 15) * 120.f;
        xy.clear();
        for (int k = 0; k < 40; k++) {
            xy.push_back(x);
            xy.push_back(y);
            const float a = vqNoise(x * 0.004f, y * 0.004f, t * 0.1f) * (float)TWO_PI * 2;
            x += std::cos(a) * 9;
            y += std::sin(a) * 9;
        }
        const int hue = i * 7 % 120;
        vqSetColor(40 + hue, 90, 200 - hue, 70);
        vqPolyline(xy.data(), (int)xy.size() / 2, false);
    }
    vqPopStyle();
}

// A smooth closed curve through points on a wobbling circle, with two holes.
void testApp::drawBlob()
{
    vqSetColor(240, 170, 60);
    vqBeginShape();
    const int n = 14;
    for (int i = 0; i < n + 3; i++) {
        const float a = (float)(i % n) / n * (float)TWO_PI;
        const float r = 150 + 60 * vqNoise(std::cos(a) + 2, std::sin(a) + 2, t * 0.3f);
        vqCurveVertex(330 + r * std::cos(a), 400 + r * std::sin(a));
    }
    vqNextContour();
    circleContour(280, 430, 40);
    vqNextContour();
    circleContour(390, 360, 28);
    vqEndShape(true);

    // the outline drawn over it: thick, mitered
    vqPushStyle();
    vqNoFill();
    vqSetLineWidth(6);
    vqSetColor(255, 230, 190);
    vqRectRounded(130, 190, 400, 420, 40);
    vqPopStyle();
}

// Rings of rounded rectangles, each turned about the ring's centre.
void testApp::drawRings()
{
    vqPushMatrix();
    vqTranslate(760, 400);
    for (int ring = 0; ring < 3; ring++) {
        const int count = 8 + ring * 6;
        for (int i = 0; i < count; i++) {
            vqPushMatrix();
            vqRotate(360.f * i / count + t * (10 + ring * 8) * (ring % 2 ? -1 : 1));
            vqTranslate(70 + ring * 60.f, 0);
            vqSetColor(80 + ring * 60, 200 - ring * 40, 220);
            vqRectRounded(-14, -8, 28, 16, 6);
            vqPopMatrix();
        }
    }
    vqPopMatrix();
    vqPushStyle();
    vqNoFill();
    vqSetLineWidth(4);
    vqSetLineCap(VQ_CAP_ROUND);
    vqSetColor(250, 250, 250);
    vqArc(760, 400, 230, 230, t * 40, t * 40 + 250);
    vqPopStyle();
}

void testApp::drawLights()
{
    vqPushStyle();
    vqEnableBlendMode(VQ_BLENDMODE_ADD);
    for (int i = 0; i < 3; i++) {
        vqSetColor(i == 0 ? 120 : 20, i == 1 ? 120 : 20, i == 2 ? 120 : 20);
        vqCircle(760 + 40 * std::cos(t + i * 2.1f), 400 + 40 * std::sin(t + i * 2.1f), 60);
    }
    vqPopStyle();
}

void testApp::draw()
{
    char name[64];
    if (bSaveSvg) {
        snprintf(name, sizeof name, "drawing_%04d.svg", nSaved);
        vqBeginSaveScreenAsSvg(name);
    }
    drawFlowLines();
    drawBlob();
    drawRings();
    drawLights();
    vqSetColor(230, 230, 230);
    vqDrawBitmapString("s: save as SVG", 20, 20);
    if (bSaveSvg) {
        vqEndSaveScreenAsSvg();
        printf("saved %s\n", name);
        fflush(stdout);   // at once, also when the output is a file
        nSaved++;
        bSaveSvg = false;
    }
}

void testApp::keyPressed(int key)
{
    if (key == 's') bSaveSvg = true;
}
