// A sketch recorded by vqMovieRecorder, run as a child by vqMovieRecorderTest.
// Every frame shows its own index as the movie fixtures' pattern; frame 0 and
// every 30th after it start a click in the sound (a quiet tone with a little
// noise the rest of the time, different in each channel).
//
//   movieRecorderApp step PATH FRAMES SLEEP_MS [W H] [switch RATE CHANNELS]
//                        frame by frame, FRAMES frames, each draw taking SLEEP_MS; after
//                        stop() prints the kit's clock either side of it, then draws six
//                        more frames and prints the frame rate estimate against the
//                        fastest and slowest of their own rates. With switch, a new audio
//                        stream of that format is set up before frame FRAMES / 2
//   movieRecorderApp live PATH FRAMES [W H] [lossless|plain [PACE [drift FRACTION|switch]]]
//                        live at 60 fps, the sketch paced at PACE (60); also writes
//                        PATH.ref (frame 45 as read back), PATH.sound (every sample
//                        audioRequested made, float stereo) and PATH.times (the monotonic
//                        time start() returned, then each buffer's time and first sample).
//                        drift: the device's pace strays from the clock by FRACTION (the
//                        recorder's stamps and the sketch's own run that much fast, from
//                        the start). switch: before frame FRAMES / 2 the sketch stalls
//                        150 ms between ending its audio stream and setting up a new
//                        one of the same format
//   movieRecorderApp endless PATH [end|format SECONDS] live until killed; prints
//                                                      "seconds N recorded R" as its time
//                                                      passes. end: the audio stream is ended
//                                                      SECONDS into the recording; format: a
//                                                      stream of another rate replaces it then
//   movieRecorderApp players PATH FRAMES live|step TONE CLICK stream|none [MOVIE]
//                        the sound of sound players: TONE looping at volume 0.5 from the
//                        recording's start, CLICK (multi-play) at frames 30, 90, 150, ...;
//                        with stream, also an audio stream of 440 Hz at 0.25 (left) and
//                        0.125 (right); with MOVIE, that movie playing at volume 64 (a
//                        quarter) from before the start. TONE as streamed:FILE is
//                        streamed from the file. Live, PATH.times as above
//   movieRecorderApp bad DIR                           the failure table, one line each
//   movieRecorderApp full PATH BYTES                   frame by frame under a file-size limit
//   movieRecorderApp lastsound PATH                    live; the device held from start() for
//                        150 frames (no sound placed, the muxer holds every picture back),
//                        then let go; once it has asked for sound again the file may grow no
//                        more and stop() is called: the sound's write at stop() fails. Prints
//                        the movie's open descriptors and the threads before start() and
//                        after stop()
#include "Velquin.h"

#include "soundMixer.h"   // the players' stream has begun to flow
#include "vqKitHooks.h"
#include "vqScreenRead.h"
#include "vqMovieFixtures.h"

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int kClickEvery = 30;

long long nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}
const int kClickLength = 64;   // samples

