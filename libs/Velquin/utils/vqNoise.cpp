#include "vqNoise.h"

#include <cmath>
#include <cstdint>

//--- module state -----------------------------------------------------------
// 256 lattice hashes, twice over so a sum of two never needs a wrap
static uint8_t perm[512];
static bool bNoiseSeeded = false;

//--- internal helpers -------------------------------------------------------
namespace {

// scales that carry each dimension's largest values to just inside -0.5..0.5;
// the sums of gradients reach about 0.5 in one dimension and 1.0 in two and three;
// the rare value beyond is clamped
const float kScale1 = 0.97f;
const float kScale2 = 0.49f;
const float kScale3 = 0.48f;

void shuffle(int seed)
{
    for (int i = 0; i < 256; i++) perm[i] = (uint8_t)i;
    // splitmix64 from the seed: every seed, 0 too, gives a well-mixed order
    uint64_t state = (uint64_t)(uint32_t)seed;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (int i = 255; i > 0; i--) {
        const int j = (int)(next() % (uint64_t)(i + 1));
        const uint8_t t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    }
    for (int i = 0; i < 256; i++) perm[256 + i] = perm[i];
    bNoiseSeeded = true;
}

void ensureSeeded()
{
    if (!bNoiseSeeded) shuffle(0);
}

// 6t^5 - 15t^4 + 10t^3: slope and curvature 0 at both ends of a cell, so
// neighbouring cells meet without a crease
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

float grad1(int h, float x)
{
    // slopes 1/8 .. 1, either sign
    const float g = 1 + (h & 7);
    return ((h & 8) ? -g : g) * x / 8;
}

float grad2(int h, float x, float y)
{
    // eight directions: the axes and the diagonals
    switch (h & 7) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x;
    case 5: return -x;
    case 6: return y;
    default: return -y;
    }
}

float grad3(int h, float x, float y, float z)
{
    // the twelve edge directions of a cube
    h &= 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// splits v into a lattice cell (wrapped to 0..255) and the place inside it
int cell(float v, float* frac)
{
    const float f = std::floor(v);
    *frac = v - f;
    return (int)((long long)f & 255);
}

float toUnit(float n, float scale)
{
    const float v = 0.5f + n * scale;
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSeedNoise(int seed)
{
    shuffle(seed);
}

float vqNoise(float x)
{
    ensureSeeded();
    float fx;
    const int X = cell(x, &fx);
    const float n = lerp(grad1(perm[X], fx), grad1(perm[X + 1], fx - 1), fade(fx));
    return toUnit(n, kScale1);
}

float vqNoise(float x, float y)
{
    ensureSeeded();
    float fx, fy;
    const int X = cell(x, &fx), Y = cell(y, &fy);
    const int a = perm[X] + Y, b = perm[X + 1] + Y;
    const float u = fade(fx), v = fade(fy);
    const float n = lerp(lerp(grad2(perm[a], fx, fy), grad2(perm[b], fx - 1, fy), u),
                         lerp(grad2(perm[a + 1], fx, fy - 1), grad2(perm[b + 1], fx - 1, fy - 1), u), v);
    return toUnit(n, kScale2);
}

float vqNoise(float x, float y, float z)
{
    ensureSeeded();
    float fx, fy, fz;
    const int X = cell(x, &fx), Y = cell(y, &fy), Z = cell(z, &fz);
    const int a = perm[X] + Y, aa = perm[a] + Z, ab = perm[a + 1] + Z;
    const int b = perm[X + 1] + Y, ba = perm[b] + Z, bb = perm[b + 1] + Z;
    const float u = fade(fx), v = fade(fy), w = fade(fz);
    const float n =
        lerp(lerp(lerp(grad3(perm[aa], fx, fy, fz), grad3(perm[ba], fx - 1, fy, fz), u),
                  lerp(grad3(perm[ab], fx, fy - 1, fz), grad3(perm[bb], fx - 1, fy - 1, fz), u), v),
             lerp(lerp(grad3(perm[aa + 1], fx, fy, fz - 1), grad3(perm[ba + 1], fx - 1, fy, fz - 1), u),
                  lerp(grad3(perm[ab + 1], fx, fy - 1, fz - 1), grad3(perm[bb + 1], fx - 1, fy - 1, fz - 1), u),
                  v),
             w);
    return toUnit(n, kScale3);
}
