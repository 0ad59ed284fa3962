// vqTexture on real Mesa textures: storage sizes, uploads, texture coordinates
// of the drawn quad (feedback mode) and what reaches the back buffer.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Checks vqTexture by reading back what it leaves in GL. levelInfo() and texelsRgb() query the
// stored texture, feedback() catches the vertices and texture coordinates that a draw sends, and
// the pixel readers look at the window. The usual path is allocate(), which makes the storage,
// then loadData(), which fills a corner of it and sets extentS and extentT to the share in use,
// then draw(), which shows that share. The fixture gives every test a black background, a white
// colour and a new frame. The query helpers leave the texture they were given bound.
struct TexInfo { int w, h, internalFormat; };

// level 0 of the texture the kit holds under its name
TexInfo levelInfo(GLuint name)
{
    // Starts from zeros, so a query that writes nothing shows up as a 0 x 0 texture.
    TexInfo t{0, 0, 0};
    // The binding outlasts the call: texelsRgb() and the parameter checks after allocate() read
    // the texture bound here.
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &t.internalFormat);
    return t;
}

// all texels of level 0 as RGB, row 0 first
std::vector<unsigned char> texelsRgb(GLuint name)
{
    TexInfo t = levelInfo(name);
    std::vector<unsigned char> out((size_t)t.w * t.h * 3);
    GLint align;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // With an alignment of 4, GL pads rows on read-back: a 2 x 2 RGB texture has rows of 6 bytes,
    // the second would start at byte 8, and the data would run past the 12 bytes of the vector.
    // The caller's alignment is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    return out;
}

struct FbVertex { float x, y, s, t; };

// Runs drawing in feedback mode and returns every polygon vertex with its
// window position and texture coordinates.
std::vector<FbVertex> feedback(const std::function<void()>& drawing)
{
    std::vector<GLfloat> buf(4096);
    // GL wants the buffer before feedback mode is entered, and refuses to enter the mode without
    // one.
    glFeedbackBuffer((GLsizei)buf.size(), GL_3D_COLOR_TEXTURE, buf.data());
    glRenderMode(GL_FEEDBACK);
    drawing();
    // Leaving feedback mode returns the number of values written, or -1 if the buffer was too
    // small. In that case the loop does not run, and the empty result fails the callers' check for
    // at least four vertices.
    int n = glRenderMode(GL_RENDER);
    std::vector<FbVertex> out;
    // Eleven values per vertex for this buffer type in RGBA mode. The colour follows x y z, so s
    // stands at 3 + 4 = 7 and t at 8. One four-cornered polygon takes 2 + 4 * 11 = 46 values.
    const int kVertex = 3 + 4 + 4;   // x y z, r g b a, s t r q
    // No step in the loop header: each branch moves i past the data that belongs to its token.
    for (int i = 0; i < n;) {
        int token = (int)buf[i++];
        if (token == GL_POLYGON_TOKEN) {
            int count = (int)buf[i++];
            for (int k = 0; k < count; k++, i += kVertex)
                out.push_back({buf[i], buf[i + 1], buf[i + 7], buf[i + 8]});
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i++;
        } else {
            // The length of an unknown token's data is not known here, so the walk cannot find the
            // next token and stops.
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
    }
    return out;
}

// Bytes go up by 7 and wrap at 256: with seed 1 they run 1, 8, 15 and so on, and byte 37 is 260 -
// 256 = 4. As 7 is odd, a value comes back only after 256 bytes, so shifted or swapped rows show
// up.
std::vector<unsigned char> pattern(int w, int h, int channels, int seed)
{
    std::vector<unsigned char> p((size_t)w * h * channels);
    for (size_t i = 0; i < p.size(); i++) p[i] = (unsigned char)(i * 7 + seed);
    return p;
}

bool tex2dEnabled()
{
    return glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
}

class vqTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vqBackground(0, 0, 0);
        // Texels are multiplied by the current colour, so white lets them through unchanged.
        vqSetColor(255, 255, 255);
        vqtest::beginFrame();
    }
};

