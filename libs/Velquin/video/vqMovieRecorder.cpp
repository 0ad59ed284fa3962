#include "vqMovieRecorder.h"

#include "movieExport.h"
#include "vqAudio.h"
#include "vqKitHooks.h"
#include "vqScreenGrab.h"

#define GL_GLEXT_PROTOTYPES 1   // the pixel buffer objects
#include <GL/freeglut.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>   // atexit()
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

//--- the recorder's state -----------------------------------------------------
// Fields by the thread that owns them; the queue's under its mutex; the sound
// ring is single-producer (audio thread, or the main thread frame by frame),
// single-consumer (the writer).
struct vqMovieRecorder::Data {
    // settings, main thread
    bool bRealTime = true;
    int quality = -1;
    bool bLossless = false;
    bool bFullChroma = true;

    // the recording, set by start() and fixed until stop()
    bool bRecording = false;
    bool bLive = true;
    std::string path;
    double fps = 60;
    int width = 0, height = 0;
    int rate = 0, channels = 0, bufferFrames = 0;
    double t0 = 0;             // monotonic seconds at start: movie time 0 (live)

    // main thread
    int drawn = 0;
    long long lastSlot = -1;   // the movie time last filled (live), in frames
    long long movieFrame = 0;  // frames recorded frame by frame
    long long samplesDone = 0; // sound frames asked of the application frame by frame
    std::vector<float> soundScratch;
    static constexpr int kPbos = 3;
    GLuint pbo[kPbos] = {};
    size_t pboBytes[kPbos] = {};
    struct Pending { int pbo, w, h; long long slot; };
    std::deque<Pending> pending;   // reads started, oldest first
    int nextPbo = 0;

    // the queue of pictures for the writer
    struct Picture { std::vector<unsigned char> bgra; int w = 0, h = 0; long long index = 0; };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Picture*> freePictures;
    std::deque<Picture*> queued;
    std::vector<Picture> pictures;
    bool bStopWriter = false;

    // sound ring: frames * channels floats
    std::vector<float> ring;
    std::atomic<size_t> ringHead{0}, ringTail{0};   // written, read (in floats, ever growing)
    // when the first live buffers came, and how many frames of sound came before
    // each: the sound is placed by the median of their times (one buffer may
    // come late, or in a burst of several at once)
    static constexpr int kStamps = 48;
    long long stampNs[kStamps] = {};
    long long stampFrames[kStamps] = {};
    std::atomic<int> nStamps{0};
    long long tappedFrames = 0;                     // audio thread's count

    // writer thread
    MovieExport movie = nullptr;
    std::thread writer;
    bool bSoundAligned = false;
    std::atomic<bool> bFailed{false};

    std::atomic<int> recorded{0}, dropped{0}, repeated{0};

    // the audio stream the recording's sound comes from (main thread)
    int streamSeen = 0;        // vqAudioStreamNumber() last looked at
    bool bSoundLost = false;   // a stream of another format (or none) is open: silence
};

//--- module state -------------------------------------------------------------
static vqMovieRecorder::Data* active = nullptr;   // the one recording, or null
static vqMovieRecorder* activeOwner = nullptr;
static bool bExitHookSet = false;

