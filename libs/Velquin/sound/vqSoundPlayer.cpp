#include "vqSoundPlayer.h"

#include "soundDecode.h"
#include "soundMixer.h"
#include "vqLoadMessage.h"           // vqPrintLoadFailure(), vqLoadProblem()

#include <algorithm>  // std::max()
#include <cmath>     // cos(), sin(), isnan()
#include <climits>   // INT_MAX
#include <complex>
#include <string>
#include <utility>   // std::move()
#include <vector>

//--- module state -----------------------------------------------------------
// Longest sound decoded whole into memory; anything longer streams
static constexpr double kWholeSeconds = 10.0;
// the spectrum's window and its result
static constexpr int kSpectrumFrames = 1024;
static float spectrum[kSpectrumFrames / 2];

//--- internal helpers -------------------------------------------------------
namespace {

void fftInPlace(std::complex<float>* x, int n)
{
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double a = -2 * M_PI / len;
        const std::complex<float> wl((float)std::cos(a), (float)std::sin(a));
        for (int i = 0; i < n; i += len) {
            std::complex<float> w(1);
            for (int k = 0; k < len / 2; k++) {
                const std::complex<float> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

double lengthFrames(const smChannel* ch)
{
    return ch ? (double)ch->frames : 0.0;
}

// A place in frames as milliseconds, held within what an int holds (a damaged
// file may claim a length of centuries)
int framesToMs(double frames)
{
    const double ms = frames * 1000.0 / kMixRate;
    return !(ms > 0) ? 0 : (ms >= (double)INT_MAX ? INT_MAX : (int)ms);
}

// v held within lo .. hi; the infinities are held like any other value
float held(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

//--- public functions -------------------------------------------------------
vqSoundPlayer::vqSoundPlayer() = default;

vqSoundPlayer::~vqSoundPlayer()
{
    unloadSound();
}

bool vqSoundPlayer::loadSound(const char* path, bool bStream)
{
    unloadSound();
    std::string why;
    sdInfo info;
    bool ok = sdProbe(path, &info, &why);
    std::vector<float> lr;
    sdStream stream = nullptr;
    if (ok && !bStream && info.seconds <= kWholeSeconds + 0.5) {
        // the container's length may be wrong: the decode itself gives up past
        // it, and such a sound streams after all
        const int got = sdDecodeWhole(path, kMixRate, kWholeSeconds + 0.5, &lr, &why);
        ok = got != 0;
        bStream = got < 0;
    } else {
        bStream = ok;
    }
    if (bStream) {
        stream = sdOpenStream(path, kMixRate, &why);
        ok = stream != nullptr;
    }
    if (!ok) {
        vqPrintLoadFailure("vqSoundPlayer", path, vqLoadProblem(path, why));
        return false;
    }
    channel = smNewChannel(std::move(lr), stream);
    setVolume(volume);
    setPan(pan);
    setSpeed(speed);
    setLoop(bLoop);
    return true;
}

void vqSoundPlayer::unloadSound()
{
    smReleaseChannel(channel);
    channel = nullptr;
    bStarted = false;
    bPaused = false;
    startFrame = 0;
}

void vqSoundPlayer::play()
{
    if (channel == nullptr) return;
    bPaused = false;
    channel->bPaused.store(false);
    bStarted = smPlay(channel, startFrame, bMultiPlay);
    startFrame = 0;
}

void vqSoundPlayer::stop()
{
    if (channel == nullptr) return;
    smStop(channel);
    bStarted = false;
    startFrame = 0;
}

void vqSoundPlayer::setPaused(bool bPause)
{
    bPaused = bPause;
    if (channel) channel->bPaused.store(bPause);
}

void vqSoundPlayer::setLoop(bool bLooping)
{
    bLoop = bLooping;
    if (channel == nullptr) return;
    channel->bLoop.store(bLooping);
    if (channel->stream) sdStreamSetLoop(channel->stream, bLooping);
}

void vqSoundPlayer::setMultiPlay(bool bMulti)
{
    bMultiPlay = bMulti;
}

// NOTE: a NaN given to a setter is refused (the setting stays as it was):
// it would otherwise reach the mix as a NaN gain or a place no frame has
void vqSoundPlayer::setVolume(float vol)
{
    if (std::isnan(vol)) return;
    volume = held(vol, 0.f, kMixMaxGain);
    if (channel) channel->volume.store(volume);
}

void vqSoundPlayer::setPan(float p)
{
    if (std::isnan(p)) return;
    pan = held(p, -1.f, 1.f);
    if (channel) channel->pan.store(pan);
}

void vqSoundPlayer::setSpeed(float s)
{
    if (std::isnan(s)) return;
    // beyond 100 times a voice would skip whole buffers of its sound at a step
    speed = held(s, 0.f, 100.f);
    if (channel) channel->speed.store(speed);
}

void vqSoundPlayer::setPosition(float pct)
{
    if (channel == nullptr || std::isnan(pct)) return;
    pct = held(pct, 0.f, 1.f);
    // to the nearest frame: a jump is sample-exact
    const double frame = std::floor(pct * lengthFrames(channel) + 0.5);
    if (isPlaying()) smSeek(channel, frame);
    else startFrame = frame;
}

void vqSoundPlayer::setPositionMS(int ms)
{
    if (channel == nullptr) return;
    double frame = std::floor((ms > 0 ? ms : 0) * (double)kMixRate / 1000.0 + 0.5);
    if (channel->frames > 0 && frame > (double)channel->frames) frame = (double)channel->frames;
    if (isPlaying()) smSeek(channel, frame);
    else startFrame = frame;
}

float vqSoundPlayer::getPosition() const
{
    const double len = lengthFrames(channel);
    if (len <= 0) return 0.f;
    const double frame = isPlaying() ? channel->position.load() : startFrame;
    return (float)std::fmin(1.0, frame / len);
}

int vqSoundPlayer::getPositionMS() const
{
    if (channel == nullptr) return 0;
    return framesToMs(isPlaying() ? channel->position.load() : startFrame);
}

bool vqSoundPlayer::isPlaying() const
{
    // from play() to stop() (or the end of every voice): a play() the mix has
    // not taken yet counts, a stop() not taken yet does not
    return channel != nullptr && bStarted && (channel->voices.load() > 0 || smOrdersPending(channel));
}

float vqSoundPlayer::getVolume() const { return volume; }
float vqSoundPlayer::getPan() const { return pan; }
float vqSoundPlayer::getSpeed() const { return speed; }
bool vqSoundPlayer::isLoaded() const { return channel != nullptr; }
bool vqSoundPlayer::isStreaming() const { return channel != nullptr && channel->stream != nullptr; }

int vqSoundPlayer::getLengthMS() const
{
    return framesToMs(lengthFrames(channel));
}

void vqSoundStopAll()
{
    smStopAll();
}

void vqSoundSetVolume(float vol)
{
    smSetMasterVolume(vol);
}

float* vqSoundGetSpectrum(int nBands)
{
    const int bins = kSpectrumFrames / 2;
    nBands = nBands < 1 ? 1 : (nBands > bins ? bins : nBands);
    static float mono[kSpectrumFrames];
    static std::complex<float> x[kSpectrumFrames];
    smReadTap(mono, kSpectrumFrames);
    for (int i = 0; i < kSpectrumFrames; i++) {
        const float hann = 0.5f - 0.5f * (float)std::cos(2 * M_PI * i / (kSpectrumFrames - 1));
        x[i] = mono[i] * hann;
    }
    fftInPlace(x, kSpectrumFrames);
    // a sine of amplitude A gives N A / 4 in its bin under the Hann window
    const float scale = 4.f / kSpectrumFrames;
    for (int b = 0; b < nBands; b++) {
        const int lo = b * bins / nBands, hi = std::max(lo + 1, (b + 1) * bins / nBands);
        float peak = 0;
        for (int k = lo; k < hi; k++) peak = std::max(peak, std::abs(x[k]) * scale);
        spectrum[b] = peak;
    }
    return spectrum;
}
