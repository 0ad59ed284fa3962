//----------------------------------------------------------------------------
// testApp - the synthesizer: a gliding sine or white noise, panned, with the
// last buffer of each channel drawn as a waveform
//----------------------------------------------------------------------------
#pragma once

#include "vqMovieRecorder.h"
#include "vqSimpleApp.h"

#include <atomic>
#include <cstddef>

// The main thread writes the controls and the audio thread reads them, and the
// other way round for the display arrays. Each shared field is one atomic
// value read and written with relaxed order: neither thread ever waits, and a
// plot may mix two successive buffers.
class testApp : public vqSimpleApp {
public:
    void setup() override;
    void update() override;
    void draw() override;

    void keyPressed(int key) override;
    void mouseMoved(int x, int y) override;
    void mouseDragged(int x, int y, int button) override;
    void mousePressed(int x, int y, int button) override;
    void mouseReleased() override;

    void audioRequested(float* output, int bufferSize, int nChannels) override;

    // The three status lines that draw() prints; always terminated, cut to size.
    void statusText(char* text, size_t size) const;

    // number of samples of each channel kept for the plot
    static constexpr int kDisplaySize = 256;

    std::atomic<float> pan{0.5f};             // right gain; left gain is 1 - pan
    int sampleRate = 22050;
    std::atomic<bool> playNoise{false};
    std::atomic<float> volume{0.1f};
    std::atomic<float>* leftSamples = nullptr;    // kDisplaySize entries, from setup()
    std::atomic<float>* rightSamples = nullptr;
    std::atomic<float> toneFrequency{0.f};    // Hz, shown in the status text
    float phase = 0;                          // radians, kept within [0, 2 pi)
    float phaseStep = 0;                      // radians per frame in use
    std::atomic<float> targetPhaseStep{0.f};  // what phaseStep glides toward

    // A movie to record the window and the sound to, live, from setup() until
    // the program ends (Escape or the window closed); none when null.
    const char* recordPath = nullptr;
    vqMovieRecorder recorder;
};
