// Saving the window as an image file: the written files are decoded and held
// against what the X server shows in the window.
#include <gtest/gtest.h>   // before Xlib's macros

#include "vqTestSupport.h"
#include "Velquin.h"

#include <FreeImage.h>
#include <GL/freeglut.h>
#include <GL/glx.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;   // top row first
};

Picture decode(const std::string& path)
{
    Picture p;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    FIBITMAP* b = fif == FIF_UNKNOWN ? nullptr : FreeImage_Load(fif, path.c_str(), 0);
    if (!b) return p;
    FIBITMAP* c = FreeImage_ConvertTo24Bits(b);
    FreeImage_Unload(b);
    if (!c) return p;
    p.w = (int)FreeImage_GetWidth(c);
    p.h = (int)FreeImage_GetHeight(c);
    p.rgb.resize((size_t)p.w * p.h * 3);
    for (int y = 0; y < p.h; y++) {
        const BYTE* row = FreeImage_GetScanLine(c, p.h - 1 - y);   // FreeImage rows bottom first
        for (int x = 0; x < p.w; x++) {
            unsigned char* o = &p.rgb[((size_t)y * p.w + x) * 3];
            o[0] = row[x * 3 + FI_RGBA_RED];
            o[1] = row[x * 3 + FI_RGBA_GREEN];
            o[2] = row[x * 3 + FI_RGBA_BLUE];
        }
    }
    FreeImage_Unload(c);
    return p;
}

// What the X server shows in this binary's window.
Picture shown()
{
    Picture p;
    p.rgb = vqtest::xCapture(glXGetCurrentDrawable(), &p.w, &p.h);
    return p;
}

// Mean absolute difference per sample, and the largest one.
void difference(const Picture& a, const Picture& b, double* mean, int* worst)
{
    double sum = 0;
    *worst = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) {
        const int d = std::abs((int)a.rgb[i] - (int)b.rgb[i]);
        sum += d;
        if (d > *worst) *worst = d;
    }
    *mean = a.rgb.empty() ? 255 : sum / (double)a.rgb.size();
}

class SaveScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = vqtest::makeTempDir("savescreen");
        ASSERT_FALSE(dir.empty());
        static bool bPlaced = false;
        if (!bPlaced) {
            // the capture needs the whole window on the screen
            vqtest::xPlaceWindow(glXGetCurrentDrawable(), 0, 0);
            vqtest::pumpEvents(100);
            bPlaced = true;
        }
    }

    // A frame the eye can check: a red top half, a blue bottom half, a green square
    // in the top-left corner and a grey ramp from left to right; shown, then saved.
    void showFrame()
    {
        // NOTE: Mesa gives a resized window its new buffers only at a swap, so the
        // frame is drawn twice
        for (int i = 0; i < 2; i++) drawFrame();
    }
    void drawFrame()
    {
        vqBackground(30, 30, 200);
        vqtest::beginFrame();
        const float w = (float)vqGetWidth(), h = (float)vqGetHeight();
        vqSetColor(200, 30, 30);
        vqRect(0, h / 2, w, h / 2);
        vqSetColor(0, 220, 0);
        vqRect(0, h - 50, 50, 50);
        for (int i = 0; i < 16; i++) {
            vqSetColor(i * 17, i * 17, i * 17);
            vqRect(w * i / 16, h / 4, w / 16 + 1, 40);
        }
        glutSwapBuffers();
        glFinish();
        vqtest::pumpEvents(50);
    }

    std::string dir;
};

struct FormatCase { const char* name; int maxMean, maxWorst; };
const FormatCase kFormats[] = {
    {"shot.png", 0, 0},  {"shot.bmp", 0, 0},  {"shot.tif", 0, 0}, {"shot.tga", 0, 0},
    {"shot.ppm", 0, 0},  {"shot.PNG", 0, 0},  // the extension in capitals
    {"shot.gif", 0, 0},  // few colours: the palette holds them all exactly
    {"shot.jpg", 2, 80}, // lossy: close on average, edges may ring
};

