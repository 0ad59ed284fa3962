// vqImage on real files made with FreeImage at run time, real textures and
// back-buffer read-back.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <FreeImage.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The function-local static makes the folder on the first call and hands back the same path
// afterwards. Tests of one run therefore share it, and a fixture saved under a name already used
// replaces the earlier file.
std::string tempDir()
{
    static std::string dir = vqtest::makeTempDir("image");
    return dir;
}

std::string tmp(const std::string& name)
{
    return tempDir() + "/" + name;
}

// the colour the fixtures give pixel (x, y), y counted from the top row
void fixtureColour(int x, int y, unsigned char rgb[3])
{
    // Red depends on x alone and green on y alone, so a shifted column or row shows up in its own
    // component. In the 100 x 50 fixture they reach 199 and 247 and do not wrap, which keeps
    // columns and rows distinct.
    rgb[0] = (unsigned char)(x * 2 + 1);
    rgb[1] = (unsigned char)(y * 5 + 2);
    // Blue mixes both coordinates and does wrap: pixel (99, 49) gives 297 + 343 = 640, which the
    // mask brings to 128.
    rgb[2] = (unsigned char)((x * 3 + y * 7) & 0xFF);
}

// a 24-bit bitmap of fixture colours (FreeImage rows are bottom first, BGR)
FIBITMAP* makeColour(int w, int h)
{
    FIBITMAP* b = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; y++) {
        BYTE* line = FreeImage_GetScanLine(b, h - 1 - y);
        for (int x = 0; x < w; x++) {
            unsigned char c[3];
            fixtureColour(x, y, c);
            // FreeImage's FI_RGBA_ constants give the byte position of a component inside a pixel,
            // so the fixture does not depend on the platform's byte order.
            line[x * 3 + FI_RGBA_RED] = c[0];
            line[x * 3 + FI_RGBA_GREEN] = c[1];
            line[x * 3 + FI_RGBA_BLUE] = c[2];
        }
    }
    return b;
}

// Takes ownership of b and unloads it whether or not the save worked, so callers pass a fresh
// bitmap and must not use it afterwards. The format comes from fif alone; name may carry any
// extension, which the tests on misleading names rely on.
std::string saveFixture(FIBITMAP* b, FREE_IMAGE_FORMAT fif, const std::string& name, int flags = 0)
{
    std::string path = tmp(name);
    // A fatal ASSERT_ needs a function returning void, so a failed save is reported here and the
    // caller still gets the path.
    EXPECT_TRUE(FreeImage_Save(fif, b, path.c_str(), flags)) << path;
    FreeImage_Unload(b);
    return path;
}

std::string colourPng(int w, int h, const std::string& name)
{
    return saveFixture(makeColour(w, h), FIF_PNG, name);
}

// a palettised bitmap of 1, 4 or 8 bits: index (x + y) % colours, palette entry i
// = (i * 40 + 10, 200 - i * 20, i * 60) for a colour palette
FIBITMAP* makePalettised(int w, int h, int bits)
{
    FIBITMAP* b = FreeImage_Allocate(w, h, bits);
    int colours = 1 << bits;
    RGBQUAD* pal = FreeImage_GetPalette(b);
    for (int i = 0; i < colours; i++) {
        // The casts wrap for larger i: entry 7 would be 290 in red and is stored as 34. Entries 0
        // and 1, the ones whose colours are compared later, are (10, 200, 0) and (50, 180, 60).
        pal[i].rgbRed = (BYTE)(i * 40 + 10);
        pal[i].rgbGreen = (BYTE)(200 - i * 20);
        pal[i].rgbBlue = (BYTE)(i * 60);
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // For one bit this gives a chequerboard of 0 and 1. For eight bits a 10 x 4 picture
            // reaches 9 + 3 = 12 at most, so the modulo has no effect there.
            BYTE index = (BYTE)((x + y) % colours);
            // FreeImage_SetPixelIndex counts y from the bottom and packs 1- and 4-bit indices
            // itself, so the same loop serves all three depths.
            FreeImage_SetPixelIndex(b, x, h - 1 - y, &index);
        }
    return b;
}

// Asks OpenGL about level 0 of the texture rather than trusting what vqImage says of itself. The
// texture is left bound to GL_TEXTURE_2D on return.
GLint textureParam(const vqTexture& t, GLenum what)
{
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, *t.textureName);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

// The type is left out on purpose of these checks: a failed load keeps the type the image had
// before, so callers test it themselves. The checks are non-fatal, so one bad field does not hide
// the others.
void expectFailedLoadState(vqImage& img, const std::string& what)
{
    EXPECT_EQ(img.width, 0) << what;
    EXPECT_EQ(img.height, 0) << what;
    EXPECT_EQ(img.bpp, 0) << what;
    EXPECT_FALSE(img.bmp->isValid()) << what;
    EXPECT_EQ(img.getPixels(), nullptr) << what;
}

// Puts drawing state into a known form before each test, because some tests change the background
// or colour and do not restore both. With a black background, a pixel that nothing was drawn on
// reads as zero, and the "nothing drawn" checks depend on that.
class vqImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vqBackground(0, 0, 0);
        vqSetColor(255, 255, 255);
        vqtest::beginFrame();
    }
};

TEST_F(vqImageTest, NewImageIsEmpty)
{
    vqImage img;
    EXPECT_EQ(img.type, VQ_IMAGE_UNDEFINED);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.bpp, 0);
    EXPECT_TRUE(img.bUseTexture);
    EXPECT_EQ(img.getPixels(), nullptr);
    // OpenGL reserves texture name 0, so a zero here means no texture has been generated yet.
    EXPECT_EQ(*img.tex.textureName, 0u);
}

