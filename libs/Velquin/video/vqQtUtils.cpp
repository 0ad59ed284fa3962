#include "vqQtUtils.h"

#include "qtCore.h"   // InitializeQTML(), EnterMovies()

#include <cstdint>
#include <cstdio>     // printf(), fflush()
#include <cstdlib>    // exit()
#include <cstring>    // memcpy()

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VQ_HAVE_SSSE3_PATH 1
#endif

//--- module state -----------------------------------------------------------
static bool bQuicktimeInitialized = true;   // true while start-up is still due

//--- internal helpers -------------------------------------------------------
namespace {

// NOTE: a failed start-up is a failure: the process ends with status 1, not 0,
// so scripts and test runners see that the video services never started.
void startUpFailed(const char* message)
{
    printf("----------------------------------------------------- \n");
    printf("%s", message);
    fflush(stdout);
    exit(1);
}

// One row, any width: 4 pixels (16 bytes in, 12 out) per step through 32-bit
// words, then single pixels. Loads and stores go through memcpy, so rows of any
// alignment are fine.
void convertRowPlain(const unsigned char* s, unsigned char* d, int width)
{
    int c = 0;
    for (; c + 4 <= width; c += 4, s += 16, d += 12) {
        uint32_t p0, p1, p2, p3;
        memcpy(&p0, s, 4);
        memcpy(&p1, s + 4, 4);
        memcpy(&p2, s + 8, 4);
        memcpy(&p3, s + 12, 4);
        // little endian: byte 0 (alpha) is the low byte of each word
        const uint32_t o0 = (p0 >> 8) | (p1 << 16 & 0xff000000u);
        const uint32_t o1 = (p1 >> 16) | (p2 << 8 & 0xffff0000u);
        const uint32_t o2 = (p2 >> 24) | (p3 & 0xffffff00u);
        memcpy(d, &o0, 4);
        memcpy(d + 4, &o1, 4);
        memcpy(d + 8, &o2, 4);
    }
    for (; c < width; ++c, s += 4, d += 3) {
        d[0] = s[1];
        d[1] = s[2];
        d[2] = s[3];
    }
}

#ifdef VQ_HAVE_SSSE3_PATH
// 16 pixels a step with byte shuffles: 64 bytes in, 48 out.
__attribute__((target("ssse3")))
void convertRowSsse3(const unsigned char* s, unsigned char* d, int width)
{
    // picks bytes 1,2,3 of each of the four pixels in a 16-byte block into the low 12 bytes
    const __m128i pick = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    int c = 0;
    for (; c + 16 <= width; c += 16, s += 64, d += 48) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)s), pick);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 16)), pick);
        __m128i e = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 32)), pick);
        __m128i f = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 48)), pick);
        // pack four 12-byte groups into three 16-byte stores
        __m128i out0 = _mm_or_si128(a, _mm_slli_si128(b, 12));
        __m128i out1 = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(e, 8));
        __m128i out2 = _mm_or_si128(_mm_srli_si128(e, 8), _mm_slli_si128(f, 4));
        _mm_storeu_si128((__m128i*)d, out0);
        _mm_storeu_si128((__m128i*)(d + 16), out1);
        _mm_storeu_si128((__m128i*)(d + 32), out2);
    }
    convertRowPlain(s, d, width - c);
}
#endif

typedef void (*RowConverter)(const unsigned char*, unsigned char*, int);

RowConverter pickRowConverter()
{
#ifdef VQ_HAVE_SSSE3_PATH
    if (__builtin_cpu_supports("ssse3")) return convertRowSsse3;
#endif
    return convertRowPlain;
}

} // namespace

//--- public functions -------------------------------------------------------
void initializeQuicktime()
{
    if (!bQuicktimeInitialized) return;
    if (InitializeQTML(0) != 0)
        startUpFailed("sorry, there is a problem with quicktime starting up \nplease check!");
    if (EnterMovies() != 0)
        startUpFailed("sorry, there is a problem with quicktime starting up  \nplease check!");
    bQuicktimeInitialized = false;
}

void convertPixels(unsigned char* src, unsigned char* dst, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    static const RowConverter convertRow = pickRowConverter();
    const size_t srcRow = (size_t)width * 4;
    const size_t dstRow = (size_t)width * 3;
    // source row r lands in destination row height - 1 - r
    for (int r = 0; r < height; ++r)
        convertRow(src + (size_t)r * srcRow, dst + (size_t)(height - 1 - r) * dstRow, width);
}
