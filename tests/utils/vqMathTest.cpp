// The kit's random numbers: the mapping of the 15-bit outputs into each range,
// seeding, one draw per call, and draws from two threads at once.
#include "vqTestSupport.h"
#include "vqMath.h"
#include "vqConstants.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// vqRandomuf is the output r divided by 32768, which a float holds exactly:
// every draw of it recovers r, the generator's own output.
int nextOutput()
{
    const double r = vqRandomuf() * 32768.0;
    EXPECT_EQ(r, std::floor(r)) << "not a multiple of 1/32768";
    return (int)r;
}

std::vector<int> outputs(int seed, int n)
{
    vqSeedRandom(seed);
    std::vector<int> out(n);
    for (int& r : out) r = nextOutput();
    return out;
}

std::string selfPath()
{
    char self[4096] = {0};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    return len > 0 ? std::string(self, len) : std::string();
}

TEST(vqRandom, OutputsAre15BitAndCoverTheWholeRange)
{
    std::vector<int> seen(32768, 0);
    vqSeedRandom(7);
    const int kDraws = 1 << 20;
    for (int i = 0; i < kDraws; i++) {
        const int r = nextOutput();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        seen[r]++;
    }
    // every value turns up, none much more often than the 32 expected
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
    EXPECT_LT(*std::max_element(seen.begin(), seen.end()), 80);
}

TEST(vqRandom, EachFormMapsTheSameOutputByItsFormula)
{
    // the same sequence of outputs drawn through each form in turn
    const std::vector<int> r = outputs(1234, 4000);
    vqSeedRandom(1234);
    for (size_t i = 0; i < r.size(); i++) {
        switch (i % 4) {
        case 0:
            EXPECT_EQ(vqRandomf(), (float)(r[i] / 32768.0 * 2 - 1)) << i;
            break;
        case 1:
            EXPECT_EQ(vqRandomuf(), (float)(r[i] / 32768.0)) << i;
            break;
        case 2:
            EXPECT_EQ(vqRandom(2, 10), (float)(r[i] * (double)8.f / 32768.0 + 2)) << i;
            break;
        case 3:
            EXPECT_EQ(vqRandom(-0.1f, 0.3f), (float)(r[i] * (double)(0.3f - -0.1f) / 32768.0 + -0.1f)) << i;
            break;
        }
    }
    // the documented values at the ends and the middle of the range
    EXPECT_EQ((float)(0 / 32768.0 * 2 - 1), -1.f);
    EXPECT_EQ((float)(16384 / 32768.0 * 2 - 1), 0.f);
    EXPECT_FLOAT_EQ((float)(32767 / 32768.0 * 2 - 1), 0.99993896f);
}

TEST(vqRandom, RangesAndExtremesOverManyDraws)
{
    // each form against its range; over 2^20 draws the extreme outputs 0 and
    // 32767 both occur, so the observed ends are the documented ones
    const struct {
        const char* name;
        float (*draw)();
        float lo, hi;
    } kForms[] = {
        {"vqRandomf", [] { return vqRandomf(); }, -1.f, 0.99993896f},
        {"vqRandomuf", [] { return vqRandomuf(); }, 0.f, 0.99996948f},
        {"vqRandom(2, 10)", [] { return vqRandom(2, 10); }, 2.f, (float)(2 + 8 * 32767 / 32768.0)},
        {"vqRandom(10, 2)", [] { return vqRandom(10, 2); }, 2.f, (float)(2 + 8 * 32767 / 32768.0)},
        {"vqRandom(-3, -1)", [] { return vqRandom(-3, -1); }, -3.f, (float)(-3 + 2 * 32767 / 32768.0)},
    };
    for (const auto& f : kForms) {
        vqSeedRandom(99);
        float lo = 1e30f, hi = -1e30f;
        for (int i = 0; i < (1 << 20); i++) {
            const float v = f.draw();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_FLOAT_EQ(lo, f.lo) << f.name;
        EXPECT_FLOAT_EQ(hi, f.hi) << f.name;
    }
}

TEST(vqRandom, EqualBoundsDrawNothingAndTheOrderOfBoundsDoesNotMatter)
{
    const std::vector<int> r = outputs(5, 6);
    vqSeedRandom(5);
    EXPECT_EQ(vqRandom(5, 5), 5.f);
    EXPECT_EQ(vqRandom(-2.5f, -2.5f), -2.5f);
    EXPECT_EQ(nextOutput(), r[0]) << "equal bounds drew a number";

    std::vector<float> forward, backward;
    vqSeedRandom(77);
    for (int i = 0; i < 100; i++) forward.push_back(vqRandom(2, 10));
    vqSeedRandom(77);
    for (int i = 0; i < 100; i++) backward.push_back(vqRandom(10, 2));
    EXPECT_EQ(forward, backward);
}

TEST(vqRandom, EveryOtherCallDrawsExactlyOneNumber)
{
    const std::vector<int> r = outputs(31, 5);
    vqSeedRandom(31);
    vqRandomf();
    vqRandom(1, 1);
    vqRandomuf();
    vqRandom(0, 100);
    vqRandom(3, 3);
    vqRandom(100, 0);
    EXPECT_EQ(nextOutput(), r[4]);
}

TEST(vqSeedRandom, ReseedingRepeatsAndSeedsDiffer)
{
    const std::vector<int> a = outputs(42, 1000);
    EXPECT_EQ(outputs(42, 1000), a);
    EXPECT_NE(outputs(43, 1000), a);
    EXPECT_NE(outputs(-42, 1000), a);
    EXPECT_NE(outputs(0, 1000), outputs(INT_MIN, 1000));   // 0 and INT_MIN
}

TEST(vqSeedRandom, WithoutArgumentsSeedsWithTheTimeInSeconds)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        const time_t before = time(nullptr);
        vqSeedRandom();
        std::vector<int> got(50);
        for (int& r : got) r = nextOutput();
        if (time(nullptr) != before) continue;   // crossed a second: try again
        EXPECT_EQ(got, outputs((int)before, 50));
        return;
    }
    FAIL() << "clock kept changing second";
}

