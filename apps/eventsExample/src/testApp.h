#pragma once

#include "Velquin.h"

#include <string>
#include <vector>

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void draw() override;
    void keyPressed(const vqKeyEvent& key) override;
    void keyReleased(const vqKeyEvent& key) override;
    void windowResized(int w, int h) override;

private:
    std::string lastPressed = "none yet", lastReleased = "none yet";
    int repeats = 0;                // presses of the held key since it went down
    std::vector<int> held;          // keys down now, in the order they went down
    int resizes = 0, resizedW = 0, resizedH = 0;
    int targetIndex = 2;            // into the targets 0, 30, 60
    std::vector<float> intervals;   // the last frame intervals in ms, oldest first
    float lastTime = 0;
    std::string saved = "nothing saved yet";
    int saveNum = 0;
};
