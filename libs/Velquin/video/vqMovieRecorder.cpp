#include "vqMovieRecorder.h"

#include "movieExport.h"
#include "qtMovieSound.h"
#include "recorderMix.h"
#include "vqAudio.h"
#include "vqKitHooks.h"
#include "vqScreenRead.h"

#define GL_GLEXT_PROTOTYPES 1   // the pixel buffer objects
#include <GL/freeglut.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>   // atexit()
#include <cstring>
#include <ctime>
#include <sys/resource.h>   // setpriority()
#include <sys/syscall.h>
#include <unistd.h>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

//--- the recorder's state -----------------------------------------------------
// Fields by the thread that owns them; the queue's under its mutex. The sound
// keeps its own threads' rules (recorderSound.h).
struct vqMovieRecorder::Data {
    // settings, main thread
    bool bRealTime = true;
    int quality = -1;
    bool bLossless = false;
    bool bFullChroma = false;

    // the recording, set by start() and fixed until stop()
    bool bRecording = false;
    bool bLive = true;
    std::string path;
    double fps = 60;
    int width = 0, height = 0;
    int rate = 0, channels = 0, bufferFrames = 0;
    bool bPlayers = false;     // the sound players are in the sound (it is at their rate)
    double t0 = 0;             // monotonic seconds at start: movie time 0 (live)

    // main thread
    int drawn = 0;
    long long lastSlot = -1;   // the movie time last filled (live), in frames
    long long movieFrame = 0;  // frames recorded frame by frame
    long long samplesDone = 0; // sound frames asked of the application frame by frame
    std::vector<float> soundScratch;
    std::vector<float> playersScratch;   // a piece of the players' mix, stereo
    // live, the window is read into pixel buffers; a finished read is mapped and
    // handed to the writer as it is, and unmapped once encoded: a buffer for
    // every picture that may wait, one being read and one more
    static constexpr int kPbos = kQueueFrames + 3;
    enum PboUse { kFree, kReading, kMapped };
    GLuint pbo[kPbos] = {};
    size_t pboBytes[kPbos] = {};
    PboUse pboUse[kPbos] = {};
    struct Pending { int pbo, w, h; long long slot; };
    std::deque<Pending> pending;   // reads started, oldest first

    // the queue of pictures for the writer; a live one's pixels are a mapped buffer's
    struct Picture {
        std::vector<unsigned char> bgra;
        const unsigned char* mapped = nullptr;
        int pbo = -1;
        int w = 0, h = 0;
        long long index = 0;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Picture*> freePictures;
    std::deque<Picture*> queued;
    std::vector<Picture> pictures;
    std::vector<int> encodedPbos;   // mapped buffers the writer is done with
    bool bStopWriter = false;
    // the writer opens the movie (its encoder's threads are then its own): start() waits
    bool bOpened = false;
    std::string openWhy;
    bool bGo = false;   // the recording's clock and sound are set: the writer may begin

    RecorderMix sound;

    // writer thread
    MovieExport movie = nullptr;
    MovieExportSettings settings;
    std::thread writer;
    std::atomic<bool> bFailed{false};
    // how the writer ended, read once it is joined
    bool bEndFailed = false;   // the end of the file could not be written (said)
    bool bNoFrames = false;    // no picture reached the movie: its file is gone
    long long leftOut = 0;     // pictures a GIF's rate had no room for

    std::atomic<int> recorded{0}, dropped{0}, repeated{0};
    long long lastIndex = -1;   // writer: the last picture encoded