TEST_F(vqImageTest, ColourPictureLoadsTopRowFirstRedFirst)
{
    std::string path = colourPng(100, 50, "colour100x50.png");
    vqImage img;
    img.loadImage(path.c_str());
    EXPECT_EQ(img.width, 100);
    EXPECT_EQ(img.height, 50);
    EXPECT_EQ(img.bpp, 24);
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR);
    const unsigned char* px = img.getPixels();
    ASSERT_NE(px, nullptr);
    // every one of the 15000 bytes, top row first, red first
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 100; x++) {
            unsigned char c[3];
            fixtureColour(x, y, c);
            // The raw buffer has no padding between rows, so the offset follows from the width
            // alone. Pixel (99, 49) starts at (4900 + 99) * 3 = 14997, the last three of the 15000
            // bytes.
            const unsigned char* p = px + (y * 100 + x) * 3;
            ASSERT_TRUE(p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) << x << "," << y;
        }

    // The texture is larger than the picture: each side is rounded up to a power of two, 100 to
    // 128 and 50 to 64.
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_WIDTH), 128);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_HEIGHT), 64);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
    // The extents are the part of the texture the picture fills: 100 / 128 and 50 / 64 are both
    // 0.78125. Drawing with 1.0 instead would show the unused margin.
    EXPECT_FLOAT_EQ(img.tex.extentS, 0.78125f);
    EXPECT_FLOAT_EQ(img.tex.extentT, 0.78125f);

    // drawn 1:1 at the corner, the picture's top row lies along the lower edge
    img.draw(0, 0);
    // One column and one row more than the picture are read, so drawing that spills past 100 x 50
    // is caught as well.
    std::vector<unsigned char> shown = vqtest::readRgb(0, 0, 101, 51);
    for (int row = 0; row < 51; row++)
        for (int x = 0; x < 101; x++) {
            const unsigned char* s = &shown[(row * 101 + x) * 3];
            unsigned char c[3] = {0, 0, 0};
            // Screen row and picture row are compared without a flip, since the picture's top row
            // is drawn lowest. Outside the picture the expected colour stays black.
            if (x < 100 && row < 50) fixtureColour(x, row, c);
            ASSERT_TRUE(s[0] == c[0] && s[1] == c[1] && s[2] == c[2])
                << "screen " << x << "," << row << " shows " << (int)s[0] << "," << (int)s[1]
                << "," << (int)s[2];
        }
}

TEST_F(vqImageTest, OtherDepthsBecomeColourEvenOverAColourPicture)
{
    struct DepthCase { int bits; const char* name; };
    const DepthCase kDepths[] = {{1, "one.bmp"}, {4, "four.bmp"}, {16, "sixteen.bmp"}};
    // Each case first loads this 7 x 5 colour picture into the same image, so the second load has
    // to replace existing size, pixels and texture rather than fill an empty object.
    std::string colour = colourPng(7, 5, "before.png");
    for (const DepthCase& c : kDepths) {
        FIBITMAP* b;
        if (c.bits == 16) {
            b = FreeImage_ConvertTo16Bits565(makeColour(9, 6));
        } else {
            b = makePalettised(9, 6, c.bits);
        }
        std::string path = saveFixture(b, FIF_BMP, c.name);
        vqImage img;
        img.loadImage(colour.c_str());
        ASSERT_EQ(img.bpp, 24);
        img.loadImage(path.c_str());
        EXPECT_EQ(img.bpp, 24) << c.name;
        EXPECT_EQ(img.type, VQ_IMAGE_COLOR) << c.name;
        EXPECT_EQ(img.width, 9) << c.name;
        EXPECT_EQ(img.height, 6) << c.name;
        EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB) << c.name;
        const unsigned char* px = img.getPixels();
        ASSERT_NE(px, nullptr);
        // top-left pixel, and the one right of it, in red-first order
        for (int x = 0; x < 2; x++) {
            unsigned char want[3];
            if (c.bits == 16) {
                fixtureColour(x, 0, want);   // 5-6-5 keeps the top bits of each component
                // Five bits per component leave steps of 8 and six bits steps of 4, which sets the
                // tolerances. Red 3 at x = 1, for example, is stored as 0.
                EXPECT_NEAR(px[x * 3], want[0], 8) << c.name;
                EXPECT_NEAR(px[x * 3 + 1], want[1], 4) << c.name;
                EXPECT_NEAR(px[x * 3 + 2], want[2], 8) << c.name;
            } else {
                // In the top row the index equals x for x = 0 and 1, so the expected colour is
                // palette entry x. This shows that the palette was applied and not the bare index.
                EXPECT_EQ(px[x * 3], x * 40 + 10) << c.name;
                EXPECT_EQ(px[x * 3 + 1], 200 - x * 20) << c.name;
                EXPECT_EQ(px[x * 3 + 2], x * 60) << c.name;
            }
        }
    }
}

