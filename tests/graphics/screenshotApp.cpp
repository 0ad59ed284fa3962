// screenshotApp PROGRAM OUT.PNG [SCALE [KEY...]]: starts PROGRAM, waits for its
// window to show a few frames, saves the window as a PNG shrunk by SCALE (1, 2,
// 3...) and ends the program. Each KEY (an X keysym name: "a", "Left", "F1") is
// tapped first, in order, with the pointer over the window; "+NAME" presses a key
// and "-NAME" lets it go, "~MS" waits MS milliseconds. Run under scripts/headless;
// used for the examples' screenshots.
#include "vqTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: screenshotApp PROGRAM OUT.PNG [SCALE]\n");
        return 2;
    }
    int scale = argc > 3 ? atoi(argv[3]) : 1;
    if (scale < 1) scale = 1;
    vqtest::Child c = vqtest::spawn(argv[1]);
    vqtest::XWin w = vqtest::waitForWindow(10000);
    if (!w) {
        fprintf(stderr, "no window appeared\n%s", c.err().c_str());
        vqtest::kill(c);
        return 1;
    }
    vqtest::xPlaceWindow(w, 0, 0);
    usleep(1500 * 1000);   // let a few frames be drawn
    if (argc > 4) {
        vqtest::xMove(w, 200, 200);   // keyboard focus follows the pointer
        usleep(100 * 1000);
        for (int i = 4; i < argc; i++) {
            const std::string k = argv[i];
            if (k[0] == '~') usleep(atoi(k.c_str() + 1) * 1000);
            else if (k[0] == '+' && k.size() > 1) vqtest::xKey(k.c_str() + 1, true);
            else if (k[0] == '-' && k.size() > 1) vqtest::xKey(k.c_str() + 1, false);
            else vqtest::xTap(k.c_str());
            vqtest::xSync();
            usleep(200 * 1000);
        }
        usleep(1000 * 1000);
    }
    int width = 0, height = 0;
    std::vector<unsigned char> rgb = vqtest::xCapture(w, &width, &height);
    vqtest::kill(c);
    if (rgb.empty()) return 1;

    // box filter down by scale
    int sw = width / scale, sh = height / scale;
    std::vector<unsigned char> small((size_t)sw * sh * 3);
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++)
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++)
                        sum += rgb[((size_t)(y * scale + dy) * width + x * scale + dx) * 3 + k];
                small[((size_t)y * sw + x) * 3 + k] = (unsigned char)(sum / (scale * scale));
            }
    return vqtest::savePng(argv[2], small, sw, sh) ? 0 : 1;
}
