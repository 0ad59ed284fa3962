//----------------------------------------------------------------------------
// audioSystem - see audioSystem.h
//----------------------------------------------------------------------------
#include "audioSystem.h"

#include <RtAudio.h>

#include <vector>

// Probes each compiled-in API with a live instance, keeping the first one without a device as a
// fallback and deleting the others, so one instance is left for the caller.
RtAudio* openAudioSystem()
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    RtAudio* first = nullptr;
    for (RtAudio::Api api : apis) {
        if (api == RtAudio::RTAUDIO_DUMMY) continue;
        RtAudio* a = new RtAudio(api);
        a->showWarnings(false);
        if (a->getDeviceCount() > 0) {
            // Null when the first API asked has a device; deleting null does nothing.
            delete first;
            return a;
        }
        if (first == nullptr) first = a;
        else delete a;
    }
    // Still null only if the list held nothing but the dummy.
    if (first == nullptr) {
        first = new RtAudio();
        first->showWarnings(false);
    }
    return first;
}
