// Feeds arbitrary bytes to vqQtVideoPlayer::loadMovie through a real file, then
// plays what came out for a few frames: idle calls, position and speed changes
// (backwards too), loop modes, pause, the pixels, the texture, and closeMovie.
// Byte 0 picks the file name's extension and byte 1 the order of the calls;
// the rest is the file.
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

std::string dir;

// every byte of the picture, so a wrong size or a freed buffer shows
void touch(vqQtVideoPlayer& p)
{
    if (unsigned char* px = p.getPixels()) {
        volatile unsigned sum = 0;
        const size_t n = (size_t)p.width * p.height * 3;
        for (size_t i = 0; i < n; i++) sum = sum + px[i];
    }
}

void serve(vqQtVideoPlayer& p, int calls)
{
    for (int i = 0; i < calls; i++) {
        p.idleMovie();
        if (p.isFrameNew()) touch(p);
        // frames fall due by the clock: a little time lets a few of them come
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
            serve(player, 3);
            player.setPosition(0.5f);
            serve(player, 2);
            player.setLoopState(order & 2 ? VQ_LOOP_PALINDROME : (order & 4 ? VQ_LOOP_NONE : VQ_LOOP_NORMAL));
            player.setSpeed(order & 8 ? -1.f : 4.f);
            serve(player, 3);
            player.setPosition(order & 16 ? 0.999f : 0.01f);
            player.setSpeed(order & 32 ? -3.f : 0.5f);
            serve(player, 2);
            player.setPaused(true);
            serve(player, 1);
            player.setPaused(false);
            if (order & 64) player.setUseTexture(true);
            serve(player, 2);
            volatile float sink = player.getPosition() + player.getDuration() + player.getSpeed();
            (void)sink;
            player.draw(0, 0);
            if (order & 128) {
                // a second movie in the same player, from the same file
                player.loadMovie(path.c_str());
                serve(player, 2);
            }
            player.closeMovie();
        }
    }
    unlink(path.c_str());
    return 0;
}