TEST_F(vqImageTest, SampleTypesBeyondBytesAreConvertedOrLeaveTheFailedLoadState)
{
    // 16-bit grey, float grey and 48-bit colour come out as 8- or 24-bit pictures;
    // float colour cannot be brought to 24 bits: the image ends as after a failed load
    struct SampleCase { FREE_IMAGE_TYPE fiType; int bits; int wantBpp; int wantType; };
    // bits is the size of the whole pixel, so three 16-bit samples give 48. A wantBpp of 0 marks a
    // load that has to fail; its wantType is then the type left over from the colour picture
    // loaded first.
    const SampleCase kSamples[] = {{FIT_UINT16, 16, 8, VQ_IMAGE_GRAYSCALE},
                                   {FIT_FLOAT, 32, 8, VQ_IMAGE_GRAYSCALE},
                                   {FIT_RGB16, 48, 24, VQ_IMAGE_COLOR},
                                   {FIT_RGBA16, 64, 24, VQ_IMAGE_COLOR},
                                   {FIT_RGBF, 96, 0, VQ_IMAGE_COLOR},
                                   {FIT_RGBAF, 128, 0, VQ_IMAGE_COLOR}};
    std::string colour = colourPng(7, 5, "before-samples.png");
    for (const SampleCase& c : kSamples) {
        FIBITMAP* b = FreeImage_AllocateT(c.fiType, 6, 4, c.bits);
        ASSERT_NE(b, nullptr);
        // a ramp along x in the first sample of every pixel
        for (int y = 0; y < 4; y++) {
            BYTE* line = FreeImage_GetScanLine(b, y);
            for (int x = 0; x < 6; x++) {
                // The step is the full pixel size, 6 bytes for FIT_RGB16, so the ramp goes into
                // the first sample and the rest of the pixel is not written.
                BYTE* px = line + x * (c.bits / 8);
                // Both ramps end at the full value in the last column: 5 / 5 = 1.0 for floats and
                // 5 * 13107 = 65535 for 16-bit samples. That is why the end can be expected to be
                // 255 after conversion.
                if (c.fiType == FIT_FLOAT || c.fiType == FIT_RGBF || c.fiType == FIT_RGBAF)
                    *(float*)px = x / 5.f;
                else
                    *(unsigned short*)px = (unsigned short)(x * 13107);
            }
        }
        std::string name = "sample" + std::to_string(c.bits) + ".tif";
        std::string path = saveFixture(b, FIF_TIFF, name);
        vqImage img;
        img.loadImage(colour.c_str());
        img.loadImage(path.c_str());
        if (c.wantBpp == 0) {
            expectFailedLoadState(img, name);
            EXPECT_EQ(img.type, VQ_IMAGE_COLOR) << name << ": type stays";
            continue;
        }
        EXPECT_EQ(img.width, 6) << name;
        EXPECT_EQ(img.bpp, c.wantBpp) << name;
        EXPECT_EQ(img.type, c.wantType) << name;
        ASSERT_NE(img.getPixels(), nullptr) << name;
        // One byte per pixel for grey and three for colour, so the last pixel of the first row is
        // at byte 5 or byte 15.
        int step = c.wantBpp / 8;
        EXPECT_EQ(img.getPixels()[0], 0) << name;
        EXPECT_EQ(img.getPixels()[5 * step], 255) << name << ": the ramp's end is white";
    }
}

TEST_F(vqImageTest, PalettisedGifBecomesGreyscaleOfItsIndices)
{
    std::string path = saveFixture(makePalettised(10, 4, 8), FIF_GIF, "palette.gif");
    vqImage img;
    img.loadImage(path.c_str());
    EXPECT_EQ(img.bpp, 8);
    EXPECT_EQ(img.type, VQ_IMAGE_GRAYSCALE);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE);
    const unsigned char* px = img.getPixels();
    ASSERT_NE(px, nullptr);
    // The indices themselves are the grey values: pixel (0, 0) is 0 although palette entry 0 is
    // (10, 200, 0). Rows follow each other every 10 bytes, while the bitmap pads its rows to 12.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 10; x++) EXPECT_EQ(px[y * 10 + x], (x + y) % 256) << x << "," << y;
}

TEST_F(vqImageTest, ContentDecidesOverAnExtensionThatLies)
{
    struct LieCase { FREE_IMAGE_FORMAT fif; const char* name; };
    // The formats used here are lossless, so an exact colour match is possible. A decoder picked
    // by the misleading extension could not have read the file.
    const LieCase kLies[] = {{FIF_PNG, "png-content.jpg"}, {FIF_BMP, "bmp-content.gif"},
                             {FIF_TIFF, "tiff-content.dat"}, {FIF_PNG, "png-no-extension"}};
    for (const LieCase& c : kLies) {
        std::string path = saveFixture(makeColour(6, 3), c.fif, c.name);
        vqImage img;
        img.loadImage(path.c_str());
        ASSERT_EQ(img.width, 6) << c.name;
        EXPECT_EQ(img.height, 3) << c.name;
        unsigned char want[3];
        fixtureColour(5, 2, want);
        // The bottom-right pixel starts at (12 + 5) * 3 = 51, in the last three of 54 bytes. It
        // comes out right only if size, row order and component order all do.
        const unsigned char* last = img.getPixels() + (2 * 6 + 5) * 3;
        EXPECT_TRUE(last[0] == want[0] && last[1] == want[1] && last[2] == want[2])
            << c.name << " decoded losslessly, so by its content";
    }
}

TEST_F(vqImageTest, MissingFileReleasesTheBitmapOnlyUnderAKnownExtension)
{
    std::string good = colourPng(20, 10, "good.png");
    vqImage img;
    img.loadImage(good.c_str());
    ASSERT_EQ(img.width, 20);
    img.loadImage(tmp("missing.png").c_str());
    expectFailedLoadState(img, "missing.png");
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR) << "type stays";

    // draw(x, y) now has no size, while draw(x, y, w, h) still shows the old texture
    img.draw(0, 0);
    // If the old size were still in use, red here would be 5 * 2 + 1 = 11, so zero shows that
    // nothing was drawn.
    EXPECT_EQ(vqtest::readPixel(5, 5).r, 0);
    // An explicit size does not need the image's own width and height, which are zero now. The
    // failed load has left the earlier texture in place.
    img.draw(0, 0, 40, 20);
    unsigned char c[3];
    fixtureColour(0, 0, c);
    EXPECT_EQ(vqtest::readPixel(0, 0).r, c[0]);
    EXPECT_EQ(vqtest::readPixel(0, 0).g, c[1]);

    img.loadImage(good.c_str());
    // The address is kept, not the content, so the later comparison shows that the raw buffer was
    // neither freed nor rebuilt by the failed load.
    const unsigned char* before = img.getPixels();
    img.loadImage(tmp("missing.unknownext").c_str());
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.bpp, 0);
    EXPECT_TRUE(img.bmp->isValid()) << "unknown format: the old bitmap stays held";
    EXPECT_EQ(img.getPixels(), before);
    // and it is still there to save
    img.saveImage(tmp("kept.bmp").c_str());
    EXPECT_EQ(FreeImage_GetFileType(tmp("kept.bmp").c_str(), 0), FIF_BMP);
}

