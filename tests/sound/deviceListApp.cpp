// Prints the audio device listing and ends: run by the tests under an
// environment of their choosing.
#include "Velquin.h"

int main()
{
    vqAudioEnumerateDevices();
    return 0;
}