struct SizeCase { int w, h, wantW, wantH, format; };
// Each side is rounded up to a power of two and is at least 1: 320 becomes 512, 513 becomes 1024,
// 17 becomes 32, 256 stays, and 0 and -5 become 1.
const SizeCase kSizes[] = {
    {320, 240, 512, 256, GL_RGB}, {256, 256, 256, 256, GL_RGBA}, {0, 0, 1, 1, GL_LUMINANCE},
    {1, 1, 1, 1, GL_RGB},         {513, 3, 1024, 4, GL_RGB},     {-5, 17, 1, 32, GL_RGBA}};

TEST_F(vqTextureTest, AllocateMakesPowerOfTwoStorageWithTheKitsState)
{
    for (const SizeCase& c : kSizes) {
        vqTexture t;
        // Switched on beforehand, so that the check after allocate() shows that the call switches
        // it off.
        glEnable(GL_TEXTURE_2D);
        t.allocate(c.w, c.h, c.format);
        EXPECT_FALSE(tex2dEnabled()) << c.w << "x" << c.h;
        GLint bound = 0;
        // Must be read before levelInfo(), which binds the texture itself and would hide a missing
        // binding.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_NE(*t.textureName, 0u);
        EXPECT_EQ((GLuint)bound, *t.textureName) << "the new texture stays bound";

        TexInfo info = levelInfo(*t.textureName);
        EXPECT_EQ(info.w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(info.h, c.wantH) << c.w << "x" << c.h;
        EXPECT_EQ(info.internalFormat, c.format);
        EXPECT_EQ(t.allocWidth, c.wantW);
        EXPECT_EQ(t.allocHeight, c.wantH);
        // After allocate() the extents cover the whole storage, not the size asked for; it takes
        // loadData() to narrow them.
        EXPECT_EQ(t.extentS, 1.f);
        EXPECT_EQ(t.extentT, 1.f);

        GLint v = 0;
        const GLenum params[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
        for (GLenum p : params) {
            glGetTexParameteriv(GL_TEXTURE_2D, p, &v);
            EXPECT_EQ(v, GL_CLAMP);
        }
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
        EXPECT_EQ(v, GL_NEAREST);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
        EXPECT_EQ(v, GL_NEAREST);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
        EXPECT_EQ(v, GL_MODULATE);
    }
}

TEST_F(vqTextureTest, NewTextureIsEmptyAndMakesNoGlCall)
{
    vqTexture t;
    // 0 is GL's name for no texture. The extents are 0 here too, where allocate() would make them
    // 1.
    EXPECT_EQ(*t.textureName, 0u);
    EXPECT_EQ(t.allocWidth, 0);
    EXPECT_EQ(t.allocHeight, 0);
    EXPECT_EQ(t.extentS, 0.f);
    EXPECT_EQ(t.extentT, 0.f);
}

TEST_F(vqTextureTest, AllocateAgainReplacesTheTexture)
{
    vqTexture t;
    t.allocate(16, 16, GL_RGB);
    GLuint first = *t.textureName;
    t.allocate(16, 16, GL_RGB);
    // GL may give the freed name to the new texture at once. The old name may therefore still be a
    // texture, provided it is the one now held.
    EXPECT_FALSE(glIsTexture(first) && first != *t.textureName) << "old texture deleted";
    EXPECT_TRUE(glIsTexture(*t.textureName));
}

TEST_F(vqTextureTest, LoadDataSetsExtentsAndDrawSamplesTexelCentres)
{
    vqTexture t;
    t.allocate(320, 240, GL_RGB);
    std::vector<unsigned char> px = pattern(320, 240, 3, 1);
    glEnable(GL_TEXTURE_2D);
    t.loadData(px.data(), 320, 240, GL_RGB);
    EXPECT_FALSE(tex2dEnabled());
    // The storage is 512 x 256, so the extents are 320 / 512 = 0.625 and 240 / 256 = 0.9375.
    EXPECT_FLOAT_EQ(t.extentS, 0.625f);
    EXPECT_FLOAT_EQ(t.extentT, 0.9375f);

    glEnable(GL_TEXTURE_2D);
    std::vector<FbVertex> v = feedback([&] { t.draw(0, 0, 320, 240); });
    EXPECT_FALSE(tex2dEnabled());
    // At least four and not exactly four, since a quad may come back split into triangles that
    // repeat corners.
    ASSERT_GE(v.size(), 4u);
    // every corner carries the texture coordinates of its own corner
    for (const FbVertex& p : v) {
        // Sorts a vertex to its corner by the middle of the 320 x 240 rectangle. Window y grows
        // upwards.
        bool right = p.x > 160, top = p.y > 120;
        // The coordinates are drawn in by half a texel, to the centres of the outer texels: 0.5 /
        // 512 = 0.0009765625 on the left and 0.625 minus that on the right. Without the inset,
        // filtering or rounding could pick up texels beyond the image.
        EXPECT_FLOAT_EQ(p.s, right ? 0.6240234375f : 0.0009765625f) << p.x << "," << p.y;
        // The same inset in t, where half a texel is 0.5 / 256 = 0.001953125: the top is 0.9375 -
        // 0.001953125 = 0.935546875.
        EXPECT_FLOAT_EQ(p.t, top ? 0.935546875f : 0.001953125f) << p.x << "," << p.y;
        EXPECT_NEAR(p.x, right ? 320.f : 0.f, 1e-3);
        EXPECT_NEAR(p.y, top ? 240.f : 0.f, 1e-3);
    }
}

TEST_F(vqTextureTest, DrawRightAfterAllocateCoversTheWholeStorage)
{
    vqTexture t;
    t.allocate(64, 32, GL_RGB);
    std::vector<FbVertex> v = feedback([&] { t.draw(10, 10, 50, 50); });
    ASSERT_GE(v.size(), 4u);
    float sMax = 0, tMax = 0;
    for (const FbVertex& p : v) { sMax = std::max(sMax, p.s); tMax = std::max(tMax, p.t); }
    // Extent 1 less half a texel: 0.5 / 64 = 1 / 128 across, and 0.5 / 32 = 1 / 64 up.
    EXPECT_FLOAT_EQ(sMax, 1.f - 1.f / 128.f);
    EXPECT_FLOAT_EQ(tMax, 1.f - 1.f / 64.f);
}

TEST_F(vqTextureTest, TooLargeBufferIsRefusedWithTheMessage)
{
    vqTexture t;
    t.allocate(512, 256, GL_RGB);
    std::vector<unsigned char> first = pattern(100, 100, 3, 3);
    t.loadData(first.data(), 100, 100, GL_RGB);
    std::vector<unsigned char> before = texelsRgb(*t.textureName);

    struct Refused { int w, h; };
    // One texel too wide, one row too high, and too large both ways: either side alone is enough
    // for a refusal.
    const Refused kRefused[] = {{513, 10}, {10, 257}, {1000, 1000}};
    for (const Refused& r : kRefused) {
        std::vector<unsigned char> big = pattern(r.w, r.h, 3, 9);
        testing::internal::CaptureStdout();
        t.loadData(big.data(), r.w, r.h, GL_RGB);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "image data too big - bailing \n");
        // The extents still describe the last buffer that was accepted, 100 x 100 in 512 x 256, so
        // a draw after a refusal shows the old image.
        EXPECT_FLOAT_EQ(t.extentS, 100.f / 512.f) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(t.extentT, 100.f / 256.f) << r.w << "x" << r.h;
        EXPECT_EQ(texelsRgb(*t.textureName), before) << "no texel changed";
    }

    // A buffer of exactly the storage size must pass, which pins the limit: 512 is taken where 513
    // was refused.
    std::vector<unsigned char> exact = pattern(512, 256, 3, 5);
    testing::internal::CaptureStdout();
    t.loadData(exact.data(), 512, 256, GL_RGB);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.extentS, 1.f);
    EXPECT_EQ(t.extentT, 1.f);
    EXPECT_EQ(texelsRgb(*t.textureName), exact);
}