TEST_F(SaveScreen, EveryFormatDecodesToWhatTheWindowShowsUpright)
{
    showFrame();
    const Picture want = shown();
    ASSERT_EQ(want.w, vqtest::kWidth);
    // upright: the green square is in the top-left corner
    ASSERT_EQ(want.rgb[1], 220);
    for (const FormatCase& c : kFormats) {
        const std::string path = dir + "/" + c.name;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(vqSaveScreen(path.c_str())) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        const Picture got = decode(path);
        ASSERT_EQ(got.w, want.w) << c.name;
        ASSERT_EQ(got.h, want.h) << c.name;
        double mean = 0;
        int worst = 0;
        difference(got, want, &mean, &worst);
        EXPECT_LE(mean, c.maxMean) << c.name;
        EXPECT_LE(worst, c.maxWorst) << c.name;
    }
    // only the files asked for: no temporary file is left behind
    EXPECT_EQ(vqtest::filesIn(dir).size(), sizeof kFormats / sizeof kFormats[0]);
}

TEST_F(SaveScreen, AnOddWidthKeepsItsRowsApart)
{
    // 333 * 3 bytes is no multiple of 4: rows padded wrongly would shear the picture
    vqSetWindowShape(333, 222);
    for (int i = 0; i < 100 && vqGetWidth() != 333; i++) vqtest::pumpEvents(20);
    ASSERT_EQ(vqGetWidth(), 333);
    showFrame();
    const Picture want = shown();
    const std::string path = dir + "/odd.png";
    EXPECT_TRUE(vqSaveScreen(path.c_str()));
    const Picture got = decode(path);
    EXPECT_EQ(got.w, 333);
    EXPECT_EQ(got.h, 222);
    double mean = 0;
    int worst = 0;
    difference(got, want, &mean, &worst);
    EXPECT_EQ(worst, 0);
    vqSetWindowShape(vqtest::kWidth, vqtest::kHeight);
    for (int i = 0; i < 100 && vqGetWidth() != vqtest::kWidth; i++) vqtest::pumpEvents(20);
}

TEST_F(SaveScreen, FilesThatCannotBeWrittenGiveFalseAMessageAndNoFile)
{
    showFrame();
    ASSERT_TRUE(vqtest::writeFile(dir + "/plain", {'x'}));
    ASSERT_EQ(mkdir((dir + "/folder.png").c_str(), 0755), 0);
    struct Case { std::string path, message; };
    const Case kCases[] = {
        {dir + "/noextension", "no image format that can be written has that extension"},
        {dir + "/shot.xyz", "no image format that can be written has that extension"},
        {dir + "/shot.", "no image format that can be written has that extension"},
        // a format FreeImage reads but cannot write from window pixels
        {dir + "/shot.hdr", "FreeImage could not write the window in that format"},
        {dir + "/missing/shot.png", "No such file or directory"},
        {dir + "/plain/shot.png", "Not a directory"},
        {dir + "/folder.png", "Is a directory"},
        {"", "vqSaveScreen: no file name given\n"},
    };
    for (const Case& c : kCases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(vqSaveScreen(c.path.c_str())) << c.path;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.compare(0, 14, "vqSaveScreen: "), 0) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.path << ": " << out;
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(vqSaveScreen(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vqSaveScreen: no file name given\n");
    // nothing new in the folder, and the folder in the way is still a folder
    std::vector<std::string> names = vqtest::filesIn(dir);
    EXPECT_EQ(names.size(), 2u);
    struct stat st;
    ASSERT_EQ(stat((dir + "/folder.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SaveScreen, AFullDiskLeavesTheOldFileAsItWas)
{
    showFrame();
    const std::string path = dir + "/shot.bmp";   // a 2.3 MB file
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    ASSERT_TRUE(vqtest::writeFile(path, old));

    // the process may write no file past 64 KiB: writes beyond fail as on a full disk
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStdout();
    const bool bSaved = vqSaveScreen(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(bSaved);
    EXPECT_EQ(out, "vqSaveScreen: cannot write \"" + path + "\": File too large\n");
    EXPECT_EQ(vqtest::readFile(path), old);
    EXPECT_EQ(vqtest::filesIn(dir), std::vector<std::string>{"shot.bmp"}) << "a partial file was left";

    // with room again the same call succeeds and replaces the old file
    EXPECT_TRUE(vqSaveScreen(path.c_str()));
    EXPECT_EQ(decode(path).w, vqGetWidth());
    EXPECT_EQ(vqtest::filesIn(dir).size(), 1u);
}

} // namespace