    // the audio stream the recording's sound comes from (main thread)
    int streamSeen = 0;        // vqAudioStreamNumber() last looked at
    bool bSoundLost = false;   // a stream of another format (or none) is open: its part is silent
    bool bToldLost = false;    // said so
};

//--- module state -------------------------------------------------------------
static vqMovieRecorder::Data* active = nullptr;   // the one recording, or null
static vqMovieRecorder* activeOwner = nullptr;
static bool bExitHookSet = false;
long long (*vqRecorderSoundClockHook)() = nullptr;   // a test's device pace, or null

//--- internal helpers ---------------------------------------------------------
namespace {

long long monoNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A line for the user, there before the program goes on (a pipe holds it back otherwise)
void tell(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

long long soundNs()
{
    return vqRecorderSoundClockHook ? vqRecorderSoundClockHook() : monoNs();
}

// The audio threads' taps: each buffer goes to its source's ring, stamped
// with the time it came
void tapSound(const float* samples, int frames, int channels, void* user)
{
    auto* d = static_cast<vqMovieRecorder::Data*>(user);
    d->sound.input(RecorderMix::kApp).tap(samples, frames, channels, soundNs());
}

void tapPlayers(const float* samples, int frames, int channels, void* user)
{
    auto* d = static_cast<vqMovieRecorder::Data*>(user);
    d->sound.input(RecorderMix::kPlayers).tap(samples, frames, channels, soundNs());
}

void tapMovie(const float* samples, int frames, int channels, const void* sound, void* user)
{
    auto* d = static_cast<vqMovieRecorder::Data*>(user);
    const int i = d->sound.movieInput(sound);
    if (i >= 0) d->sound.input(i).tap(samples, frames, channels, soundNs());
}

// The sound frame at which movie frame `index` starts
long long soundFrameAt(const vqMovieRecorder::Data* d, long long index)
{
    return (long long)std::floor((double)index * d->rate / d->fps + 1e-6);
}

bool addSound(void* movie, const float* samples, int frames, std::string* why)
{
    return MovieExportAddSound(static_cast<MovieExport>(movie), samples, frames, why);
}

// Live, the encoder's threads yield to the sketch's: a sketch drawing with a
// software renderer shares the cores with them (a frame's read waits for the
// renderer's threads), and the recording may drop a frame where the sketch may
// not wait. NOTE: not the idle class: there the encoder starves whenever anything
// else keeps the cores busy, and drops most frames
void yieldToTheSketch()
{
    const pid_t self = (pid_t)syscall(SYS_gettid);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, (id_t)self);
    if (errno == 0) setpriority(PRIO_PROCESS, (id_t)self, std::min(19, now + 10));
}

void writerLoop(vqMovieRecorder::Data* d)
{
    // the encoder's threads start here, and take this thread's priority
    if (d->bLive) yieldToTheSketch();
    std::string why;
    MovieExport movie = MovieExportOpen(d->path.c_str(), d->settings, &why);
    {
        std::unique_lock<std::mutex> g(d->lock);
        d->movie = movie;
        d->openWhy = why;
        d->bOpened = true;
        d->changed.notify_all();
        if (movie) d->changed.wait(g, [&] { return d->bGo; });
    }
    if (!movie) return;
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
        if (bOk) bOk = d->sound.write(false, 0, monoNs(), addSound, movie, &why);
        if (bOk && p) {
            bOk = MovieExportAddPicture(movie, p->mapped ? p->mapped : p->bgra.data(), p->w, p->h, p->index, &why);
            d->repeated.store((int)MovieExportRepeated(movie));
            // a picture counted recorded when queued that the movie did not take is dropped
            const long long leftOut = MovieExportLeftOut(movie);
            if (!bOk || leftOut > d->leftOut) {
                d->recorded--;
                d->dropped++;
            }
            d->leftOut = leftOut;
            if (bOk) d->lastIndex = p->index;
        }
        if (p) {
            std::lock_guard<std::mutex> g(d->lock);
            if (p->pbo >= 0) d->encodedPbos.push_back(p->pbo);
            p->mapped = nullptr;
            p->pbo = -1;
            d->freePictures.push_back(p);
            d->changed.notify_all();
        }
        if (!bOk) {
            tell("vqMovieRecorder: the recording of \"%s\" ended: %s; what was written before "
                 "stays playable\n", d->path.c_str(), why.c_str());
            std::string ignored;
            MovieExportFinish(movie, &ignored);
            d->bFailed.store(true);
            std::lock_guard<std::mutex> g(d->lock);
            d->movie = nullptr;
            d->changed.notify_all();
            return;
        }
        if (bEnd) break;
    }
    if (MovieExportPictures(movie) == 0) {
        MovieExportDiscard(movie);
        d->bNoFrames = true;
    } else {
        // the sound ends with the last picture; the file is finished (its end
        // written, closed, the encoder's threads gone) whatever the last sound
        // did, and the first reason is told
        const long long soundEnd = soundFrameAt(d, d->lastIndex + 1);
        const bool bSound = d->sound.write(true, soundEnd, monoNs(), addSound, movie, &why);
        std::string later;
        const bool bFinished = MovieExportFinish(movie, bSound ? &why : &later);
        if (!bSound || !bFinished) {
            tell("vqMovieRecorder: the end of \"%s\" could not be written: %s\n", d->path.c_str(), why.c_str());
            d->bEndFailed = true;
        }
    }
    std::lock_guard<std::mutex> g(d->lock);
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

// Main thread: the buffers the writer has encoded are unmapped, free again
void unmapEncoded(vqMovieRecorder::Data* d)
{
    std::vector<int> done;
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (d->encodedPbos.empty()) return;
        done.swap(d->encodedPbos);
    }
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    for (int i : done) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, d->pbo[i]);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        d->pboUse[i] = vqMovieRecorder::Data::kFree;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)bound);
}