TEST_F(vqTextureTest, SmallerBufferShrinksExtentsAndKeepsOldTexelsUndrawn)
{
    vqTexture t;
    // Makes storage of 1024 x 512. The red image fills 640 / 1024 = 0.625 of it across and 480 /
    // 512 = 0.9375 up.
    t.allocate(640, 480, GL_RGB);
    std::vector<unsigned char> red(640 * 480 * 3);
    for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
    t.loadData(red.data(), 640, 480, GL_RGB);
    EXPECT_FLOAT_EQ(t.extentS, 0.625f);
    EXPECT_FLOAT_EQ(t.extentT, 0.9375f);

    std::vector<unsigned char> green(320 * 240 * 3);
    for (size_t i = 1; i < green.size(); i += 3) green[i] = 255;
    t.loadData(green.data(), 320, 240, GL_RGB);
    // The storage keeps its size, so the smaller image gives 320 / 1024 = 0.3125 and 240 / 512 =
    // 0.46875.
    EXPECT_FLOAT_EQ(t.extentS, 0.3125f);
    EXPECT_FLOAT_EQ(t.extentT, 0.46875f);

    // the red texels outside the new corner are still in the texture ...
    std::vector<unsigned char> all = texelsRgb(*t.textureName);
    // Column 500 of row 300 lies inside the 640 x 480 red image but outside the 320 x 240 green
    // one. Rows are 1024 texels apart, the storage width and not the image width.
    size_t outside = ((size_t)300 * 1024 + 500) * 3;
    EXPECT_EQ(all[outside], 255);
    EXPECT_EQ(all[outside + 1], 0);
    // ... but the drawn rectangle shows only the green corner
    t.draw(0, 0, 400, 300);
    std::vector<unsigned char> shown = vqtest::readRgb(0, 0, 400, 300);
    // Every pixel is checked up to the borders, as a draw reaching past the extents would show red
    // there first.
    for (size_t i = 0; i < shown.size(); i += 3) {
        ASSERT_EQ(shown[i], 0) << "pixel " << i / 3;
        ASSERT_EQ(shown[i + 1], 255) << "pixel " << i / 3;
    }
}

