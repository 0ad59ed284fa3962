#include "recorderSound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

//--- internal helpers ---------------------------------------------------------
namespace {

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// the quiet stretch a silence goes into is this long
const long long kQuietFrames = 32;

} // namespace

//--- public functions ---------------------------------------------------------
void RecorderSound::begin(int rate_, int channels_, double fps_, bool bLive_, long long t0Ns_)
{
    rate = rate_;
    channels = channels_;
    fps = fps_;
    bLive = bLive_;
    t0Ns = t0Ns_;
    // four seconds of sound may wait for the writer
    ring.assign(channels > 0 ? (size_t)rate * 4 * channels : 0, 0.f);
    head = 0;
    tail = 0;
    nStamps = 0;
    stampsRead = 0;
    lastNs = 0;
    streamWanted = 0;
    streamSeen = -1;
    bPlacedAny = false;
    sections.clear();
    written = 0;
    pending = 0;
    cutLeft = 0;
    silence.assign((size_t)4096 * std::max(1, channels), 0.f);
    inserted = 0;
    cut = 0;
}

void RecorderSound::end()
{
    ring.clear();
    ring.shrink_to_fit();
    sections.clear();
}

void RecorderSound::newStream()
{
    streamWanted.fetch_add(1);
}

void RecorderSound::tap(const float* samples, int frames, int srcChannels, long long ns)
{
    const size_t n = (size_t)frames * channels;
    const size_t h = head.load(std::memory_order_relaxed);
    const size_t t = tail.load(std::memory_order_acquire);
    const long long k = nStamps.load(std::memory_order_relaxed);
    // lost: the next buffer's stamp shows the sound a buffer early, and the
    // drift check puts it back. NOTE: the stamp's slot is the one of the stamp
    // a whole ring earlier; it is taken only once the writer is through with
    // that one, never rewritten while the writer may be reading it
    if (ring.empty() || h - t + n > ring.size() || k - stampsRead.load(std::memory_order_acquire) >= kStampRing)
        return;
    Stamp& s = stamps[k % kStampRing];
    s.ns.store(ns, std::memory_order_relaxed);
    s.at.store((long long)(h / channels), std::memory_order_relaxed);
    s.stream.store(streamWanted.load(std::memory_order_relaxed), std::memory_order_relaxed);
    const size_t size = ring.size();
    for (int f = 0; f < frames; f++) {
        const float* in = samples + (size_t)f * srcChannels;
        for (int c = 0; c < channels; c++) {
            float v;
            if (srcChannels == channels) v = in[c];
            else if (channels == 1) v = srcChannels >= 2 ? 0.5f * (in[0] + in[1]) : in[0];
            else if (srcChannels == 1) v = c < 2 ? in[0] : 0.f;
            else v = c < srcChannels ? in[c] : 0.f;
            ring[(h + (size_t)f * channels + c) % size] = v;
        }
    }
    lastNs.store(ns, std::memory_order_release);
    // the stamp before the samples: a writer that sees the samples sees their stamp
    nStamps.store(k + 1, std::memory_order_release);
    head.store(h + n, std::memory_order_release);
}

