#pragma once

#include "Velquin.h"

#include <atomic>
#include <string>

class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;
    void keyPressed(int key) override;
    void audioRequested(float* output, int bufferSize, int nChannels) override;

private:
    vqMovieRecorder recorder;
    bool bTimed = false;            // the frame-by-frame recording of ten seconds
    double timedUntil = 0;          // the kit's time it ends at
    std::string last = "nothing recorded yet";
    int beat = -1;                  // the beat the picture last showed
    // the audio thread's: a tone that steps with each beat, and a tick at its start
    std::atomic<int> tickDue{0};
    std::atomic<int> note{0};
    double phase = 0;
    int tickLeft = 0;
};