TEST_F(vqTextureTest, OddRowLengthsUploadAsTheyAreAndUnpackAlignmentIsRestored)
{
    // None of these suits rows of nine bytes: GL would expect the second row at byte 12, 16 or 10.
    // loadData() therefore has to use its own alignment and put the application's back.
    const GLint kAlignments[] = {4, 8, 2};
    for (GLint align : kAlignments) {
        vqTexture t;
        t.allocate(3, 2, GL_RGB);   // 4 x 2 storage
        // two rows of three pixels: nine bytes per row, no padding
        unsigned char px[18];
        // The last byte is 10 + 17 * 13 = 231, so nothing wraps and the 18 values all differ.
        for (int i = 0; i < 18; i++) px[i] = (unsigned char)(10 + i * 13);
        glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        t.loadData(px, 3, 2, GL_RGB);
        GLint now = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
        EXPECT_EQ(now, align);
        // Back to GL's default, so that later uploads do not inherit the case's value.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

        std::vector<unsigned char> texels = texelsRgb(*t.textureName);
        // Four texels of three bytes make rows of 12 bytes in the read-back against 9 in the
        // source, hence the two strides below. The fourth texel of a row was not uploaded and is
        // not compared.
        ASSERT_EQ(texels.size(), 4u * 2u * 3u);
        for (int row = 0; row < 2; row++)
            for (int b = 0; b < 9; b++)
                EXPECT_EQ(texels[row * 12 + b], px[row * 9 + b]) << "row " << row << " byte " << b;
        EXPECT_FLOAT_EQ(t.extentS, 0.75f);
        EXPECT_FLOAT_EQ(t.extentT, 1.f);
    }
}