TEST_F(vqImageTest, SaveKeepsTheFormatOfAnExistingFileElseGoesByExtension)
{
    std::string src = colourPng(16, 8, "src.png");
    vqImage img;
    img.loadImage(src.c_str());

    // a JPEG that calls itself .png stays a JPEG
    std::string liar = saveFixture(makeColour(4, 4), FIF_JPEG, "really-jpeg.png");
    img.saveImage(liar.c_str());
    std::vector<unsigned char> bytes = vqtest::readFile(liar);
    ASSERT_GE(bytes.size(), 3u);
    // FF D8 is the marker every JPEG file starts with, so the format is checked on the bytes
    // themselves and not through FreeImage's own detection.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    FIBITMAP* back = FreeImage_Load(FIF_JPEG, liar.c_str(), 0);
    ASSERT_NE(back, nullptr);
    // The file held a 4 x 4 picture before, so a width of 16 tells a rewritten file from one left
    // untouched.
    EXPECT_EQ(FreeImage_GetWidth(back), 16u) << "the new picture was written";
    FreeImage_Unload(back);

    struct NewCase { const char* name; FREE_IMAGE_FORMAT want; };
    const NewCase kNew[] = {{"new.bmp", FIF_BMP}, {"new.tif", FIF_TIFF}, {"new.png", FIF_PNG}};
    for (const NewCase& c : kNew) {
        img.saveImage(tmp(c.name).c_str());
        EXPECT_EQ(FreeImage_GetFileType(tmp(c.name).c_str(), 0), c.want) << c.name;
    }

    // raw-buffer changes are not saved
    img.getPixels()[0] = (unsigned char)(img.getPixels()[0] + 100);
    img.saveImage(tmp("raw-change.png").c_str());
    vqImage again;
    again.loadImage(tmp("raw-change.png").c_str());
    unsigned char c0[3];
    fixtureColour(0, 0, c0);
    EXPECT_EQ(again.getPixels()[0], c0[0]);

    // no known format, an empty image, an unwritable folder: nothing, silently
    img.saveImage(tmp("nothing.unknownext").c_str());
    struct stat st;
    // stat returning non-zero means the file does not exist, so no empty file was left behind
    // either.
    EXPECT_NE(stat(tmp("nothing.unknownext").c_str(), &st), 0);
    vqImage empty;
    empty.saveImage(tmp("empty.png").c_str());
    EXPECT_NE(stat(tmp("empty.png").c_str(), &st), 0);
    // No file can be created at this path, and a null path names none. There is no result to
    // compare; these two calls only have to return.
    img.saveImage("/proc/no-such-folder/x.png");
    img.saveImage(nullptr);
}

// fills the bottom-left 64 x 64 with red in its lower half and blue above
void drawGrabScene()
{
    vqtest::beginFrame();
    vqSetColor(255, 0, 0);
    // Screen y grows upwards here, so red fills rows 0 to 31 and blue rows 32 to 63. Grabs that
    // cross y = 32 can tell a flipped result from a correct one.
    vqRect(0, 0, 64, 32);
    vqSetColor(0, 0, 255);
    vqRect(0, 32, 64, 32);
    // Back to white, so that images drawn later are not tinted blue.
    vqSetColor(255, 255, 255);
}

TEST_F(vqImageTest, GrabScreenOnANewImageMatchesTheScreen)
{
    drawGrabScene();
    vqImage img;
    img.grabScreen(0, 0, 64, 64);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    EXPECT_EQ(img.bpp, 24);
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR);
    const unsigned char* px = img.getPixels();
    ASSERT_NE(px, nullptr);
    // the raw buffer starts with the rectangle's top row (blue) and ends with red
    EXPECT_EQ(px[0], 0);
    // Byte 2 is the blue of the first pixel. The buffer has 64 * 64 * 3 = 12288 bytes, and the
    // next two checks look at the red and blue of the last pixel.
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[64 * 64 * 3 - 3], 255);
    EXPECT_EQ(px[64 * 64 * 3 - 1], 0);

    // saved, it looks like the screen: blue on top in the file
    img.saveImage(tmp("grab.png").c_str());
    FIBITMAP* b = FreeImage_Load(FIF_PNG, tmp("grab.png").c_str(), 0);
    ASSERT_NE(b, nullptr);
    RGBQUAD top, bottom;
    // Loading the file with FreeImage directly keeps vqImage's own row order out of the check, so
    // two matching flips in saving and loading could not cancel out unnoticed.
    FreeImage_GetPixelColor(b, 10, 63, &top);      // FreeImage y 63 is the file's top row
    FreeImage_GetPixelColor(b, 10, 0, &bottom);
    EXPECT_EQ(top.rgbBlue, 255);
    EXPECT_EQ(top.rgbRed, 0);
    EXPECT_EQ(bottom.rgbRed, 255);
    EXPECT_EQ(bottom.rgbBlue, 0);
    FreeImage_Unload(b);
}

