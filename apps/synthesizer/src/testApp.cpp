#include "testApp.h"

#include "Velquin.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPif = (float)kTwoPi;

// Brings a phase that has stepped out of [0, 2 pi) back into it. A float phase
// left to grow loses the resolution to carry small steps: the pitch drifts
// within seconds and the tone stops after minutes.
inline float wrapPhase(float p)
{
    p = (float)(p - kTwoPi * std::floor(p / kTwoPi));
    return (p >= kTwoPif || p < 0.f) ? 0.f : p;
}
} // namespace

void testApp::setup()
{
    vqBackground(255, 255, 255);
    sampleRate = 22050;
    phase = 0;
    phaseStep = 0;
    targetPhaseStep.store(0.f, kRelaxed);
    volume.store(0.1f, kRelaxed);
    playNoise.store(false, kRelaxed);

    // zero until the first buffer, and for the whole run when there is no sound
    leftSamples = new std::atomic<float>[kDisplaySize];
    rightSamples = new std::atomic<float>[kDisplaySize];
    for (int i = 0; i < kDisplaySize; i++) {
        leftSamples[i].store(0.f, kRelaxed);
        rightSamples[i].store(0.f, kRelaxed);
    }

    vqAudioSetup(2, 0, this, sampleRate, 256, 4);

    // after the stream, so the movie has its sound; a failed start has printed
    // why, and the synthesizer plays on without a movie. The recorder finishes
    // the file itself when the program exits.
    if (recordPath != nullptr && !recorder.start(recordPath)) fflush(stdout);   // said now, not at exit
}

void testApp::update()
{
}

void testApp::statusText(char* text, size_t size) const
{
    const bool noise = playNoise.load(kRelaxed);
    int n = snprintf(text, size, "volume: (%f) modify with -/+ keys\npan: (%f)\nsynthesis: %s",
                     (double)volume.load(kRelaxed), (double)pan.load(kRelaxed),
                     noise ? "noise" : "sine wave");
    if (!noise && n >= 0 && (size_t)n < size) {
        snprintf(text + n, size - n, " (%fhz)", (double)toneFrequency.load(kRelaxed));
    }
}

void testApp::draw()
{
    vqSetColor(0x333333);
    vqRect(100, 100, 256, 200);
    vqSetColor(0xFFFFFF);
    for (int i = 0; i < kDisplaySize; i++) {
        vqLine(100 + i, 200, 100 + i, 200 + 100 * leftSamples[i].load(kRelaxed));
    }

    vqSetColor(0x333333);
    vqRect(600, 100, 256, 200);
    vqSetColor(0xFFFFFF);
    for (int i = 0; i < kDisplaySize; i++) {
        vqLine(600 + i, 200, 600 + i, 200 + 100 * rightSamples[i].load(kRelaxed));
    }

    vqSetColor(0x333333);
    char text[512];
    statusText(text, sizeof text);
    vqDrawBitmapString(text, 80, 80);
}

void testApp::keyPressed(int key)
{
    // Escape ends the program after this call: finish the movie while the window
    // is still there to read the frames in flight from
    if (key == 27) recorder.stop();
    if (key == '-') {
        float v = (float)(volume.load(kRelaxed) - 0.05);
        if (!(v > 0)) v = 0;
        volume.store(v, kRelaxed);
    } else if (key == '+') {
        float v = (float)(volume.load(kRelaxed) + 0.05);
        if (!(v < 1)) v = 1;
        volume.store(v, kRelaxed);
    }
}

void testApp::mouseMoved(int x, int y)
{
    const int w = vqGetWidth();
    const int h = vqGetHeight();
    // a minimised window has no size to divide by: keep the last values
    if (w > 0) pan.store((float)x / (float)w, kRelaxed);
    if (h > 0) {
        const float freq = ((float)y / (float)h) * 2000;
        toneFrequency.store(freq, kRelaxed);
        targetPhaseStep.store((float)((freq / (double)sampleRate) * kTwoPi), kRelaxed);
    }
}

void testApp::mouseDragged(int x, int /*y*/, int /*button*/)
{
    const int w = vqGetWidth();
    if (w > 0) pan.store((float)x / (float)w, kRelaxed);
}

void testApp::mousePressed(int /*x*/, int /*y*/, int /*button*/)
{
    playNoise.store(true, kRelaxed);
}

void testApp::mouseReleased()
{
    playNoise.store(false, kRelaxed);
}

void testApp::audioRequested(float* output, int bufferSize, int nChannels)
{
    if (output == nullptr || bufferSize <= 0 || nChannels <= 0) return;
    // a mono stream has no second sample per frame to write
    const bool stereo = nChannels >= 2;
    // the plot holds the first kDisplaySize frames of a longer buffer
    int shown = bufferSize < kDisplaySize ? bufferSize : kDisplaySize;
    if (leftSamples == nullptr || rightSamples == nullptr) shown = 0;   // before setup()

    const float rightGain = pan.load(kRelaxed);
    const float leftGain = 1 - rightGain;

    if (playNoise.load(kRelaxed)) {
        for (int i = 0; i < bufferSize; i++) {
            const float left = vqRandomf() * volume.load(kRelaxed) * leftGain;
            output[i * nChannels] = left;
            const float right = vqRandomf() * volume.load(kRelaxed) * rightGain;
            if (stereo) output[i * nChannels + 1] = right;
            if (i < shown) {
                leftSamples[i].store(left, kRelaxed);
                rightSamples[i].store(right, kRelaxed);
            }
        }
        return;
    }

    phaseStep = 0.95f * phaseStep + 0.05f * targetPhaseStep.load(kRelaxed);
    for (int i = 0; i < bufferSize; i++) {
        phase += phaseStep;
        if (phase >= kTwoPif || phase < 0.f) phase = wrapPhase(phase);
        const float s = (float)std::sin((double)phase);
        const float v = volume.load(kRelaxed);
        const float left = v * s * leftGain;
        const float right = v * s * rightGain;
        output[i * nChannels] = left;
        if (stereo) output[i * nChannels + 1] = right;
        if (i < shown) {
            leftSamples[i].store(left, kRelaxed);
            rightSamples[i].store(right, kRelaxed);
        }
    }
}
