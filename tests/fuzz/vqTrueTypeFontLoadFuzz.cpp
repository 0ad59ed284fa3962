// loadFont on arbitrary bytes: the bytes go to a file, the font is baked in both
// render modes and in both character ranges, then drawn and measured; once more
// into an atlas with the file's kerning, and switched back to a texture per glyph.
#include "Velquin.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
std::string fontPath;
char allBytes[256];
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // the font needs a GL context for its textures: one small window for the run
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    char name[] = "/tmp/vqFontFuzzXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    fontPath = name;
    for (int i = 0; i < 255; i++) allBytes[i] = char(i + 1);
    allBytes[255] = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = fopen(fontPath.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    vqTrueTypeFont font;
    font.loadFont(fontPath.c_str(), 12);
    font.drawString(allBytes, 0, 32);
    vqTrueTypeFont copy = font;
    font.loadFont(fontPath.c_str(), 9, false, true);   // releases nothing the copy holds
    font.drawString(allBytes, 0, 32);
    copy.drawString("Ag\n\xe9", 0, 32);
    volatile float w = font.stringWidth(allBytes) + font.stringHeight(allBytes) +
                       copy.stringWidth(allBytes);
    (void)w;

    vqTrueTypeFont batched;
    batched.setBatching(true);
    batched.setKerning(true);
    batched.loadFont(fontPath.c_str(), 12);
    batched.drawString(allBytes, 0, 32);
    w = batched.stringWidth(allBytes);
    batched.setBatching(false);
    batched.drawString("AV\nTo", 0, 32);
    // the end of a frame: deleted glyph textures used by queued draws go at the flush
    glFinish();
    return 0;
}
