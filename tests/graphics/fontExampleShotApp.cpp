// Screenshot of an example program: fontExampleShotApp PROGRAM OUT.png [MS]
// starts PROGRAM, waits for its window and MS milliseconds (default 1500),
// saves the window as a PNG and ends the program. Run it under scripts/headless.
#include "vqTestSupport.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: fontExampleShotApp PROGRAM OUT.png [MS]\n");
        return 2;
    }
    const int waitMs = argc > 3 ? atoi(argv[3]) : 1500;
    vqtest::Child child = vqtest::spawn(argv[1]);
    vqtest::XWin w = vqtest::waitForWindow(10000);
    if (!w) {
        fprintf(stderr, "no window\n%s", child.err().c_str());
        vqtest::kill(child);
        return 1;
    }
    // GLUT places the window at (-1, -1) when no window manager runs, and an
    // X image can only be taken of a window wholly on the screen
    XMoveWindow(vqtest::xDisplay(), w, 0, 0);
    vqtest::xSync();
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    int width = 0, height = 0;
    std::vector<unsigned char> rgb = vqtest::xCapture(w, &width, &height);
    vqtest::kill(child);
    if (rgb.empty() || !vqtest::savePng(argv[2], rgb, width, height)) {
        fprintf(stderr, "capture failed\n");
        return 1;
    }
    printf("%s: %d x %d\n", argv[2], width, height);
    return 0;
}
