// Feeds arbitrary bytes to vqQtVideoPlayer::loadMovie through a real file, then
// plays what came out for a few frames (see vqMovieFuzzInput.h for what an
// input is and what is done with it).
// Movies with sound get the rig's sound device, as an application's do, so the
// sound's decoding, conversion, ring and stream are fuzzed too. Releasing such
// a movie right after it started may wait up to closeMovie's half second for
// the sound server (a stream it has not started to play yet): that wait is
// idle, so a campaign runs several processes a core (scripts/fuzz).
#include "vqMovieFuzzInput.h"

#include <cstdlib>

namespace {
std::string dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // the device search tries a JACK server first: it starts none; set before
    // any other thread runs
    setenv("JACK_NO_START_SERVER", "1", 1);
    // one small window gives the GL context the texture needs
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    char templ[] = "/tmp/vq-moviefuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vqfuzz::runMovieInput(dir, data, size);
    return 0;
}
