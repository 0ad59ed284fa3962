#pragma once

#include "Velquin.h"

#include <string>

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void draw() override;
    void keyPressed(int key) override;

private:
    vqImage picture;   // loaded from data/picture.png
    vqImage grabbed;   // a rectangle of the screen, read back every frame
    std::string status;
    bool bSaved = false;
};
