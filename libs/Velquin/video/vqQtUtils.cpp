#include "vqQtUtils.h"
#include "vqQtShared.h"

#include "qtCore.h"   // InitializeQTML(), EnterMovies(), QTNewGWorldFromPtr()
#include "vqTexture.h"

#include <GL/gl.h>    // GL_RGB
#include <new>        // std::nothrow

#include <cstdint>
#include <cstdio>     // printf(), fflush()
#include <cstdlib>    // exit(), calloc()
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
// picks bytes 1,2,3 of each of the four pixels in a 16-byte block into the low 12 bytes
#define VQ_PICK_RGB 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1

// 16 pixels a step with byte shuffles: 64 bytes in, 48 out. With bStream the
// stores bypass the cache (the destination must then be 16-byte aligned).
template <bool bStream>
__attribute__((target("ssse3")))
inline void convertBlocksSsse3(const unsigned char*& s, unsigned char*& d, int& c, int width)
{
    const __m128i pick = _mm_setr_epi8(VQ_PICK_RGB);
    for (; c + 16 <= width; c += 16, s += 64, d += 48) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)s), pick);
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 16)), pick);
        __m128i e = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 32)), pick);
        __m128i f = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(s + 48)), pick);
        // pack four 12-byte groups into three 16-byte stores
        __m128i out0 = _mm_or_si128(a, _mm_slli_si128(b, 12));
        __m128i out1 = _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(e, 8));
        __m128i out2 = _mm_or_si128(_mm_srli_si128(e, 8), _mm_slli_si128(f, 4));
        if (bStream) {
            _mm_stream_si128((__m128i*)d, out0);
            _mm_stream_si128((__m128i*)(d + 16), out1);
            _mm_stream_si128((__m128i*)(d + 32), out2);
        } else {
            _mm_storeu_si128((__m128i*)d, out0);
            _mm_storeu_si128((__m128i*)(d + 16), out1);
            _mm_storeu_si128((__m128i*)(d + 32), out2);
        }
    }
}

__attribute__((target("ssse3")))
void convertRowSsse3(const unsigned char* s, unsigned char* d, int width)
{
    int c = 0;
    convertBlocksSsse3<false>(s, d, c, width);
    convertRowPlain(s, d, width - c);
}

// For pictures far larger than the caches: the row goes straight to memory
// instead of first reading every destination line into the cache, which would
// add a third of the traffic. Single pixels until the destination is aligned
// (3 and 16 share no factor, so at most 15 of them).
__attribute__((target("ssse3")))
void convertRowSsse3Stream(const unsigned char* s, unsigned char* d, int width)
{
    int c = 0;
    for (; c < width && ((uintptr_t)d & 15) != 0; ++c, s += 4, d += 3) {
        d[0] = s[1];
        d[1] = s[2];
        d[2] = s[3];
    }
    convertBlocksSsse3<true>(s, d, c, width);
    convertRowPlain(s, d, width - c);
}

// 32 pixels a step: a 32-byte load gives 24 bytes once shuffled in its two
// halves and the halves' 12-byte groups are moved together. Each store writes 32
// bytes of which the next store overwrites the last 8; the fourth writes exactly
// 24, so nothing past the block is touched.
__attribute__((target("avx2")))
void convertRowAvx2(const unsigned char* s, unsigned char* d, int width)
{
    const __m256i pick = _mm256_setr_epi8(VQ_PICK_RGB, VQ_PICK_RGB);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int c = 0;
    for (; c + 32 <= width; c += 32, s += 128, d += 96) {
        __m256i a = _mm256_loadu_si256((const __m256i*)s);
        __m256i b = _mm256_loadu_si256((const __m256i*)(s + 32));
        __m256i e = _mm256_loadu_si256((const __m256i*)(s + 64));
        __m256i f = _mm256_loadu_si256((const __m256i*)(s + 96));
        a = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(a, pick), together);
        b = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(b, pick), together);
        e = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(e, pick), together);
        f = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(f, pick), together);
        _mm256_storeu_si256((__m256i*)d, a);
        _mm256_storeu_si256((__m256i*)(d + 24), b);
        _mm256_storeu_si256((__m256i*)(d + 48), e);
        _mm_storeu_si128((__m128i*)(d + 72), _mm256_castsi256_si128(f));
        _mm_storel_epi64((__m128i*)(d + 88), _mm256_extracti128_si256(f, 1));
    }
    convertRowSsse3(s, d, width - c);
}
#undef VQ_PICK_RGB
#endif

typedef void (*RowConverter)(const unsigned char*, unsigned char*, int);

// NOTE: above this many destination bytes (a 1280 x 720 picture is 2.7 MB) the
// picture cannot stay in the per-core caches anyway, and streaming stores halve
// the cost of a memory-bound conversion; below it the result stays cached for
// the texture upload that follows.
const size_t kStreamBytes = 2u << 20;

RowConverter pickRowConverter(size_t dstBytes)
{
#ifdef VQ_HAVE_SSSE3_PATH
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    static const bool bSsse3 = __builtin_cpu_supports("ssse3");
    if (bSsse3 && dstBytes >= kStreamBytes) return convertRowSsse3Stream;
    if (bAvx2) return convertRowAvx2;
    if (bSsse3) return convertRowSsse3;
#endif
    (void)dstBytes;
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
    const size_t srcRow = (size_t)width * 4;
    const size_t dstRow = (size_t)width * 3;
    const RowConverter convertRow = pickRowConverter(dstRow * (size_t)height);
    // source row r lands in destination row height - 1 - r
    for (int r = 0; r < height; ++r)
        convertRow(src + (size_t)r * srcRow, dst + (size_t)(height - 1 - r) * dstRow, width);
#ifdef VQ_HAVE_SSSE3_PATH
    // streamed stores must be visible before anyone reads the buffer
    if (convertRow == convertRowSsse3Stream) _mm_sfence();
#endif
}

bool vqQtNewOffscreen(const Rect* bounds, int width, int height, GWorldRecord** gworld,
                      unsigned char** offscreenPixels, unsigned char** pixels)
{
    *offscreenPixels = static_cast<unsigned char*>(calloc((size_t)width * height * 4 + qtOffscreenPadBytes, 1));
    *pixels = new (std::nothrow) unsigned char[(size_t)width * height * 3];
    if (*offscreenPixels == nullptr || *pixels == nullptr) return false;
    QTNewGWorldFromPtr(gworld, k32ARGBPixelFormat, bounds, nullptr, nullptr, 0, *offscreenPixels,
                       (long)width * 4);
    LockPixels(GetGWorldPixMap(*gworld));
    SetGWorld(*gworld, nullptr);
    return true;
}

void vqQtStartTexture(vqTexture& tex, unsigned char* pixels, int width, int height)
{
    tex.allocate(width, height, GL_RGB);
    memset(pixels, 0, (size_t)width * height * 3);
    tex.loadData(pixels, width, height, GL_RGB);
}
