#pragma once

#include "Velquin.h"

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;

private:
    void drawFlowLines();
    void drawBlob();
    void drawRings();
    void drawLights();

    float t = 0;           // seconds, for the drift of the field
    bool bSaveSvg = false;  // the next frame goes into an SVG file too
    int nSaved = 0;
};
