// Measuring mode (the device stopped, the mix rendered here) where no audio
// system can be found: a looping sound plays, the device is given back and the
// player lets its sound go, then the mix is rendered again. The test expects
// the sound gone from the mix (and, under AddressSanitizer, no read of what was
// freed) and a program that runs to its end.
#include "Velquin.h"
#include "soundMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
float peakOfABuffer()
{
    float out[kMixBufferFrames * 2];
    smRender(out, kMixBufferFrames);
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    return peak;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    smPauseDevice(true);
    vqSoundPlayer p;
    p.setLoop(true);
    printf("loaded %d\n", p.loadSound(argv[1]) ? 1 : 0);
    p.play();
    peakOfABuffer();
    printf("sounding %d\n", peakOfABuffer() > 0 ? 1 : 0);
    smPauseDevice(false);
    p.unloadSound();
    smPauseDevice(true);
    printf("after release %g\n", peakOfABuffer());
    vqSoundPlayer q;
    q.setLoop(true);
    q.loadSound(argv[1]);
    q.play();
    peakOfABuffer();
    printf("sounding again %d\n", peakOfABuffer() > 0 ? 1 : 0);
    printf("ran on\n");
    return 0;
}