//--- internal helpers ---------------------------------------------------------
namespace {

long long monoNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The audio thread's tap: copies what the application produced into the ring.
// Allocates nothing and locks nothing; a full ring loses the newest sound.
void tapSound(const float* samples, int frames, int channels, void* user)
{
    auto* d = static_cast<vqMovieRecorder::Data*>(user);
    const int k = d->nStamps.load(std::memory_order_relaxed);
    if (k < vqMovieRecorder::Data::kStamps) {
        d->stampNs[k] = monoNs();
        d->stampFrames[k] = d->tappedFrames;
        d->nStamps.store(k + 1, std::memory_order_release);
    }
    d->tappedFrames += frames;
    const size_t n = (size_t)frames * channels;
    const size_t head = d->ringHead.load(std::memory_order_relaxed);
    const size_t tail = d->ringTail.load(std::memory_order_acquire);
    if (head - tail + n > d->ring.size()) return;
    for (size_t i = 0; i < n; i++) d->ring[(head + i) % d->ring.size()] = samples[i];
    d->ringHead.store(head + n, std::memory_order_release);
}

// Main thread, frame by frame: puts samples in the ring, waiting for room
void pushSound(vqMovieRecorder::Data* d, const float* samples, size_t n)
{
    while (!d->bFailed.load()) {
        const size_t head = d->ringHead.load(std::memory_order_relaxed);
        const size_t tail = d->ringTail.load(std::memory_order_acquire);
        if (head - tail + n <= d->ring.size()) {
            for (size_t i = 0; i < n; i++) d->ring[(head + i) % d->ring.size()] = samples[i];
            d->ringHead.store(head + n, std::memory_order_release);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Writer thread: hands the ring's sound to the movie. Live, the sound starts
// where its first buffers came on the recorder's clock: silence before it, or
// the part before the start cut off.
bool writeSound(vqMovieRecorder::Data* d, std::string* why)
{
    if (d->channels == 0 || d->ring.empty()) return true;
    if (!d->bSoundAligned) {
        if (d->bLive) {
            const int n = d->nStamps.load(std::memory_order_acquire);
            if (n < vqMovieRecorder::Data::kStamps) return true;
            double placed[vqMovieRecorder::Data::kStamps];
            for (int i = 0; i < n; i++) placed[i] = (d->stampNs[i] * 1e-9 - d->t0) * d->rate - (double)d->stampFrames[i];
            std::nth_element(placed, placed + n / 2, placed + n);
            const long long offset = llround(placed[n / 2]);
            if (offset > 0) {
                std::vector<float> silence((size_t)std::min(offset, (long long)d->rate * 10) * d->channels, 0.f);
                if (!MovieExportAddSound(d->movie, silence.data(), (int)(silence.size() / d->channels), why))
                    return false;
            } else if (offset < 0) {
                const size_t skip = (size_t)(-offset) * d->channels;
                while (d->ringHead.load() - d->ringTail.load() < skip) std::this_thread::yield();
                d->ringTail.fetch_add(skip);
            }
        }
        d->bSoundAligned = true;
    }
    const size_t head = d->ringHead.load(std::memory_order_acquire);
    size_t tail = d->ringTail.load(std::memory_order_relaxed);
    while (tail < head) {
        // up to the ring's end at a time
        const size_t at = tail % d->ring.size();
        size_t n = std::min(head - tail, d->ring.size() - at);
        n -= n % d->channels;
        if (n == 0) break;
        if (!MovieExportAddSound(d->movie, &d->ring[at], (int)(n / d->channels), why)) return false;
        tail += n;
        d->ringTail.store(tail, std::memory_order_release);
    }
    return true;
}

void writerLoop(vqMovieRecorder::Data* d)
{
    std::string why;
    bool bOk = true;
    for (;;) {
        vqMovieRecorder::Data::Picture* p = nullptr;
        bool bEnd = false;
        {
            std::unique_lock<std::mutex> g(d->lock);
            d->changed.wait_for(g, std::chrono::milliseconds(10),
                                [&] { return !d->queued.empty() || d->bStopWriter; });
            if (!d->queued.empty()) {
                p = d->queued.front();
                d->queued.pop_front();
            } else {
                bEnd = d->bStopWriter;
            }
        }
        if (bOk) bOk = writeSound(d, &why);
        if (bOk && p) {
            bOk = MovieExportAddPicture(d->movie, p->bgra.data(), p->w, p->h, p->index, &why);
            d->repeated.store((int)MovieExportRepeated(d->movie));
        }
        if (p) {
            std::lock_guard<std::mutex> g(d->lock);
            d->freePictures.push_back(p);
            d->changed.notify_all();
        }
        if (!bOk) {
            printf("vqMovieRecorder: the recording of \"%s\" ended: %s; what was written before "
                   "stays playable\n", d->path.c_str(), why.c_str());
            fflush(stdout);
            std::string ignored;
            MovieExportFinish(d->movie, &ignored);
            d->movie = nullptr;
            d->bFailed.store(true);
            std::lock_guard<std::mutex> g(d->lock);
            d->changed.notify_all();
            return;
        }
        if (bEnd) break;
    }
    if (!writeSound(d, &why) || !MovieExportFinish(d->movie, &why)) {
        printf("vqMovieRecorder: the end of \"%s\" could not be written: %s\n", d->path.c_str(), why.c_str());
        fflush(stdout);
    }
    d->movie = nullptr;
}

// A free picture buffer of the size, or null when all wait for the writer;
// frame by frame it waits for one
vqMovieRecorder::Data::Picture* takePicture(vqMovieRecorder::Data* d, bool bWait)
{
    std::unique_lock<std::mutex> g(d->lock);
    if (bWait) d->changed.wait(g, [&] { return !d->freePictures.empty() || d->bFailed.load(); });
    if (d->freePictures.empty()) return nullptr;
    auto* p = d->freePictures.back();
    d->freePictures.pop_back();
    return p;
}

void queuePicture(vqMovieRecorder::Data* d, vqMovieRecorder::Data::Picture* p)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->queued.push_back(p);
    d->changed.notify_all();
}

// Copies the oldest pixel buffer's finished read into a picture for the writer
// (dropped when none is free)
void harvestOldest(vqMovieRecorder::Data* d)
{
    const vqMovieRecorder::Data::Pending r = d->pending.front();
    d->pending.pop_front();
    auto* p = takePicture(d, false);
    if (!p) {
        d->dropped++;
        return;
    }
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, d->pbo[r.pbo]);
    const size_t bytes = (size_t)r.w * r.h * 4;
    const void* src = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    if (src) {
        p->bgra.resize(bytes);
        memcpy(p->bgra.data(), src, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)bound);
    if (!src) {
        std::lock_guard<std::mutex> g(d->lock);
        d->freePictures.push_back(p);
        d->dropped++;
        return;
    }
    p->w = r.w;
    p->h = r.h;
    p->index = r.slot;
    d->recorded++;
    queuePicture(d, p);
}

void liveFrame(vqMovieRecorder::Data* d, int w, int h)
{
    // the movie time nearest the frame's; taken already, the next one will do
    // while that is less than a frame late (a sketch paced at the movie's rate
    // jitters about its times), else the frame is one too many
    const double at = (monoNs() * 1e-9 - d->t0) * d->fps;
    const long long slot = std::max(llround(at), d->lastSlot + 1);
    // reads started two frames ago are done by now without waiting
    while ((int)d->pending.size() >= vqMovieRecorder::Data::kPbos - 1) harvestOldest(d);
    if (slot - at >= 1.0) {
        d->dropped++;
        return;
    }
    const int i = d->nextPbo;
    const size_t bytes = (size_t)w * h * 4;
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    if (d->pboBytes[i] != bytes) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, d->pbo[i]);
        glBufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STREAM_READ);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)bound);
        d->pboBytes[i] = bytes;
    }
    if (!vqReadScreenBgra(w, h, d->pbo[i], nullptr)) {
        d->dropped++;
        return;
    }
    d->pending.push_back({i, w, h, slot});
    d->nextPbo = (i + 1) % vqMovieRecorder::Data::kPbos;
    d->lastSlot = slot;
}

