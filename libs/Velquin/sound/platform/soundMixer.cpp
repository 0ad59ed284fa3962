// The sound players' mixer: one stream of its own on the default device.
#include "soundMixer.h"

#include "audioSystem.h"
#include "vqKitHooks.h"

#include <RtAudio.h>
#include <algorithm>   // std::max(), std::min()
#include <chrono>
#include <cmath>       // cos(), sin(), floor(), isnan()
#include <cstring>     // memset()
#include <thread>

//--- module state -----------------------------------------------------------
namespace {

struct Voice {
    smChannel* ch = nullptr;   // null: free
    unsigned long play = 0;    // its number among the channel's plays
    unsigned long moves = 0;   // the channel's jumps it has taken
    double pos = 0;            // whole sounds: place in frames
    // streamed sounds, played as a tape: cur is the frame at place, nxt the one after
    unsigned streamSerial = 0;
    bool bPrimed = false, bHaveNext = false;
    float cur[2] = {0, 0}, nxt[2] = {0, 0};
    long place = 0;
    double frac = 0;
};
// the renderer's: the callback's, or the main thread's while it is the only
// renderer (mainThreadRenders)
Voice voices[kMixVoices];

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
// buffers begun and ended, to know when no buffer can touch a channel let go
std::atomic<unsigned long> rendersBegun{0}, rendersEnded{0};

// The channels whose orders the callback reads: the main thread links and
// unlinks them, the callback only walks the list
std::atomic<smChannel*> channels{nullptr};

// main thread
RtAudio* audio = nullptr;
bool bTried = false, bOpen = false, bManual = false;
int bufferFrames = kMixBufferFrames, latencyFrames = 0;
unsigned streamSerials = 1;            // serial 1 is the stream's own start
struct Retired {
    smChannel* ch;
    unsigned long after;   // freed once this many buffers have ended
};
// on the heap for good: a player destroyed at the program's exit still lets its channel go
std::vector<Retired>& graveyard = *new std::vector<Retired>;
sdStream lastSought = nullptr;   // the stream of the last play or jump

constexpr unsigned kFresh = 4;   // the middle slot holds orders the callback has not taken

//--- internal helpers -------------------------------------------------------

bool accepting()
{
    return bOpen || bManual;
}

// No device's callback renders, now or later: the main thread (smRender) is
// the only renderer, so it may touch the voices itself
bool mainThreadRenders()
{
    return !bOpen || bManual;
}

void freeChannel(smChannel* ch)
{
    if (ch->stream == lastSought) lastSought = nullptr;
    sdCloseStream(ch->stream);
    delete ch;
}

// Frees the channels no buffer can touch any more
void bury()
{
    const unsigned long ended = rendersEnded.load();
    for (size_t i = 0; i < graveyard.size();) {
        if (ended >= graveyard[i].after) {
            freeChannel(graveyard[i].ch);
            graveyard[i] = graveyard.back();
            graveyard.pop_back();
        } else {
            i++;
        }
    }
}

// Hands the channel's orders as they stand to the callback
void sendOrders(smChannel* ch)
{
    bury();
    ch->asked.serial++;
    ch->orders[ch->ordersBack] = ch->asked;
    ch->ordersBack = ch->ordersMiddle.exchange(ch->ordersBack | kFresh, std::memory_order_acq_rel) & 3;
}

void stopOrders(smChannel* ch)
{
    ch->asked.stoppedUpTo = ch->asked.plays;
    sendOrders(ch);
}

void unlink(smChannel* ch)
{
    smChannel* at = channels.load();
    if (at == ch) {
        channels.store(ch->next.load());
        return;
    }
    for (; at != nullptr; at = at->next.load()) {
        if (at->next.load() == ch) {
            at->next.store(ch->next.load());
            return;
        }
    }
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

Voice* freeVoice()
{
    for (Voice& o : voices)
        if (o.ch == nullptr) return &o;
    return nullptr;
}

// Brings the channel's voices to its latest orders, if it has new ones
void takeOrders(smChannel* ch)
{
    if (!(ch->ordersMiddle.load(std::memory_order_relaxed) & kFresh)) return;
    ch->ordersFront = ch->ordersMiddle.exchange(ch->ordersFront, std::memory_order_acq_rel) & 3;
    const smOrders& o = ch->orders[ch->ordersFront];
    bool bMoved = false;
    for (Voice& v : voices) {
        if (v.ch != ch) continue;
        if (v.play <= o.stoppedUpTo) {
            endVoice(v);
        } else if (v.play <= o.movedUpTo && v.moves < o.moves) {
            startAt(v, o.movedTo, o.streamSerial);
            v.moves = o.moves;
            bMoved = true;
        }
    }
    // the voices asked for since the last orders taken and not stopped since:
    // the latest kMixVoices of them, the rest dropped
    unsigned long first = std::max(ch->playsTaken, o.stoppedUpTo) + 1;
    if (o.plays >= first && o.plays - first >= (unsigned long)kMixVoices) {
        droppedPlays.fetch_add((long)(o.plays - first + 1 - kMixVoices), std::memory_order_relaxed);
        first = o.plays - kMixVoices + 1;
    }
    for (unsigned long p = first; p <= o.plays; p++) {
        Voice* v = freeVoice();
        if (v == nullptr) {
            droppedPlays.fetch_add((long)(o.plays - p + 1), std::memory_order_relaxed);
            break;
        }
        v->ch = ch;
        ch->voices.store(ch->voices.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        v->play = p;
        v->moves = o.moves;
        startAt(*v, p <= o.movedUpTo ? o.movedTo : (p == o.fromPlay ? o.from : 0.0), o.streamSerial);
        ch->newestVoice = p;
        ch->position.store(v->pos, std::memory_order_relaxed);
    }
    ch->playsTaken = std::max(ch->playsTaken, o.plays);
    if (bMoved && o.movedUpTo >= ch->newestVoice) ch->position.store(o.movedTo, std::memory_order_relaxed);
    ch->ordersTaken.store(o.serial, std::memory_order_release);
}

void takeAllOrders()
{
    for (smChannel* ch = channels.load(); ch != nullptr; ch = ch->next.load())
        if (!ch->bReleased.load()) takeOrders(ch);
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
    rendersBegun.fetch_add(1);
    takeAllOrders();
    memset(out, 0, sizeof(float) * 2 * (size_t)frames);
    for (Voice& v : voices) {
        smChannel* ch = v.ch;
        if (ch == nullptr) continue;
        if (ch->bReleased.load()) {
            endVoice(v);
            continue;
        }
        if (ch->bPaused.load(std::memory_order_relaxed)) continue;
        const float vol = ch->volume.load(std::memory_order_relaxed);
        const float pan = ch->pan.load(std::memory_order_relaxed);
        // equal power: cos and sin of a quarter turn across the pan's range
        const double angle = (std::fmin(1.0, std::fmax(-1.0, pan)) + 1.0) * M_PI / 4;
        const float gl = vol * (float)std::cos(angle), gr = vol * (float)std::sin(angle);
        const double speed = std::fmax(0.0, ch->speed.load(std::memory_order_relaxed));
        const bool bAlive = ch->stream ? mixStream(v, out, frames, gl, gr, speed)
                                       : mixWhole(v, out, frames, gl, gr, speed, ch->bLoop.load(std::memory_order_relaxed));
        if (v.play == ch->newestVoice) ch->position.store(v.pos, std::memory_order_relaxed);
        if (!bAlive) endVoice(v);
    }
    // the sum is clamped at full scale: exact below it, held at it above; a
    // NaN (infinities of opposite sign met) is made silence
    const float master = masterVolume.load(std::memory_order_relaxed);
    long clipped = 0;
    unsigned w = tapWrite.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < 2; c++) {
            float& s = out[i * 2 + c];
            s *= master;
            if (!(s >= -1.f && s <= 1.f)) {
                s = s > 0 ? 1.f : (s < 0 ? -1.f : 0.f);
                clipped++;
            }
        }
        tapShared[w++ % kMixTapFrames].store(0.5f * (out[i * 2] + out[i * 2 + 1]), std::memory_order_relaxed);
    }
    tapWrite.store(w, std::memory_order_release);
    if (clipped) clippedSamples.fetch_add(clipped, std::memory_order_relaxed);
    buffers.fetch_add(1, std::memory_order_relaxed);
    rendersEnded.fetch_add(1);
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
    bury();
    smChannel* ch = new smChannel;
    ch->lr = std::move(lr);
    ch->stream = stream;
    ch->frames = stream ? sdStreamFrames(stream) : (long)(ch->lr.size() / 2);
    ch->next.store(channels.load());
    channels.store(ch);
    return ch;
}

void smReleaseChannel(smChannel* ch)
{
    if (ch == nullptr) return;
    bury();
    unlink(ch);
    if (mainThreadRenders()) {
        // no callback runs: its voices end here, and nothing looks at it again
        for (Voice& v : voices)
            if (v.ch == ch) endVoice(v);
        freeChannel(ch);
        return;
    }
    // the file and the reader go now (the callback reads only the ring); a
    // buffer begun before the unlink may still start its voices, the next one
    // ends them all, and no later one finds the channel
    sdStopReading(ch->stream);
    ch->bReleased.store(true);
    graveyard.push_back({ch, rendersBegun.load() + 1});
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
    smOrders& o = ch->asked;
    // a streamed sound has one voice: it starts over
    if (!bNewVoice || ch->stream) o.stoppedUpTo = o.plays;
    o.plays++;
    if (from != 0) {
        o.fromPlay = o.plays;
        o.from = from;
    }
    if (ch->stream) {
        o.streamSerial = ++streamSerials;
        sdStreamSeek(ch->stream, (long)from, o.streamSerial);
        lastSought = ch->stream;
    }
    sendOrders(ch);
    return true;
}

void smStop(smChannel* ch)
{
    if (ch != nullptr) stopOrders(ch);
}

void smSeek(smChannel* ch, double to)
{
    if (ch == nullptr || !accepting()) return;
    smOrders& o = ch->asked;
    o.movedUpTo = o.plays;
    o.moves++;
    o.movedTo = to;
    if (ch->stream) {
        o.streamSerial = ++streamSerials;
        sdStreamSeek(ch->stream, (long)to, o.streamSerial);
        lastSought = ch->stream;
    }
    sendOrders(ch);
}

void smStopAll()
{
    for (smChannel* ch = channels.load(); ch != nullptr; ch = ch->next.load()) stopOrders(ch);
}

void smSetMasterVolume(float v)
{
    if (std::isnan(v)) return;
    masterVolume.store(v < 0 ? 0.f : (v > kMixMaxGain ? kMixMaxGain : v), std::memory_order_relaxed);
}

float smGetMasterVolume()
{
    return masterVolume.load(std::memory_order_relaxed);
}

bool smOrdersPending(const smChannel* ch)
{
    return ch != nullptr && ch->ordersTaken.load(std::memory_order_acquire) != ch->asked.serial;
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
