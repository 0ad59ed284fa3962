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
    void jumpTo(float fraction);

    vqQtVideoPlayer movie;   // plays data/movie.mp4
    bool bLoaded = false;
    bool bPaused = false;
    int loopState = VQ_LOOP_NORMAL;
    int framesShown = 0;     // new frames seen since the start
    int volume = 256;        // the movie volume, 8.8 fixed point: 256 full; negative muted
    std::string path;
};