TEST_F(vqImageTest, GrabScreenReadsWithRowsOfFourByteAlignmentWhateverIsSet)
{
    drawGrabScene();
    // 4 is OpenGL's default. With 1 left in force, 39-byte rows would be written without padding
    // and each row would slip by one more byte; with 8 the rows also pad to 40, so that case
    // mainly checks the restoring.
    GLint kAlignments[] = {4, 1, 8};
    for (GLint align : kAlignments) {
        glPixelStorei(GL_PACK_ALIGNMENT, align);
        vqImage img;
        img.grabScreen(1, 1, 13, 40);   // 39-byte rows, padded to 40 in the bitmap
        GLint now = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &now);
        EXPECT_EQ(now, align) << "pack alignment restored";
        // Put back before the pixel checks, because a failing ASSERT_ leaves the test at once and
        // would otherwise carry the alignment into later tests.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const unsigned char* px = img.getPixels();
        ASSERT_NE(px, nullptr);
        // top row (screen y 40) blue, bottom row (screen y 1) red, every pixel
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 13; x++) {
                const unsigned char* p = px + (y * 13 + x) * 3;
                // Picture row y shows screen row 40 - y, as the grab covers screen rows 1 to 40.
                // Rows 0 to 8 are therefore blue and rows 9 to 39 red.
                bool blue = (40 - y) >= 32;
                ASSERT_EQ(p[0], blue ? 0 : 255) << align << ": " << x << "," << y;
                ASSERT_EQ(p[2], blue ? 255 : 0) << align << ": " << x << "," << y;
            }
    }
}

TEST_F(vqImageTest, GrabScreenIntoGreyImageOfAnotherSizeRescalesThenReadsLuminance)
{
    vqBackground(10, 20, 30);
    vqtest::beginFrame();
    vqImage img;
    img.allocate(16, 16, VQ_IMAGE_GRAYSCALE);
    EXPECT_EQ(img.width, 0) << "allocate alone describes nothing yet";
    // The bitmap held is 16 x 16 grey, so the grab has to change its size while keeping its depth.
    // A new image would have become 24-bit instead.
    img.grabScreen(100, 100, 40, 30);
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 30);
    EXPECT_EQ(img.bpp, 8);
    EXPECT_EQ(img.type, VQ_IMAGE_GRAYSCALE);
    // OpenGL's luminance read is red + green + blue
    const unsigned char* px = img.getPixels();
    ASSERT_NE(px, nullptr);
    // 10 + 20 + 30 = 60. The background was chosen dark enough for the sum to stay below 255,
    // where it would be clamped.
    for (int i = 0; i < 40 * 30; i++) ASSERT_EQ(px[i], 60) << i;

    // a rectangle that cannot be made leaves the image without a bitmap
    vqImage bad;
    bad.grabScreen(0, 0, 70000, 10);
    EXPECT_FALSE(bad.bmp->isValid());
    bad.grabScreen(0, 0, -3, 10);
    EXPECT_FALSE(bad.bmp->isValid());
    EXPECT_EQ(bad.width, 0);
}

TEST_F(vqImageTest, SetImageTypeConvertsBothWays)
{
    // a picture with pure white, black and red pixels
    FIBITMAP* b = FreeImage_Allocate(3, 1, 24);
    BYTE* line = FreeImage_GetScanLine(b, 0);
    // Bytes are in blue, green, red order, so the last triple is red and not blue. FreeImage pads
    // the row to 12 bytes, and the copy fills just the 9 that hold pixels.
    const BYTE bgr[9] = {255, 255, 255, 0, 0, 0, 0, 0, 255};
    memcpy(line, bgr, 9);
    std::string path = saveFixture(b, FIF_PNG, "wbr.png");

    vqImage img;
    img.loadImage(path.c_str());
    img.setImageType(VQ_IMAGE_GRAYSCALE);
    EXPECT_EQ(img.bpp, 8);
    EXPECT_EQ(img.type, VQ_IMAGE_GRAYSCALE);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE);
    const unsigned char* px = img.getPixels();
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    // The range leaves room for different grey weights: 0.2126 * 255 is about 54 and 0.299 * 255
    // about 76, and both lie inside.
    EXPECT_GT(px[2], 40);   // red has some luminance
    EXPECT_LT(px[2], 120);
    // Copied as a value because the next setImageType rebuilds the raw buffer, after which px may
    // no longer point to it. For the same reason px is fetched again after each conversion.
    unsigned char redGrey = px[2];

    img.setImageType(VQ_IMAGE_COLOR);
    EXPECT_EQ(img.bpp, 24);
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
    px = img.getPixels();
    // The third pixel now has the same grey in all three components. Going back to colour changes
    // the layout but does not bring the red back.
    EXPECT_EQ(px[6], redGrey);
    EXPECT_EQ(px[7], redGrey);
    EXPECT_EQ(px[8], redGrey);

    img.setImageType(VQ_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(img.bpp, 32);
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    px = img.getPixels();
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[3], 255) << "opaque alpha";
    // With four bytes per pixel, byte 4 is the red of the second, black pixel.
    EXPECT_EQ(px[4], 0);

    // the same type converts nothing but rebuilds the raw buffer from the bitmap
    vqImage colour;
    colour.loadImage(path.c_str());
    // A mark put in the raw buffer alone; the bitmap still has 255 there. Seeing 255 again after
    // the call proves that the buffer was refilled from the bitmap.
    colour.getPixels()[0] = 7;
    colour.setImageType(VQ_IMAGE_COLOR);
    EXPECT_EQ(colour.getPixels()[0], 255);
    EXPECT_EQ(colour.bpp, 24);
    colour.getPixels()[0] = 7;
    colour.setImageType(42);   // not a type: nothing converted, still rebuilt
    EXPECT_EQ(colour.getPixels()[0], 255);
    EXPECT_EQ(colour.type, VQ_IMAGE_COLOR);

    vqImage empty;
    empty.setImageType(VQ_IMAGE_GRAYSCALE);
    EXPECT_EQ(empty.type, VQ_IMAGE_UNDEFINED);
}

