// Vector files read back by real tools and compared with the window: the SVG
// rasterised by rsvg-convert, the PDF's pages by pdftoppm (without smoothing).
// Pixels away from every edge of the window's picture agree; the differing ones
// are at most 1 % of what was drawn.
#include "vqTestSupport.h"
#include "Velquin.h"
#include "vqVectorScene.h"

#include <cairo.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Both readers below return either exactly W * H * 3 bytes or nothing, so one index fits each
// picture they fill.
constexpr int W = vqtest::kWidth, H = vqtest::kHeight;

// RGB rows, top row first
using Picture = std::vector<unsigned char>;

// Turns the rows over while copying: row 0 of the readback lands in row H - 1, which gives the
// top-first order the file pictures have.
Picture windowPicture()
{
    const std::vector<unsigned char> up = vqtest::readRgb(0, 0, W, H);
    Picture p(up.size());
    for (int y = 0; y < H; y++)
        std::copy(&up[(size_t)y * W * 3], &up[(size_t)(y + 1) * W * 3], &p[(size_t)(H - 1 - y) * W * 3]);
    return p;
}

// An unreadable file or one of another size gives an empty picture, which then fails the size
// check against a full window picture.
Picture readPng(const std::string& path)
{
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    Picture p;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) == W &&
        cairo_image_surface_get_height(s) == H) {
        // cairo requires a flush before the pixel memory is read directly.
        cairo_surface_flush(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        // A row can take more bytes than its pixels need, so rows are stepped by the stride and
        // not by W * 4.
        const int stride = cairo_image_surface_get_stride(s);
        p.resize((size_t)W * H * 3);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // cairo keeps a pixel as one 32-bit word in the machine's byte order with red in
                // bits 16 to 23, so shifting the word works where reading single bytes would
                // depend on that order.
                const uint32_t px = *(const uint32_t*)(d + y * stride + x * 4);
                unsigned char* o = &p[((size_t)y * W + x) * 3];
                o[0] = (px >> 16) & 0xff;
                o[1] = (px >> 8) & 0xff;
                o[2] = px & 0xff;
            }
    }
    // cairo hands back an error surface rather than null when loading fails, so this call suits
    // both outcomes.
    cairo_surface_destroy(s);
    return p;
}

Picture readPpm(const std::string& path)
{
    std::vector<unsigned char> f = vqtest::readFile(path);
    Picture p;
    int w = 0, h = 0, maxv = 0, used = 0;
    // %n stores how many characters the header took and is not counted in the result, hence 3 and
    // not 4.
    if (f.empty() || sscanf((const char*)f.data(), "P6 %d %d %d%n", &w, &h, &maxv, &used) != 3) return p;
    // The extra 1 is the single whitespace byte between the header and the pixels; a truncated
    // file is refused here, before the copy reads from it.
    if (w != W || h != H || f.size() < (size_t)used + 1 + (size_t)W * H * 3) return p;
    p.assign(f.begin() + used + 1, f.begin() + used + 1 + (size_t)W * H * 3);
    return p;
}

// The largest of the three channel differences, not their sum: (245, 240, 230) against (230, 80,
// 40) gives 15, 160 and 190, so 190.
int channelDiff(const unsigned char* a, const unsigned char* b)
{
    int d = 0;
    for (int i = 0; i < 3; i++) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// Compares a file's picture with the window's: a pixel differs when a channel is
// off by more than 96; it lies on an edge when the window's picture changes
// colour by as much within one pixel of it.
void expectLikeTheWindow(const Picture& file, const Picture& win, const unsigned char* bg, const std::string& what)
{
    // The loops index both pictures alike, so a size mismatch has to end the function here. The
    // assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(file.size(), win.size()) << what << ": the file's picture was not read";
    int area = 0, differ = 0, inside = 0;
    auto px = [&](int x, int y) { return &win[((size_t)y * W + x) * 3]; };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const unsigned char* w = px(x, y);
            // Counts what was drawn: pixels more than 8 away from the background in some channel.
            area += channelDiff(w, bg) > 8;
            if (channelDiff(w, &file[((size_t)y * W + x) * 3]) <= 96) continue;
            differ++;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; dy++)
                for (int dx = -1; dx <= 1 && !edge; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    // Neighbours beyond the border are skipped, and the pixel itself compares as
                    // 0, so neither can make an edge.
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H) edge = channelDiff(px(nx, ny), w) > 96;
                }
            inside += !edge;
        }
    // Keeps a nearly empty window from passing, and means the limit below is at least 1000 pixels.
    EXPECT_GT(area, 100000) << what << ": the window shows too little";
    EXPECT_EQ(inside, 0) << what << ": pixels away from every edge differ";
    // Integer division rounds the limit down: an area of 150050 allows 1500 differing pixels.
    EXPECT_LE(differ, area / 100) << what << ": " << differ << " of " << area << " pixels differ";
}

