// The sound players' mixer: one stream of its own on the default device.
#include "soundMixer.h"

#include "audioSystem.h"
#include "vqKitHooks.h"

#include <RtAudio.h>
#include <algorithm>   // std::min()
#include <chrono>
#include <cmath>       // cos(), sin(), floor()
#include <cstring>     // memset()
#include <thread>

//--- module state -----------------------------------------------------------
namespace {

enum CommandType { kPlay, kStop, kSeek, kRelease, kStopAll };

struct Command {
    CommandType type;
    smChannel* ch;
    double frame;
    bool bNewVoice;
    unsigned streamSerial;   // of the seek a streamed voice starts at
};

// Single producer (the main thread), single consumer (the callback)
constexpr unsigned kQueueSize = 4096;
Command queue[kQueueSize];
std::atomic<unsigned> queueWrite{0}, queueRead{0};
unsigned sentCommands = 0;   // main thread: commands put in the queue

struct Voice {
    smChannel* ch = nullptr;   // null: free
    long id = 0;
    double pos = 0;            // whole sounds: place in frames
    // streamed sounds, played as a tape: cur is the frame at place, nxt the one after
    unsigned streamSerial = 0;
    bool bPrimed = false, bHaveNext = false;
    float cur[2] = {0, 0}, nxt[2] = {0, 0};
    long place = 0;
    double frac = 0;
};
// callback only
Voice voices[kMixVoices];
long nextVoiceId = 0;

std::atomic<float> masterVolume{1.f};
std::atomic<float> tapShared[kMixTapFrames];
std::atomic<unsigned> tapWrite{0};

// the hand-over of the mix between the device's callback and smRender
std::atomic<bool> bInCallback{false}, bManualRender{false};
// the recorder's tap of each buffer handed to the device (read inside the callback)
std::atomic<vqAudioTapFn> tapFn{nullptr};
std::atomic<void*> tapUser{nullptr};
// rendering for a recording frame by frame: a streamed sound's frame not read
// yet is waited for, so the same program renders the same sound every time
std::atomic<bool> bRenderWaits{false};

std::atomic<long> buffers{0}, droppedPlays{0}, clippedSamples{0}, underruns{0};

// main thread
RtAudio* audio = nullptr;
bool bTried = false, bOpen = false, bManual = false;
int bufferFrames = kMixBufferFrames, latencyFrames = 0;
unsigned streamSerials = 1;            // serial 1 is the stream's own start
struct Retired {
    smChannel* ch;
    unsigned after;   // freed once the callback has taken this many commands
};
// on the heap for good: a player destroyed at the program's exit still lets its channel go
std::vector<Retired>& graveyard = *new std::vector<Retired>;
sdStream lastSought = nullptr;   // the stream of the last play or jump

//--- internal helpers -------------------------------------------------------

bool accepting()
{
    return bOpen || bManual;
}

// Frees the channels the callback has let go
void bury()
{
    const unsigned taken = queueRead.load(std::memory_order_acquire);
    for (size_t i = 0; i < graveyard.size();) {
        if ((int)(taken - graveyard[i].after) >= 0) {
            if (graveyard[i].ch->stream == lastSought) lastSought = nullptr;
            sdCloseStream(graveyard[i].ch->stream);
            delete graveyard[i].ch;
            graveyard[i] = graveyard.back();
            graveyard.pop_back();
        } else {
            i++;
        }
    }
}

bool send(const Command& c)
{
    bury();
    // a full queue drains within a buffer or two of a running device
    for (int tries = 0; queueWrite.load(std::memory_order_relaxed) - queueRead.load(std::memory_order_acquire) >= kQueueSize; tries++) {
        if (tries > 100 || !bOpen) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const unsigned w = queueWrite.load(std::memory_order_relaxed);
    queue[w % kQueueSize] = c;
    queueWrite.store(w + 1, std::memory_order_release);
    sentCommands = w + 1;
    return true;
}

//--- the callback's work ----------------------------------------------------

// A streamed sound's next frame; rendering for a recording, what the reader
// has yet to decode is waited for (a second at most: a reader that stalls
// longer is heard as an underrun, as on the device)
int nextStreamFrame(sdStream s, unsigned serial, float* lr, long* frame)
{
    int got = sdStreamNextFrame(s, serial, lr, frame);
    for (int waited = 0; got == 0 && bRenderWaits.load(std::memory_order_relaxed) && waited < 5000; waited++) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        got = sdStreamNextFrame(s, serial, lr, frame);
    }
    return got;
}

void endVoice(Voice& v)
{
    v.ch->voices.store(v.ch->voices.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    v.ch = nullptr;
}

void startAt(Voice& v, double from, unsigned streamSerial)
{
    v.pos = from;
    v.streamSerial = streamSerial;
    v.bPrimed = v.bHaveNext = false;
    v.place = (long)from;
    v.frac = 0;
}

void takeCommands()
{
    const unsigned end = queueWrite.load(std::memory_order_acquire);
    unsigned r = queueRead.load(std::memory_order_relaxed);
    for (; r != end; r++) {
        const Command& c = queue[r % kQueueSize];
        if (c.type == kPlay) {
            Voice* v = nullptr;
            if (!c.bNewVoice || c.ch->stream != nullptr) {
                // start the channel's voice over; any others end
                for (Voice& o : voices) {
                    if (o.ch != c.ch) continue;
                    if (v == nullptr) v = &o;
                    else endVoice(o);
                }
            }
            if (v == nullptr) {
                for (Voice& o : voices) {
                    if (o.ch == nullptr) {
                        v = &o;
                        break;
                    }
                }
                if (v == nullptr) {
                    droppedPlays.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                v->ch = c.ch;
                c.ch->voices.store(c.ch->voices.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            }
            v->id = nextVoiceId++;
            c.ch->newestVoice = v->id;
            startAt(*v, c.frame, c.streamSerial);
            c.ch->position.store(c.frame, std::memory_order_relaxed);
        } else if (c.type == kSeek) {
            for (Voice& o : voices)
                if (o.ch == c.ch) startAt(o, c.frame, c.streamSerial);
            c.ch->position.store(c.frame, std::memory_order_relaxed);
        } else {
            for (Voice& o : voices)
                if (o.ch != nullptr && (c.type == kStopAll || o.ch == c.ch)) endVoice(o);
        }
    }
    queueRead.store(r, std::memory_order_release);
}

// Adds n frames of a whole sound's voice to out. False when the voice ended.
bool mixWhole(Voice& v, float* out, int n, float gl, float gr, double speed, bool bLoop)
{
    const smChannel* ch = v.ch;
    const long frames = ch->frames;
    const float* lr = ch->lr.data();
    for (int f = 0; f < n; f++) {
        if (v.pos >= (double)frames) {
            if (!bLoop) return false;
            v.pos = std::fmod(v.pos, (double)frames);
        }
        const long i = (long)v.pos;
        const double frac = v.pos - (double)i;
        float l = lr[i * 2], r = lr[i * 2 + 1];
        if (frac > 0) {
            // between two frames: the one after, across the wrap when looping
            const long j = i + 1 < frames ? i + 1 : (bLoop ? 0 : -1);
            const float l2 = j >= 0 ? lr[j * 2] : 0.f, r2 = j >= 0 ? lr[j * 2 + 1] : 0.f;
            l += (float)frac * (l2 - l);
            r += (float)frac * (r2 - r);
        }
        out[f * 2] += l * gl;
        out[f * 2 + 1] += r * gr;
        v.pos += speed;
    }
    return true;
}

// The same for a streamed sound, pulled from its ring as a tape
bool mixStream(Voice& v, float* out, int n, float gl, float gr, double speed)
{
    sdStream s = v.ch->stream;
    for (int f = 0; f < n; f++) {
        if (!v.bPrimed) {
            const int got = nextStreamFrame(s, v.streamSerial, v.cur, &v.place);
            if (got < 0) return false;
            if (got == 0) continue;   // the seek is not served yet: silence
            v.bPrimed = true;
            v.frac = 0;
        }
        if (!v.bHaveNext && v.frac > 0) {
            long p;
            const int got = nextStreamFrame(s, v.streamSerial, v.nxt, &p);
            v.bHaveNext = got > 0;
        }
        float l = v.cur[0], r = v.cur[1];
        if (v.bHaveNext && v.frac > 0) {
            l += (float)v.frac * (v.nxt[0] - l);
            r += (float)v.frac * (v.nxt[1] - r);
        }
        out[f * 2] += l * gl;
        out[f * 2 + 1] += r * gr;
        v.frac += speed;
        while (v.frac >= 1.0) {
            if (!v.bHaveNext) {
                long p;
                const int got = nextStreamFrame(s, v.streamSerial, v.nxt, &p);
                if (got < 0) return false;
                if (got == 0) {
                    // the reader fell behind: hold this frame until it catches up
                    underruns.fetch_add(1, std::memory_order_relaxed);
                    v.frac = 0;
                    break;
                }
            }
            v.cur[0] = v.nxt[0];
            v.cur[1] = v.nxt[1];
            v.place++;
            v.bHaveNext = false;
            v.frac -= 1.0;
        }
        v.pos = (double)v.place + v.frac;
    }
    return true;
}

void render(float* out, int frames)
{
    takeCommands();
    memset(out, 0, sizeof(float) * 2 * (size_t)frames);
    for (Voice& v : voices) {
        smChannel* ch = v.ch;
        if (ch == nullptr || ch->bPaused.load(std::memory_order_relaxed)) continue;
        const float vol = ch->volume.load(std::memory_order_relaxed);
        const float pan = ch->pan.load(std::memory_order_relaxed);
        // equal power: cos and sin of a quarter turn across the pan's range
        const double angle = (std::fmin(1.0, std::fmax(-1.0, pan)) + 1.0) * M_PI / 4;
        const float gl = vol * (float)std::cos(angle), gr = vol * (float)std::sin(angle);
        const double speed = std::fmax(0.0, ch->speed.load(std::memory_order_relaxed));
        const bool bAlive = ch->stream ? mixStream(v, out, frames, gl, gr, speed)
                                       : mixWhole(v, out, frames, gl, gr, speed, ch->bLoop.load(std::memory_order_relaxed));
        if (v.id == ch->newestVoice) ch->position.store(v.pos, std::memory_order_relaxed);
        if (!bAlive) endVoice(v);
    }
    // the sum is clamped at full scale: exact below it, held at it above
    const float master = masterVolume.load(std::memory_order_relaxed);
    long clipped = 0;
    unsigned w = tapWrite.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < 2; c++) {
            float& s = out[i * 2 + c];
            s *= master;
            if (s > 1.f || s < -1.f) {
                s = s > 0 ? 1.f : -1.f;
                clipped++;
            }
        }
        tapShared[w++ % kMixTapFrames].store(0.5f * (out[i * 2] + out[i * 2 + 1]), std::memory_order_relaxed);
    }
    tapWrite.store(w, std::memory_order_release);
    if (clipped) clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    buffers.fetch_add(1, std::memory_order_relaxed);
}

// The device's callbacks stopped (the mix then renders only by hand) or started
// again; bOpenNow opens the stream first when no play has yet
void holdDevice(bool bHold, bool bOpenNow)
{
    bManual = bHold;
    if (bHold) {
        // a callback under way finishes its buffer before the caller renders
        bManualRender.store(true);
        while (bInCallback.load()) std::this_thread::yield();
    }
    if (!bTried && bOpenNow) smEnsureStream();
    if (!bHold) bManualRender.store(false);
    if (!bOpen) return;
    try {
        if (bHold && audio->isStreamRunning()) audio->stopStream();
        if (!bHold && !audio->isStreamRunning()) audio->startStream();
    } catch (RtAudioError& err) {
        err.printMessage();
    }
}

int streamCallback(void* outputBuffer, void* /*inputBuffer*/, unsigned int nFrames,
                   double /*streamTime*/, RtAudioStreamStatus /*status*/, void* /*userData*/)
{
    // the mix belongs to one renderer at a time: this callback, or the caller
    // of smRender once smPauseDevice has seen the callback out
    bInCallback.store(true);
    if (bManualRender.load()) {
        memset(outputBuffer, 0, sizeof(float) * 2 * nFrames);
    } else {
        render(static_cast<float*>(outputBuffer), (int)nFrames);
        const vqAudioTapFn tap = tapFn.load();
        if (tap) tap(static_cast<const float*>(outputBuffer), (int)nFrames, 2, tapUser.load());
    }
    bInCallback.store(false);
    return 0;
}

} // namespace

//--- public functions -------------------------------------------------------
smChannel* smNewChannel(std::vector<float>&& lr, sdStream stream)
{
    smChannel* ch = new smChannel;
    ch->lr = std::move(lr);
    ch->stream = stream;
    ch->frames = stream ? sdStreamFrames(stream) : (long)(ch->lr.size() / 2);
    return ch;
}

void smReleaseChannel(smChannel* ch)
{
    if (ch == nullptr) return;
    if (!accepting() && sentCommands == queueRead.load(std::memory_order_acquire)) {
        // no callback runs, none will look at it again
        if (ch->stream == lastSought) lastSought = nullptr;
        sdCloseStream(ch->stream);
        delete ch;
        return;
    }
    if (!send({kRelease, ch, 0, false, 0})) {
        // the callback may still hold it: kept for good rather than freed under it
        return;
    }
    graveyard.push_back({ch, sentCommands});
}

bool smEnsureStream()
{
    if (bTried) return accepting();
    bTried = true;
    try {
        audio = openAudioSystem();
        RtAudio::StreamParameters out;
        out.deviceId = audio->getDefaultOutputDevice();
        out.nChannels = 2;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = kMixDeviceBuffers;
        options.streamName = "velquin sounds";
        unsigned int frames = kMixBufferFrames;
        audio->openStream(&out, nullptr, RTAUDIO_FLOAT32, kMixRate, &frames, &streamCallback, nullptr, &options);
        bufferFrames = frames > 0 ? (int)frames : kMixBufferFrames;
        const long reported = audio->getStreamLatency();
        latencyFrames = reported > 0 ? (int)reported : bufferFrames * kMixDeviceBuffers;
        if (!bManual) audio->startStream();
        bOpen = true;
    } catch (RtAudioError& err) {
        err.printMessage();
        bOpen = false;
    }
    return accepting();
}

bool smPlay(smChannel* ch, double from, bool bNewVoice)
{
    if (ch == nullptr || !smEnsureStream()) return false;
    unsigned serial = 0;
    if (ch->stream) {
        serial = ++streamSerials;
        sdStreamSeek(ch->stream, (long)from, serial);
        lastSought = ch->stream;
    }
    return send({kPlay, ch, from, bNewVoice, serial});
}

void smStop(smChannel* ch)
{
    if (ch != nullptr && accepting()) send({kStop, ch, 0, false, 0});
}

void smSeek(smChannel* ch, double to)
{
    if (ch == nullptr || !accepting()) return;
    unsigned serial = 0;
    if (ch->stream) {
        serial = ++streamSerials;
        sdStreamSeek(ch->stream, (long)to, serial);
        lastSought = ch->stream;
    }
    send({kSeek, ch, to, false, serial});
}

void smStopAll()
{
    if (accepting()) send({kStopAll, nullptr, 0, false, 0});
}

void smSetMasterVolume(float v)
{
    masterVolume.store(v < 0 ? 0.f : v, std::memory_order_relaxed);
}

float smGetMasterVolume()
{
    return masterVolume.load(std::memory_order_relaxed);
}

bool smCommandsPending()
{
    return (int)(sentCommands - queueRead.load(std::memory_order_acquire)) > 0;
}

void smReadTap(float* mono, int n)
{
    if (n > kMixTapFrames) n = kMixTapFrames;
    const unsigned w = tapWrite.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++)
        mono[i] = tapShared[(w - (unsigned)n + (unsigned)i) % kMixTapFrames].load(std::memory_order_relaxed);
}

