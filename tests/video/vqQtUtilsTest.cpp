// Start-up of the video services and the conversion of offscreen pictures into
// the kit's bottom-row-first RGB buffers.
#include "Velquin.h"
#include "qtCore.h"   // qtMoviesEntered(), ExitMovies(): what start-up did
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace vqtest;

namespace {

// The conversion as the kit defines it, one byte at a time
std::vector<unsigned char> plainConvert(const std::vector<unsigned char>& src, int w, int h)
{
    std::vector<unsigned char> out((size_t)w * h * 3);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            for (int k = 0; k < 3; k++)
                out[((size_t)(h - 1 - r) * w + c) * 3 + k] = src[((size_t)r * w + c) * 4 + 1 + k];
    return out;
}

std::vector<unsigned char> randomPicture(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> src((size_t)w * h * 4 + 32);
    for (auto& b : src) b = (unsigned char)rng();
    return src;
}

} // namespace

TEST(convertPixels, TwoByTwoPictureComesOutBottomRowFirstWithoutAlpha)
{
    unsigned char src[16] = {9, 1, 2, 3, 9, 4, 5, 6,      // top row
                             9, 7, 8, 9, 9, 10, 11, 12};  // bottom row
    unsigned char dst[12 + 4];
    std::fill(std::begin(dst), std::end(dst), 0xEE);
    convertPixels(src, dst, 2, 2);
    const unsigned char want[12] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 12; i++) EXPECT_EQ(dst[i], want[i]) << "byte " << i;
    for (int i = 12; i < 16; i++) EXPECT_EQ(dst[i], 0xEE) << "nothing written past the picture";
}

// Odd widths and heights take the single-pixel tails of every row path
TEST(convertPixels, OddSizesMatchThePlainLoop)
{
    struct Size { int w, h; };
    const Size kSizes[] = {{1, 1}, {3, 5}, {7, 2}, {15, 3}, {17, 9}, {31, 1}, {33, 7}, {65, 3}, {1, 65}, {641, 11}};
    for (const Size& s : kSizes) {
        std::vector<unsigned char> src = randomPicture(s.w, s.h, (unsigned)(s.w * 131 + s.h));
        std::vector<unsigned char> dst((size_t)s.w * s.h * 3 + 64, 0xEE);
        convertPixels(src.data(), dst.data(), s.w, s.h);
        std::vector<unsigned char> want = plainConvert(src, s.w, s.h);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin())) << s.w << " x " << s.h;
        for (size_t i = want.size(); i < dst.size(); i++)
            ASSERT_EQ(dst[i], 0xEE) << s.w << " x " << s.h << ": wrote past the picture";
    }
}

TEST(convertPixels, LargeRandomPictureMatchesThePlainLoop)
{
    const int w = 1920, h = 1080;
    std::vector<unsigned char> src = randomPicture(w, h, 7);
    std::vector<unsigned char> dst((size_t)w * h * 3);
    convertPixels(src.data(), dst.data(), w, h);
    EXPECT_TRUE(dst == plainConvert(src, w, h));

    // alpha never reaches the buffer: change only the alpha bytes, same result
    for (size_t i = 0; i < (size_t)w * h; i++) src[i * 4] ^= 0xFF;
    std::vector<unsigned char> again((size_t)w * h * 3);
    convertPixels(src.data(), again.data(), w, h);
    EXPECT_TRUE(again == dst);
}

TEST(convertPixels, EmptyOrNegativeSizesCopyNothing)
{
    std::vector<unsigned char> src = randomPicture(4, 4, 1);
    std::vector<unsigned char> dst(64, 0xEE);
    const int kSizes[][2] = {{0, 4}, {4, 0}, {-1, 4}, {4, -3}, {0, 0}};
    for (const auto& s : kSizes) convertPixels(src.data(), dst.data(), s[0], s[1]);
    for (unsigned char b : dst) ASSERT_EQ(b, 0xEE);
}

TEST(initializeQuicktime, StartsTheMovieServicesOnce)
{
    initializeQuicktime();
    EXPECT_TRUE(qtMoviesEntered());
    // ended behind its back: a second call does not start them again
    ExitMovies();
    initializeQuicktime();
    EXPECT_FALSE(qtMoviesEntered()) << "start-up ran twice";
    EnterMovies();
}

// A codec library of another major version than the kit was built with: the
// two lines, and the process ends with status 1
TEST(initializeQuicktime, FailedStartUpPrintsTwoLinesAndEndsWithStatusOne)
{
    const std::string app = std::string(VQ_TEST_BIN_DIR) + "/quicktimeStartApp";
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* o = getenv("ASAN_OPTIONS")) asan += std::string(":") + o;
    Child c = spawn(app, {}, {std::string("LD_PRELOAD=") + VQ_WRONG_MAJOR_SHIM, asan});
    ASSERT_EQ(waitExit(c, 20000), 1);
    EXPECT_EQ(c.out(), "----------------------------------------------------- \n"
                       "sorry, there is a problem with quicktime starting up \nplease check!");

    Child ok = spawn(app);
    ASSERT_EQ(waitExit(ok, 20000), 0);
    EXPECT_EQ(ok.out(), "started\n") << "the same program starts without the shim";
}
