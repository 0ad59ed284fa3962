// Feeds arbitrary bytes to vqQtVideoPlayer::loadMovie through a real file, then
// plays what came out for a few frames: idle calls, position and speed changes
// (backwards too), loop modes, pause, the pixels, the texture, and closeMovie.
// Byte 0 picks the file name's extension and byte 1 the order of the calls;
// the rest is the file.
//
// Speed: the work per input is bounded by idle calls, not by time. loadMovie
// already waits for the first picture; after that, a stretch of play polls
// idleMovie until the layer hands over a new picture or a small budget of
// polls runs out, so a movie that shows pictures moves on at once and one that
// shows none costs a few milliseconds. Fast rates make pictures fall due soon.
// Movies with sound get the rig's sound device, as an application's do, so the
// sound's decoding, conversion, ring and stream are fuzzed too. Releasing such
// a movie right after it started may wait up to closeMovie's half second for
// the sound server (a stream it has not started to play yet): that wait is
// idle, so a campaign runs several processes a core (scripts/fuzz).
#include "Velquin.h"

#include <GL/freeglut.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char* const kExtensions[] = {".mp4", ".mov", ".webm", ".mkv", ".avi", ".m4a",
                                   ".wav", ".mpg", ".ogv", ".gif", "", ".dat"};
const size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// polls of one stretch of play before it gives up on a new picture, and the
// pause between polls: at most about 1 ms a stretch (at 8 times the speed a
// 25 fps movie has a new picture due every 5 ms, so most stretches end early)
const int kPollsPerStretch = 8;
const auto kPollPause = std::chrono::microseconds(100);

std::string dir;

// bytes across the whole picture and its last one, so a wrong size or a freed
// buffer shows
void touch(vqQtVideoPlayer& p)
{
    if (unsigned char* px = p.getPixels()) {
        volatile unsigned sum = 0;
        const size_t n = (size_t)p.width * p.height * 3;
        for (size_t i = 0; i < n; i += 61) sum = sum + px[i];
        if (n > 0) sum = sum + px[n - 1];
    }
}

// Idle calls until the layer delivers a new picture (then one more call, which
// lets a due picture behind it in) or the poll budget runs out
void play(vqQtVideoPlayer& p)
{
    for (int i = 0; i < kPollsPerStretch; i++) {
        p.idleMovie();
        if (p.isFrameNew()) {
            touch(p);
            p.idleMovie();
            return;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // the device search tries a JACK server first: it starts none; set before
    // any other thread runs
    setenv("JACK_NO_START_SERVER", "1", 1);
    // one small window gives the GL context the texture needs
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    char templ[] = "/tmp/vq-moviefuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned order = data[1];
    std::string path = dir + "/input" + kExtensions[data[0] % kExtensionCount];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 2) fwrite(data + 2, 1, size - 2, f);
    fclose(f);

    {
        vqQtVideoPlayer player;
        if (order & 1) player.setUseTexture(false);
        if (player.loadMovie(path.c_str())) {
            touch(player);
            play(player);
            player.setPosition(0.5f);
            play(player);
            player.setLoopState(order & 2 ? VQ_LOOP_PALINDROME : (order & 4 ? VQ_LOOP_NONE : VQ_LOOP_NORMAL));
            player.setSpeed(order & 8 ? -4.f : 8.f);
            play(player);
            player.setPosition(order & 16 ? 0.999f : 0.01f);
            player.setSpeed(order & 32 ? -8.f : 0.5f);
            play(player);
            player.setPaused(true);
            player.idleMovie();
            player.setPaused(false);
            if (order & 64) player.setUseTexture(true);
            play(player);
            volatile float sink = player.getPosition() + player.getDuration() + player.getSpeed();
            (void)sink;
            player.draw(0, 0);
            if (order & 128) {
                // a second movie in the same player, from the same file
                player.loadMovie(path.c_str());
                play(player);
            }
            player.closeMovie();
        }
    }
    // end the input as a frame ends: Mesa keeps a deleted texture's storage until
    // the queued draws that used it are done
    glFinish();
    unlink(path.c_str());
    return 0;
}
