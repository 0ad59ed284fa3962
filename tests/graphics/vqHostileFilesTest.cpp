// The inputs that once corrupted memory, aborted, ran out of memory or took
// half a minute in the image and font loaders (tests/fuzz/regressions), replayed
// one process each through hostileFileApp: each now gives the state the table
// names, in under a second and 256 MB. Under the ASan build a memory error fails
// the child. Also: a picture too large for a texture, the allow-list of formats
// and the declared-size refusal on files made here.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <FreeImage.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kRegressions = std::string(VQ_SOURCE_DIR) + "/tests/fuzz/regressions/";
const std::string kApp = std::string(VQ_TEST_BIN_DIR) + "/hostileFileApp";

struct Replay {
    const char* file;     // under kRegressions
    const char* result;   // what hostileFileApp must print after "result "
};

// "kept": a format off the allow-list, treated as unknown (the earlier picture
// stays); "failed": refused or undecodable, no picture; "loaded ...": see the app.
const Replay kReplays[] = {
    // PSD content: FreeImage's PSD reader overran its buffers on these
    {"vqImageLoadFuzz/psd-memory-error-1", "kept"},
    {"vqImageLoadFuzz/psd-memory-error-2", "kept"},
    {"vqImageLoadFuzz/psd-memory-error-3", "kept"},
    {"vqImageLoadFuzz/psd-memory-error-4", "kept"},
    // BMPs of 1 x 34 million and 33 million x 6 pixels in 70 bytes: once a texture
    // beyond the GL's limit (Mesa aborted), now refused as far shorter than declared
    {"vqImageLoadFuzz/bmp-texture-too-large-1", "failed"},
    {"vqImageLoadFuzz/bmp-texture-too-large-2", "failed"},
    // WBMP headers declaring gigabytes of pixels
    {"vqImageLoadFuzz/huge-declared-size-1", "failed"},
    {"vqImageLoadFuzz/huge-declared-size-2", "failed"},
    {"vqImageLoadFuzz/huge-declared-size-4", "failed"},
    {"vqImageLoadFuzz/huge-declared-size-5", "failed"},
    // DDS: off the list
    {"vqImageLoadFuzz/huge-declared-size-3", "kept"},
    {"vqImageLoadFuzz/huge-declared-size-6", "kept"},
    // headers read by the kit itself, and uncompressed data a short file lacks
    {"vqImageLoadFuzz/gif-huge-frame", "failed"},
    {"vqImageLoadFuzz/gif-huge-screen", "failed"},
    {"vqImageLoadFuzz/tga-short-file", "failed"},
    {"vqImageLoadFuzz/ppm-short-file", "failed"},
    // run-length TGAs (by content) of up to 285 million pixels in 25 bytes: once more
    // than 10 s decoding zeros past the file's end pixel by pixel, or out of memory
    {"vqImageLoadFuzz/tga-rle-past-end-1", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-2", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-3", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-4", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-5", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-6", "failed"},
    {"vqImageLoadFuzz/tga-rle-past-end-7", "failed"},
    {"vqImageLoadFuzz/tga-rle-out-of-memory", "failed"},
    // a run-length TGA (by content, named .hdr) whose 255-byte ID runs past its 92
    // bytes: FreeImage's reader worked out a negative size for the pixels and the
    // load crashed the process; no pixels start inside the file, so it holds none
    {"vqImageLoadFuzz/tga-rle-crash-1", "failed"},
    // run-length BMPs declared at 24 bits a pixel, 117 million, 33 million and 2.5
    // million pixels wide: FreeImage's RLE reader wrote past the rows and crashed
    // the process, or made 600 MB of zeros for 3 s (10 s and more under ASan)
    {"vqImageLoadFuzz/bmp-rle-depth-crash-1", "failed"},
    {"vqImageLoadFuzz/bmp-rle-depth-slow-1", "failed"},
    {"vqImageLoadFuzz/bmp-rle-depth-slow-2", "failed"},
    {"vqImageLoadFuzz/bmp-rle-depth-slow-3", "failed"},
    // a raw PBM whose header holds bytes that are neither digits nor blanks, and a
    // long run of nines: FreeImage's reader read its rows past its buffer
    // (heap-buffer-overflow; a crash in the plain build)
    {"vqImageLoadFuzz/pbm-header-overflow-1", "failed"},
    // a TIFF of separate 1-bit planes: FreeImage's reader stopped the process with
    // an assertion; refused before it runs
    {"vqImageLoadFuzz/tiff-planar-assert", "failed"},
    // a good 1 x 40000 grey PNG: the pixels stay, no texture, nothing drawn
    {"vqImageLoadFuzz/png-beyond-texture", "loaded 1 40000 8 none drawn 0"},
    // every glyph 1400 pixels at 12 points: 95 empty glyphs that still advance
    {"vqTrueTypeFontLoadFuzz/slow-huge-glyphs-1", "loaded 95 95 48"},
    {"vqTrueTypeFontLoadFuzz/slow-huge-glyphs-2", "loaded 95 95 48"},
};

// The regression inputs of a target's folder
std::vector<std::string> inputsIn(const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& n : vqtest::filesIn(dir))
        if (n[0] != '.' && n != "README.md") out.push_back(n);
    return out;
}

