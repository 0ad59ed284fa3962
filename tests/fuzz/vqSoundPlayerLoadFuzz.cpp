// Feeds arbitrary bytes to vqSoundPlayer::loadSound through a real file, then
// plays what came out for a few buffers of the mixer (see vqSoundFuzzInput.h
// for what an input is and what is done with it). A mixed sample that is NaN
// or beyond full scale aborts, as a crash.
#include "vqSoundFuzzInput.h"

#include <cstdlib>

namespace {
std::string dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    smPauseDevice(true);   // the mix is driven here, not by the device
    char templ[] = "/tmp/vq-soundfuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (vqfuzz::runSoundInput(dir, data, size).bBadOutput) abort();
    return 0;
}
