// The frame loop saving a PDF: three frames of the vector scene, one a page,
// each frame's window also written as frameN.png (top row first) in the folder
// given as the first argument, read where the recorder reads (after draw(),
// before the swap). The PDF is that folder's frames.pdf.
#include "Velquin.h"
#include "vqKitHooks.h"
#include "vqTestSupport.h"
#include "vqVectorScene.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string dir;
int frame = 0;

void frameDrawn()
{
    frame++;
    const int w = vqtest::kWidth, h = vqtest::kHeight;
    std::vector<unsigned char> rgb(w * h * 3), flipped(w * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    for (int y = 0; y < h; y++)
        std::copy(&rgb[(size_t)y * w * 3], &rgb[(size_t)(y + 1) * w * 3], &flipped[(size_t)(h - 1 - y) * w * 3]);
    vqtest::savePng(dir + "/frame" + std::to_string(frame) + ".png", flipped, w, h);
    if (frame == 3) {
        printf("frames written\n");
        fflush(stdout);
        exit(0);
    }
}

class testApp : public vqSimpleApp {
public:
    void draw() override
    {
        if (frame == 0) vqBeginSaveScreenAsPdf((dir + "/frames.pdf").c_str());
        drawVectorScene(frame, true);
        if (frame == 2) vqEndSaveScreenAsPdf();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    dir = argv[1];
    vqSetupOpenGL(vqtest::kWidth, vqtest::kHeight, VQ_WINDOW);
    vqBackground(245, 240, 230);
    vqFrameDrawnHook = frameDrawn;
    testApp app;
    vqRunApp(&app);
    return 0;
}
