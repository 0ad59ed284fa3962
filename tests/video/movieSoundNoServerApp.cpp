// A movie's sound where no audio system can be found: the stream does not
// open, the library's message is printed once, and the movie's operations on
// the missing sound carry on as no-ops.
#include "qtMovieSound.h"

#include <cstdio>

int main()
{
    qtMovieSound sound = qtNewMovieSound();
    printf("%s\n", sound == nullptr ? "no sound" : "sound");
    float silence[64] = {};
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(silence)};
    qtMovieSoundPushSamples(sound, planes, 32, 3 /* interleaved floats */, 2, 44100, 0.0, 0, 10);
    qtMovieSoundSetVolume(sound, 128);
    qtMovieSoundSetRate(sound, 1.0);
    qtMovieSoundFlush(sound, 1.0);
    double t = 0;
    if (!qtMovieSoundHeardTime(sound, &t) && qtMovieSoundDeviceSeconds(sound) == 0) printf("played on\n");
    qtDisposeMovieSound(sound);
    return 0;
}
