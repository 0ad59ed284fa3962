#include "vqMath.h"

#include "vqConstants.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <utility>   // std::swap

//--- module state -----------------------------------------------------------
// A Weyl sequence scrambled per output: each draw is one atomic add, so the
// main and the audio thread can both draw without a lock or a data race.
static const uint64_t kGolden = 0x9E3779B97F4A7C15ull;
static std::atomic<uint64_t> randState{1};   // as if seeded with 1
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the audio thread draws too: no lock");

//--- internal helpers -------------------------------------------------------
namespace {

int nextRandom()
{
    uint64_t z = randState.fetch_add(kGolden, std::memory_order_relaxed) + kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (int)(z >> 49);   // top 15 bits: 0..32767
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSeedRandom()
{
    vqSeedRandom((int)time(nullptr));
}

void vqSeedRandom(int seed)
{
    randState.store((uint64_t)(uint32_t)seed, std::memory_order_relaxed);
}

float vqRandom(float x, float y)
{
    if (x == y) return x;
    float lo = x < y ? x : y;
    float hi = x < y ? y : x;
    float range = hi - lo;
    return (float)((nextRandom() * (double)range) / 32768.0 + lo);
}

float vqRandomf()
{
    return (float)(nextRandom() / 32768.0 * 2.0 - 1.0);
}

float vqRandomuf()
{
    return (float)(nextRandom() / 32768.0);
}

float vqMap(float value, float inMin, float inMax, float outMin, float outMax, bool clamp)
{
    if (inMin == inMax) return outMin;   // no range to find a place in
    float out = outMin + (value - inMin) / (inMax - inMin) * (outMax - outMin);
    return clamp ? vqClamp(out, outMin, outMax) : out;
}

float vqClamp(float value, float lo, float hi)
{
    if (lo > hi) std::swap(lo, hi);
    return value < lo ? lo : (value > hi ? hi : value);
}

float vqLerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

float vqDist(float x1, float y1, float x2, float y2)
{
    return std::hypot(x2 - x1, y2 - y1);
}

float vqRadians(float degrees)
{
    return (float)(degrees * PI / 180);
}

float vqDegrees(float radians)
{
    return (float)(radians * 180 / PI);
}
