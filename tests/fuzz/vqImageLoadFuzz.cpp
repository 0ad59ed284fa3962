// Feeds arbitrary bytes to vqImage::loadImage through a real file, then uses
// whatever came out: raw buffer, texture, drawing, conversions.
// The first byte picks the file name's extension (the fallback when the content
// names no format); the rest is the file.
#include "Velquin.h"

#include <GL/freeglut.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char* const kExtensions[] = {".png", ".jpg", ".gif", ".bmp", ".tif", ".tga", ".psd",
                                   ".ico", ".pcx", ".wbmp", ".dds", ".hdr", ".exr", ".jp2",
                                   ".webp", ".xpm", ".pbm", ".raw", "", ".dat"};
const size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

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
    if (size < 1) return 0;
    std::string path = dir + "/input" + kExtensions[data[0] % kExtensionCount];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 1) fwrite(data + 1, 1, size - 1, f);
    fclose(f);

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
    return 0;
}
