// The frame loop with samples asked for (or not, with "plain"): a slanted
// triangle and a thick line drawn by draw() in the real runner, read back where
// the recorder reads a frame (after draw(), before the swap). Frame 1 is drawn
// as the loop starts, frame 2 after vqDisableAntiAliasing(), frame 3 after
// vqEnableAntiAliasing(); for each it prints how many pixels are neither
// background nor colour; then whether a style pop brings smoothing back. Then
// it ends.
#include "Velquin.h"
#include "vqKitHooks.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int frame = 0;

int partialPixels()
{
    std::vector<unsigned char> rgb(300 * 300 * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 300, 300, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    int n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] > 10 && rgb[i] < 245;
    return n;
}

void frameDrawn()
{
    frame++;
    printf("frame %d smooth %d partial %d\n", frame, (int)vqGetAntiAliasing(), partialPixels());
    fflush(stdout);
    if (frame == 3) {
        // the style stack keeps smoothing too
        vqPushStyle();
        vqDisableAntiAliasing();
        const int inside = vqGetAntiAliasing();
        vqPopStyle();
        printf("style pushed %d popped %d\n", inside, (int)vqGetAntiAliasing());
        fflush(stdout);
        exit(0);
    }
}

class testApp : public vqSimpleApp {
public:
    void draw() override
    {
        if (frame == 1) vqDisableAntiAliasing();
        if (frame == 2) vqEnableAntiAliasing();
        vqSetColor(255, 255, 255);
        vqTriangle(20, 20, 280, 60, 100, 280);
        vqSetLineWidth(6);
        vqLine(20, 250, 280, 200);
        vqSetLineWidth(1);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool plain = argc > 1 && strcmp(argv[1], "plain") == 0;
    if (!plain) vqSetWindowSamples(4);
    vqSetupOpenGL(300, 300, VQ_WINDOW);
    vqSetWindowSamples(8);   // too late: a message
    vqBackground(0, 0, 0);
    vqFrameDrawnHook = frameDrawn;
    testApp app;
    vqRunApp(&app);
    return 0;
}
