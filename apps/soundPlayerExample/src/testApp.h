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
    static constexpr int kPads = 4;
    static constexpr int kBands = 64;

    vqSoundPlayer pads[kPads];   // data/kick.wav ... data/blip.wav, multi-play
    vqSoundPlayer track;         // data/track.flac, looping
    bool bLoaded[kPads] = {};
    bool bTrackLoaded = false;
    float flash[kPads] = {};     // a pad lights up when hit, then fades
    float bars[kBands] = {};     // the spectrum, falling back slowly
    float master = 1.f;
    std::string missing;         // the sounds that did not load
};
