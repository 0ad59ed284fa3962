// Feeds arbitrary bytes to vqImage::loadImage through a real file, then uses
// whatever came out: raw buffer, texture, drawing, conversions.
// The first byte picks the file name's extension (the fallback when the content
// names no format); the rest is the file.
#include "Velquin.h"
#include "vqFuzzInputs.h"

#include <GL/freeglut.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // one small window gives the GL context the texture needs
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    char templ[] = "/tmp/vq-imagefuzz-XXXXXX";
    if (!mkdtemp(templ)) abort();
    dir = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = vqfuzz::writeImageInput(dir, data, size);
    if (path.empty()) return 0;

    vqImage img;
    img.loadImage(path.c_str());
    if (unsigned char* px = img.getPixels()) {
        // touch every byte the image claims to have
        size_t n = (size_t)img.width * img.height * img.bpp / 8;
        volatile unsigned sum = 0;
        for (size_t i = 0; i < n; i++) sum = sum + px[i];
        img.draw(0, 0);
        if ((size_t)img.width * img.height <= 256 * 256) {
            img.setImageType(VQ_IMAGE_COLOR_ALPHA);
            img.swapChannels(false);
            img.resize(7, 5);
        }
    }
    unlink(path.c_str());
    // the end of a frame: NOTE: Mesa keeps the storage of deleted textures that
    // queued draws used until the next flush, so without this (the runner swaps
    // buffers every frame) every input's texture would stay in memory
    glFinish();
    return 0;
}