// Hands the oldest pixel buffer's finished read to the writer, mapped (dropped
// when every picture waits for the writer)
void harvestOldest(vqMovieRecorder::Data* d)
{
    const vqMovieRecorder::Data::Pending r = d->pending.front();
    d->pending.pop_front();
    d->pboUse[r.pbo] = vqMovieRecorder::Data::kFree;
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
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)bound);
    if (!src) {
        std::lock_guard<std::mutex> g(d->lock);
        d->freePictures.push_back(p);
        d->dropped++;
        return;
    }
    d->pboUse[r.pbo] = vqMovieRecorder::Data::kMapped;
    p->mapped = static_cast<const unsigned char*>(src);
    p->pbo = r.pbo;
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
    unmapEncoded(d);
    // the read started a frame ago is done by now without waiting
    while (d->pending.size() >= 2) harvestOldest(d);
    if (slot - at >= 1.0) {
        d->dropped++;
        return;
    }
    int i = 0;
    while (i < vqMovieRecorder::Data::kPbos && d->pboUse[i] != vqMovieRecorder::Data::kFree) i++;
    if (i == vqMovieRecorder::Data::kPbos) {   // cannot be: each mapped one holds a picture
        d->dropped++;
        return;
    }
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
    d->pboUse[i] = vqMovieRecorder::Data::kReading;
    d->pending.push_back({i, w, h, slot});
    d->lastSlot = slot;
    // the sound goes no further than the pictures
    if (d->channels > 0) d->sound.setPictureEnd(soundFrameAt(d, slot + 1));
}

// Frame by frame: the players' mix for the next n frames, rendered now and
// added to the application's samples in the scratch, on the movie's channels
void mixPlayersStep(vqMovieRecorder::Data* d, int n)
{
    if (d->playersScratch.size() < (size_t)n * 2) d->playersScratch.resize((size_t)n * 2);
    vqSoundPlayersRender(d->playersScratch.data(), n);
    const int ch = d->channels;
    for (int f = 0; f < n; f++) {
        const float l = d->playersScratch[(size_t)f * 2], r = d->playersScratch[(size_t)f * 2 + 1];
        float* out = &d->soundScratch[(size_t)f * ch];
        if (ch == 1) {
            out[0] += 0.5f * (l + r);
        } else {
            out[0] += l;
            out[1] += r;
        }
    }
}

void stepFrame(vqMovieRecorder::Data* d, int w, int h)
{
    auto* p = takePicture(d, true);
    if (!p) {   // the writer failed: the next frame ends the recording
        d->dropped++;
        return;
    }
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
        const long long upTo = soundFrameAt(d, d->movieFrame + 1);
        while (d->samplesDone < upTo) {
            // in pieces no longer than either stream's buffer; a stream of
            // another format is not asked: its samples would not fit the movie's
            int n = (int)std::min<long long>(upTo - d->samplesDone, d->bufferFrames);
            if (!d->bSoundLost) n = std::min(n, vqAudioBufferFrames());
            const size_t need = (size_t)n * std::max({nOutputChannels, nInputChannels, d->channels});
            if (d->soundScratch.size() < need) d->soundScratch.resize(need);
            std::fill(d->soundScratch.begin(), d->soundScratch.end(), 0.f);
            if (!d->bSoundLost) receiveAudioBufferAndCallSimpleApp(reinterpret_cast<char*>(d->soundScratch.data()), n, nullptr);
            if (d->bPlayers) mixPlayersStep(d, n);
            d->sound.input(RecorderMix::kApp).push(d->soundScratch.data(), n, d->bFailed);
            d->samplesDone += n;
        }
    }
    d->movieFrame++;
    vqSetMovieClock(true, (double)d->movieFrame / d->fps, (float)d->fps);
}

