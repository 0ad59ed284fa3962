#pragma once

#include "Velquin.h"

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

private:
    float spin = 0;   // angle of the moving dots, radians
};
