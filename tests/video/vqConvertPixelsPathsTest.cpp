// convertPixels takes one of several row paths by picture size and processor
// (single pixels, 16- and 32-pixel blocks, cache-bypassing stores for large
// pictures, with a head of single pixels until the destination is aligned). Each
// must give byte for byte what the plain loop gives, at every width, at every
// alignment of both buffers, and must write nothing outside the picture.
#include "Velquin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// the conversion as the kit defines it: source row r, pixel c, bytes 1..3 to
// destination row height - 1 - r
std::vector<unsigned char> reference(const unsigned char* src, int w, int h)
{
    std::vector<unsigned char> out((size_t)w * h * 3);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            for (int k = 0; k < 3; k++)
                out[((size_t)(h - 1 - r) * w + c) * 3 + k] = src[((size_t)r * w + c) * 4 + 1 + k];
    return out;
}

struct Checked {
    std::vector<unsigned char> src, dst;
    size_t srcOff, dstOff, bytes;
};

// Converts a random w x h picture at the given offsets from 64-byte alignment;
// checks the result and the guard bytes on both sides of the destination.
void check(int w, int h, size_t srcOff, size_t dstOff, uint32_t seed)
{
    const size_t srcBytes = (size_t)w * h * 4, dstBytes = (size_t)w * h * 3;
    const size_t guard = 64;
    std::vector<unsigned char> srcMem(srcBytes + 128), dstMem(dstBytes + 2 * guard + 128);
    unsigned char* src = srcMem.data() + ((64 - (uintptr_t)srcMem.data() % 64) % 64) + srcOff;
    unsigned char* base = dstMem.data() + ((64 - (uintptr_t)dstMem.data() % 64) % 64);
    unsigned char* dst = base + guard + dstOff;
    for (size_t i = 0; i < srcBytes; i++) {
        seed = seed * 1664525u + 1013904223u;
        src[i] = (unsigned char)(seed >> 24);
    }
    for (size_t i = 0; i < dstBytes + 2 * guard; i++) base[dstOff + i] = 0xA5;
    convertPixels(src, dst, w, h);
    const std::vector<unsigned char> want = reference(src, w, h);
    size_t firstBad = dstBytes;
    for (size_t i = 0; i < dstBytes; i++)
        if (dst[i] != want[i]) {
            firstBad = i;
            break;
        }
    EXPECT_EQ(firstBad, dstBytes) << w << "x" << h << " src+" << srcOff << " dst+" << dstOff
                                  << ": first wrong byte";
    for (size_t i = 0; i < guard; i++) {
        ASSERT_EQ(dst[-1 - (long)i], 0xA5) << w << "x" << h << ": wrote before the buffer";
        ASSERT_EQ(dst[dstBytes + i], 0xA5) << w << "x" << h << ": wrote past the buffer";
    }
}

} // namespace

TEST(convertPixels, EveryWidthAndAlignmentMatchesThePlainLoop)
{
    for (int w = 1; w <= 100; w++)
        for (int h : {1, 2, 3})
            for (size_t off : {0, 1, 3, 7, 13})
                check(w, h, off, (off * 5) % 16, (uint32_t)(w * 131 + h));
}

// Large pictures take the streaming path: 1280 x 720 is just above its size, the
// others include odd widths, whose rows start at every alignment.
TEST(convertPixels, LargePicturesMatchThePlainLoop)
{
    struct Size { int w, h; };
    const Size sizes[] = {{1920, 1080}, {1280, 720}, {1281, 721}, {1283, 1100}, {4001, 200}, {3, 400000}};
    for (const Size& s : sizes)
        for (size_t dstOff : {0, 5, 11})
            check(s.w, s.h, dstOff == 0 ? 0 : 2, dstOff, (uint32_t)(s.w * 7 + s.h));
}

TEST(convertPixels, NothingForEmptyPictures)
{
    unsigned char src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char dst[12];
    const int sizes[][2] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {0, 0}, {-3, -3}};
    for (const auto& s : sizes) {
        for (unsigned char& b : dst) b = 0x5A;
        convertPixels(src, dst, s[0], s[1]);
        for (unsigned char b : dst) ASSERT_EQ(b, 0x5A) << s[0] << "x" << s[1];
    }
}