void RecorderSound::push(const float* samples, int frames, const std::atomic<bool>& bGiveUp)
{
    const size_t n = (size_t)frames * channels;
    while (!bGiveUp.load()) {
        const size_t h = head.load(std::memory_order_relaxed);
        const size_t t = tail.load(std::memory_order_acquire);
        if (h - t + n <= ring.size()) {
            for (size_t i = 0; i < n; i++) ring[(h + i) % ring.size()] = samples[i];
            head.store(h + n, std::memory_order_release);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool RecorderSound::write(bool bFinal, Sink sink, void* user, std::string* why)
{
    if (channels == 0 || ring.empty()) return true;
    const long long headFrame = (long long)(head.load(std::memory_order_acquire) / (size_t)channels);
    if (!bLive) return emit(headFrame - ringFrame(), sink, user, why);
    readStamps();
    while (!sections.empty()) {
        Section& s = sections.front();
        if (!s.bPlaced) {
            const bool bEnough = (int)s.first.size() >= kPlacing || s.lastAt - s.start >= rate;
            if (!bEnough && !bFinal) break;
            const long long delta = place(s, !bPlacedAny);
            bPlacedAny = true;
            if (delta > 0 && !emitSilence(delta, sink, user, why)) return false;
            if (delta < 0) cutLeft = -delta;
        }
        checkDrift(s);
        const bool bNext = sections.size() > 1;
        const long long end = std::min(bNext ? sections[1].start : headFrame, headFrame);
        long long r = ringFrame();
        if (cutLeft > 0) {
            const long long n = std::min(cutLeft, end - r);
            skip(n);
            cutLeft -= n;
            r += n;
        }
        if (pending != 0 && cutLeft == 0) {
            const long long avail = end - r;
            if (pending > 0 && (avail >= 2 * kQuietFrames || (bFinal && avail > 0))) {
                const long long q = quietest(r, std::min<long long>(avail, rate / 10), std::min(kQuietFrames, avail));
                if (!emit(q, sink, user, why) || !emitSilence(pending, sink, user, why)) return false;
                inserted.fetch_add(pending);
                pending = 0;
            } else if (pending < 0) {
                // the quietest stretch of that length, what there is of it now
                const long long n = std::min(-pending, avail - (bFinal ? 0 : kQuietFrames));
                if (n > 0) {
                    const long long q = quietest(r, std::min<long long>(avail, n + rate / 10), n);
                    if (!emit(q, sink, user, why)) return false;
                    skip(n);
                    cut.fetch_add(n);
                    pending += n;
                }
            }
            r = ringFrame();
        }
        if (!emit(end - r, sink, user, why)) return false;
        if (!bNext || ringFrame() < sections[1].start) break;
        // a cut still due ends with its stream
        cutLeft = 0;
        pending = 0;
        sections.pop_front();
    }
    return true;
}

//--- private ------------------------------------------------------------------
float RecorderSound::at(long long frame, int c) const
{
    return ring[((size_t)frame * channels + c) % ring.size()];
}

void RecorderSound::readStamps()
{
    const long long n = nStamps.load(std::memory_order_acquire);
    for (long long k = stampsRead.load(std::memory_order_relaxed); k < n; k++) {
        const Stamp& s = stamps[k % kStampRing];
        const long long ns = s.ns.load(std::memory_order_relaxed);
        const long long frame = s.at.load(std::memory_order_relaxed);
        const int stream = s.stream.load(std::memory_order_relaxed);
        // the slot is the tap's again from here
        stampsRead.store(k + 1, std::memory_order_release);
        if (sections.empty() || stream != streamSeen) {
            streamSeen = stream;
            sections.emplace_back();
            sections.back().start = frame;
        }
        Section& sec = sections.back();
        sec.lastAt = frame;
        sec.lastMovieFrame = (long long)((double)(ns - t0Ns) * 1e-9 * rate);
        // movie frame minus ring frame: where this buffer belongs
        const double placed = (double)(ns - t0Ns) * 1e-9 * rate - (double)frame;
        if (!sec.bPlaced && (int)sec.first.size() < kPlacing) sec.first.push_back(placed);
        else sec.recent.push_back(placed);
    }
}

// The section's first frame goes where the median of its first buffers says,
// the ring's read position being at that frame: the frames of silence to put
// before it (> 0) or of its sound to cut (< 0)
long long RecorderSound::place(Section& s, bool bFirst)
{
    s.bPlaced = true;
    long long delta = s.start + llround(median(s.first)) - written;
    // a movie is not kept silent long for its sound: no more than ten seconds
    // past the time its buffers came (the first stream's, or a new one after
    // any gap)
    delta = std::min<long long>(delta, s.lastMovieFrame + (long long)rate * 10 - written);
    if (!bFirst) (delta > 0 ? inserted : cut).fetch_add(std::llabs(delta));
    return delta;
}

// Past a frame of difference between where the latest run of buffers belongs
// and where the sound goes now, a correction is due
void RecorderSound::checkDrift(Section& s)
{
    if ((int)s.recent.size() < kPlacing) return;
    const double belongs = median(s.recent);
    s.recent.clear();
    const double goes = (double)(written - ringFrame() + pending - cutLeft);
    if (std::fabs(belongs - goes) > rate / fps) pending += llround(belongs - goes);
}

// The start, within span frames from frame `from`, of the len frames of least
// sound (len <= span)
long long RecorderSound::quietest(long long from, long long span, long long len) const
{
    if (len <= 0 || span <= len) return 0;
    auto loud = [&](long long f) {
        float sum = 0;
        for (int c = 0; c < channels; c++) sum += std::fabs(at(f, c));
        return sum;
    };
    double run = 0;
    for (long long i = 0; i < len; i++) run += loud(from + i);
    double best = run;
    long long bestAt = 0;
    for (long long q = 1; q + len <= span; q++) {
        run += loud(from + q + len - 1) - loud(from + q - 1);
        if (run < best) best = run, bestAt = q;
    }
    return bestAt;
}

bool RecorderSound::emit(long long frames, Sink sink, void* user, std::string* why)
{
    size_t t = tail.load(std::memory_order_relaxed);
    size_t left = (size_t)std::max(0LL, frames) * channels;
    while (left > 0) {
        // up to the ring's end at a time
        const size_t from = t % ring.size();
        const size_t n = std::min(left, ring.size() - from);
        if (!sink(user, &ring[from], (int)(n / channels), why)) return false;
        t += n;
        left -= n;
        written += (long long)(n / channels);
        tail.store(t, std::memory_order_release);
    }
    return true;
}

bool RecorderSound::emitSilence(long long frames, Sink sink, void* user, std::string* why)
{
    const long long piece = (long long)(silence.size() / channels);
    for (long long left = frames; left > 0; left -= piece) {
        const int n = (int)std::min(left, piece);
        if (!sink(user, silence.data(), n, why)) return false;
        written += n;
    }
    return true;
}

void RecorderSound::skip(long long frames)
{
    if (frames > 0) tail.fetch_add((size_t)frames * channels, std::memory_order_release);
}