void stepFrame(vqMovieRecorder::Data* d, int w, int h)
{
    auto* p = takePicture(d, true);
    if (!p) return;   // the writer failed: the next frame ends the recording
    p->bgra.resize((size_t)w * h * 4);
    if (!vqReadScreenBgra(w, h, 0, p->bgra.data())) {
        std::lock_guard<std::mutex> g(d->lock);
        d->freePictures.push_back(p);
        d->dropped++;
        return;
    }
    p->w = w;
    p->h = h;
    p->index = d->movieFrame;
    d->recorded++;
    queuePicture(d, p);

    // this frame's sound, right after its draw: up to the next frame's time,
    // the fraction of a sample left over carried to the next frame
    if (d->channels > 0) {
        const long long upTo = (long long)std::floor((double)(d->movieFrame + 1) * d->rate / d->fps + 1e-6);
        while (d->samplesDone < upTo) {
            // in pieces no longer than either stream's buffer; a stream of
            // another format is not asked: its samples would not fit the movie's
            int n = (int)std::min<long long>(upTo - d->samplesDone, d->bufferFrames);
            if (!d->bSoundLost) n = std::min(n, vqAudioBufferFrames());
            const size_t need = (size_t)n * std::max({nOutputChannels, nInputChannels, d->channels});
            if (d->soundScratch.size() < need) d->soundScratch.resize(need);
            std::fill(d->soundScratch.begin(), d->soundScratch.end(), 0.f);
            if (!d->bSoundLost) receiveAudioBufferAndCallSimpleApp(reinterpret_cast<char*>(d->soundScratch.data()), n, nullptr);
            pushSound(d, d->soundScratch.data(), (size_t)n * d->channels);
            d->samplesDone += n;
        }
    }
    d->movieFrame++;
    vqSetMovieClock(true, (double)d->movieFrame / d->fps, (float)d->fps);
}