// the value after "key " on its own line of the output, or ""
std::string field(const std::string& out, const std::string& key)
{
    size_t at = out.find(key + " ");
    if (at == std::string::npos) return "";
    size_t end = out.find('\n', at);
    return out.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

TEST(vqHostileFiles, EveryRegressionInputIsInTheTable)
{
    std::set<std::string> listed;
    for (const Replay& r : kReplays) listed.insert(r.file);
    for (const char* target : {"vqImageLoadFuzz", "vqTrueTypeFontLoadFuzz"}) {
        std::vector<std::string> files = inputsIn(kRegressions + target);
        EXPECT_FALSE(files.empty()) << target;
        for (const std::string& f : files)
            EXPECT_TRUE(listed.count(std::string(target) + "/" + f)) << f << " has no expected result";
    }
}

TEST(vqHostileFiles, RegressionInputsGiveTheirStateQuicklyAndInLittleMemory)
{
    for (const Replay& r : kReplays) {
        std::string path = kRegressions + r.file;
        ASSERT_FALSE(vqtest::readFile(path).empty()) << path;
        bool font = std::string(r.file).find("Font") != std::string::npos;
        vqtest::Child c = vqtest::spawn(kApp, {font ? "font" : "image", path});
        int status = vqtest::waitExit(c, 60000);
        vqtest::kill(c);
        std::string out = c.out();
        ASSERT_EQ(status, 0) << r.file << "\n" << out << c.err();
        EXPECT_EQ(field(out, "result"), r.result) << r.file;
        double ms = std::stod("0" + field(out, "ms"));
        long peakKb = std::stol("0" + field(out, "peakkb"));
        EXPECT_LT(ms, 1000.0) << r.file;
        EXPECT_GT(peakKb, 0) << r.file;
        EXPECT_LT(peakKb, 256 * 1024) << r.file << ": peak resident memory";
    }
}

//--- files made here ----------------------------------------------------------

std::string tempDir()
{
    static std::string dir = vqtest::makeTempDir("hostile");
    return dir;
}

std::string greyPng(int w, int h, const std::string& name)
{
    FIBITMAP* b = FreeImage_Allocate(w, h, 8);
    RGBQUAD* pal = FreeImage_GetPalette(b);
    for (int i = 0; i < 256; i++) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = (BYTE)i;
    for (int y = 0; y < h; y++) {
        BYTE* line = FreeImage_GetScanLine(b, h - 1 - y);
        for (int x = 0; x < w; x++) line[x] = (BYTE)(x * 7 + y * 3 + 1);
    }
    std::string path = tempDir() + "/" + name;
    EXPECT_TRUE(FreeImage_Save(FIF_PNG, b, path.c_str(), 0));
    FreeImage_Unload(b);
    return path;
}

// standard output of fn, as the kit printed it
template <class Fn> std::string printedBy(Fn fn)
{
    fflush(stdout);
    std::string path = tempDir() + "/stdout";
    FILE* saved = fdopen(dup(fileno(stdout)), "w");
    freopen(path.c_str(), "w", stdout);
    fn();
    fflush(stdout);
    dup2(fileno(saved), fileno(stdout));
    fclose(saved);
    std::vector<unsigned char> bytes = vqtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class vqHostileImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        vqBackground(0, 0, 0);
        vqSetColor(255, 255, 255);
        vqtest::beginFrame();
    }
};