TEST_F(vqTextureTest, FirstRowIsDrawnAlongTheEdgeAtY)
{
    // 2 x 2: row 0 red, green; row 1 blue, white
    unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    vqTexture t;
    t.allocate(2, 2, GL_RGB);
    t.loadData(px, 2, 2, GL_RGB);
    t.draw(100, 100, 100, 100);
    struct Probe { int x, y, r, g, b; };
    // The first four probes sit 10 pixels in from the corners, well inside one texel's area of 50
    // x 50 pixels. The last two lie just outside the square, which covers pixels 100 to 199, and
    // must stay black.
    const Probe kProbes[] = {{110, 110, 255, 0, 0}, {190, 110, 0, 255, 0},
                             {110, 190, 0, 0, 255}, {190, 190, 255, 255, 255},
                             {99, 150, 0, 0, 0},   {150, 200, 0, 0, 0}};
    for (const Probe& p : kProbes) {
        vqtest::Rgba c = vqtest::readPixel(p.x, p.y);
        EXPECT_EQ(c.r, p.r) << p.x << "," << p.y;
        EXPECT_EQ(c.g, p.g) << p.x << "," << p.y;
        EXPECT_EQ(c.b, p.b) << p.x << "," << p.y;
    }
    // negative sizes mirror: the first row is now along the upper edge
    vqtest::beginFrame();
    t.draw(100, 200, 100, -100);
    // This pixel was blue in the upright drawing, so red here shows the flip.
    vqtest::Rgba c = vqtest::readPixel(110, 190);
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 0);
}

TEST_F(vqTextureTest, CurrentColourModulatesTheTexels)
{
    unsigned char px[3] = {200, 150, 100};
    vqTexture t;
    t.allocate(1, 1, GL_RGB);
    t.loadData(px, 1, 1, GL_RGB);
    struct ColourCase { int r, g, b, wantR, wantG, wantB; };
    // Each component is texel * colour / 255, so pure red keeps the 200 and clears the other two.
    // The checks allow 1 either way for rounding.
    const ColourCase kColours[] = {{255, 255, 255, 200, 150, 100}, {255, 0, 0, 200, 0, 0},
                                   {0, 0, 255, 0, 0, 100}};
    for (const ColourCase& c : kColours) {
        vqSetColor(c.r, c.g, c.b);
        t.draw(0, 0, 20, 20);
        vqtest::Rgba got = vqtest::readPixel(10, 10);
        EXPECT_NEAR(got.r, c.wantR, 1) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(got.g, c.wantG, 1) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(got.b, c.wantB, 1) << c.r << "," << c.g << "," << c.b;
    }
    vqSetColor(255, 255, 255);
}

TEST_F(vqTextureTest, ClearTwiceDeletesOnce)
{
    vqTexture t;
    t.clear();   // nothing to delete yet
    EXPECT_EQ(*t.textureName, 0u);
    t.allocate(8, 8, GL_RGB);
    GLuint name = *t.textureName;
    t.clear();
    EXPECT_EQ(*t.textureName, 0u);
    EXPECT_FALSE(glIsTexture(name));

    // GL hands the freed name out again; a second clear must not delete that texture
    GLuint other = 0;
    glGenTextures(1, &other);
    // glGenTextures() only reserves a name. The texture exists, and glIsTexture() answers true,
    // from its first binding on.
    glBindTexture(GL_TEXTURE_2D, other);
    t.clear();
    EXPECT_TRUE(glIsTexture(other));
    glDeleteTextures(1, &other);
}

TEST_F(vqTextureTest, CopiesShareTheNameAndTheLastOneDeletesTheTexture)
{
    GLuint name = 0;
    {
        vqTexture keep;
        {
            vqTexture t;
            // Copied while still empty: the copies must share the place that holds the name, since
            // a copied number would stay 0 after allocate().
            keep = t;
            t.allocate(8, 8, GL_RGB);
            EXPECT_EQ(*keep.textureName, *t.textureName) << "allocate through one copy shows in all";
            name = *t.textureName;
            vqTexture third(t);
            third.clear();
            EXPECT_EQ(*t.textureName, 0u) << "clear through one copy shows in all";
            t.allocate(8, 8, GL_RGB);
            // The clear through third emptied the shared name and deleted the first texture, so
            // the name has to be read again.
            name = *t.textureName;
        }
        // Here t and third have gone out of scope, and keep is the one owner left.
        EXPECT_TRUE(glIsTexture(name)) << "a surviving copy keeps the texture";
        EXPECT_EQ(*keep.textureName, name);
    }
    EXPECT_FALSE(glIsTexture(name)) << "the last copy deletes it";
}

