//----------------------------------------------------------------------------
// vqSoundFuzzInput - what one input of the sound player's fuzz target does,
// shared by the target and by the replay of its regression inputs
//----------------------------------------------------------------------------
// Byte 0 picks the file name's extension (kSoundExtensions[byte % count]),
// byte 1 the order of the calls (bit 0: streamed); the rest is the file. The
// file is loaded, then played for a few buffers of the mixer, rendered by the
// caller's thread with the device stopped (smPauseDevice): plays (multi-play
// too), speed, pan, a jump, loop, pause, another jump, the position read back,
// the spectrum, a second load the other way, the stop, and a play after a
// refusal.
#pragma once

#include "Velquin.h"
#include "soundMixer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vqfuzz {

// The regression inputs depend on this order: append, never reorder.
const char* const kSoundExtensions[] = {".wav", ".aiff", ".flac", ".ogg", ".opus", ".mp3",
                                        ".m4a", ".aac", ".mp4", "", ".dat"};
const size_t kSoundExtensionCount = sizeof(kSoundExtensions) / sizeof(kSoundExtensions[0]);

struct SoundRun {
    bool bWritten = false;   // the input made a file
    bool bLoaded = false;    // loadSound took it
    bool bBadOutput = false; // a mixed sample was NaN or beyond full scale
};

inline void mixBuffers(int buffers, SoundRun* run)
{
    float out[kMixBufferFrames * 2];
    for (int i = 0; i < buffers; i++) {
        smRender(out, kMixBufferFrames);
        for (float s : out)
            if (!(s >= -1.f && s <= 1.f)) run->bBadOutput = true;
    }
}

inline SoundRun runSoundInput(const std::string& dir, const uint8_t* data, size_t size)
{
    SoundRun run;
    if (size < 2) return run;
    const unsigned order = data[1];
    const std::string path = dir + "/input" + kSoundExtensions[data[0] % kSoundExtensionCount];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return run;
    if (size > 2) fwrite(data + 2, 1, size - 2, f);
    fclose(f);
    run.bWritten = true;
    {
        vqSoundPlayer p;
        run.bLoaded = p.loadSound(path.c_str(), order & 1);
        if (run.bLoaded) {
            p.setMultiPlay(order & 2);
            p.play();
            mixBuffers(2, &run);
            p.play();
            p.setSpeed(order & 4 ? 2.5f : 0.5f);
            p.setPan(order & 8 ? -1.f : 0.3f);
            mixBuffers(2, &run);
            p.setPosition(order & 16 ? 0.999f : 0.5f);
            p.setLoop(order & 32);
            mixBuffers(3, &run);
            p.setPaused(true);
            mixBuffers(1, &run);
            p.setPaused(false);
            p.setPositionMS(order & 64 ? 1 : 100000000);
            mixBuffers(2, &run);
            volatile float keep = p.getPosition() + (float)p.getPositionMS() + (float)p.getLengthMS() +
                                  vqSoundGetSpectrum(order & 128 ? 512 : 7)[0];
            (void)keep;
            if (order & 128) p.loadSound(path.c_str(), !(order & 1));   // again, the other way
            mixBuffers(1, &run);
            p.stop();
        }
        p.play();   // after a refusal: nothing
        mixBuffers(1, &run);
    }
    mixBuffers(1, &run);   // the mixer lets the player's sound go
    unlink(path.c_str());
    return run;
}

} // namespace vqfuzz
