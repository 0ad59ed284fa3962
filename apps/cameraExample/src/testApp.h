#pragma once

#include "Velquin.h"

#include <string>

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;

private:
    vqQtVideoGrabber grabber;
    std::string source;      // what is shown
    int frames = 0;          // frames picked up so far
    float shownFps = 0;      // frames per second over the last second
    int framesAtMark = 0;
    float markTime = 0;
};