// Entries of a /proc/self folder; with target, only the links to it
int countIn(const char* folder, const std::string& target = "")
{
    DIR* d = opendir(folder);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (target.empty()) {
            n++;
            continue;
        }
        char link[4096];
        const ssize_t len = readlink((std::string(folder) + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (len > 0 && std::string(link, (size_t)len) == target) n++;
    }
    closedir(d);
    return n;
}

// a device whose pace strays from the clock: the time it seems to ask at
double driftFraction = 0;
std::atomic<long long> driftFromNs{0};   // from the recording's start (0 before: no drift)
long long deviceNs()
{
    const long long now = nowNs(), from = driftFromNs.load();
    return driftFraction == 0 || from == 0 ? now : from + (long long)((double)(now - from) * (1 + driftFraction));
}

class RecorderApp : public vqSimpleApp {
public:
    std::string mode, path;
    int frames = 0, sleepMs = 0;
    bool bLossless = false;
    float pace = 60;
    long long fsizeLimit = 0;
    int switchRate = 0, switchChannels = 0;
    bool bLiveSwitch = false;
    int afterStop = -1;   // frames drawn since stop() (step), or -1
    int threadsBefore = 0;    // lastsound: the process's threads before start()
    size_t stampsLetGo = 0;   // lastsound: buffers asked for before the device was let go
    std::vector<long long> afterNs;
    vqMovieRecorder rec;
    int index = 0;   // frames drawn since recording started
    std::vector<unsigned char> rgb, rows;
    // sound, written on the audio thread only while recording live
    std::atomic<int> clickDue{0};
    std::atomic<bool> bSoundAfresh{false};   // asked of audioRequested, which alone writes the sound's state
    int clickLeft = 0;
    double phase = 0;
    unsigned noise = 1;
    std::vector<float> made;
    std::atomic<size_t> nMade{0};
    struct Stamp { long long ns; long long sample; };
    std::vector<Stamp> stamps;
    std::atomic<size_t> nStamps{0};
    long long startNs = 0;
    int lastSecond = -1;
    bool bStarted = false;
    // the players mode
    std::string tonePath, clickPath;
    bool bStream = true, bPlayers = false;
    vqSoundPlayer tone, click;
    std::string moviePath;
    vqQtVideoPlayer movie;
    // the endless mode's change of stream
    std::string change;
    float changeAt = 0;

    void setup() override
    {
        made.assign((size_t)44100 * 2 * 60, 0.f);
        stamps.assign(20000, Stamp{0, 0});
        if (mode == "bad") {
            runBadTable();
            exit(0);
        }
        if (mode == "full") {
            // the file-size limit; the signal it raises is ignored so the write fails with EFBIG
            signal(SIGXFSZ, SIG_IGN);
            rlimit lim = {(rlim_t)fsizeLimit, (rlim_t)fsizeLimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (bStream) vqAudioSetup(2, 0, this);
        const bool bLive = mode == "live" || mode == "endless" || mode == "lastsound";
        rec.setRealTime(bLive);
        rec.setLossless(bLossless);
        if (bPlayers) {
            const bool bStreamed = tonePath.rfind("streamed:", 0) == 0;
            tone.loadSound(tonePath.c_str() + (bStreamed ? 9 : 0), bStreamed);
            tone.setLoop(true);
            tone.setVolume(0.5f);
            click.loadSound(clickPath.c_str());
            click.setMultiPlay(true);
            // live, the players' stream flows before the recording starts (as
            // the audio stream's does); frame by frame the tone starts with it
            if (rec.isRealTime()) tone.play();
        }
        if (!moviePath.empty()) {
            movie.setUseTexture(false);
            if (!movie.loadMovie(moviePath.c_str())) exit(4);
            movie.setVolume(64);   // it plays from the load on
        }
        if (bLive) vqSetFrameRate(pace);
        // live, the stream's first buffers come in a burst and then pause while the
        // sound server settles: the recording starts once the sound flows
        if (bLive) return;
        beginRecording();
    }

    void beginRecording()
    {
        if (driftFraction != 0) {
            driftFromNs.store(nowNs());
            vqRecorderSoundClockHook = deviceNs;
        }
        if (mode == "lastsound") threadsBefore = countIn("/proc/self/task");
        if (!rec.start(path.c_str(), 60)) exit(3);
        // no sound reaches the recorder until the device is let go
        if (mode == "lastsound") vqAudioHoldDevice(true);
        if (!rec.isRealTime()) {
            // the device may have asked for a buffer or two before start() held
            // it: the sound starts afresh, so each recording makes the same. The
            // next audioRequested does it: a movie without sound (.gif) leaves the
            // device running, so only its calls may touch the sound's state
            clickDue.store(0);
            bSoundAfresh.store(true);
        }
        startNs = nowNs();
        bStarted = true;
        index = 0;
        if (bPlayers && !rec.isRealTime()) tone.play();
    }

    void draw() override
    {
        const int w = vqGetWidth(), h = vqGetHeight();
        rgb.resize((size_t)w * h * 3);
        rows.resize(rgb.size());
        // frame by frame the pattern shows the kit's time in frames: it must be
        // the movie's, whatever the draw costs
        if (mode == "step") index = (int)std::lround(vqGetElapsedTimef() * 60);
        vqtest::drawFramePattern(rgb.data(), w, h, index);
        // glDrawPixels takes the bottom row first
        for (int y = 0; y < h; y++) memcpy(&rows[(size_t)y * w * 3], &rgb[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glRasterPos2i(0, 0);
        glDrawPixels(w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        if (bStarted && index % kClickEvery == 0) clickDue.store(1);
        if (bPlayers && bStarted && index % 60 == 30) click.play();
        if (mode == "live" && bStarted && index == 45) {
            std::vector<unsigned char> ref((size_t)w * h * 4);
            vqReadScreenBgra(w, h, 0, ref.data());
            FILE* f = fopen((path + ".ref").c_str(), "wb");
            fwrite(ref.data(), 1, ref.size(), f);
            fclose(f);
        }
        if (sleepMs > 0) usleep(sleepMs * 1000);
        index++;
        if (afterStop >= 0) {
            afterNs.push_back(nowNs());
            afterStop++;
        }
    }

    void update() override
    {
        if (!moviePath.empty()) movie.idleMovie();
        if (!bStarted) {
            smStats st;
            smGetStats(&st);
            if ((!bStream || nStamps.load() >= 40) && (!bPlayers || st.buffers >= 40)) beginRecording();
            return;
        }
        if (mode == "lastsound") {
            lastSound();
            return;
        }
        if (mode == "endless") {
            if (!change.empty() && vqGetElapsedTimef() >= changeAt) {
                if (change == "end") vqAudioEndStream();
                else vqAudioSetup(2, 0, this, 48000, 256, 4);
                change.clear();
            }
            const int s = (int)vqGetElapsedTimef();
            if (s != lastSecond) {
                lastSecond = s;
                printf("seconds %d recorded %d\n", s, rec.getFramesRecorded());
                fflush(stdout);
            }
            return;
        }
        if (afterStop >= 0) {
            if (afterStop < 7) return;
            // each frame's rate from the time between its draw and the one before
            double fastest = 0, slowest = 1e9;
            for (size_t i = 1; i < afterNs.size(); i++) {
                const double r = 1e9 / (double)(afterNs[i] - afterNs[i - 1]);
                fastest = std::max(fastest, r);
                slowest = std::min(slowest, r);
            }
            printf("rate estimate %.3f fastest %.3f slowest %.3f\n", vqGetFrameRate(), fastest, slowest);
            fflush(stdout);
            exit(0);
        }
        if (bLiveSwitch && index >= frames / 2) {
            vqAudioEndStream();
            usleep(150000);
            vqAudioSetup(2, 0, this);
            bLiveSwitch = false;
        }
        if (switchRate > 0 && index == frames / 2) {
            vqAudioSetup(switchChannels, 0, this, switchRate, 256, 4);
            switchRate = 0;
        }
        if (mode == "full" && !rec.isRecording()) {
            printf("drawn %d recorded %d dropped %d\n", index, rec.getFramesRecorded(), rec.getFramesDropped());
            printf("ended after %d frames; still running\n", rec.getFramesRecorded());
            fflush(stdout);
            exit(0);
        }
        if (index >= frames && rec.isRecording()) finish();
    }

    // The recording held without sound since start(): let the device go, and
    // once it has asked for sound again, stop with the file allowed no more bytes
    void lastSound()
    {
        if (index < 150) return;
        if (stampsLetGo == 0) {
            stampsLetGo = nStamps.load();
            vqAudioHoldDevice(false);
            return;
        }
        if (nStamps.load() < stampsLetGo + 4) return;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) exit(4);
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim;
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = (rlim_t)st.st_size;
        setrlimit(RLIMIT_FSIZE, &lim);
        char real[4096];
        const std::string target = realpath(path.c_str(), real) ? real : path;
        const int during = countIn("/proc/self/fd", target);
        rec.stop();
        printf("movie descriptors during %d after %d\n", during, countIn("/proc/self/fd", target));
        printf("threads before %d after %d\n", threadsBefore, countIn("/proc/self/task"));
        printf("still running\n");
        fflush(stdout);
        exit(0);
    }

    void finish()
    {
        const int drawn = index;
        const float before = vqGetElapsedTimef();
        const long long stopNs = nowNs();
        rec.stop();
        const float after = vqGetElapsedTimef();
        const double stopSeconds = (nowNs() - stopNs) * 1e-9;
        printf("drawn %d recorded %d dropped %d repeated %d\n", drawn, rec.getFramesRecorded(),
               rec.getFramesDropped(), rec.getFramesRepeated());
        printf("sound inserted %lld cut %lld\n", rec.getSoundFramesInserted(), rec.getSoundFramesCut());
        if (mode == "step") {
            printf("clock before %.6f after %.6f stop took %.6f\n", before, after, stopSeconds);
            fflush(stdout);
            afterStop = 0;
            return;
        }
        if (mode == "live") {
            if (bStream) vqAudioEndStream();
            FILE* f = fopen((path + ".sound").c_str(), "wb");
            fwrite(made.data(), sizeof(float), nMade.load(), f);
            fclose(f);
            f = fopen((path + ".times").c_str(), "w");
            fprintf(f, "%lld\n", startNs);
            for (size_t i = 0; i < nStamps.load(); i++) fprintf(f, "%lld %lld\n", stamps[i].ns, stamps[i].sample);
            fclose(f);
        }
        fflush(stdout);
        exit(0);
    }

    void audioRequested(float* out, int n, int ch) override
    {
        const size_t st = nStamps.load();
        if (st < stamps.size()) {
            stamps[st] = Stamp{deviceNs(), (long long)(nMade.load() / 2)};
            nStamps.store(st + 1);
        }
        if (bSoundAfresh.exchange(false)) {
            phase = 0;
            noise = 1;
            clickLeft = 0;
        }
        if (clickDue.exchange(0)) clickLeft = kClickLength;
        if (bPlayers) {
            // a plain tone beside the players'
            for (int i = 0; i < n; i++) {
                phase += 2 * M_PI * 440.0 / 44100;
                out[i * ch] = 0.25f * (float)std::sin(phase);
                if (ch > 1) out[i * ch + 1] = 0.125f * (float)std::sin(phase);
            }
        }
        for (int i = 0; i < (bPlayers ? 0 : n); i++) {
            phase += 2 * M_PI * 220.0 / 44100;
            // a little noise makes the sound unlike itself at any other lag
            noise = noise * 1664525u + 1013904223u;
            const float grain = 0.03f * ((float)(noise >> 8) / 16777216.f - 0.5f);
            const float tone = 0.05f * (float)std::sin(phase) + grain;
            const float click = clickLeft > 0 ? 0.8f : 0.f;
            if (clickLeft > 0) clickLeft--;
            out[i * ch] = tone + click;
            if (ch > 1) out[i * ch + 1] = 0.05f * (float)std::sin(phase * 1.5) + click;
        }
        const size_t at = nMade.load();
        if (at + (size_t)n * ch <= made.size()) {
            memcpy(&made[at], out, (size_t)n * ch * sizeof(float));
            nMade.store(at + (size_t)n * ch);
        }
    }

    void runBadTable()
    {
        // the table's own lines bypass standard output's buffer: each of the
        // recorder's messages must have reached the pipe before start() returns
        fflush(stdout);
        const std::string dir = path;
        struct Case { const char* name; std::string path; };
        // what is there but no regular file: a pipe (opened for writing it would
        // wait for a reader), a folder
        mkfifo((dir + "/fifo.mp4").c_str(), 0600);
        mkdir((dir + "/folder.mkv").c_str(), 0700);
        const Case cases[] = {
            {"unwritable", "/proc/velquin-no-such-folder/movie.mp4"},
            {"extension", dir + "/movie.xyz"},
            {"empty", ""},
            {"fifo", dir + "/fifo.mp4"},
            {"folder", dir + "/folder.mkv"},
        };
        for (const Case& c : cases) {
            const bool ok = rec.start(c.path.c_str());
            dprintf(STDOUT_FILENO, "%s -> %d recording %d\n", c.name, ok, rec.isRecording());
        }
        rec.stop();   // without a start: nothing to do
        dprintf(STDOUT_FILENO, "stop without start -> recording %d\n", rec.isRecording());
        const std::string twice = dir + "/twice.mkv";
        dprintf(STDOUT_FILENO, "first -> %d\n", rec.start(twice.c_str()));
        vqMovieRecorder other;
        dprintf(STDOUT_FILENO, "second -> %d\n", other.start((dir + "/other.mkv").c_str()));
        dprintf(STDOUT_FILENO, "again -> %d recording %d\n", rec.start(twice.c_str()), rec.isRecording());
        rec.stop();
        fflush(stdout);
        dprintf(STDOUT_FILENO, "still running\n");
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    RecorderApp* app = new RecorderApp;
    app->mode = argv[1];
    app->path = argv[2];
    int w = 320, h = 240;
    if (app->mode == "step" && argc >= 5) {
        app->frames = atoi(argv[3]);
        app->sleepMs = atoi(argv[4]);
        int at = 5;
        if (argc >= 7 && strcmp(argv[5], "switch") != 0) w = atoi(argv[5]), h = atoi(argv[6]), at = 7;
        if (argc >= at + 3 && strcmp(argv[at], "switch") == 0) {
            app->switchRate = atoi(argv[at + 1]);
            app->switchChannels = atoi(argv[at + 2]);
        }
    } else if (app->mode == "live" && argc >= 4) {
        app->frames = atoi(argv[3]);
        if (argc >= 6) w = atoi(argv[4]), h = atoi(argv[5]);
        app->bLossless = argc >= 7 && strcmp(argv[6], "lossless") == 0;
        if (argc >= 8) app->pace = (float)atof(argv[7]);
        if (argc >= 10 && strcmp(argv[8], "drift") == 0) driftFraction = atof(argv[9]);
        app->bLiveSwitch = argc >= 9 && strcmp(argv[8], "switch") == 0;
    } else if (app->mode == "lastsound") {
        app->frames = 1 << 30;
    } else if (app->mode == "players" && argc >= 8) {
        app->frames = atoi(argv[3]);
        app->bPlayers = true;
        app->mode = strcmp(argv[4], "live") == 0 ? "live" : "step";
        app->tonePath = argv[5];
        app->clickPath = argv[6];
        app->bStream = strcmp(argv[7], "stream") == 0;
        if (argc >= 9) app->moviePath = argv[8];
    } else if (app->mode == "endless" && argc >= 5) {
        app->change = argv[3];
        app->changeAt = (float)atof(argv[4]);
    } else if (app->mode == "full" && argc >= 4) {
        app->frames = 1 << 30;
        app->fsizeLimit = atoll(argv[3]);
    }
    vqSetupOpenGL(w, h, VQ_WINDOW);
    vqRunApp(app);
    return 0;
}