TEST_F(vqTextureTest, LuminanceAndRgbaBuffersUpload)
{
    unsigned char grey[4] = {0, 85, 170, 255};
    vqTexture g;
    g.allocate(4, 1, GL_LUMINANCE);
    g.loadData(grey, 4, 1, GL_LUMINANCE);
    std::vector<unsigned char> texels = texelsRgb(*g.textureName);
    // a luminance texel reads back into the red component
    for (int i = 0; i < 4; i++) EXPECT_EQ(texels[i * 3], grey[i]);

    unsigned char rgba[8] = {1, 2, 3, 4, 250, 251, 252, 253};
    vqTexture c;
    // Stored and read back with alpha, which texelsRgb() would drop. Two RGBA texels make a row of
    // 8 bytes, a multiple of the default alignment of 4, so the read-back has no padding.
    c.allocate(2, 1, GL_RGBA);
    c.loadData(rgba, 2, 1, GL_RGBA);
    std::vector<unsigned char> back(8);
    glBindTexture(GL_TEXTURE_2D, *c.textureName);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, std::vector<unsigned char>(rgba, rgba + 8));
}

} // namespace

// Rows uploaded in reverse leave the texels loadData() leaves of the rows put
// in reverse order, for each format, and so draw the same at any size
TEST_F(vqTextureTest, ReversedRowsGiveTheTexelsOfTheRowsReordered)
{
    struct FormatCase { int format, channels; };
    const FormatCase kFormats[] = {{GL_RGBA, 4}, {GL_RGB, 3}, {GL_LUMINANCE, 1}, {GL_BGRA, 4}};
    // Odd sizes on purpose: RGB rows are 15 bytes and luminance rows 5, neither a multiple of 4,
    // and the image fills only part of its 8 x 4 storage.
    const int w = 5, h = 3;
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE("format " + std::to_string(f.format));
        const std::vector<unsigned char> px = pattern(w, h, f.channels, 3);
        std::vector<unsigned char> reordered(px.size());
        const size_t row = (size_t)w * f.channels;
        // Row r goes to h - 1 - r, so rows 0, 1, 2 land at 2, 1, 0.
        for (int r = 0; r < h; r++)
            std::copy(px.begin() + r * row, px.begin() + (r + 1) * row, reordered.begin() + (h - 1 - r) * row);
        vqTexture reversed, plain;
        // The storage is RGB whatever the buffer's format, so GL converts on upload and both
        // textures can be compared as RGB.
        reversed.allocate(w, h, GL_RGB);
        plain.allocate(w, h, GL_RGB);
        // A known value other than 1, so that the check after the two uploads can tell whether it
        // was put back.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        reversed.loadDataReversed(px.data(), w, h, f.format);
        plain.loadData(reordered.data(), w, h, f.format);
        GLint align = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        EXPECT_EQ(align, 4) << "unpack alignment restored";
        EXPECT_EQ(texelsRgb(*reversed.textureName), texelsRgb(*plain.textureName));
        EXPECT_FLOAT_EQ(reversed.extentS, plain.extentS);
        EXPECT_FLOAT_EQ(reversed.extentT, plain.extentT);
        // 70 rows over 3 texels puts a pixel centre exactly on a texel edge
        vqtest::beginFrame();
        plain.draw(10, 20, 130, 70);
        // The area read, 200 x 100, holds the whole rectangle, which ends at x 140 and y 90, with
        // background around it to show any pixel drawn outside.
        const std::vector<unsigned char> want = vqtest::readRgb(0, 0, 200, 100);
        vqtest::beginFrame();
        reversed.draw(10, 20, 130, 70);
        EXPECT_EQ(vqtest::readRgb(0, 0, 200, 100), want);
    }
    vqTexture small;
    small.allocate(4, 4, GL_RGB);
    const std::vector<unsigned char> big = pattern(8, 8, 4, 1);
    testing::internal::CaptureStdout();
    small.loadDataReversed(big.data(), 8, 8, GL_RGBA);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "image data too big - bailing \n");
    // The extents stay at the 1 that allocate() set, for the 4 x 4 storage.
    EXPECT_EQ(small.extentS, 1.f) << "a buffer too big changes nothing";
}