// Main thread, each frame: a vqAudioSetup() during the recording. The movie
// keeps the sound format it started with: a new stream of that format goes on
// feeding it; another format (or no stream) leaves the movie's sound silent from
// here, said once, until a stream of its format comes back.
void followAudioStream(vqMovieRecorder::Data* d)
{
    const int number = vqAudioStreamNumber();
    const bool bNew = number != d->streamSeen;
    d->streamSeen = number;
    if (d->channels == 0) {
        if (bNew && vqAudioHasOutput()) {
            printf("vqMovieRecorder: \"%s\" started without sound and stays so; the new audio stream "
                   "is not recorded\n", d->path.c_str());
            fflush(stdout);
        }
        return;
    }
    const bool bSame = vqAudioHasOutput() && vqAudioSampleRate() == d->rate && nOutputChannels == d->channels;
    if (bSame) {
        // the new stream has no tap yet
        if (d->bLive && (bNew || d->bSoundLost)) vqAudioSetTap(tapSound, d);
        d->bSoundLost = false;
        return;
    }
    if (!d->bSoundLost) {
        if (vqAudioHasOutput()) {
            printf("vqMovieRecorder: the new audio stream (%d Hz, %d channels) is not the format \"%s\" "
                   "records (%d Hz, %d channels): its sound is silent from here\n",
                   vqAudioSampleRate(), nOutputChannels, d->path.c_str(), d->rate, d->channels);
        } else {
            printf("vqMovieRecorder: the audio stream is gone: the sound of \"%s\" is silent from here\n",
                   d->path.c_str());
        }
        fflush(stdout);
        if (d->bLive) vqAudioSetTap(nullptr, nullptr);
    }
    d->bSoundLost = true;
}

void stopActiveAtExit()
{
    if (activeOwner) activeOwner->stop();
}

} // namespace

// The frame loop's call after draw(), before the swap
struct vqMovieRecorderHooks {
    static void frameDrawn()
    {
        vqMovieRecorder::Data* d = active;
        if (!d) return;
        if (d->bFailed.load()) {
            activeOwner->stop();
            return;
        }
        const int w = glutGet(GLUT_WINDOW_WIDTH), h = glutGet(GLUT_WINDOW_HEIGHT);
        d->drawn++;
        followAudioStream(d);
        if (w <= 0 || h <= 0) {
            d->dropped++;
            return;
        }
        if (d->bLive) liveFrame(d, w, h);
        else stepFrame(d, w, h);
    }
};

//--- public functions ---------------------------------------------------------
vqMovieRecorder::vqMovieRecorder() : d(new Data) {}

vqMovieRecorder::~vqMovieRecorder()
{
    stop();
    delete d;
}