// Main thread, each frame: a vqAudioSetup() during the recording. The movie
// keeps the sound format it started with: a new stream of that format goes on
// feeding it; another format (or no stream) leaves the stream's part of the
// sound silent from here, said once, until a stream of its format comes back.
// The sound players go on being heard meanwhile.
void followAudioStream(vqMovieRecorder::Data* d)
{
    const int number = vqAudioStreamNumber();
    const bool bNew = number != d->streamSeen;
    d->streamSeen = number;
    if (d->channels == 0) {
        if (bNew && vqAudioHasOutput()) {
            tell("vqMovieRecorder: \"%s\" started without sound and stays so; the new audio stream "
                 "is not recorded\n", d->path.c_str());
        }
        return;
    }
    const bool bSame = vqAudioHasOutput() && vqAudioSampleRate() == d->rate && nOutputChannels == d->channels;
    if (bSame) {
        // the new stream has no tap yet; its sound is placed afresh from its
        // own first buffers, after the gap between the streams
        if (d->bLive && (bNew || d->bSoundLost)) {
            d->sound.input(RecorderMix::kApp).newStream();
            d->sound.setOpen(RecorderMix::kApp, true);
            vqAudioSetTap(tapSound, d);
        }
        d->bSoundLost = false;
        return;
    }
    if (d->bSoundLost && !bNew) return;
    if (!d->bToldLost || !d->bSoundLost) {
        if (vqAudioHasOutput()) {
            tell("vqMovieRecorder: the new audio stream (%d Hz, %d channels) is not the format \"%s\" "
                 "records (%d Hz, %d channels): its sound is silent from here\n",
                 vqAudioSampleRate(), nOutputChannels, d->path.c_str(), d->rate, d->channels);
            d->bToldLost = true;
        } else if (!d->bSoundLost) {
            tell("vqMovieRecorder: the audio stream is gone: the sound of \"%s\" is silent from here\n",
                 d->path.c_str());
            d->bToldLost = true;
        }
    }
    if (d->bLive) {
        vqAudioSetTap(nullptr, nullptr);
        // the rest of the kit's sound no longer waits for it
        d->sound.setOpen(RecorderMix::kApp, false);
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
        if (d->bFailed.load()) {   // the frame drawn as the recording ended is not in it
            d->dropped++;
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
        tell("vqMovieRecorder: cannot record \"%s\": \"%s\" is being recorded; stop it first\n",
             shown, active->path.c_str());
        return false;
    }
    if (!path || !*path) {
        tell("vqMovieRecorder: no file name given\n");
        return false;
    }
    if (!std::isfinite(fps) || fps <= 0) {
        tell("vqMovieRecorder: cannot record \"%s\": %g is not a frame rate\n", path, fps);
        return false;
    }
    if (fps < kMinFps || fps > kMaxFps) {
        tell("vqMovieRecorder: cannot record \"%s\": %g frames a second is outside the range recorded "
             "(1/3600 to 1000)\n", path, fps);
        return false;
    }
    if (!glutGet(GLUT_INIT_STATE) || glutGetWindow() == 0) {
        tell("vqMovieRecorder: cannot record \"%s\": there is no window yet\n", path);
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
    // the sound: the application's stream's format, or the sound players'
    // without one; a GIF has none
    const bool bSound = strcmp(MovieExportFormatName(path), "gif") != 0;
    const bool bAppSound = bSound && vqAudioHasOutput();
    if (bSound) {
        s.sampleRate = bAppSound ? vqAudioSampleRate() : kSoundPlayersRate;
        s.channels = bAppSound ? nOutputChannels : 2;
    }

    d->settings = s;
    d->path = path;
    d->fps = fps;
    d->width = s.width;
    d->height = s.height;
    d->rate = s.sampleRate;
    d->channels = s.channels;
    d->bufferFrames = bAppSound ? vqAudioBufferFrames() : bSound ? 256 : 0;
    d->bPlayers = bSound && s.sampleRate == kSoundPlayersRate;
    d->bLive = d->bRealTime;
    d->drawn = 0;
    d->lastSlot = -1;
    d->movieFrame = 0;
    d->samplesDone = 0;
    d->recorded = 0;
    d->dropped = 0;
    d->repeated = 0;
    d->streamSeen = vqAudioStreamNumber();
    d->bSoundLost = !bAppSound;
    d->bToldLost = false;
    d->lastIndex = -1;
    d->bFailed = false;
    d->bEndFailed = false;
    d->bNoFrames = false;
    d->leftOut = 0;
    d->bStopWriter = false;
    d->bOpened = false;
    d->bGo = false;
    d->movie = nullptr;
    d->pictures.assign(kQueueFrames, Data::Picture());
    d->freePictures.clear();
    d->queued.clear();
    d->encodedPbos.clear();
    for (Data::Picture& p : d->pictures) {
        // live, the pixels stay in the mapped buffers
        if (!d->bLive) p.bgra.reserve((size_t)s.width * s.height * 4);
        d->freePictures.push_back(&p);
    }
    d->soundScratch.assign((size_t)d->bufferFrames * std::max({nOutputChannels, nInputChannels, d->channels}), 0.f);
    d->playersScratch.assign((size_t)d->bufferFrames * 2, 0.f);

    // the writer opens the file: the encoder's threads are then the writer's own
    d->writer = std::thread(writerLoop, d);
    bool bOpen = false;
    std::string why;
    {
        std::unique_lock<std::mutex> g(d->lock);
        d->changed.wait(g, [&] { return d->bOpened; });
        bOpen = d->movie != nullptr;
        why = d->openWhy;
    }
    if (!bOpen) {
        d->writer.join();
        tell("vqMovieRecorder: cannot record \"%s\": %s\n", path, why.c_str());
        return false;
    }
    if (d->bLive) {
        glGenBuffers(Data::kPbos, d->pbo);
        for (int i = 0; i < Data::kPbos; i++) {
            d->pboBytes[i] = 0;
            d->pboUse[i] = Data::kFree;
        }
        d->pending.clear();
    }

    // the sound's memory first: movie time 0 is as close to the return as can be
    d->sound.begin(d->rate, d->channels, fps, d->bLive, 0, bAppSound);
    tell("vqMovieRecorder: recording \"%s\" (%s, %d x %d at %g fps, %s)\n", path,
         MovieExportCodecs(d->movie).c_str(), s.width, s.height, (double)fps,
         d->bLive ? "live" : "frame by frame");
    const double gifFps = MovieExportFps(d->movie);
    if (gifFps < fps) {
        tell("vqMovieRecorder: a GIF shows at most %g frames a second: \"%s\" leaves out %g of every %g "
             "frames drawn, evenly (counted as dropped)\n", gifFps, path, fps - gifFps, (double)fps);
    }
    const long long t0Ns = monoNs();
    d->t0 = t0Ns * 1e-9;
    d->sound.setOrigin(t0Ns);
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->bGo = true;
        d->changed.notify_all();
    }
    d->bRecording = true;
    active = d;
    activeOwner = this;
    if (!bExitHookSet) {
        atexit(stopActiveAtExit);   // a program ending with escape keeps its movie
        bExitHookSet = true;
    }
    vqFrameDrawnHook = &vqMovieRecorderHooks::frameDrawn;
    if (bAppSound && d->bLive) vqAudioSetTap(tapSound, d);
    // the players and the movies play at the same rate
    if (d->bPlayers && d->bLive) {
        vqSoundPlayersSetTap(tapPlayers, d);
        qtMovieSoundSetTap(tapMovie, d);
    }
    if (!d->bLive) {
        // held with no stream too: one set up during the recording is asked by the kit alone
        if (d->channels > 0) vqAudioHoldDevice(true);
        if (d->bPlayers) vqSoundPlayersHold(true);
        vqSetMovieClock(true, 0, fps);
    }
    return true;
}

void vqMovieRecorder::stop()
{
    if (!d->bRecording) return;
    if (d->bLive) {
        vqAudioSetTap(nullptr, nullptr);
        vqSoundPlayersSetTap(nullptr, nullptr);
        qtMovieSoundSetTap(nullptr, nullptr);
        while (!d->pending.empty()) harvestOldest(d);
    } else {
        if (d->channels > 0) vqAudioHoldDevice(false);
        if (d->bPlayers) vqSoundPlayersHold(false);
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
    // pictures a failed writer left waiting never reached the movie
    const int stranded = (int)d->queued.size();
    d->recorded -= stranded;
    d->dropped += stranded;
    d->queued.clear();
    // deleting a mapped buffer unmaps it
    if (d->bLive) glDeleteBuffers(Data::kPbos, d->pbo);
    d->bRecording = false;
    if (d->bNoFrames) {
        tell("vqMovieRecorder: \"%s\" recorded no frames: no file is left\n", d->path.c_str());
    } else if (!d->bFailed.load() && !d->bEndFailed) {
        tell("vqMovieRecorder: wrote \"%s\": %d frames recorded, %d dropped, %d repeated\n",
             d->path.c_str(), d->recorded.load(), d->dropped.load(), d->repeated.load());
    }
    d->pictures.clear();
    d->freePictures.clear();
    d->sound.end();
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

long long vqMovieRecorder::getSoundFramesInserted() const
{
    return d->sound.framesInserted();
}

long long vqMovieRecorder::getSoundFramesCut() const
{
    return d->sound.framesCut();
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
