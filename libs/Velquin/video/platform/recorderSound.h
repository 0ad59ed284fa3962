//----------------------------------------------------------------------------
// recorderSound - the movie recorder's sound on the movie's timeline.
//
// Live, the audio thread puts each buffer the application filled into a ring
// and stamps it with the time it came and the ring position it starts at. The
// writer places the sound where its stamps say: a stream's first placement is
// the median of its first buffers' (one buffer may come late, or several in a
// burst), silence before it or the sound before the movie's start cut. After
// that the writer watches the median of each later run of buffers; past a
// frame of drift against the placement (a device whose pace strays from the
// clock, a stall), it inserts silence or cuts samples at the quietest point of
// the sound still to write, and counts them. A new stream (the application's
// new vqAudioSetup) is placed afresh from its own first buffers, at its first
// sample.
//
// Frame by frame the main thread pushes each frame's exact samples; they are
// written as they come, never moved.
//
// Threads: tap() on the audio thread, push() and the setup calls on the main
// thread, write() on the writer thread. The ring and the stamps are
// single-producer, single-consumer queues: a buffer that finds either full is
// lost, never written over what the writer has yet to read. tap() allocates,
// locks and prints nothing.
//----------------------------------------------------------------------------
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

class RecorderSound {
public:
    // Where write() hands the placed sound: false with *why when the movie fails
    typedef bool (*Sink)(void* user, const float* samples, int frames, std::string* why);

    // Buffers of a stream placed by their median, and the run of later ones
    // each drift check looks at
    static constexpr int kPlacing = 48;

    // Main thread, before any tap or push: a recording of rate x channels
    // sound (channels 0: none), movie time 0 at t0Ns on the monotonic clock
    void begin(int rate, int channels, double fps, bool bLive, long long t0Ns);
    // Main thread, before any tap or push: movie time 0 is at t0Ns after all
    void setOrigin(long long t0Ns_) { t0Ns = t0Ns_; }
    // Main thread, after the writer ended: the memory goes
    void end();
    bool hasSound() const { return channels > 0; }

    // Main thread, with no tap running: the next tapped buffer starts a new
    // stream, placed afresh
    void newStream();
    // Audio thread: one buffer of srcChannels interleaved channels, stamped
    // at ns, put on the recording's channels (stereo folded to mono, the
    // sides kept and the rest silent on more); a full ring loses it
    void tap(const float* samples, int frames, int srcChannels, long long ns);
    // The stamp of the latest buffer tapped (0 before any)
    long long lastTapNs() const { return lastNs.load(std::memory_order_acquire); }
    // Main thread, frame by frame: waits for room in the ring unless bGiveUp
    void push(const float* samples, int frames, const std::atomic<bool>& bGiveUp);

    // Writer thread: hands the sound placed so far to the sink; bFinal places
    // what has too few stamps yet and writes all that is left
    bool write(bool bFinal, Sink sink, void* user, std::string* why);

    // Frames of silence inserted and of sound cut to keep the sound in step
    // after a stream's first placement (drift, stalls, a new stream)
    long long framesInserted() const { return inserted.load(); }
    long long framesCut() const { return cut.load(); }
    // Writer thread: frames handed to the sink so far, silence included
    long long framesWritten() const { return written; }

private:
    struct Stamp {
        std::atomic<long long> ns{0}, at{0};   // when it came; its first frame in the ring
        std::atomic<int> stream{0};
    };
    // one stream's sound in the ring, from frame `start`
    struct Section {
        long long start = 0;
        long long lastAt = 0;   // its latest buffer's first frame
        long long lastMovieFrame = 0;   // the movie frame of the time that buffer came
        bool bPlaced = false;
        std::vector<double> first;    // placements of its first buffers
        std::vector<double> recent;   // of the later ones since the last check
    };
    static constexpr int kStampRing = 1024;

    // fixed from begin() to end()
    int rate = 0, channels = 0;
    double fps = 60;
    bool bLive = true;
    long long t0Ns = 0;
    std::vector<float> ring;   // frames * channels

    std::atomic<size_t> head{0}, tail{0};   // floats written, read (ever growing)
    Stamp stamps[kStampRing];
    std::atomic<long long> nStamps{0};      // stamps written (audio thread)
    std::atomic<long long> stampsRead{0};   // stamps the writer is through with
    std::atomic<long long> lastNs{0};
    std::atomic<int> streamWanted{0};

    // writer thread
    int streamSeen = -1;
    bool bPlacedAny = false;
    std::deque<Section> sections;
    long long written = 0;   // frames handed to the sink, silence included
    long long pending = 0;   // a correction due: frames to insert (> 0) or cut (< 0)
    long long cutLeft = 0;   // frames still to cut at a new stream's start
    std::vector<float> silence;
    std::atomic<long long> inserted{0}, cut{0};

    long long ringFrame() const { return (long long)(tail.load(std::memory_order_relaxed) / (size_t)channels); }
    float at(long long frame, int c) const;
    void readStamps();
    long long place(Section& s, bool bFirst);
    void checkDrift(Section& s);
    long long quietest(long long from, long long avail, long long len) const;
    bool emit(long long frames, Sink sink, void* user, std::string* why);
    bool emitSilence(long long frames, Sink sink, void* user, std::string* why);
    void skip(long long frames);
};