TEST_F(vqHostileImage, PictureBeyondTheTextureLimitKeepsItsPixelsAndDrawsNothing)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    // one column taller than the largest texture, and a wide row of the same
    struct TallCase { int w, h; };
    const TallCase kCases[] = {{1, maxSize + 1}, {maxSize + 1, 2}};
    for (const TallCase& c : kCases) {
        std::string path = greyPng(c.w, c.h, "beyond.png");
        vqImage img;
        std::string said = printedBy([&] { img.loadImage(path.c_str()); });
        EXPECT_EQ(said, "image data too big - bailing \n") << c.w << "x" << c.h << ": one message";
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        EXPECT_EQ(img.bpp, 8);
        EXPECT_EQ(*img.tex.textureName, 0u) << "no texture";
        EXPECT_EQ(img.tex.allocWidth, 0);
        ASSERT_NE(img.getPixels(), nullptr);
        // the raw buffer is the picture, top row first
        int last = c.w * c.h - 1;
        EXPECT_EQ(img.getPixels()[last], (unsigned char)((c.w - 1) * 7 + (c.h - 1) * 3 + 1));
        vqtest::beginFrame();
        img.draw(0, 0, 100, 100);
        std::vector<unsigned char> shown = vqtest::readRgb(0, 0, 100, 100);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), 0), (long)shown.size()) << "nothing drawn";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        // saving and rescaling work on the pixels; rescaled to fit, it draws again
        std::string saved = tempDir() + "/beyond-saved.png";
        img.saveImage(saved.c_str());
        FIBITMAP* back = FreeImage_Load(FIF_PNG, saved.c_str(), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ((int)FreeImage_GetHeight(back), c.h);
        FreeImage_Unload(back);
        std::string quiet = printedBy([&] { img.resize(40, 30); });
        EXPECT_EQ(quiet, "");
        EXPECT_NE(*img.tex.textureName, 0u);
        img.draw(0, 0);
        EXPECT_NE(vqtest::readPixel(20, 15).r, 0);
    }
}

TEST_F(vqHostileImage, TextureBeyondTheLimitIsNeverMade)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    struct SizeCase { int w, h, format; bool made; };
    const SizeCase kSizes[] = {{maxSize, 1, GL_RGB, true},         {1, maxSize, GL_LUMINANCE, true},
                               {maxSize + 1, 1, GL_RGB, false},    {1, maxSize + 1, GL_RGBA, false},
                               {1 << 30, 1 << 30, GL_RGBA, false}, {40000, 40000, GL_LUMINANCE, false}};
    for (const SizeCase& c : kSizes) {
        vqTexture t;
        t.allocate(8, 8, GL_RGB);
        GLuint old = *t.textureName;
        t.allocate(c.w, c.h, c.format);
        EXPECT_FALSE(glIsTexture(old) && old != *t.textureName) << "the old texture goes either way";
        EXPECT_EQ(*t.textureName != 0, c.made) << c.w << "x" << c.h;
        if (!c.made) {
            EXPECT_EQ(t.allocWidth, 0);
            EXPECT_EQ(t.allocHeight, 0);
            unsigned char px[3] = {1, 2, 3};
            std::string said = printedBy([&] { t.loadData(px, 1, 1, GL_RGB); });
            EXPECT_EQ(said, "image data too big - bailing \n");
        }
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.w << "x" << c.h;
    }
}

