// Gradient noise: its range, its smoothness, its lattice and its seed.
#include "vqTestSupport.h"
#include "vqNoise.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using Noise = std::function<float(float)>;   // noise along one line through the space

struct Dim { const char* name; Noise along; };
const Dim kDims[] = {
    {"1D", [](float t) { return vqNoise(t); }},
    {"2D", [](float t) { return vqNoise(t, t * 0.61f + 3.2f); }},
    {"3D", [](float t) { return vqNoise(t * 0.8f, 7.1f - t * 0.3f, t * 0.45f + 1.7f); }},
};

TEST(vqNoise, StaysWithinZeroToOneAndUsesMostOfIt)
{
    vqSeedNoise(0);
    for (const Dim& d : kDims) {
        float lo = 1, hi = 0;
        for (int i = 0; i < 200000; i++) {
            const float v = d.along(i * 0.0173f - 1000);
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
        EXPECT_GE(lo, 0.f) << d.name;
        EXPECT_LE(hi, 1.f) << d.name;
        EXPECT_LT(lo, 0.25f) << d.name << " uses too little of the range";
        EXPECT_GT(hi, 0.75f) << d.name << " uses too little of the range";
    }
}

TEST(vqNoise, ChangesSmoothly)
{
    // a step of 1/1000 of a cell moves the value by little, and the slope
    // itself changes by little: no jumps, no creases at the cell borders
    for (const Dim& d : kDims) {
        const float h = 0.001f;
        float worstStep = 0, worstBend = 0;
        for (int i = 0; i < 20000; i++) {
            const float t = -10 + i * 0.00137f;
            const float a = d.along(t - h), b = d.along(t), c = d.along(t + h);
            worstStep = std::fmax(worstStep, std::fabs(c - b));
            worstBend = std::fmax(worstBend, std::fabs((c - b) - (b - a)));
        }
        EXPECT_LT(worstStep, 0.005f) << d.name;
        EXPECT_LT(worstBend, 0.0002f) << d.name;
    }
}

TEST(vqNoise, IsOneHalfAtWholeNumbers)
{
    vqSeedNoise(3);
    for (int i = -5; i <= 5; i++) {
        EXPECT_FLOAT_EQ(vqNoise((float)i), 0.5f) << i;
        EXPECT_FLOAT_EQ(vqNoise((float)i, (float)(i * 3)), 0.5f) << i;
        EXPECT_FLOAT_EQ(vqNoise((float)i, 2.f, (float)-i), 0.5f) << i;
    }
    // and not in between: it is not flat
    EXPECT_NE(vqNoise(0.5f, 0.5f), 0.5f);
}

TEST(vqNoise, TheSeedPicksTheNoiseAndGivesItBack)
{
    auto sample = [] {
        std::string s;
        for (int i = 0; i < 50; i++) s += std::to_string(vqNoise(i * 0.37f, i * 0.11f, 0.5f)) + " ";
        return s;
    };
    vqSeedNoise(1);
    const std::string one = sample();
    vqSeedNoise(2);
    const std::string two = sample();
    vqSeedNoise(1);
    EXPECT_EQ(sample(), one);
    EXPECT_NE(one, two);
}

TEST(vqNoise, RepeatsEvery256Cells)
{
    // the lattice has 256 hashes: far-off inputs wrap rather than break
    vqSeedNoise(9);
    // (within the float rounding of the larger inputs)
    EXPECT_NEAR(vqNoise(3.3f), vqNoise(3.3f + 256), 1e-4);
    EXPECT_NEAR(vqNoise(-3.3f, 1.25f), vqNoise(-3.3f + 256, 1.25f - 512), 1e-4);
    EXPECT_NE(vqNoise(3.3f), vqNoise(3.3f + 100));
}

} // namespace