TEST(vqRandom, UnseededRunsGiveTheSameSequence)
{
    std::string runs[2];
    for (std::string& out : runs) {
        vqtest::Child c = vqtest::spawn(selfPath(), {"--print-unseeded"});
        ASSERT_EQ(vqtest::waitExit(c, 30000), 0) << c.err();
        out = c.out();
    }
    EXPECT_GT(runs[0].size(), 100u);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(vqRandom, TwoThreadsDrawEveryNumberOnceWithoutARace)
{
    // The draws of two threads at once are, together, exactly the numbers one
    // thread would have drawn in a row: none lost, none repeated.
    const int kEach = 200000;
    const std::vector<int> single = outputs(2024, 2 * kEach);
    vqSeedRandom(2024);
    std::vector<int> a(kEach), b(kEach);
    std::vector<float> noise(kEach);
    std::thread audio([&] {
        for (int i = 0; i < kEach; i++) {
            a[i] = (int)(vqRandomuf() * 32768.0);
        }
    });
    for (int i = 0; i < kEach; i++) b[i] = (int)(vqRandomuf() * 32768.0);
    audio.join();
    std::vector<int> both = a;
    both.insert(both.end(), b.begin(), b.end());
    std::vector<int> want = single;
    std::sort(both.begin(), both.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(both == want);

    // and the float forms from both sides stay in range
    std::thread other([&] {
        for (int i = 0; i < kEach; i++) noise[i] = vqRandomf();
    });
    float lo = 1, hi = -1;
    for (int i = 0; i < kEach; i++) {
        const float v = vqRandom(-1, 1);
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    other.join();
    for (float v : noise) {
        ASSERT_GE(v, -1.f);
        ASSERT_LT(v, 1.f);
    }
    EXPECT_GE(lo, -1.f);
    EXPECT_LT(hi, 1.f);
}

} // namespace

//--- the small sums sketches use -------------------------------------------
namespace {

struct MapCase { float v, inMin, inMax, outMin, outMax; bool clamp; float want; };
const MapCase kMaps[] = {
    {5, 0, 10, 0, 100, false, 50},
    {0, 0, 10, 100, 200, false, 100},
    {10, 0, 10, 100, 200, false, 200},
    {15, 0, 10, 0, 100, false, 150},     // beyond the range, not clamped
    {15, 0, 10, 0, 100, true, 100},
    {-5, 0, 10, 0, 100, true, 0},
    {2.5f, 0, 10, 100, 0, false, 75},    // an output range upside down
    {-5, 0, 10, 100, 0, true, 100},      // clamped within it all the same
    {7, 10, 0, 0, 1, false, 0.3f},       // an input range upside down
    {3, 4, 4, 9, 20, false, 9},          // an empty input range
};

TEST(vqMap, CarriesValuesFromOneRangeToAnother)
{
    for (const MapCase& c : kMaps)
        EXPECT_FLOAT_EQ(vqMap(c.v, c.inMin, c.inMax, c.outMin, c.outMax, c.clamp), c.want)
            << c.v << " in " << c.inMin << ".." << c.inMax << " to " << c.outMin << ".." << c.outMax;
}

struct Clamp3 { float v, lo, hi, want; };
const Clamp3 kClamps[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {11, 10, 0, 10}, {-3, 10, 0, 0}};

TEST(vqClamp, HoldsWithinTheBoundsInEitherOrder)
{
    for (const Clamp3& c : kClamps) EXPECT_FLOAT_EQ(vqClamp(c.v, c.lo, c.hi), c.want) << c.v;
}

TEST(vqLerpDistAngles, GiveTheTextbookValues)
{
    EXPECT_FLOAT_EQ(vqLerp(10, 20, 0), 10);
    EXPECT_FLOAT_EQ(vqLerp(10, 20, 0.25f), 12.5f);
    EXPECT_FLOAT_EQ(vqLerp(10, 20, 1), 20);
    EXPECT_FLOAT_EQ(vqLerp(10, 20, 2), 30);
    EXPECT_FLOAT_EQ(vqDist(1, 2, 4, 6), 5);
    EXPECT_FLOAT_EQ(vqDist(4, 6, 1, 2), 5);
    EXPECT_FLOAT_EQ(vqDist(3, 3, 3, 3), 0);
    EXPECT_FLOAT_EQ(vqRadians(180), (float)PI);
    EXPECT_FLOAT_EQ(vqRadians(-90), (float)(-PI / 2));
    EXPECT_FLOAT_EQ(vqDegrees((float)(PI / 4)), 45);
    EXPECT_FLOAT_EQ(vqDegrees(vqRadians(123.5f)), 123.5f);
}

} // namespace

int main(int argc, char** argv)
{
    // a child run that prints the first outputs of a generator nobody seeded
    if (argc > 1 && strcmp(argv[1], "--print-unseeded") == 0) {
        for (int i = 0; i < 64; i++) printf("%.9g %.9g\n", vqRandomuf(), vqRandomf());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

