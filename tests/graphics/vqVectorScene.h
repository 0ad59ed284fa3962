// One drawing for the vector-file tests: shapes, a path with holes, curves,
// thick joined lines, transforms and blending, in three variants (one for each
// frame of a PDF). Additive for a PDF; an SVG file has only alpha blending.
// Shared by vqVectorSaveTest and vectorSaveApp.
#pragma once

#include "Velquin.h"

inline void drawVectorScene(int variant, bool additive)
{
    vqPushStyle();
    vqSetColor(230, 80, 40);
    vqRect(40 + variant * 30, 40, 200, 120);
    vqSetColor(40, 120, 220);
    vqCircle(400, 120, 80);
    vqSetColor(30, 160, 90);
    vqTriangle(560, 40, 760, 60, 650, 220);

    // a path with two holes and a curved side
    vqSetColor(250, 210, 40);
    vqBeginShape();
    vqVertex(60, 300);
    vqVertex(380, 300);
    vqBezierVertex(460, 380, 420, 520, 380, 560);
    vqVertex(60, 560);
    vqNextContour();
    vqVertex(100, 340);
    vqVertex(200, 340);
    vqVertex(200, 440);
    vqVertex(100, 440);
    vqNextContour();
    vqVertex(240, 460);
    vqVertex(330, 460);
    vqVertex(285, 530);
    vqEndShape(true);

    // thick lines with each join
    const float zig[] = {480, 300, 560, 420, 640, 300, 720, 420, 800, 300};
    const int joins[] = {VQ_JOIN_MITER, VQ_JOIN_ROUND, VQ_JOIN_BEVEL};
    vqSetColor(120, 40, 160);
    vqSetLineWidth(18);
    vqSetLineCap(VQ_CAP_ROUND);
    for (int i = 0; i < 3; i++) {
        vqPushMatrix();
        vqTranslate(0, i * 130.f);
        vqSetLineJoin(joins[i]);
        vqPolyline(zig, 5, false);
        vqPopMatrix();
    }
    vqSetLineWidth(1);

    // a turned, scaled square
    vqPushMatrix();
    vqTranslate(900, 150);
    vqRotate(30 + variant * 20.f);
    vqScale(1.5f, 1);
    vqSetColor(200, 40, 120);
    vqRect(-40, -40, 80, 80);
    vqPopMatrix();

    // additive discs, where they overlap the colours add; or translucent ones
    vqEnableBlendMode(additive ? VQ_BLENDMODE_ADD : VQ_BLENDMODE_ALPHA);
    vqSetColor(180, 0, 0, 160);
    vqCircle(880, 600, 90);
    vqSetColor(0, 0, 180, 160);
    vqCircle(960, 600, 90);
    vqDisableBlendMode();
    vqPopStyle();
}