bool vqMovieRecorder::start(const char* path, float fps)
{
    const char* shown = path ? path : "";
    if (active) {
        printf("vqMovieRecorder: cannot record \"%s\": \"%s\" is being recorded; stop it first\n",
               shown, active->path.c_str());
        return false;
    }
    if (!path || !*path) {
        printf("vqMovieRecorder: no file name given\n");
        return false;
    }
    if (!std::isfinite(fps) || fps <= 0) {
        printf("vqMovieRecorder: cannot record \"%s\": %g is not a frame rate\n", path, fps);
        return false;
    }
    if (!glutGet(GLUT_INIT_STATE) || glutGetWindow() == 0) {
        printf("vqMovieRecorder: cannot record \"%s\": there is no window yet\n", path);
        return false;
    }
    MovieExportSettings s;
    s.width = glutGet(GLUT_WINDOW_WIDTH);
    s.height = glutGet(GLUT_WINDOW_HEIGHT);
    s.fps = fps;
    s.quality = d->quality;
    s.bLossless = d->bLossless;
    s.bFullChroma = d->bFullChroma;
    s.bFast = d->bRealTime;
    const bool bSound = vqAudioHasOutput() && strcmp(MovieExportFormatName(path), "gif") != 0;
    if (bSound) {
        s.sampleRate = vqAudioSampleRate();
        s.channels = nOutputChannels;
    }
    std::string why;
    MovieExport movie = MovieExportOpen(path, s, &why);
    if (!movie) {
        printf("vqMovieRecorder: cannot record \"%s\": %s\n", path, why.c_str());
        return false;
    }

    d->movie = movie;
    d->path = path;
    d->fps = fps;
    d->width = s.width;
    d->height = s.height;
    d->rate = s.sampleRate;
    d->channels = s.channels;
    d->bufferFrames = bSound ? vqAudioBufferFrames() : 0;
    d->bLive = d->bRealTime;
    d->drawn = 0;
    d->lastSlot = -1;
    d->movieFrame = 0;
    d->samplesDone = 0;
    d->recorded = 0;
    d->dropped = 0;
    d->repeated = 0;
    d->streamSeen = vqAudioStreamNumber();
    d->bSoundLost = false;
    d->bFailed = false;
    d->bStopWriter = false;
    d->bSoundAligned = false;
    d->nStamps = 0;
    d->tappedFrames = 0;
    d->ringHead = 0;
    d->ringTail = 0;
    d->pictures.assign(kQueueFrames, Data::Picture());
    d->freePictures.clear();
    d->queued.clear();
    for (Data::Picture& p : d->pictures) {
        p.bgra.reserve((size_t)s.width * s.height * 4);
        d->freePictures.push_back(&p);
    }
    // four seconds of sound may wait for the writer
    d->ring.assign(bSound ? (size_t)s.sampleRate * 4 * s.channels : 0, 0.f);
    d->soundScratch.assign((size_t)d->bufferFrames * std::max(nOutputChannels, nInputChannels), 0.f);
    if (d->bLive) {
        glGenBuffers(Data::kPbos, d->pbo);
        for (size_t& b : d->pboBytes) b = 0;
        d->pending.clear();
        d->nextPbo = 0;
    }

    printf("vqMovieRecorder: recording \"%s\" (%s, %d x %d at %g fps, %s)\n", path,
           MovieExportCodecs(movie).c_str(), s.width, s.height, (double)fps,
           d->bLive ? "live" : "frame by frame");
    fflush(stdout);
    d->t0 = monoNs() * 1e-9;
    d->writer = std::thread(writerLoop, d);
    d->bRecording = true;
    active = d;
    activeOwner = this;
    if (!bExitHookSet) {
        atexit(stopActiveAtExit);   // a program ending with escape keeps its movie
        bExitHookSet = true;
    }
    vqFrameDrawnHook = &vqMovieRecorderHooks::frameDrawn;
    if (bSound && d->bLive) vqAudioSetTap(tapSound, d);
    if (!d->bLive) {
        if (bSound) vqAudioHoldDevice(true);
        vqSetMovieClock(true, 0, fps);
    }
    return true;
}

void vqMovieRecorder::stop()
{
    if (!d->bRecording) return;
    if (d->bLive) {
        vqAudioSetTap(nullptr, nullptr);
        while (!d->pending.empty()) harvestOldest(d);
        glDeleteBuffers(Data::kPbos, d->pbo);
    } else if (d->channels > 0) {
        vqAudioHoldDevice(false);
    }
    vqFrameDrawnHook = nullptr;
    active = nullptr;
    activeOwner = nullptr;
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->bStopWriter = true;
        d->changed.notify_all();
    }
    d->writer.join();
    d->bRecording = false;
    if (!d->bFailed.load()) {
        printf("vqMovieRecorder: wrote \"%s\": %d frames recorded, %d dropped, %d repeated\n",
               d->path.c_str(), d->recorded.load(), d->dropped.load(), d->repeated.load());
        fflush(stdout);
    }
    d->pictures.clear();
    d->freePictures.clear();
    d->ring.clear();
    // last: the time spent finishing the file is not seen by the sketch, whose
    // clock goes on from the movie time reached
    if (!d->bLive) vqSetMovieClock(false, 0, 0);
}

bool vqMovieRecorder::isRecording() const
{
    return d->bRecording && !d->bFailed.load();
}

int vqMovieRecorder::getFramesRecorded() const
{
    return d->recorded.load();
}

int vqMovieRecorder::getFramesDropped() const
{
    return d->dropped.load();
}

int vqMovieRecorder::getFramesRepeated() const
{
    return d->repeated.load();
}

void vqMovieRecorder::setRealTime(bool bRealTime)
{
    d->bRealTime = bRealTime;
}

bool vqMovieRecorder::isRealTime() const
{
    return d->bRealTime;
}

void vqMovieRecorder::setQuality(int quality)
{
    d->quality = quality < 0 ? -1 : quality;
}

void vqMovieRecorder::setLossless(bool bLossless)
{
    d->bLossless = bLossless;
}

void vqMovieRecorder::setFullChroma(bool bFull)
{
    d->bFullChroma = bFull;
}