TEST_F(vqImageTest, ResizeRescalesAndAFailedRescaleKeepsTheBitmap)
{
    std::string path = colourPng(100, 50, "resize.png");
    vqImage img;
    img.loadImage(path.c_str());
    img.resize(200, 100);
    EXPECT_EQ(img.width, 200);
    EXPECT_EQ(img.height, 100);
    EXPECT_EQ(img.bpp, 24);
    // The sides 200 and 100 round up to 256 and 128, where the picture before the resize had 128 x
    // 64, so the texture was made anew to fit.
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(textureParam(img.tex, GL_TEXTURE_HEIGHT), 128);

    // FreeImage cannot rescale to a zero or negative size. The image has to go on describing the
    // 200 x 100 bitmap it still holds.
    img.resize(0, 0);
    EXPECT_EQ(img.width, 200);
    EXPECT_EQ(img.height, 100);
    img.resize(-5, 10);
    EXPECT_EQ(img.width, 200);

    vqImage empty;
    // Unlike grabScreen, resize has no source of pixels here and so does not create a bitmap.
    empty.resize(10, 10);
    EXPECT_FALSE(empty.bmp->isValid());
}

TEST_F(vqImageTest, WithoutTextureNothingIsMadeOrDrawnButPixelsAreThere)
{
    std::string path = colourPng(30, 20, "notex.png");
    vqImage img;
    // Has to come before the load, because loading is what makes the texture.
    img.setUseTexture(false);
    img.loadImage(path.c_str());
    EXPECT_EQ(*img.tex.textureName, 0u);
    ASSERT_NE(img.getPixels(), nullptr);
    unsigned char c[3];
    fixtureColour(0, 0, c);
    EXPECT_EQ(img.getPixels()[1], c[1]);
    img.draw(0, 0);
    img.draw(0, 0, 100, 100);
    std::vector<unsigned char> shown = vqtest::readRgb(0, 0, 100, 100);
    EXPECT_EQ(shown, std::vector<unsigned char>(shown.size(), 0)) << "nothing drawn";

    // switching it off later keeps the texture but stops drawing at once
    vqImage later;
    later.loadImage(path.c_str());
    // The name is saved so that OpenGL can be asked about the texture itself after drawing is
    // switched off.
    GLuint name = *later.tex.textureName;
    later.setUseTexture(false);
    later.draw(0, 0);
    // Green at (1, 1) would be 1 * 5 + 2 = 7 if the picture were drawn, so zero is a real
    // difference and not a dark picture pixel.
    EXPECT_EQ(vqtest::readPixel(1, 1).g, 0);
    EXPECT_TRUE(glIsTexture(name));
}

TEST_F(vqImageTest, SwapChannelsTwiceRestoresAndNeverLeavesTheBuffer)
{
    std::string path = colourPng(5, 4, "swap.png");
    vqImage img;
    img.loadImage(path.c_str());
    std::vector<unsigned char> rgb(img.getPixels(), img.getPixels() + 5 * 4 * 3);
    // The argument picks the step between pixels: false for three bytes, true for four. It is not
    // taken from the image's depth, which is what the stride cases further down make use of.
    img.swapChannels(false);
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(img.getPixels()[i * 3], rgb[i * 3 + 2]);
        EXPECT_EQ(img.getPixels()[i * 3 + 2], rgb[i * 3]);
        EXPECT_EQ(img.getPixels()[i * 3 + 1], rgb[i * 3 + 1]);
    }
    img.swapChannels(false);
    EXPECT_EQ(std::vector<unsigned char>(img.getPixels(), img.getPixels() + 60), rgb);

    // strides that do not fit: exchanges stop at the buffer's end (ASan watches)
    struct StrideCase { int w, h, type; bool four; };
    // In the first case 9 bytes are walked in steps of 4: bytes 0 and 2 are exchanged, then 4 and
    // 6, and at 8 the partner would be byte 10, so it stays. Five grey bytes in steps of 3 get one
    // exchange, and buffers of one or two bytes get none.
    const StrideCase kStrides[] = {{3, 1, VQ_IMAGE_COLOR, true},
                                   {5, 1, VQ_IMAGE_GRAYSCALE, false},
                                   {1, 1, VQ_IMAGE_GRAYSCALE, true},
                                   {2, 1, VQ_IMAGE_GRAYSCALE, true}};
    for (const StrideCase& c : kStrides) {
        vqImage s;
        s.loadImage(colourPng(c.w, c.h, "stride.png").c_str());
        s.setImageType(c.type);
        size_t n = (size_t)s.width * s.height * s.bpp / 8;
        std::vector<unsigned char> before(s.getPixels(), s.getPixels() + n);
        s.swapChannels(c.four);
        std::vector<unsigned char> want = before;
        size_t stride = c.four ? 4 : 3;
        // Written as i + 2 < n because n is unsigned: n - 2 would wrap to a huge number for the
        // one-byte buffer.
        for (size_t i = 0; i + 2 < n; i += stride) std::swap(want[i], want[i + 2]);
        EXPECT_EQ(std::vector<unsigned char>(s.getPixels(), s.getPixels() + n), want)
            << c.w << "x" << c.h << " bpp " << s.bpp;
        // The same step visits the same pairs again, so a second call undoes the first even where
        // the step does not match the depth.
        s.swapChannels(c.four);
        EXPECT_EQ(std::vector<unsigned char>(s.getPixels(), s.getPixels() + n), before);
    }

    vqImage empty;
    empty.swapChannels(true);
    EXPECT_EQ(empty.getPixels(), nullptr);
}

