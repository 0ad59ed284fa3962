#include "testApp.h"

#include <cmath>
#include <cstdio>

void testApp::setup()
{
    vqBackground(30, 30, 40);
}

void testApp::update()
{
    spin = vqGetElapsedTimef() * 0.8f;
}

void testApp::draw()
{
    // the top row: each shape filled, the row below: the same shapes outlined
    const float top = 640, bottom = 480;
    for (int pass = 0; pass < 2; pass++) {
        const float y = pass == 0 ? top : bottom;
        if (pass == 0) vqFill(); else vqNoFill();
        vqSetColor(0xE8553D);
        vqRect(40, y - 50, 140, 100);
        vqSetColor(0xF2B134);
        vqTriangle(230, y - 50, 370, y - 50, 300, y + 50);
        vqSetColor(0x4FB99F);
        vqCircle(480, y, 55);
        vqSetColor(0x3A8EC7);
        vqEllipse(680, y, 100, 40);
        vqSetColor(0xDDDDDD);
        vqLine(820, y - 50, 980, y + 50);   // a line is a line in both modes
    }
    vqFill();

    // one circle radius at several resolutions: 3, 4, 5, 6, 8, 12, 22, 60 points
    const int resolutions[] = {3, 4, 5, 6, 8, 12, 22, 60};
    for (int i = 0; i < 8; i++) {
        vqSetCircleResolution(resolutions[i]);
        vqSetColor(90 + i * 20, 200 - i * 12, 120 + i * 15);
        vqCircle(70 + i * 120, 330, 45);
    }
    vqSetCircleResolution(22);

    // alpha blending: three translucent discs over a striped panel
    vqSetColor(230, 230, 230);
    for (int i = 0; i < 6; i++) vqRect(520 + i * 80, 60, 40, 180);
    vqEnableAlphaBlending();
    const float cx = 760, cy = 150;
    vqSetColor(255, 40, 40, 140);
    vqCircle(cx + 60 * std::cos(spin), cy + 30 * std::sin(spin), 80);
    vqSetColor(40, 255, 40, 140);
    vqCircle(cx + 60 * std::cos(spin + 2.094f), cy + 30 * std::sin(spin + 2.094f), 80);
    vqSetColor(40, 40, 255, 140);
    vqCircle(cx + 60 * std::cos(spin + 4.189f), cy + 30 * std::sin(spin + 4.189f), 80);
    vqDisableAlphaBlending();

    // bitmap text: the colour is set before the call
    char status[128];
    snprintf(status, sizeof status, "frame rate: %.1f\nresolutions: 3 4 5 6 8 12 22 60\n"
                                    "top: filled   middle: outlined", vqGetFrameRate());
    vqSetColor(255, 255, 255);
    vqDrawBitmapString(status, 40, 220);
    vqSetColor(0xF2B134);
    vqDrawBitmapString("Velquin shapes\npress Escape to quit", 40, 140);
}
