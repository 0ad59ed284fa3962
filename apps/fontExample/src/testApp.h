#pragma once

#include "Velquin.h"

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void draw() override;
    void keyPressed(int key) override;

private:
    static const int kSizes = 4;
    vqTrueTypeFont smooth[kSizes];   // antialiased, 95 glyphs
    vqTrueTypeFont hard[kSizes];     // 1-bit glyphs, 95 glyphs
    vqTrueTypeFont latin;            // antialiased, all 256 codes
    bool bBatching = false;          // b switches every font's atlas on and off
    bool bKerning = false;           // k switches kerning
};
