// Plays a movie with sound for 1.5 s without a window, as an application would
// where no audio system can be found: prints "loaded", then "played" when the
// movie time ran on the system clock and new frames came.
#include "Velquin.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    vqQtVideoPlayer p;
    p.setUseTexture(false);
    if (!p.loadMovie(argv[1])) return 3;
    printf("loaded\n");
    int newFrames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1500)) {
        p.idleMovie();
        newFrames += p.isFrameNew();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const float pos = p.getPosition() * p.getDuration();
    if (newFrames > 20 && pos > 1.2f && pos < 1.8f) printf("played\n");
    else printf("%d new frames, at %.2f s\n", newFrames, pos);
    p.closeMovie();
    return 0;
}
