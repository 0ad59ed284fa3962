// Power-of-two sizes and raw screen captures of the real window, read back
// from the files the kit writes.
// buffer objects are extensions of the GL 1.x headers: ask for their prototypes
// before any header includes gl.h
#define GL_GLEXT_PROTOTYPES 1
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/freeglut.h>
#include <GL/glext.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VQ_SANITIZED 1
#endif
#endif

namespace {

//--- vqNextPow2 -----------------------------------------------------------------

TEST(vqNextPow2, RoundsUpToAPowerOfTwoAndStopsAt2To30)
{
    const struct { int a, want; } kCases[] = {
        {INT_MIN, 1}, {-1000, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8},
        {1000, 1024}, {1024, 1024}, {1025, 2048}, {(1 << 29) + 1, 1 << 30}, {1 << 30, 1 << 30},
        // no int power of two lies above 2^30: the largest one is returned
        {(1 << 30) + 1, 1 << 30}, {INT_MAX, 1 << 30}};
    for (const auto& c : kCases) EXPECT_EQ(vqNextPow2(c.a), c.want) << "a = " << c.a;
}

//--- screen capture ---------------------------------------------------------------

std::string selfPath()
{
    char self[4096] = {0};
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    return len > 0 ? std::string(self, len) : std::string();
}

// Runs the named test of this binary in a process of its own, where no
// capture has been made yet; true inside that process.
bool inFreshProcess(const char* testName)
{
    const char* mark = getenv("VQ_FRESH_TEST");
    if (mark && std::string(mark) == testName) return true;
    vqtest::Child c = vqtest::spawn(selfPath(), {std::string("--gtest_filter=") + testName},
                                    {std::string("VQ_FRESH_TEST=") + testName});
    const int status = vqtest::waitExit(c, 120000);
    if (status != 0) vqtest::kill(c);
    EXPECT_EQ(status, 0) << "fresh process of " << testName << ":\n" << c.out() << c.err();
    return false;
}

void removeTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& n : vqtest::filesIn(path)) removeTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Red in the top half of the window, blue in the bottom half, and a one-pixel
// green column at the left edge and white column at the right edge, so that a
// row shifted by a pixel or padded at its end shows.
void drawHalves()
{
    const int w = vqGetWidth(), h = vqGetHeight();
    vqDisableAlphaBlending();
    vqFill();
    vqtest::beginFrame();
    vqSetColor(255, 0, 0);
    vqRect(0, h / 2, w, h - h / 2);
    vqSetColor(0, 0, 255);
    vqRect(0, 0, w, h / 2);
    vqSetColor(0, 255, 0);
    vqRect(0, 0, 1, h);
    vqSetColor(255, 255, 255);
    vqRect(w - 1, 0, 1, h);
}

// The back buffer's w x h rectangle at (x, y) with its top row first, as a
// capture file holds it.
std::vector<unsigned char> topRowFirst(int x, int y, int w, int h)
{
    std::vector<unsigned char> up = vqtest::readRgb(x, y, w, h), down(up.size());
    for (int i = 0; i < h; i++) {
        memcpy(&down[(size_t)i * w * 3], &up[(size_t)(h - 1 - i) * w * 3], (size_t)w * 3);
    }
    return down;
}

std::string captureName(int w, int h, int n)
{
    char name[64];
    snprintf(name, sizeof name, "screen_grab__%dx%d__%04d.raw", w, h, n);
    return name;
}

// Each capture test works in a fresh temporary folder of its own.
class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        dir = vqtest::makeTempDir("capture");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        drawHalves();
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(home.c_str()), 0);
        removeTree(dir);
    }

    // The one capture file in the folder: its name must be for w x h; gives
    // its number and contents, and removes it.
    int takeOnly(int w, int h, std::vector<unsigned char>* bytes)
    {
        std::vector<std::string> names = vqtest::filesIn(".");
        EXPECT_EQ(names.size(), 1u) << "files in the capture folder";
        if (names.size() != 1) return -1;
        int n = -1, fw = 0, fh = 0;
        char tail[8] = {0};
        EXPECT_EQ(sscanf(names[0].c_str(), "screen_grab__%dx%d__%d%7s", &fw, &fh, &n, tail), 4) << names[0];
        EXPECT_EQ(names[0], captureName(w, h, n));
        if (bytes) *bytes = vqtest::readFile(names[0]);
        unlink(names[0].c_str());
        return n;
    }

    // Makes a 1 x 1 capture and gives the number it got.
    int probeNumber()
    {
        vqScreenCapRaw(0, 0, 1, 1);
        return takeOnly(1, 1, nullptr);
    }

    std::string home, dir;
};