std::vector<unsigned char> encoded(FREE_IMAGE_FORMAT fif, int flags = 0)
{
    FIBITMAP* b = FreeImage_Allocate(6, 4, 24);
    for (int y = 0; y < 4; y++) {
        BYTE* line = FreeImage_GetScanLine(b, y);
        for (int x = 0; x < 18; x++) line[x] = (BYTE)(x * 9 + y * 31);
    }
    FIBITMAP* src = b;
    if (fif == FIF_PBM || fif == FIF_PBMRAW || fif == FIF_WBMP) src = FreeImage_Threshold(b, 128);
    else if (fif == FIF_PGM || fif == FIF_PGMRAW) src = FreeImage_ConvertToGreyscale(b);
    else if (fif == FIF_GIF) src = FreeImage_ColorQuantize(b, FIQ_WUQUANT);
    FIMEMORY* m = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(fif, src, m, flags)) << FreeImage_GetFormatFromFIF(fif);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(m, &data, &size);
    std::vector<unsigned char> out(data, data + size);
    FreeImage_CloseMemory(m);
    if (src != b) FreeImage_Unload(src);
    FreeImage_Unload(b);
    return out;
}

TEST_F(vqHostileImage, EveryReadableFormatLoadsAndOthersAreUnknownUntilAllowed)
{
    struct FormatCase { FREE_IMAGE_FORMAT fif; int flags; const char* name; bool readable; };
    const FormatCase kFormats[] = {
        {FIF_PNG, 0, "a.png", true},          {FIF_JPEG, 0, "a.jpg", true},
        {FIF_BMP, 0, "a.bmp", true},          {FIF_GIF, 0, "a.gif", true},
        {FIF_TIFF, 0, "a.tif", true},         {FIF_TARGA, 0, "a.tga", true},
        {FIF_WEBP, 0, "a.webp", true},        {FIF_PPM, PNM_SAVE_RAW, "a.ppm", true},
        {FIF_PPM, PNM_SAVE_ASCII, "b.ppm", true}, {FIF_PGM, PNM_SAVE_RAW, "a.pgm", true},
        {FIF_PBM, PNM_SAVE_ASCII, "a.pbm", true}, {FIF_WBMP, 0, "a.wbmp", true},
        {FIF_XPM, 0, "a.xpm", false},         {FIF_PSD, 0, "a.psd", false},
    };
    std::string before = greyPng(3, 3, "before.png");
    for (bool allowAll : {false, true}) {
        vqImageAllowAllFormats(allowAll);
        for (const FormatCase& c : kFormats) {
            std::vector<unsigned char> bytes = encoded(c.fif, c.flags);
            ASSERT_FALSE(bytes.empty()) << c.name;
            std::string path = tempDir() + "/" + c.name;
            ASSERT_TRUE(vqtest::writeFile(path, bytes));
            vqImage img;
            img.loadImage(before.c_str());
            const unsigned char* earlier = img.getPixels();
            img.loadImage(path.c_str());
            if (c.readable || allowAll) {
                EXPECT_EQ(img.width, 6) << c.name << (allowAll ? " (all allowed)" : "");
                EXPECT_EQ(img.height, 4) << c.name;
            } else {
                // exactly the state of an unknown format: sizes 0, the old picture held
                EXPECT_EQ(img.width, 0) << c.name;
                EXPECT_EQ(img.bpp, 0) << c.name;
                EXPECT_TRUE(img.bmp->isValid()) << c.name;
                EXPECT_EQ(img.getPixels(), earlier) << c.name;
                // saving is not restricted
                std::string out = tempDir() + "/saved-" + c.name;
                vqImage good;
                good.loadImage(before.c_str());
                good.saveImage(out.c_str());
                EXPECT_EQ(FreeImage_GetFileType(out.c_str(), 0), c.fif) << c.name;
            }
        }
    }
    vqImageAllowAllFormats(false);
}

