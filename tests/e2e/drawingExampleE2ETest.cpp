// drawingExample driven by a real key press: s saves the next frame as
// drawing_0000.svg in the working folder, says so and says that its bitmap
// text is not in the file; the file is read back by rsvg-convert at the
// window's size and shows the drawing (dark background, the blob's orange).
#include "vqTestSupport.h"
#include "Velquin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#ifndef VQ_DRAWING_EXAMPLE_BIN
#define VQ_DRAWING_EXAMPLE_BIN VQ_BINARY_DIR "/apps/drawingExample/drawingExample"
#endif

TEST(drawingExampleE2E, STheKeySavesTheFrameAsSvg)
{
    if (access(VQ_DRAWING_EXAMPLE_BIN, X_OK) != 0) GTEST_SKIP() << "no " << VQ_DRAWING_EXAMPLE_BIN;
    // the example writes into its working folder: a fresh one, inherited
    const std::string dir = vqtest::makeTempDir("drawing");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    vqtest::Child app = vqtest::spawn(VQ_DRAWING_EXAMPLE_BIN);
    ASSERT_EQ(chdir(here), 0);
    const vqtest::XWin win = vqtest::waitForWindow(30000);
    ASSERT_NE(win, 0u) << app.err();
    vqtest::xPlaceWindow(win, 0, 0);
    vqtest::xMove(win, 500, 300);   // keys go to the window under the pointer
    vqtest::pumpEvents(300);

    vqtest::xTap("s");
    ASSERT_TRUE(vqtest::waitForOutput(app, "saved drawing_0000.svg\n", 20000)) << app.out() << app.err();
    EXPECT_NE(app.out().find("vqSaveScreenAsSvg: bitmap text is not in the file\n"), std::string::npos)
        << app.out();
    vqtest::kill(app);

    const std::string svg = dir + "/drawing_0000.svg", png = dir + "/drawing.png";
    const std::vector<unsigned char> text = vqtest::readFile(svg);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(std::string(text.begin(), text.end()).find("<path"), std::string::npos);
    ASSERT_EQ(system(("rsvg-convert -f png -o " + png + " " + svg).c_str()), 0);
    // rsvg-convert's PNG through the kit's own loader
    vqImage img;
    img.loadImage(png.c_str());
    ASSERT_EQ(img.width, 1024);
    ASSERT_EQ(img.height, 768);
    // top row first: the corner is the background, the blob's middle orange
    const unsigned char* px = img.getPixels();
    const int bpp = img.bpp / 8;
    auto at = [&](int x, int yFromTop) { return px + ((size_t)yFromTop * img.width + x) * bpp; };
    EXPECT_LT(at(2, 2)[0], 40) << "background";
    const unsigned char* blob = at(200, 768 - 400);
    EXPECT_GT(blob[0], 200);
    EXPECT_GT(blob[1], 120);
    EXPECT_LT(blob[2], 110);
}
