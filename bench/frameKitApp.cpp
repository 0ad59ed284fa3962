// The kit's frame loop with an application that draws nothing. Prints the
// monotonic time of its first swapped frame, then its frame rate over 3 s.
#include "Velquin.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

class EmptyApp : public vqSimpleApp {
public:
    void update() override
    {
        // idle runs after the display callback has swapped
        if (frames == 1 && !bReported) {
            printf("first-swap %.6f\n", monoSeconds());
            bReported = true;
        }
    }
    void draw() override
    {
        frames++;
        double now = monoSeconds();
        if (frames == 1) start = now;
        if (now - start >= 1.0 && countFrom == 0) { countFrom = frames; countStart = now; }
        if (countFrom && now - countStart >= 3.0) {
            printf("fps %.3f\n", (frames - countFrom) / (now - countStart));
            fflush(stdout);
            exit(0);
        }
    }

private:
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
    bool bReported = false;
};

} // namespace

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    EmptyApp app;
    vqRunApp(&app);
    return 0;
}
