// shapesScreenshotApp PROGRAM OUT.png: starts PROGRAM, waits for its window,
// and saves the window at half size as a PNG. Run under scripts/headless.
#include "vqTestSupport.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: shapesScreenshotApp PROGRAM OUT.png\n");
        return 2;
    }
    vqtest::Child child = vqtest::spawn(argv[1]);
    const vqtest::XWin win = vqtest::waitForWindow(10000);
    if (!win) {
        fprintf(stderr, "no window appeared\n");
        vqtest::kill(child);
        return 1;
    }
    // GLUT leaves the window at (-1, -1), a pixel off the screen, and X reads
    // only windows that lie wholly on it
    XMoveWindow(vqtest::xDisplay(), win, 0, 0);
    vqtest::xSync();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));   // a few frames drawn
    int w = 0, h = 0;
    const std::vector<unsigned char> rgb = vqtest::xCapture(win, &w, &h);
    vqtest::kill(child);
    if (rgb.empty() || w < 2 || h < 2) {
        fprintf(stderr, "capture failed\n");
        return 1;
    }
    // half size, each pixel the mean of a 2 x 2 block
    const int hw = w / 2, hh = h / 2;
    std::vector<unsigned char> half((size_t)hw * hh * 3);
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < hw; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) sum += rgb[((size_t)(2 * y + dy) * w + 2 * x + dx) * 3 + c];
                half[((size_t)y * hw + x) * 3 + c] = (unsigned char)(sum / 4);
            }
    if (!vqtest::savePng(argv[2], half, hw, hh)) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%s: %d x %d\n", argv[2], hw, hh);
    return 0;
}
