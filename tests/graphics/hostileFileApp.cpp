// hostileFileApp image|font INPUT: hands one fuzz input to the kit in a window of
// its own, as the fuzz target does, and prints what came of it:
//   image: "result kept" (an unknown format: the earlier picture stays held),
//          "result failed" (no picture), or "result loaded W H BPP texture|none drawn N"
//          (N pixels that drawing the picture changed)
//   font:  "result loaded GLYPHS EMPTY ADVANCE" (glyphs baked, how many empty, the
//          advance of the letter A) or "result notloaded"
// then "ms T" (the kit's work on the input, window set-up aside) and "peakkb K"
// (the process's peak resident memory).
#include "Velquin.h"
#include "vqTestSupport.h"
#include "../fuzz/vqFuzzInputs.h"

#include <FreeImage.h>
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

long peakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    return -1;
}

// pixels of the 64 x 64 corner that are not the black background
int drawnPixels(vqImage& img)
{
    vqtest::beginFrame();
    img.draw(0, 0, 64, 64);
    std::vector<unsigned char> rgb = vqtest::readRgb(0, 0, 64, 64);
    int n = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) n += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0;
    return n;
}

std::string replayImage(const std::vector<unsigned char>& input)
{
    std::string dir = vqtest::makeTempDir("hostile");
    // an earlier picture, to tell a refused format (kept) from a failed load
    std::string before = dir + "/before.png";
    FIBITMAP* b = FreeImage_Allocate(4, 2, 24);
    FreeImage_Save(FIF_PNG, b, before.c_str(), 0);
    FreeImage_Unload(b);
    vqImage img;
    img.loadImage(before.c_str());
    const unsigned char* earlier = img.getPixels();

    std::string path = vqfuzz::writeImageInput(dir, input.data(), input.size());
    img.loadImage(path.c_str());
    char out[160];
    if (img.width == 0 && img.bmp->isValid() && img.getPixels() == earlier) return "kept";
    if (img.width == 0 && !img.bmp->isValid() && !img.getPixels()) return "failed";
    if (img.width <= 0 || !img.getPixels()) return "inconsistent";

    // every byte the picture claims, then the drawing and (for small ones) conversions
    size_t n = (size_t)img.width * img.height * img.bpp / 8;
    volatile unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum = sum + img.getPixels()[i];
    vqBackground(0, 0, 0);
    vqSetColor(255, 255, 255);
    int drawn = drawnPixels(img);
    snprintf(out, sizeof out, "loaded %d %d %d %s drawn %d", img.width, img.height, img.bpp,
             *img.tex.textureName != 0 ? "texture" : "none", drawn);
    if ((size_t)img.width * img.height <= 256 * 256) {
        img.setImageType(VQ_IMAGE_COLOR_ALPHA);
        img.resize(7, 5);
    }
    return out;
}

std::string replayFont(const std::string& path)
{
    vqTrueTypeFont font;
    font.loadFont(path.c_str(), 12);
    font.drawString("Ag\n\xe9", 0, 32);
    vqTrueTypeFont full;
    full.loadFont(path.c_str(), 9, false, true);
    full.drawString("Ag\n\xe9", 0, 32);
    if (!font.loaded) return "notloaded";
    int empty = 0;
    for (int i = 0; i < font.glyphCount; i++) empty += font.glyphs[i].bitmapWidth == 0;
    char out[96];
    snprintf(out, sizeof out, "loaded %d %d %d", font.glyphCount, empty,
             font.glyphs['A' - 33].advance);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: hostileFileApp image|font INPUT\n");
        return 2;
    }
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    std::vector<unsigned char> input = vqtest::readFile(argv[2]);
    auto t0 = std::chrono::steady_clock::now();
    std::string result = strcmp(argv[1], "font") == 0 ? replayFont(argv[2]) : replayImage(input);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    printf("result %s\nms %.1f\npeakkb %ld\n", result.c_str(), ms, peakKb());
    fflush(stdout);
    return 0;
}