TEST_F(vqImageTest, AllocateChangesOnlyTheBitmapUntilTheNextUpdate)
{
    std::string path = colourPng(10, 10, "alloc.png");
    vqImage img;
    img.loadImage(path.c_str());
    const unsigned char* before = img.getPixels();
    img.allocate(33, 17, VQ_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(img.width, 10);
    EXPECT_EQ(img.bpp, 24);
    EXPECT_EQ(img.getPixels(), before);
    // The new bitmap is looked at through the holder, since the image's own fields and raw buffer
    // still describe the 10 x 10 picture at this point.
    EXPECT_EQ(FreeImage_GetWidth(img.bmp->bitmap), 33u);
    EXPECT_EQ(FreeImage_GetBPP(img.bmp->bitmap), 32u);
    // The bitmap is already 32-bit, so there is nothing to convert. The call serves as the update
    // that takes size, depth and type over from the new bitmap.
    img.setImageType(VQ_IMAGE_COLOR_ALPHA);
    EXPECT_EQ(img.width, 33);
    EXPECT_EQ(img.height, 17);
    EXPECT_EQ(img.type, VQ_IMAGE_COLOR_ALPHA);

    struct TypeCase { int type; unsigned bpp; };
    // Values without a depth of their own, here VQ_IMAGE_UNDEFINED and -1, fall back to 24 bits.
    const TypeCase kTypes[] = {{VQ_IMAGE_GRAYSCALE, 8}, {VQ_IMAGE_COLOR, 24},
                               {VQ_IMAGE_COLOR_ALPHA, 32}, {VQ_IMAGE_UNDEFINED, 24}, {-1, 24}};
    for (const TypeCase& c : kTypes) {
        vqImage a;
        a.allocate(4, 4, c.type);
        ASSERT_TRUE(a.bmp->isValid());
        EXPECT_EQ(FreeImage_GetBPP(a.bmp->bitmap), c.bpp) << c.type;
    }
}

TEST_F(vqImageTest, CopiesShareTheHolderAndItOutlivesTheOriginal)
{
    std::string path = colourPng(12, 6, "copy.png");
    // Declared outside both scopes so that the texture can still be asked about after the last
    // image is destroyed.
    GLuint name = 0;
    {
        vqImage survivor;
        {
            vqImage original;
            original.loadImage(path.c_str());
            // Assignment shares the holder instead of copying pixels, which the equal buffer
            // addresses show. A change through one copy is therefore seen by the other.
            survivor = original;
            name = *original.tex.textureName;
            EXPECT_EQ(survivor.getPixels(), original.getPixels());
        }
        // the original is gone; its holder, raw buffer and texture are not
        unsigned char c[3];
        fixtureColour(11, 5, c);
        // The last pixel is read, at (60 + 11) * 3 = 213, so that a released buffer is likely to
        // be noticed over its whole length.
        EXPECT_EQ(survivor.getPixels()[(5 * 12 + 11) * 3], c[0]);
        EXPECT_TRUE(glIsTexture(name));
        survivor.draw(0, 0);
        fixtureColour(0, 0, c);
        EXPECT_EQ(vqtest::readPixel(0, 0).r, c[0]);
    }
    EXPECT_FALSE(glIsTexture(name)) << "the last copy deleted the texture";
}

//--- bad input --------------------------------------------------------------

std::vector<unsigned char> fileBytes(FREE_IMAGE_FORMAT fif, int flags = 0)
{
    std::string path = saveFixture(makeColour(40, 30), fif, "good-bad-source");
    return vqtest::readFile(path);
}

// The checksum PNG uses, computed bit by bit: low bit first, started with all ones and inverted at
// the end. Without a matching value a decoder could reject the altered header before it looks at
// the size.
uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the constant is
        // applied just for a set bit, without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// PNG stores its numbers with the highest byte first: 60000, or 0xEA60, becomes 00 00 EA 60.
void put32be(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24); p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);  p[3] = (unsigned char)v;
}

// BMP stores its numbers with the lowest byte first, so the same 60000 becomes 60 EA 00 00.
void put32le(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;         p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16); p[3] = (unsigned char)(v >> 24);
}

// a valid PNG whose header (with a correct checksum) declares w x h
std::vector<unsigned char> pngDeclaring(uint32_t w, uint32_t h)
{
    std::vector<unsigned char> png = fileBytes(FIF_PNG);
    // signature (8), length (4), "IHDR" (4), width, height, ...; CRC over type + 13 bytes
    put32be(&png[16], w);
    put32be(&png[20], h);
    // Must follow both size changes, since it covers them. The 17 bytes start at the chunk type at
    // 12, so the checksum itself sits at 12 + 17 = 29. The pixel data still belongs to a 40 x 30
    // picture.
    put32be(&png[29], crc32(&png[12], 17));
    return png;
}

std::vector<unsigned char> bmpDeclaring(int32_t w, int32_t h)
{
    std::vector<unsigned char> bmp = fileBytes(FIF_BMP);
    // A BMP has a 14-byte file header, then a 4-byte header size, which puts the width at 18 and
    // the height at 22. No checksum covers them, so nothing else needs changing. A negative height
    // is how the format marks rows stored top first.
    put32le(&bmp[18], (uint32_t)w);
    put32le(&bmp[22], (uint32_t)h);
    return bmp;
}

// The extension in name is part of the case, because loading falls back on it when the bytes do
// not show a format.
struct BadCase {
    std::string name;
    std::vector<unsigned char> bytes;
};