TEST_F(vqHostileImage, DeclaredSizesBeyondOneGibibyteOrBeyondTheFileAreRefused)
{
    // every case a file of a few bytes, which the loader must not turn into gigabytes
    auto le16 = [](int v) { return std::vector<unsigned char>{(unsigned char)v, (unsigned char)(v >> 8)}; };
    auto cat = [](std::vector<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    std::vector<unsigned char> gifStart = {'G', 'I', 'F', '8', '9', 'a'};
    std::vector<unsigned char> gifFrameEnd = {0, 0x08, 0x02, 0x4c, 0x01, 0x00, 0x3b};
    struct RefusedCase { const char* name; std::vector<unsigned char> bytes; };
    const RefusedCase kRefused[] = {
        // 65535 x 65535 frame behind an extension block; a huge logical screen
        {"frame.gif", cat({gifStart, le16(1), le16(1), {0, 0, 0}, {0x21, 0xf9, 4, 0, 0, 0, 0, 0},
                           {0x2c}, le16(0), le16(0), le16(65535), le16(65535), gifFrameEnd})},
        {"screen.gif", cat({gifStart, le16(65535), le16(65535), {0, 0, 0}, {0x2c}, le16(0),
                            le16(0), le16(1), le16(1), gifFrameEnd})},
        // WBMP: 2^21 x 2^21 pixels; numbers past 32 bits; an extension header
        {"big.wbmp", {0, 0, 0x81, 0x80, 0x80, 0x00, 0x81, 0x80, 0x80, 0x00}},
        {"wrap.wbmp", {0, 0, 0x90, 0x80, 0x80, 0x80, 0x01, 0x90, 0x80, 0x80, 0x80, 0x01}},
        {"ext.wbmp", {0, 0x80, 0x01, 0x01, 0xff}},
        // uncompressed data the file does not hold
        {"short.tga", cat({{0, 0, 2}, std::vector<unsigned char>(9, 0), le16(9000), le16(9000),
                           {24, 0}, std::vector<unsigned char>(40, 7)})},
        {"rle.tga", cat({{0, 0, 10}, std::vector<unsigned char>(9, 0), le16(9000), le16(9000),
                         {24, 0}, std::vector<unsigned char>(40, 7)})},
        // BMP RLE8: 4 million rows of 1 pixel, two bytes of data
        {"rle.bmp", cat({{'B', 'M'}, std::vector<unsigned char>(8, 0), {54, 0, 0, 0, 40, 0, 0, 0},
                         {1, 0, 0, 0, 0, 0, 0x40, 0, 1, 0, 8, 0, 1, 0, 0, 0},
                         std::vector<unsigned char>(20, 0), {0, 1}})},
        {"short.pgm", {'P', '5', ' ', '9', '0', '0', '0', ' ', '9', '0', '0', '0', ' ', '2', '5', '5', '\n', 1, 2}},
    };
    std::string before = greyPng(3, 3, "before-refused.png");
    for (const RefusedCase& c : kRefused) {
        std::string path = tempDir() + "/" + c.name;
        ASSERT_TRUE(vqtest::writeFile(path, c.bytes));
        vqImage img;
        img.loadImage(before.c_str());
        img.loadImage(path.c_str());
        EXPECT_EQ(img.width, 0) << c.name;
        EXPECT_FALSE(img.bmp->isValid()) << c.name << ": the failed-load state";
        EXPECT_EQ(img.getPixels(), nullptr) << c.name;
    }

    // the same headers with the pixels there load; a BMP may lack its last row's padding
    std::vector<unsigned char> wbmp = {0, 0, 0x81, 0x00, 0x03};   // 128 x 3, 16 bytes a row
    wbmp.resize(wbmp.size() + 48, 0xF0);
    std::vector<unsigned char> bmp = encoded(FIF_BMP);   // 6 x 4: rows of 18 + 2 bytes
    bmp.resize(bmp.size() - 2);
    struct GoodCase { const char* name; std::vector<unsigned char> bytes; int w, h; };
    const GoodCase kGood[] = {{"full.wbmp", wbmp, 128, 3}, {"unpadded.bmp", bmp, 6, 4}};
    for (const GoodCase& c : kGood) {
        std::string path = tempDir() + "/" + c.name;
        ASSERT_TRUE(vqtest::writeFile(path, c.bytes));
        vqImage img;
        img.loadImage(path.c_str());
        EXPECT_EQ(img.width, c.w) << c.name;
        EXPECT_EQ(img.height, c.h) << c.name;
    }
}

} // namespace