void smGetStats(smStats* s)
{
    s->bOpen = bOpen;
    s->bufferFrames = bufferFrames;
    s->latencyFrames = latencyFrames;
    s->buffers = buffers.load();
    s->droppedPlays = droppedPlays.load();
    s->clippedSamples = clippedSamples.load();
    s->underruns = underruns.load();
    s->seekSeconds = sdStreamSeekSeconds(lastSought);
}

void smRender(float* out, int frames)
{
    render(out, frames);
}

void smPauseDevice(bool bPause)
{
    holdDevice(bPause, true);
}

//--- the recorder's hooks (vqKitHooks.h) ----------------------------------------
void vqSoundPlayersSetTap(vqAudioTapFn tap, void* user)
{
    if (tap) {
        tapUser.store(user);
        tapFn.store(tap);
        return;
    }
    tapFn.store(nullptr);
    // a callback that read the old tap may still be calling it
    while (bInCallback.load()) std::this_thread::yield();
    tapUser.store(nullptr);
}

void vqSoundPlayersHold(bool bHold)
{
    // the device's callback is out before the rendering waits, and back only
    // after; a mix not open yet opens at its first play, held
    if (!bHold) bRenderWaits.store(false);
    holdDevice(bHold, false);
    if (bHold) bRenderWaits.store(true);
}

void vqSoundPlayersRender(float* out, int frames)
{
    for (int done = 0; done < frames; done += kMixBufferFrames)
        render(out + (size_t)done * 2, std::min(kMixBufferFrames, frames - done));
}