std::vector<BadCase> badFiles()
{
    struct Source { FREE_IMAGE_FORMAT fif; const char* ext; };
    const Source kSources[] = {{FIF_PNG, "png"}, {FIF_JPEG, "jpg"}, {FIF_GIF, "gif"},
                               {FIF_BMP, "bmp"}, {FIF_TIFF, "tif"}};
    std::vector<BadCase> out;
    for (const Source& s : kSources) {
        std::vector<unsigned char> good;
        if (s.fif == FIF_GIF) {
            // GIF holds at most 256 colours, so its source has to be a palettised bitmap and not
            // the 24-bit fixture.
            std::string p = saveFixture(makePalettised(40, 30, 8), FIF_GIF, "good-bad-source");
            good = vqtest::readFile(p);
        } else {
            good = fileBytes(s.fif);
        }
        std::string ext = s.ext;
        size_t n = good.size();
        // Twenty bytes end a PNG right after its declared width, in the middle of the header. The
        // min keeps the range inside a file that is shorter than that.
        out.push_back({"header-only." + ext, {good.begin(), good.begin() + std::min<size_t>(n, 20)}});
        out.push_back({"half." + ext, {good.begin(), good.begin() + n / 2}});
        out.push_back({"all-but-one." + ext, {good.begin(), good.end() - 1}});
        std::vector<unsigned char> bad = good;
        // Damage starts a third of the way in and hits every seventh byte, which leaves the
        // beginning readable so that decoding gets under way. XOR with a non-zero value is certain
        // to change the byte.
        for (size_t i = n / 3; i < n; i += 7) bad[i] ^= 0xA5;
        out.push_back({"scrambled." + ext, bad});
        bad = good;
        // The first ten bytes stay as they were, enough for the 8-byte PNG signature, so the
        // format is still recognised and the bad values reach its reader.
        for (size_t i = 10; i < std::min<size_t>(n, 60); i++) bad[i] = 0xFF;
        out.push_back({"header-ff." + ext, bad});
        bad = good;
        for (size_t i = 10; i < std::min<size_t>(n, 60); i++) bad[i] = 0;
        out.push_back({"header-zero." + ext, bad});
    }
    out.push_back({"zero-bytes.png", {}});
    out.push_back({"zero-bytes.jpg", {}});
    out.push_back({"one-byte.gif", {0x47}});
    // a format known only by its extension, whose reader runs past the end of short files
    out.push_back({"zero-bytes.wbmp", {}});
    out.push_back({"extension-header.wbmp", {0x00, 0x80}});
    out.push_back({"extension-header-ff.wbmp", {0x00, 0xFF, 0xFF}});
    // At 24 bits this would need 60000 * 60000 * 3 = 10.8 billion bytes, more than a 32-bit size
    // can hold, while the file itself is tiny.
    out.push_back({"huge-declared.png", pngDeclaring(60000, 60000)});
    out.push_back({"huge-declared-wide.png", pngDeclaring(1000000, 1000000)});
    out.push_back({"huge-declared.bmp", bmpDeclaring(60000, 60000)});
    out.push_back({"huge-declared-negative.bmp", bmpDeclaring(-60000, -60000)});
    out.push_back({"max-declared.bmp", bmpDeclaring(0x7FFFFFFF, 0x7FFFFFFF)});
    return out;
}

TEST_F(vqImageTest, BadFilesNeverCrashAndEndInAConsistentState)
{
    std::string good = colourPng(8, 8, "before-bad.png");
    for (const BadCase& c : badFiles()) {
        std::string path = tmp(c.name);
        ASSERT_TRUE(vqtest::writeFile(path, c.bytes));
        vqImage img;
        // Starting from a good 8 x 8 picture makes leftovers visible: after a failure none of its
        // size or pixels may remain.
        img.loadImage(good.c_str());
        img.loadImage(path.c_str());
        // Whether a damaged file still decodes is up to FreeImage, so both outcomes are accepted.
        // What is checked is that the image agrees with whichever one happened.
        if (img.bmp->isValid()) {
            // FreeImage made something of it (a JPEG with missing data, say): then the
            // image describes it completely
            EXPECT_GT(img.width, 0) << c.name;
            EXPECT_GT(img.height, 0) << c.name;
            EXPECT_TRUE(img.bpp == 8 || img.bpp == 24 || img.bpp == 32) << c.name;
            EXPECT_EQ(img.width, (int)FreeImage_GetWidth(img.bmp->bitmap)) << c.name;
            // The cast comes first so that the product is formed in size_t and not in int, where a
            // large declared size could overflow.
            size_t n = (size_t)img.width * img.height * img.bpp / 8;
            unsigned sum = 0;
            for (size_t i = 0; i < n; i++) sum += img.getPixels()[i];   // ASan checks the extent
            (void)sum;
            img.draw(0, 0);
        } else {
            expectFailedLoadState(img, c.name);
        }
    }
}

TEST_F(vqImageTest, NoPictureAtAllGivesTheFailedLoadState)
{
    // cases where FreeImage has nothing to decode: these must fail outright
    std::string dirPng = tmp("folder.png");
    // The folder's name ends in .png, so the format is taken as known and the load is really
    // tried, unlike the plain folder at the end of the test.
    mkdir(dirPng.c_str(), 0755);
    // A stricter subset of the damaged files, picked by name; these strings must match names made
    // by badFiles, or the case would turn into a plain missing file and pass without testing the
    // content.
    const std::string kNames[] = {"zero-bytes.png", "zero-bytes.jpg", "zero-bytes.wbmp",
                                  "extension-header.wbmp", "huge-declared.png",
                                  "huge-declared-wide.png", "huge-declared.bmp",
                                  "header-only.png", "half.png", "header-only.tif"};
    for (const BadCase& c : badFiles()) vqtest::writeFile(tmp(c.name), c.bytes);
    std::string good = colourPng(8, 8, "before-nothing.png");
    std::vector<std::string> paths;
    for (const std::string& n : kNames) paths.push_back(tmp(n));
    paths.push_back(dirPng);
    for (const std::string& path : paths) {
        vqImage img;
        img.loadImage(good.c_str());
        img.loadImage(path.c_str());
        expectFailedLoadState(img, path);
        EXPECT_EQ(img.type, VQ_IMAGE_COLOR) << path;
    }
    // a folder without a known extension is not even tried: the old bitmap stays
    vqImage img;
    img.loadImage(good.c_str());
    img.loadImage(tempDir().c_str());
    EXPECT_EQ(img.width, 0);
    EXPECT_TRUE(img.bmp->isValid());
    // A null path also leaves the size at zero; it is tried on an image whose size was already
    // cleared, so the check is mainly that the call returns.
    img.loadImage(nullptr);
    EXPECT_EQ(img.width, 0);
}

} // namespace