// gtest allows one stdout capture at a time, so f must not start another.
std::string stdoutOf(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The drawn area is measured against this colour, so the pictures must have it as their
// background.
const unsigned char kBg[3] = {245, 240, 230};

TEST(vqSaveScreenAsSvg, TheFileShowsWhatTheWindowShows)
{
    const std::string dir = vqtest::makeTempDir("svg");
    vqBackground(kBg[0], kBg[1], kBg[2]);
    vqtest::beginFrame();
    vqBeginSaveScreenAsSvg((dir + "/scene.svg").c_str());
    EXPECT_TRUE(vqVectorSaving());
    drawVectorScene(0, false);
    // an image: 4 x 3 texels, each a colour of its own, stretched 60 times
    unsigned char texels[4 * 3 * 3];
    for (int i = 0; i < 12; i++) {
        // Red rises and green falls by 20 a texel while blue alternates: texel 0 is (0, 255, 0),
        // texel 11 is (220, 35, 255). A flipped or shifted image would therefore show.
        texels[i * 3] = (unsigned char)(i * 20);
        texels[i * 3 + 1] = (unsigned char)(255 - i * 20);
        texels[i * 3 + 2] = (unsigned char)(i % 2 ? 255 : 0);
    }
    vqTexture tex;
    tex.allocate(4, 3, GL_RGB);
    tex.loadData(texels, 4, 3, GL_RGB);
    vqSetColor(255, 255, 255);
    tex.draw(60, 590, 240, 180);
    vqEndSaveScreenAsSvg();
    EXPECT_FALSE(vqVectorSaving());
    // Read before another frame begins, so it holds the very drawing that was saved.
    const Picture win = windowPicture();
    const std::string png = dir + "/scene.png";
    ASSERT_EQ(system(("rsvg-convert -o " + png + " " + dir + "/scene.svg").c_str()), 0);
    expectLikeTheWindow(readPng(png), win, kBg, "SVG");
    // a file of real vector shapes, not a picture of the window: one picture,
    // the texture's
    const std::vector<unsigned char> svg = vqtest::readFile(dir + "/scene.svg");
    const std::string text(svg.begin(), svg.end());
    EXPECT_NE(text.find("<path"), std::string::npos);
    const size_t image = text.find("<image");
    EXPECT_NE(image, std::string::npos);
    // The search resumes one character past the first hit, so a second image element would be
    // found.
    EXPECT_EQ(text.find("<image", image + 1), std::string::npos);
}

// A child program writes the PDF and a PNG of each frame into the folder; its exit is awaited
// first, so the files are complete when read.
TEST(vqSaveScreenAsPdf, EachFrameIsAPageShowingWhatTheWindowShowed)
{
    const std::string dir = vqtest::makeTempDir("pdf");
    vqtest::Child c = vqtest::spawn(VQ_TEST_BIN_DIR "/vectorSaveApp", {dir});
    ASSERT_EQ(vqtest::waitExit(c, 60000), 0) << c.out() << c.err();
    // At 72 dpi one PDF point becomes one pixel, so a page must measure W by H points for readPpm
    // to accept it.
    ASSERT_EQ(system(("pdftoppm -r 72 " + dir + "/frames.pdf " + dir + "/page").c_str()), 0);
    for (int n = 1; n <= 3; n++) {
        const Picture win = readPng(dir + "/frame" + std::to_string(n) + ".png");
        const Picture page = readPpm(dir + "/page-" + std::to_string(n) + ".ppm");
        expectLikeTheWindow(page, win, kBg, "page " + std::to_string(n));
    }
    // Relies on readFile giving nothing for a missing file.
    EXPECT_TRUE(vqtest::readFile(dir + "/page-4.ppm").empty()) << "three frames, three pages";
    // the frames differ, and so do their pages
    EXPECT_NE(readPpm(dir + "/page-1.ppm"), readPpm(dir + "/page-2.ppm"));
}

// Each unsupported feature is used twice, and the whole output is compared, so a repeated or
// additional message fails the test.
TEST(vqSaveScreenAsSvg, WhatAFileCannotHoldIsSaidOnce)
{
    const std::string dir = vqtest::makeTempDir("svgtext");
    vqtest::beginFrame();
    vqTrueTypeFont font;
    font.loadFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12);
    const std::string out = stdoutOf([&] {
        vqBeginSaveScreenAsSvg((dir + "/text.svg").c_str());
        vqDrawBitmapString("one", 10, 10);
        vqDrawBitmapString("two", 10, 30);
        font.drawString("three", 10, 50);
        font.drawString("four", 10, 70);
        vqEnableBlendMode(VQ_BLENDMODE_SUBTRACT);
        vqRect(0, 0, 10, 10);
        vqRect(0, 0, 10, 10);
        vqDisableBlendMode();
        vqEndSaveScreenAsSvg();
    });
    EXPECT_EQ(out, "vqSaveScreenAsSvg: bitmap text is not in the file\n"
                   "vqSaveScreenAsSvg: TrueType text is not in the file\n"
                   "vqSaveScreenAsSvg: a blend mode other than alpha (drawn as alpha) is not in the file\n");
}