TEST(vqScreenCapRawFresh, NumbersFromZeroAndKeepsTheNumberOfAFailedCapture)
{
    if (!inFreshProcess("vqScreenCapRawFresh.NumbersFromZeroAndKeepsTheNumberOfAFailedCapture")) return;
    const std::string dir = vqtest::makeTempDir("capture0");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    drawHalves();

    vqScreenCapRaw();
    const std::vector<unsigned char> file = vqtest::readFile("screen_grab__1024x768__0000.raw");
    ASSERT_EQ(file.size(), 2359296u);
    const size_t row = 1024 * 3;
    for (int i = 0; i < 768; i++) {
        const unsigned char* p = &file[i * row + 3 * 512];   // the middle of row i, from the top
        const bool bTop = i < 384;
        ASSERT_EQ(p[0], bTop ? 255 : 0) << "row " << i;
        ASSERT_EQ(p[2], bTop ? 0 : 255) << "row " << i;
    }
    EXPECT_TRUE(file == topRowFirst(0, 0, 1024, 768));

    vqScreenCapRaw(10, 10, 4, 4);
    EXPECT_EQ(vqtest::readFile("screen_grab__4x4__0001.raw").size(), 48u);

    // a folder that has the name of the next file: nothing written, number kept
    ASSERT_EQ(mkdir("screen_grab__4x4__0002.raw", 0755), 0);
    vqScreenCapRaw(10, 10, 4, 4);
    EXPECT_EQ(vqtest::filesIn(".").size(), 3u);
    rmdir("screen_grab__4x4__0002.raw");
    vqScreenCapRaw(10, 10, 4, 4);
    EXPECT_EQ(vqtest::readFile("screen_grab__4x4__0002.raw").size(), 48u);

    // past 9999 the number takes a fifth digit
    for (int n = 3; n <= 9999; n++) {
        vqScreenCapRaw(0, 0, 1, 1);
        unlink(captureName(1, 1, n).c_str());
    }
    vqScreenCapRaw(0, 0, 1, 1);
    EXPECT_EQ(vqtest::readFile("screen_grab__1x1__10000.raw").size(), 3u);
    removeTree(dir);
}

TEST_F(Capture, RectanglePastTheTopRightIsClampedAndNamedSo)
{
    vqScreenCapRaw(1000, 700, 100, 100);
    std::vector<unsigned char> bytes;
    takeOnly(24, 68, &bytes);
    EXPECT_EQ(bytes.size(), 24u * 68 * 3);
    EXPECT_TRUE(bytes == topRowFirst(1000, 700, 24, 68));
}

TEST_F(Capture, RectangleIsClippedToTheWindowOnEverySide)
{
    // {asked x, y, w, h} and the part of the window that is written, if any
    const struct {
        int x, y, w, h;
        int cx, cy, cw, ch;
    } kCases[] = {
        {-10, -20, 100, 100, 0, 0, 90, 80},           // starts left of and below the window
        {-5, 300, 2000, 1, 0, 300, 1024, 1},          // wider than the window on both sides
        {1020, 760, INT_MAX, INT_MAX, 1020, 760, 4, 8},   // sizes that overflow x + w
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0}, // ends before the window starts
        {1024, 0, 10, 10, 0, 0, 0, 0},                // starts at the right edge
        {0, 768, 10, 10, 0, 0, 0, 0},                 // starts at the top edge
        {5000, 5000, 10, 10, 0, 0, 0, 0},
        {-200, 10, 100, 10, 0, 0, 0, 0},              // wholly left of the window
        {10, -50, 10, 40, 0, 0, 0, 0},                // wholly below
        {10, 10, 0, 10, 0, 0, 0, 0},
        {10, 10, 10, -3, 0, 0, 0, 0},
    };
    int expectNumber = probeNumber() + 1;
    for (const auto& c : kCases) {
        const std::string what = "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " +
                                 std::to_string(c.w) + ", " + std::to_string(c.h) + ")";
        vqScreenCapRaw(c.x, c.y, c.w, c.h);
        if (c.cw == 0) {
            EXPECT_TRUE(vqtest::filesIn(".").empty()) << what;
            continue;
        }
        std::vector<unsigned char> bytes;
        EXPECT_EQ(takeOnly(c.cw, c.ch, &bytes), expectNumber++) << what;
        EXPECT_TRUE(bytes == topRowFirst(c.cx, c.cy, c.cw, c.ch)) << what;
    }
    EXPECT_EQ(probeNumber(), expectNumber) << "a capture of nothing used up a number";
}

