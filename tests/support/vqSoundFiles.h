//----------------------------------------------------------------------------
// vqSoundFiles - sound files made with the ffmpeg command at test time for the
// sound player's tests, and what the mixer is expected to make of them
//----------------------------------------------------------------------------
#pragma once

#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vqtest {

// The folder this test binary makes its sounds in
inline const std::string& soundDir()
{
    static const std::string d = makeTempDir("vqsoundplayer");
    return d;
}

// Makes soundDir()/name with ffmpeg from a lavfi source and the given output
// options (once per binary); its path
inline std::string makeSound(const std::string& name, const std::string& source,
                             const std::vector<std::string>& outOptions)
{
    const std::string path = soundDir() + "/" + name;
    if (!readFile(path).empty()) return path;
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", source};
    args.insert(args.end(), outOptions.begin(), outOptions.end());
    args.push_back(path);
    Child c = spawn("/usr/bin/ffmpeg", args);
    EXPECT_EQ(waitExit(c, 120000), 0) << name << ": " << c.err();
    return path;
}

// A tone source: left at leftHz, right at rightHz (0: a mono file at leftHz)
inline std::string toneSource(double seconds, double leftHz, double rightHz = 0, double amp = 0.5,
                              int rate = 44100)
{
    char src[256];
    if (rightHz > 0)
        snprintf(src, sizeof src, "aevalsrc=%g*sin(2*PI*%g*t)|%g*sin(2*PI*%g*t):s=%d:d=%g", amp, leftHz,
                 amp, rightHz, rate, seconds);
    else
        snprintf(src, sizeof src, "aevalsrc=%g*sin(2*PI*%g*t):s=%d:d=%g", amp, leftHz, rate, seconds);
    return src;
}

// A second of 440 Hz at 0.5, mono, float WAV
inline std::string monoTone()
{
    return makeSound("tone440.wav", toneSource(1.0, 440), {"-c:a", "pcm_f32le"});
}

// A quarter second of 900 Hz at 0.5, mono, float WAV: 49 samples a cycle at
// 44100 Hz, 225 whole cycles, so that it loops without a break
inline std::string loopTone()
{
    return makeSound("loop900.wav", toneSource(0.25, 900, 0, 0.5), {"-c:a", "pcm_f32le"});
}

// A click: one sample at 0.25, then `seconds` at 0.01, mono, float WAV: in a
// mix the level after the clicks tells how many voices sound
inline std::string clickWithTail(const std::string& name, double seconds)
{
    char src[160];
    snprintf(src, sizeof src, "aevalsrc=0.25*lt(t\\,1/44100)+0.01*gte(t\\,1/44100):s=44100:d=%g", seconds);
    return makeSound(name, src, {"-c:a", "pcm_f32le"});
}

// The equal-power gains of a pan
inline double leftGain(double pan) { return std::cos((pan + 1) * M_PI / 4); }
inline double rightGain(double pan) { return std::sin((pan + 1) * M_PI / 4); }

// The samples of a mono float WAV made by ffmpeg
inline std::vector<float> wavSamples(const std::string& path)
{
    const std::vector<unsigned char> bytes = readFile(path);
    std::vector<float> out;
    for (size_t i = 12; i + 8 <= bytes.size();) {
        uint32_t len;
        memcpy(&len, &bytes[i + 4], 4);
        if (memcmp(&bytes[i], "data", 4) == 0) {
            out.resize(std::min<size_t>(len, bytes.size() - i - 8) / 4);
            memcpy(out.data(), &bytes[i + 8], out.size() * 4);
            break;
        }
        i += 8 + len + (len & 1);
    }
    return out;
}

} // namespace vqtest
