// Loads the sound file of argv[1] and plays it three times where no audio
// system can be found, then says how it went: the test expects one message of
// the audio library and a program that runs on.
#include "Velquin.h"

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    vqSoundPlayer p;
    p.setMultiPlay(true);
    printf("loaded %d\n", p.loadSound(argv[1]) ? 1 : 0);
    for (int i = 0; i < 3; i++) {
        p.play();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    printf("playing %d\n", p.isPlaying() ? 1 : 0);
    vqSoundStopAll();
    (void)vqSoundGetSpectrum(16);
    printf("ran on\n");
    return 0;
}
