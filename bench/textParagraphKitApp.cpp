// The kit's frame loop redrawing a 2,000-character paragraph of 12 pt text
// every frame, per glyph or batched (argument "batched"), kerned with "kerned";
// with "empty" the same frames without the text. After a second of warming up,
// prints the frame rate and the characters drawn per second over 3 s.
#include "Velquin.h"
#include "textParagraph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

bool batched = false, kerned = false, empty = false;

class ParagraphApp : public vqSimpleApp {
public:
    void setup() override
    {
        font.setBatching(batched);
        font.setKerning(kerned);
        font.loadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12);
        text = benchParagraph();
        vqBackground(255, 255, 255);
    }
    void draw() override
    {
        vqSetColor(0, 0, 0);
        if (!empty) font.drawString(text.c_str(), 10, vqGetHeight() - 20.f);
        frames++;
        const double now = monoSeconds();
        if (frames == 1) start = now;
        if (now - start >= 1.0 && countFrom == 0) {
            countFrom = frames;
            countStart = now;
        }
        if (countFrom && now - countStart >= 3.0) {
            const double fps = (frames - countFrom) / (now - countStart);
            printf("fps %.3f chars %.0f\n", fps, fps * kBenchParagraphChars);
            fflush(stdout);
            exit(0);
        }
    }

private:
    vqTrueTypeFont font;
    std::string text;
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
};

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        batched = batched || strcmp(argv[i], "batched") == 0;
        kerned = kerned || strcmp(argv[i], "kerned") == 0;
        empty = empty || strcmp(argv[i], "empty") == 0;
    }
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    ParagraphApp app;
    vqRunApp(&app);
    return 0;
}
