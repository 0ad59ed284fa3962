#pragma once

#include "Velquin.h"

#include <string>
#include <vector>

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;

private:
    void startDevice(int id);   // id into devices; -1 for the grabber's own choice

    vqQtVideoGrabber grabber;
    std::vector<vqVideoDevice> devices;   // as listed when last chosen
    int deviceID = -1;       // the one chosen with d, -1 before
    std::string source;      // what is shown
    int frames = 0;          // frames picked up so far
    float shownFps = 0;      // frames per second over the last second
    int framesAtMark = 0;
    float markTime = 0;
};