// The order matters: the first checks need no save in progress, the later ones need the SVG save
// still open.
TEST(vqSaveScreenAsSvg, FailuresPrintAndSaveNothing)
{
    EXPECT_EQ(stdoutOf([] { vqEndSaveScreenAsSvg(); }), "vqEndSaveScreenAsSvg: no SVG file is being saved\n");
    EXPECT_EQ(stdoutOf([] { vqEndSaveScreenAsPdf(); }), "vqEndSaveScreenAsPdf: no PDF file is being saved\n");
    const std::string out = stdoutOf([] { vqBeginSaveScreenAsSvg("/no/such/folder/x.svg"); });
    // rfind from position 0 tests only the start of the text, since what follows the bracket is
    // not fixed.
    EXPECT_EQ(out.rfind("vqBeginSaveScreenAsSvg: cannot write /no/such/folder/x.svg (", 0), 0u) << out;
    EXPECT_FALSE(vqVectorSaving());
    EXPECT_EQ(stdoutOf([] { vqBeginSaveScreenAsPdf(""); }), "vqBeginSaveScreenAsPdf: no file name; nothing is saved\n");

    const std::string dir = vqtest::makeTempDir("svgtwice");
    vqBeginSaveScreenAsSvg((dir + "/a.svg").c_str());
    EXPECT_EQ(stdoutOf([&] { vqBeginSaveScreenAsPdf((dir + "/b.pdf").c_str()); }),
              "vqBeginSaveScreenAsPdf: a SVG file is being saved; end it first\n");
    EXPECT_EQ(stdoutOf([] { vqEndSaveScreenAsPdf(); }), "vqEndSaveScreenAsPdf: no PDF file is being saved\n");
    // The refused PDF calls must have left the SVG save running, or this would not complete a.svg.
    vqEndSaveScreenAsSvg();
    EXPECT_FALSE(vqtest::readFile(dir + "/a.svg").empty());
    EXPECT_TRUE(vqtest::readFile(dir + "/b.pdf").empty());
}

} // namespace
