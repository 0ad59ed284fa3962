#include "recorderMix.h"

#include <algorithm>
#include <cstring>

//--- public functions ---------------------------------------------------------
void RecorderMix::begin(int rate_, int channels_, double fps, bool bLive_, long long t0Ns_, bool bAppOpen)
{
    rate = rate_;
    channels = channels_;
    bLive = bLive_;
    t0Ns = t0Ns_;
    for (int i = 0; i < kInputs; i++) {
        // frame by frame the main thread mixes: one input
        inputs[i].begin(rate, i == kApp || bLive ? channels : 0, fps, bLive, t0Ns);
        open[i].store(i == kApp ? bAppOpen : true);
        at[i] = 0;
        feeds[i] = {this, i};
    }
    pictureEnd.store(0);
    for (std::atomic<const void*>& id : movieIds) id.store(nullptr);
    accFrames = bLive && channels > 0 ? (long long)rate * kMixSeconds : 0;
    acc.assign((size_t)accFrames * channels, 0.f);
    mixed = 0;
}

void RecorderMix::setOrigin(long long t0Ns_)
{
    t0Ns = t0Ns_;
    for (RecorderSound& s : inputs) s.setOrigin(t0Ns);
}

void RecorderMix::end()
{
    for (RecorderSound& s : inputs) s.end();
    acc.clear();
    acc.shrink_to_fit();
}

bool RecorderMix::write(bool bFinal, long long endFrame, long long nowNs, RecorderSound::Sink sink, void* user,
                        std::string* why)
{
    if (channels == 0) return true;
    if (!bLive) return inputs[kApp].write(bFinal, sink, user, why);
    for (int i = 0; i < kInputs; i++) {
        if (!inputs[i].write(bFinal, add, &feeds[i], why)) return false;
    }
    if (bFinal) {
        // the sound as long as the pictures: what the mix holds, then silence
        return emit(endFrame, sink, user, why);
    }
    const long long now = (long long)((double)(nowNs - t0Ns) * 1e-9 * rate);
    long long to = std::min(now, pictureEnd.load(std::memory_order_acquire));
    for (int i = 0; i < kInputs; i++) {
        if (holds(i, nowNs)) to = std::min(to, at[i]);
    }
    // a source stalled this long holds the sound no longer: what it gives for
    // the time gone is lost, and the pictures are not held back by the muxer
    to = std::max(to, std::min(now, pictureEnd.load(std::memory_order_acquire)) - (long long)(kStallSeconds * rate));
    return emit(to, sink, user, why);
}

int RecorderMix::movieInput(const void* id)
{
    for (int j = 0; j < kMovies; j++) {
        if (movieIds[j].load(std::memory_order_acquire) == id) return kMovie0 + j;
    }
    // two movies' threads may claim at once: each takes a free one of its own
    for (int j = 0; j < kMovies; j++) {
        const void* none = nullptr;
        if (movieIds[j].compare_exchange_strong(none, id) || none == id) return kMovie0 + j;
    }
    return -1;
}

long long RecorderMix::framesInserted() const
{
    long long n = 0;
    for (const RecorderSound& s : inputs) n += s.framesInserted();
    return n;
}

long long RecorderMix::framesCut() const
{
    long long n = 0;
    for (const RecorderSound& s : inputs) n += s.framesCut();
    return n;
}

//--- private ------------------------------------------------------------------
// An input's placed sound into the mix at its own place; what belongs before
// the sound handed on already (or beyond what the mix holds) is lost
bool RecorderMix::add(void* feed, const float* samples, int frames, std::string*)
{
    Feed* f = static_cast<Feed*>(feed);
    RecorderMix* m = f->mix;
    long long& pos = m->at[f->input];
    const long long from = std::max(pos, m->mixed), to = std::min(pos + frames, m->mixed + m->accFrames);
    const int ch = m->channels;
    for (long long p = from; p < to; p++) {
        const float* in = samples + (size_t)(p - pos) * ch;
        float* out = &m->acc[(size_t)(p % m->accFrames) * ch];
        for (int c = 0; c < ch; c++) out[c] += in[c];
    }
    pos += frames;
    return true;
}

bool RecorderMix::holds(int i, long long nowNs) const
{
    if (!open[i].load(std::memory_order_acquire)) return false;
    const long long last = inputs[i].lastTapNs();
    const long long quiet = (long long)(kQuietSeconds * 1e9);
    // the application's stream feeds from the start: its first buffers are
    // awaited; the players' and a movie's only once they give any
    if (last == 0) return i == kApp && nowNs - t0Ns < quiet;
    return nowNs - last < quiet;
}

bool RecorderMix::emit(long long to, RecorderSound::Sink sink, void* user, std::string* why)
{
    while (mixed < to) {
        // up to the held mix's end at a time; past what it holds, silence
        const long long from = mixed % accFrames;
        const long long n = std::min({to - mixed, accFrames - from, (long long)rate / 10});
        float* p = &acc[(size_t)from * channels];
        if (!sink(user, p, (int)n, why)) return false;
        memset(p, 0, sizeof(float) * (size_t)n * channels);
        mixed += n;
    }
    return true;
}