TEST_F(Capture, ReadsTightRowsWhateverThePackStateAndPutsItBack)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STREAM_READ);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 3000);
    glPixelStorei(GL_PACK_SKIP_ROWS, 7);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 5);

    vqScreenCapRaw(1000, 700, 100, 100);

    GLint v = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &v);
    EXPECT_EQ(v, 8);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &v);
    EXPECT_EQ(v, 3000);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &v);
    EXPECT_EQ(v, 7);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &v);
    EXPECT_EQ(v, 5);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &v);
    EXPECT_EQ(v, (GLint)buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    std::vector<unsigned char> bytes;
    takeOnly(24, 68, &bytes);
    EXPECT_TRUE(bytes == topRowFirst(1000, 700, 24, 68));

    // the default alignment of 4 comes back as 4
    vqScreenCapRaw(0, 0, 7, 3);
    glGetIntegerv(GL_PACK_ALIGNMENT, &v);
    EXPECT_EQ(v, 4);
    takeOnly(7, 3, &bytes);
    EXPECT_EQ(bytes.size(), 63u);
    EXPECT_TRUE(bytes == topRowFirst(0, 0, 7, 3));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Capture, WindowOddWidthGivesRowsWithNothingBetweenThem)
{
    glutReshapeWindow(1023, 768);
    for (int i = 0; i < 100 && vqGetWidth() != 1023; i++) vqtest::pumpEvents(20);
    ASSERT_EQ(vqGetWidth(), 1023);
    drawHalves();
    vqScreenCapRaw();
    std::vector<unsigned char> bytes;
    takeOnly(1023, 768, &bytes);
    ASSERT_EQ(bytes.size(), 1023u * 768 * 3);
    for (int i = 0; i < 768; i++) {
        const unsigned char* first = &bytes[(size_t)i * 3069];
        const unsigned char* last = first + 3066;
        ASSERT_EQ(first[0], 0) << "row " << i;
        ASSERT_EQ(first[1], 255) << "row " << i;   // the green left column
        ASSERT_EQ(last[0], 255) << "row " << i;    // the white right column
        ASSERT_EQ(last[1], 255) << "row " << i;
        ASSERT_EQ(last[2], 255) << "row " << i;
    }
    EXPECT_TRUE(bytes == topRowFirst(0, 0, 1023, 768));

    glutReshapeWindow(vqtest::kWidth, vqtest::kHeight);
    for (int i = 0; i < 100 && vqGetWidth() != vqtest::kWidth; i++) vqtest::pumpEvents(20);
    EXPECT_EQ(vqGetWidth(), vqtest::kWidth);
}

TEST_F(Capture, FilesThatCannotBeWrittenLeaveNothingAndKeepTheNumber)
{
    const int n = probeNumber() + 1;

    // the working folder has been removed
    const std::string gone = dir + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    vqScreenCapRaw();
    vqScreenCapRaw(0, 0, 10, 10);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    // a folder in the way of the file
    ASSERT_EQ(mkdir(captureName(10, 10, n).c_str(), 0755), 0);
    vqScreenCapRaw(0, 0, 10, 10);
    EXPECT_EQ(vqtest::filesIn(".").size(), 1u);
    rmdir(captureName(10, 10, n).c_str());

    // a file that takes no bytes: the short file is removed again
    ASSERT_EQ(symlink("/dev/full", captureName(1024, 768, n).c_str()), 0);
    vqScreenCapRaw();
    EXPECT_TRUE(vqtest::filesIn(".").empty());

    EXPECT_EQ(probeNumber(), n);
}

TEST(vqScreenCapRawFresh, BuffersThatCannotBeReservedWriteNothing)
{
#ifdef VQ_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators do not honour a data limit";
#endif
    if (!inFreshProcess("vqScreenCapRawFresh.BuffersThatCannotBeReservedWriteNothing")) return;
    const std::string dir = vqtest::makeTempDir("capturemem");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    drawHalves();

    // room for less than the two 2.3 MB buffers of a whole-window capture
    long dataKb = -1;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) sscanf(line, "VmData: %ld kB", &dataKb);
        fclose(f);
    }
    ASSERT_GT(dataKb, 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &old), 0);
    struct rlimit tight = old;
    tight.rlim_cur = (rlim_t)(dataKb + 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &tight), 0);
    vqScreenCapRaw();
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &old), 0);
    EXPECT_TRUE(vqtest::filesIn(".").empty());

    vqScreenCapRaw();
    EXPECT_EQ(vqtest::readFile("screen_grab__1024x768__0000.raw").size(), 2359296u);
    removeTree(dir);
}

} // namespace
