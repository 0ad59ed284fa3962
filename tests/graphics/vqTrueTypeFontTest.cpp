// Baked glyph fonts, checked against FreeType's own rendering of the same
// glyphs and against real Mesa read-back of textures and drawn text.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <gtest/gtest.h>   // before Xlib, whose macros clash with it

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The kit's font and the FreeType reference open this same file, so a mismatch in the tests comes
// from baking or drawing and not from different outlines.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A bitmap font: FreeType hands out 1-bit glyphs whatever render mode is asked.
const char* kPcf = "/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz";

// Entry 0 of a font's glyph arrays is code 33, so 'A' (65) is entry 32 and code 233 is entry 200.
// Codes below 33 give a negative result and must not be looked up this way. The full set wraps
// round, which puts code 32 in entry 255.
int entryOf(unsigned char code) { return code - 33; }

//--- FreeType's own rendering, for comparison ---------------------------------

struct RefGlyph {
    // Sizes and positions in whole pixels. top is the height of the bitmap's first row above the
    // baseline and left is the distance from the pen to its first column; both can be negative.
    int width = 0, rows = 0, top = 0, left = 0, advance = 0;
    std::vector<int> cov;   // 0-255, top row first, width per row
    // Row 0 is the top of the glyph, the reverse of window pixels, which count upwards. There is
    // no range check, so callers stay within rows and width.
    int at(int r, int c) const { return cov[size_t(r) * width + c]; }
};

// One library and one face, both released by the destructor, so use it as a local or a temporary
// and don't copy it.
class RefFont {
public:
    RefFont(const char* path, int size)
    {
        FT_Init_FreeType(&lib);
        ok = FT_New_Face(lib, path, 0, &face) == 0;
        // FreeType takes sizes in 64ths of a point. At 96 dpi a 12-point font gets 12 * 96 / 72 =
        // 16 pixels per em. The comparisons hold only while the kit bakes at the same resolution.
        if (ok) FT_Set_Char_Size(face, size * 64, size * 64, 96, 96);
    }
    ~RefFont()
    {
        // The face exists only if opening it succeeded, and it has to go before the library that
        // owns it.
        if (ok) FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    // Loads, renders and copies out one glyph. The copy matters because FreeType reuses the face's
    // single glyph slot on the next load. Results of the FreeType calls are not checked, so for a
    // glyph that fails to load the slot's contents are returned as they are; the broken-glyph test
    // compares against just that.
    RefGlyph glyph(int code, bool grey)
    {
        RefGlyph g;
        // A code the font does not map gives index 0, the font's missing-glyph shape, and not an
        // error.
        FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_DEFAULT);
        FT_Render_Glyph(face->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        const FT_Bitmap& b = face->glyph->bitmap;
        g.width = int(b.width);
        g.rows = int(b.rows);
        g.top = face->glyph->bitmap_top;
        g.left = face->glyph->bitmap_left;
        // The advance is in 64ths of a pixel; the shift drops the fraction, so 650 becomes 10.
        g.advance = int(face->glyph->advance.x >> 6);
        for (int r = 0; r < g.rows; r++) {
            // Rows are pitch bytes apart, which can be more than the pixels need, so stepping by
            // width would drift into the padding.
            const unsigned char* line = b.buffer + r * b.pitch;
            for (int c = 0; c < g.width; c++) {
                // The bitmap's own format decides, not the grey argument, since a bitmap font
                // returns 1-bit rows in both modes. The leftmost pixel is the highest bit: column
                // 9 is byte 1, mask 0x40. Set bits become 255 so both formats compare on one
                // scale.
                if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                    g.cov.push_back((line[c / 8] & (0x80 >> (c % 8))) ? 255 : 0);
                else
                    g.cov.push_back(line[c]);
            }
        }
        return g;
    }
    bool ok = false;

private:
    FT_Library lib;
    FT_Face face;
};

//--- GL read-back ---------------------------------------------------------------

using vqtest::readTexture;
using vqtest::Texels;

// The smallest power of two that is not less than a: 11 gives 16, 16 stays 16, and 1 or less gives
// 1.
int pow2Above(int a)
{
    int p = 1;
    while (p < a) p *= 2;
    return p;
}

// Compares a glyph's texture with FreeType's bitmap: a clear ring around the
// bitmap, luminance 255 inside it and the coverage as alpha.
void expectTexelsMatch(const Texels& t, const RefGlyph& ref, const std::string& what)
{
    // The extra 2 is the one-texel ring on both sides: a 9-pixel bitmap needs 11 and gets 16. A
    // failed ASSERT leaves only this helper, before the loop indexes texels by the wrong size; the
    // calling test carries on.
    ASSERT_EQ(t.w, pow2Above(ref.width + 2)) << what;
    ASSERT_EQ(t.h, pow2Above(ref.rows + 2)) << what;
    int bad = 0;
    for (int row = 0; row < t.h; row++) {
        for (int col = 0; col < t.w; col++) {
            // Bitmap pixel (0, 0) sits at texel (1, 1). Everything outside the bitmap must be
            // clear, which covers the ring and also the padding up to the power of two.
            bool inside = row >= 1 && row <= ref.rows && col >= 1 && col <= ref.width;
            int wantLum = inside ? 255 : 0;
            int wantAlpha = inside ? ref.at(row - 1, col - 1) : 0;
            if (t.lum(row, col) != wantLum || t.alpha(row, col) != wantAlpha) {
                // Prints the first five wrong texels but counts them all, so a wholly wrong glyph
                // does not flood the log.
                if (bad++ < 5)
                    ADD_FAILURE() << what << " texel row " << row << " col " << col << ": "
                                  << t.lum(row, col) << "/" << t.alpha(row, col) << " want "
                                  << wantLum << "/" << wantAlpha;
            }
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

// Window pixels as grey levels (red channel), bottom row first
struct Shot {
    // x and y are the window position of the first pixel in rgb, which holds three bytes per
    // pixel.
    int x, y, w, h;
    std::vector<unsigned char> rgb;
    // Takes window coordinates, not offsets into the shot. In a 40-wide shot taken at (90, 90),
    // pixel (92, 91) is byte (1 * 40 + 2) * 3 = 126. The pixel must lie inside the shot.
    int at(int px, int py) const { return rgb[(size_t(py - y) * w + (px - x)) * 3]; }
    // Counts pixels with any red at all, so faint glyph edges count too. It measures text only on
    // a black background.
    int lit() const
    {
        int n = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] > 0;
        return n;
    }
};

// The braces fill Shot in the order its fields are declared, so reordering those fields breaks
// this line.
Shot shoot(int x, int y, int w, int h) { return {x, y, w, h, vqtest::readRgb(x, y, w, h)}; }

// Black frame, white text
void blankFrame()
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    // White blended over black makes a pixel's red value equal the glyph's coverage, which lets
    // the tests compare window pixels with FreeType's bitmap directly.
    vqSetColor(255, 255, 255);
}

// Runs body and returns what it printed. It takes a plain function pointer, so a lambda passed
// here cannot capture anything and gets its data through arg.
std::string captured(void (*body)(void*), void* arg)
{
    // Text still buffered from earlier would otherwise land in the capture; the flush after body
    // makes sure its own output is in there before the capture ends.
    fflush(stdout);
    testing::internal::CaptureStdout();
    body(arg);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Line numbers of the kit's not-loaded checks, in source order (drawChar first)
std::vector<int> notLoadedCheckLines()
{
    // Reads the kit's source when the test runs, so the expected line numbers follow edits to that
    // file. Any line containing the text counts, even a comment, and would shift the list. If the
    // file cannot be opened the list is empty, which the callers catch by checking its size or
    // using at().
    std::ifstream src(VQ_SOURCE_DIR "/libs/Velquin/graphics/vqTrueTypeFont.cpp");
    std::vector<int> lines;
    std::string line;
    for (int n = 1; std::getline(src, line); n++)
        if (line.find("font not allocated") != std::string::npos) lines.push_back(n);
    return lines;
}

// Must match the kit's output to the byte, including the spaces around the colon and the final
// newline.
std::string notLoadedMessage(int line)
{
    return "Error : font not allocated -- line " + std::to_string(line) + " in " VQ_SOURCE_DIR
           "/libs/Velquin/graphics/vqTrueTypeFont.cpp\n";
}

//--- loading --------------------------------------------------------------------

struct SizeCase { int size; float lineHeight; };
// The line height is the point size times 1.43 in float: 12 gives 17.16 and 10 gives 14.3. The
// literals are written out to the nearest float because the test compares exactly.
const SizeCase kSizes[] = {{12, 17.1599998f}, {10, 14.2999992f}};

TEST(vqTrueTypeFontLoad, BakesThePrintableRangeWithLineHeightFromTheSize)
{
    for (const SizeCase& s : kSizes) {
        vqTrueTypeFont font;
        EXPECT_FALSE(font.loaded);
        EXPECT_EQ(font.glyphCount, 0);
        EXPECT_EQ(font.getLineHeight(), 0.f);
        font.loadFont(kDejaVu, s.size);
        EXPECT_TRUE(font.loaded) << s.size;
        EXPECT_TRUE(font.antialiased);
        EXPECT_FALSE(font.fullCharacterSet);
        // Codes 33 to 127, one entry each. The space is not among them, so its width has to come
        // from another glyph.
        EXPECT_EQ(font.glyphCount, 95);
        EXPECT_EQ(font.getLineHeight(), s.lineHeight) << s.size;
        for (int i = 0; i < font.glyphCount; i++) EXPECT_EQ(font.glyphs[i].index, i);
    }
    vqTrueTypeFont full;
    // The last two arguments turn antialiasing off and ask for all 256 codes.
    full.loadFont(kDejaVu, 12, false, true);
    EXPECT_TRUE(full.loaded);
    EXPECT_FALSE(full.antialiased);
    EXPECT_TRUE(full.fullCharacterSet);
    EXPECT_EQ(full.glyphCount, 256);
    // A height set by hand replaces the one worked out from the size.
    full.setLineHeight(30.5f);
    EXPECT_EQ(full.getLineHeight(), 30.5f);
}

TEST(vqTrueTypeFontLoad, EveryGlyphHasFreeTypesMetricsAndAPowerOfTwoTexture)
{
    for (bool aa : {true, false}) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, 12, aa, true);
        ASSERT_TRUE(font.loaded);
        RefFont ref(kDejaVu, 12);
        for (int i = 0; i < font.glyphCount; i++) {
            // Undoes the table's offset with wrap-round: entry 0 is code 33, entry 222 is 255,
            // entry 223 is 0 and entry 255 is 32.
            const int code = (i + 33) % 256;
            const RefGlyph r = ref.glyph(code, aa);
            const bakedGlyph& g = font.glyphs[i];
            const std::string what = "code " + std::to_string(code) + (aa ? " grey" : " mono");
            EXPECT_EQ(g.bitmapWidth, r.width) << what;
            EXPECT_EQ(g.bitmapRows, r.rows) << what;
            EXPECT_EQ(g.bearingTop, r.top) << what;
            EXPECT_EQ(g.bearingLeft, r.left) << what;
            EXPECT_EQ(g.advance, r.advance) << what;
            GLint w = 0, h = 0;
            glBindTexture(GL_TEXTURE_2D, font.glyphTextures[i]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            EXPECT_EQ(w, pow2Above(r.width + 2)) << what;
            EXPECT_EQ(h, pow2Above(r.rows + 2)) << what;
            // The extent covers the bitmap alone, without the ring, and the offset is the one
            // texel of ring that comes before it. Together they give the part of the texture a
            // glyph quad shows.
            EXPECT_EQ(g.texExtentX, float(r.width) / float(w)) << what;
            EXPECT_EQ(g.texExtentY, float(r.rows) / float(h)) << what;
            EXPECT_FLOAT_EQ(g.texOffsetX, 1.f / w) << what;
            EXPECT_FLOAT_EQ(g.texOffsetY, 1.f / h) << what;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

TEST(vqTrueTypeFontLoad, NineByThirteenBitmapGetsASixteenSquareTexture)
{
    // DejaVu Sans b at 13 points is 9 x 13 pixels
    ASSERT_EQ(RefFont(kDejaVu, 13).glyph('b', true).width, 9);
    // Checks the reference first, so a different font file or FreeType build fails here and not in
    // the numbers below, which depend on a 9 x 13 bitmap.
    ASSERT_EQ(RefFont(kDejaVu, 13).glyph('b', true).rows, 13);
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 13);
    const bakedGlyph& g = font.glyphs[entryOf('b')];
    EXPECT_EQ(g.bitmapWidth, 9);
    EXPECT_EQ(g.bitmapRows, 13);
    // With the ring, 9 + 2 = 11 and 13 + 2 = 15 both round up to 16. The extents are then 9/16 and
    // 13/16, and the offsets 1/16.
    EXPECT_EQ(g.texExtentX, 0.5625f);
    EXPECT_EQ(g.texExtentY, 0.8125f);
    EXPECT_EQ(g.texOffsetX, 0.0625f);
    EXPECT_EQ(g.texOffsetY, 0.0625f);
    Texels t = readTexture(font.glyphTextures[entryOf('b')]);
    EXPECT_EQ(t.w, 16);
    EXPECT_EQ(t.h, 16);
}

TEST(vqTrueTypeFontLoad, EmptyBitmapGetsATwoByTwoTransparentTexture)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12, true, true);
    // The default set has no entry for the space, so the full one is loaded.
    const int space = 255;   // code 32 sits in the last entry of a full set
    const bakedGlyph& g = font.glyphs[space];
    EXPECT_EQ(g.bitmapWidth, 0);
    EXPECT_EQ(g.bitmapRows, 0);
    EXPECT_EQ(g.texExtentX, 0.f);
    // No pixels plus the ring makes 2 x 2, so the one-texel offset is half the texture.
    EXPECT_EQ(g.texOffsetX, 0.5f);
    EXPECT_EQ(g.texOffsetY, 0.5f);
    Texels t = readTexture(font.glyphTextures[space]);
    ASSERT_EQ(t.w, 2);
    ASSERT_EQ(t.h, 2);
    // Four texels of two bytes each, luminance and alpha, all zero.
    EXPECT_EQ(t.la, std::vector<unsigned char>(8, 0));
}

//--- texel layout -----------------------------------------------------------------

TEST(vqTrueTypeFontTexels, RingIsClearAndCoverageIsAlphaInBothModes)
{
    // 233 lies past the default 95 entries, which is why the fonts here are loaded with the full
    // set.
    const unsigned char codes[] = {'A', 'g', '@', '|', 233};
    for (bool aa : {true, false}) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, 12, aa, true);
        RefFont ref(kDejaVu, 12);
        for (unsigned char code : codes) {
            Texels t = readTexture(font.glyphTextures[entryOf(code)]);
            expectTexelsMatch(t, ref.glyph(code, aa),
                              std::string(aa ? "grey " : "mono ") + std::to_string(code));
        }
        GLint mag = 0, min = 0, wrap = 0;
        glBindTexture(GL_TEXTURE_2D, font.glyphTextures[entryOf('A')]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Nearest filtering keeps mono glyphs hard-edged when they are scaled; the magnification
        // test below shows the effect on screen.
        EXPECT_EQ(mag, aa ? GL_LINEAR : GL_NEAREST);
        EXPECT_EQ(min, aa ? GL_LINEAR : GL_NEAREST);
        EXPECT_EQ(wrap, GL_CLAMP);
    }
}

TEST(vqTrueTypeFontTexels, MonoGlyphsHaveOnlyHardEdges)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 20, false, false);
    int soft = 0, solid = 0;
    for (int i = 0; i < font.glyphCount; i++) {
        Texels t = readTexture(font.glyphTextures[i]);
        // Luminance and alpha alternate, so the alphas are the odd bytes.
        for (size_t k = 1; k < t.la.size(); k += 2) {
            soft += t.la[k] != 0 && t.la[k] != 255;
            solid += t.la[k] == 255;
        }
    }
    EXPECT_EQ(soft, 0);
    // Without this, a font whose textures were all empty would pass the check for soft texels.
    EXPECT_GT(solid, 1000);
}

TEST(vqTrueTypeFontTexels, OneBitBitmapsAreUnpackedWhenGreyWasAsked)
{
    // the bitmap font's rows are 4 bytes apart for 6 pixels: read as grey bytes
    // they would run past the glyph's buffer
    for (bool aa : {true, false}) {
        vqTrueTypeFont font;
        font.loadFont(kPcf, 12, aa, true);
        ASSERT_TRUE(font.loaded);
        RefFont ref(kPcf, 12);
        int checked = 0;
        for (int code : {65, 103, 87, 35, 233}) {
            // Asking for mono is enough for both passes, as this font gives the same 1-bit bitmap
            // in either mode.
            RefGlyph r = ref.glyph(code, false);
            ASSERT_EQ(r.width, 6);
            ASSERT_EQ(r.rows, 13);
            const bakedGlyph& g = font.glyphs[entryOf(code)];
            EXPECT_EQ(g.bitmapWidth, 6);
            EXPECT_EQ(g.advance, 6);
            EXPECT_EQ(g.bearingTop, r.top);
            expectTexelsMatch(readTexture(font.glyphTextures[entryOf(code)]), r,
                              std::string(aa ? "grey " : "mono ") + std::to_string(code));
            checked++;
        }
        EXPECT_EQ(checked, 5);
    }
}

//--- measuring ----------------------------------------------------------------------

TEST(vqTrueTypeFontMeasure, WidthAddsAdvancesAndTheBitmapWidthOfPForSpaces)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    // Only for plain codes from 33 up: a space would give entry -1.
    auto adv = [&](char c) { return float(font.glyphs[entryOf(c)].advance); };
    const float space = float(font.glyphs[entryOf('p')].bitmapWidth);
    ASSERT_NE(space, float(font.glyphs[entryOf('p')].advance));   // tells the two apart

    struct WidthCase { const char* text; float want; };
    // The widest line counts, wherever it stands: "abc\nd" and "d\nabc" both measure abc. Spaces
    // count at the end of a line too, while tab, carriage return and codes outside the loaded set
    // add nothing. Code 233 would be entry 200, past the 95 loaded.
    const WidthCase cases[] = {
        {"ab", adv('a') + adv('b')},
        {"a b", adv('a') + space + adv('b')},
        {"abc\nd", adv('a') + adv('b') + adv('c')},
        {"d\nabc", adv('a') + adv('b') + adv('c')},
        {"ab  ", adv('a') + adv('b') + 2 * space},
        {"a\tb\r", adv('a') + adv('b')},
        {"a\xe9", adv('a')},
        {"", 0.f},
        {"\n\n", 0.f},
    };
    for (const WidthCase& c : cases) EXPECT_EQ(font.stringWidth(c.text), c.want) << c.text;
}

TEST(vqTrueTypeFontMeasure, HeightAddsTopLinesAndLineHeights)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    auto top = [&](char c) { return float(font.glyphs[entryOf(c)].bearingTop); };
    const float lh = font.getLineHeight();
    ASSERT_NE(top('A'), top('c'));

    struct HeightCase { const char* text; float want; };
    // The height is the tallest glyph top of the first line, plus that of the last line, plus one
    // line height for each newline after the first. "A\nb" has none of these, "A\nb\nc" has one
    // and "A\n\n\nc" has two. The glyphs of middle lines do not matter.
    const HeightCase cases[] = {
        {"A", top('A')},
        {"Ac", top('A')},
        {"A\nb", top('A') + top('b')},
        {"A\nb\nc", top('A') + lh + top('c')},
        {"A\n\n\nc", top('A') + 2 * lh + top('c')},
        {"gy", top('y')},   // descenders do not count
        {" ", 0.f},
    };
    for (const HeightCase& c : cases) EXPECT_EQ(font.stringHeight(c.text), c.want) << c.text;
    font.setLineHeight(40);
    // Measuring uses the line height in force at the time of the call, not the one from loading.
    EXPECT_EQ(font.stringHeight("A\nb\nc"), top('A') + 40 + top('c'));
}

TEST(vqTrueTypeFontMeasure, NeverLoadedFontMeasuresNothing)
{
    vqTrueTypeFont font;
    EXPECT_EQ(font.stringWidth("ab"), 0.f);
    // The width of a space comes from the glyph 'p', which does not exist here, so spaces need
    // their own case. A null text also measures 0.
    EXPECT_EQ(font.stringWidth("a b  c"), 0.f);
    EXPECT_EQ(font.stringHeight("A\nb"), 0.f);
    EXPECT_EQ(font.stringWidth(nullptr), 0.f);
}

//--- drawing ----------------------------------------------------------------------

TEST(vqTrueTypeFontDraw, PutsEachLinesPenWhereTheGlyphsSay)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    RefFont ref(kDejaVu, 12);
    blankFrame();
    font.drawString("A\nB", 10, 100);
    Shot s = shoot(0, 40, 60, 90);

    // A at pen (10, 100): its pixels are FreeType's coverage of A, texel for pixel
    const RefGlyph a = ref.glyph('A', true);
    // The bitmap's first column is left pixels right of the pen, and its top edge is top pixels
    // above it. Window rows count upwards, so bitmap row r is window row aTop - 1 - r.
    const int aLeft = 10 + a.left, aTop = 100 + a.top;
    int off = 0, aLit = 0;
    for (int r = 0; r < a.rows; r++) {
        for (int c = 0; c < a.width; c++) {
            int got = s.at(aLeft + c, aTop - 1 - r);
            // Allows three levels of rounding in the blend. off goes up only when the difference
            // is too large, because && skips the second half otherwise; the first five are
            // printed.
            if (std::abs(got - a.at(r, c)) > 3 && off++ < 5)
                ADD_FAILURE() << "A row " << r << " col " << c << ": " << got << " want " << a.at(r, c);
            aLit += got > 0;
        }
    }
    EXPECT_EQ(off, 0);

    // B at pen (10, 100 - lineHeight): lit rows within its box, nothing elsewhere
    const RefGlyph b = ref.glyph('B', true);
    // The line height of 17.16 puts this pen at 82.84, between pixel rows. The glyph is then
    // blended across neighbouring rows, so B cannot be compared pixel by pixel as A is.
    const float by = 100 - font.getLineHeight();
    const float bLeft = 10 + b.left, bTop = by + b.top, bBottom = by - (b.rows - b.top);
    int stray = 0, bLit = 0;
    for (int py = s.y; py < s.y + s.h; py++) {
        for (int px = s.x; px < s.x + s.w; px++) {
            if (!s.at(px, py)) continue;
            bool inA = px >= aLeft && px < aLeft + a.width && py < aTop && py >= aTop - a.rows;
            // One pixel wider on each side than the glyph, for the smear from the fractional pen
            // position.
            bool inB = px >= bLeft - 1 && px < bLeft + b.width + 1 && py >= bBottom - 1 && py < bTop + 1;
            if (inB && !inA) bLit++;
            // A lit pixel outside both boxes means a pen in the wrong place or something of the
            // ring being drawn.
            if (!inA && !inB) stray++;
        }
    }
    EXPECT_EQ(stray, 0);
    EXPECT_GT(aLit, 20);
    EXPECT_GT(bLit, 20);
}

TEST(vqTrueTypeFontDraw, GlyphsTakeTheCurrentColour)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 24);
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(255, 0, 0);
    font.drawString("I", 100, 100);
    Shot s = shoot(90, 90, 40, 40);
    int red = 0, other = 0;
    for (size_t i = 0; i < s.rgb.size(); i += 3) {
        red += s.rgb[i] == 255;
        // Adds up green and blue over the whole shot, so a single tinted edge pixel is enough to
        // fail.
        other += s.rgb[i + 1] + s.rgb[i + 2];
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(other, 0);
}

TEST(vqTrueTypeFontDraw, BytesWithoutAGlyphDrawNothingAndKeepThePen)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 16);
    struct SameCase { const char* text; const char* same; };
    // Some strings are split because a hex escape takes every hex digit after it: "\x01A" would be
    // one character, not two.
    const SameCase cases[] = {
        {"A\tB", "AB"}, {"A\rB", "AB"}, {"\x01" "A\x1f", "A"}, {"A\xe9" "B", "AB"}
    };
    for (const SameCase& c : cases) {
        blankFrame();
        font.drawString(c.same, 50, 50);
        Shot want = shoot(0, 0, 200, 120);
        blankFrame();
        font.drawString(c.text, 50, 50);
        Shot got = shoot(0, 0, 200, 120);
        // The whole area has to match exactly. A skipped byte that moved the pen would shift the
        // letter after it.
        EXPECT_TRUE(got.rgb == want.rgb) << "text of " << std::string(c.text).size() << " bytes like "
                                         << c.same;
    }
}

TEST(vqTrueTypeFontDraw, LatinOneOnlyFromTheFullSet)
{
    RefFont ref(kDejaVu, 12);
    const RefGlyph e = ref.glyph(233, true);
    for (bool full : {false, true}) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, 12, true, full);
        blankFrame();
        font.drawString("\xe9", 20, 20);
        Shot s = shoot(0, 0, 60, 60);
        if (!full) {
            EXPECT_EQ(s.lit(), 0);
            continue;
        }
        int off = 0;
        for (int r = 0; r < e.rows; r++)
            for (int c = 0; c < e.width; c++)
                off += std::abs(s.at(20 + e.left + c, 20 + e.top - 1 - r) - e.at(r, c)) > 3;
        EXPECT_EQ(off, 0);
        EXPECT_GT(s.lit(), 20);
    }
}

TEST(vqTrueTypeFontDraw, RestoresBlendingAndLeavesTexturingOff)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    for (bool blend : {false, true}) {
        blankFrame();
        if (blend) glEnable(GL_BLEND); else glDisable(GL_BLEND);
        // Unlike the alpha factors that text needs, so a blend function left changed by drawString
        // shows in the queries below.
        glBlendFunc(GL_ONE, GL_ZERO);
        font.drawString("Ab\nc", 10, 50);
        EXPECT_EQ(glIsEnabled(GL_BLEND), blend ? GL_TRUE : GL_FALSE);
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC, &src);
        glGetIntegerv(GL_BLEND_DST, &dst);
        EXPECT_EQ(src, GL_ONE);
        EXPECT_EQ(dst, GL_ZERO);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
        float n[3];
        glGetFloatv(GL_CURRENT_NORMAL, n);
        // Drawing leaves the current normal facing the viewer.
        EXPECT_EQ(n[2], 1.f);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // GL state outlives the test, so blending goes back to the usual alpha factors for whatever
    // draws next.
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

TEST(vqTrueTypeFontDraw, MagnifiedMonoGlyphsStayBlocky)
{
    // at 4x a linear-filtered glyph shows grey steps; a mono one shows none
    int softPixels[2] = {0, 0};
    for (bool aa : {true, false}) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, 12, aa, false);
        blankFrame();
        glPushMatrix();
        // The scale applies to the pen as well: (10, 10) lands at window (40, 40), which is why
        // the shot starts at (30, 30).
        glScalef(4, 4, 1);
        font.drawString("AS", 10, 10);
        glPopMatrix();
        Shot s = shoot(30, 30, 120, 80);
        EXPECT_GT(s.lit(), 200);
        // The bool is the index: slot 0 counts mono pixels and slot 1 antialiased ones. Soft means
        // neither black nor full white.
        for (size_t i = 0; i < s.rgb.size(); i += 3) softPixels[aa] += s.rgb[i] != 0 && s.rgb[i] != 255;
    }
    EXPECT_GT(softPixels[1], 100);
    EXPECT_EQ(softPixels[0], 0);
}

//--- failures -----------------------------------------------------------------------

TEST(vqTrueTypeFontErrors, NotLoadedDrawingPrintsOnceAndDrawsNothing)
{
    const std::vector<int> lines = notLoadedCheckLines();
    ASSERT_EQ(lines.size(), 2u);   // drawChar's check, then drawString's
    vqTrueTypeFont font;
    blankFrame();
    std::string out = captured([](void* f) {
        static_cast<vqTrueTypeFont*>(f)->drawString("AB\nC D", 10, 100);
        static_cast<vqTrueTypeFont*>(f)->drawString("", 10, 100);
    }, &font);
    // One message for each drawString call, whatever the text: its check comes before the loop
    // over characters, so drawChar's message never appears, and an empty text still reports.
    EXPECT_EQ(out, notLoadedMessage(lines[1]) + notLoadedMessage(lines[1]));
    // Code 32 would be below the first entry, so this also shows that drawChar checks for a loaded
    // font before it looks at the code.
    out = captured([](void* f) { static_cast<vqTrueTypeFont*>(f)->drawChar(32, 10, 10); }, &font);
    EXPECT_EQ(out, notLoadedMessage(lines[0]));
    EXPECT_EQ(shoot(0, 0, 200, 200).lit(), 0);
}

// Bad files made from the real font
std::vector<unsigned char> dejaVuBytes() { return vqtest::readFile(kDejaVu); }

TEST(vqTrueTypeFontErrors, BadFilesLeaveTheFontNotLoadedAndSayWhy)
{
    const std::string dir = vqtest::makeTempDir("font");
    std::vector<unsigned char> good = dejaVuBytes();
    // Makes sure the real font was read before the lines below change its first 400 bytes and cut
    // it short.
    ASSERT_GT(good.size(), 100000u);

    std::vector<unsigned char> corrupt = good;   // the table directory scrambled
    // The first four bytes stay, so the file still starts like a TrueType font and fails further
    // in.
    for (size_t i = 4; i < 400; i++) corrupt[i] = (unsigned char)(i * 151 + 7);
    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    // Twelve bytes are the file header alone: it promises tables, but no table record follows.
    std::vector<unsigned char> headOnly(good.begin(), good.begin() + 12);

    struct BadCase { const char* name; std::vector<unsigned char> bytes; bool write; const char* why; };
    const char* notAFont = "not a font this build reads";
    const BadCase cases[] = {
        {"missing.ttf", {}, false, "no such file"},
        {"empty.ttf", {}, true, notAFont},
        {"corrupt.ttf", corrupt, true, notAFont},
        {"truncated.ttf", truncated, true, notAFont},
        {"header.ttf", headOnly, true, notAFont},
        {"", {}, false, "a folder"},   // the folder itself
    };
    // at() throws if the check is no longer found in the source, instead of reading past the list.
    const int drawStringLine = notLoadedCheckLines().at(1);
    for (const BadCase& c : cases) {
        const std::string path = dir + "/" + c.name;
        // The missing file and the folder are not written; for the folder the name is empty and
        // the path is the directory with a slash.
        if (c.write) ASSERT_TRUE(vqtest::writeFile(path, c.bytes));
        // The second pass loads a good font first, so it shows that a failed load also drops the
        // glyphs that were there before.
        for (bool reload : {false, true}) {
            vqTrueTypeFont font;
            if (reload) font.loadFont(kDejaVu, 12);
            // Carries both the font and the path through the single void pointer that captured()
            // passes on.
            struct Call { vqTrueTypeFont* f; const char* p; } call{&font, path.c_str()};
            std::string out = captured([](void* a) {
                auto* k = static_cast<Call*>(a);
                k->f->loadFont(k->p, 12);
            }, &call);
            EXPECT_EQ(out, "vqTrueTypeFont: cannot load \"" + path + "\": " + c.why + "\n") << c.name;
            EXPECT_FALSE(font.loaded) << c.name;
            EXPECT_EQ(font.glyphCount, 0) << c.name;
            EXPECT_EQ(font.stringWidth("ab c"), 0.f) << c.name;
            blankFrame();
            out = captured([](void* f) { static_cast<vqTrueTypeFont*>(f)->drawString("Ab c", 10, 10); },
                           &font);
            EXPECT_EQ(out, notLoadedMessage(drawStringLine)) << c.name;
            EXPECT_EQ(shoot(0, 0, 100, 60).lit(), 0) << c.name;
        }
    }
    vqTrueTypeFont font;
    // For a null path only the state is checked, not what is printed.
    font.loadFont(nullptr, 12);
    EXPECT_FALSE(font.loaded);
}

// tinyOutlines.ttf (made by tests/fixtures/makeTinyFont.py) maps A and 233 to
// glyph 1, b to 2, o to 3 and g to 4, a composite of glyph 1.
const std::string kTiny = VQ_FIXTURES_DIR "/tinyOutlines.ttf";

// The tiny font with glyph 1 claiming 200 contours: FreeType fails to load it
// and the composite g built from it
std::vector<unsigned char> tinyWithBrokenGlyph()
{
    std::vector<unsigned char> d = vqtest::readFile(kTiny);
    // Font files store numbers with the high byte first. at() throws if the file is too short, so
    // a damaged fixture stops the test instead of patching the wrong place.
    auto be16 = [&](size_t at) { return (d.at(at) << 8) | d.at(at + 1); };
    auto be32 = [&](size_t at) { return (size_t(be16(at)) << 16) | be16(at + 2); };
    size_t glyf = 0, loca = 0;
    for (int t = 0; t < be16(4); t++) {
        // The table records start at byte 12 and take 16 bytes each: the tag comes first and the
        // table's file offset is 8 bytes in.
        const size_t rec = 12 + 16 * size_t(t);
        const std::string tag(d.begin() + rec, d.begin() + rec + 4);
        if (tag == "glyf") glyf = be32(rec + 8);
        if (tag == "loca") loca = be32(rec + 8);
    }
    // Relies on the fixture using the short form of the loca table, with 2-byte entries that hold
    // half the offset. Glyph 1 is the second entry, so an entry of 30 there would mean byte 60 of
    // glyf.
    const size_t glyph1 = glyf + 2 * size_t(be16(loca + 2));
    // A glyph starts with its contour count as a 16-bit number, high byte first, so bytes 0 and
    // 200 claim 200 contours.
    d.at(glyph1) = 0;
    d.at(glyph1 + 1) = 200;
    return d;
}

TEST(vqTrueTypeFontErrors, GlyphsThatFailToLoadAreReportedAndLoadingGoesOn)
{
    const std::string dir = vqtest::makeTempDir("font");
    const std::string broken = dir + "/broken.ttf";
    ASSERT_TRUE(vqtest::writeFile(broken, tinyWithBrokenGlyph()));

    struct ModeCase { bool aa, full; const char* want; };
    // The numbers are table entries, not codes: 32 is 'A', 70 is 'g' and 200 is code 233, which
    // only the full set reaches. The first message has a space before the number and the second
    // has none, and both are matched exactly.
    const ModeCase cases[] = {
        {true, false, "error with FT_Load_Glyph 32 \nerror with FT_Load_Glyph 70 \n"},
        {false, true,
         "error with FT_Load_Glyph32 \nerror with FT_Load_Glyph70 \nerror with FT_Load_Glyph200 \n"},
    };
    for (const ModeCase& c : cases) {
        vqTrueTypeFont font;
        struct Call { vqTrueTypeFont* f; const char* p; bool aa, full; } call{&font, broken.c_str(), c.aa, c.full};
        std::string out = captured([](void* a) {
            auto* k = static_cast<Call*>(a);
            k->f->loadFont(k->p, 12, k->aa, k->full);
        }, &call);
        EXPECT_EQ(out, c.want);
        EXPECT_TRUE(font.loaded);
        // the failed glyphs hold what FreeType's slot held: nothing to draw, no advance
        RefFont ref(broken.c_str(), 12);
        for (int code : {65, 98, 103}) {
            const RefGlyph r = ref.glyph(code, c.aa);
            const bakedGlyph& g = font.glyphs[entryOf((unsigned char)code)];
            EXPECT_EQ(g.bitmapWidth, r.width) << code;
            EXPECT_EQ(g.advance, r.advance) << code;
        }
        EXPECT_GT(font.glyphs[entryOf('b')].bitmapWidth, 0);
        // The three failed glyphs advance by 0, so only b adds to the width.
        EXPECT_EQ(font.stringWidth("AbgA"), float(font.glyphs[entryOf('b')].advance));
        blankFrame();
        font.drawString("A", 10, 10);
        // Checked before b is drawn into the same frame, so b's pixels can only come from the
        // second call.
        EXPECT_EQ(shoot(0, 0, 40, 40).lit(), 0);
        font.drawString("b", 10, 10);
        EXPECT_GT(shoot(0, 0, 40, 40).lit(), 10);
    }
}

TEST(vqTrueTypeFontLoad, AFontOfOurOwnBakesAsFreeTypeRendersIt)
{
    // the tiny font: its triangle, holed square, curves and composite glyph
    vqTrueTypeFont font;
    font.loadFont(kTiny.c_str(), 20, true, true);
    ASSERT_TRUE(font.loaded);
    RefFont ref(kTiny.c_str(), 20);
    for (int code : {65, 98, 111, 103, 233}) {
        const RefGlyph r = ref.glyph(code, true);
        // Two empty bitmaps would match each other, so the reference must have something in it
        // first.
        ASSERT_GT(r.width, 0) << code;
        expectTexelsMatch(readTexture(font.glyphTextures[entryOf((unsigned char)code)]), r,
                          "tiny " + std::to_string(code));
    }
    EXPECT_EQ(font.glyphs[entryOf('x')].bitmapWidth, 0);   // not in the font: glyph 0, empty
}

TEST(vqTrueTypeFontErrors, OddSizesLoadWithoutHarm)
{
    // FreeType takes sizes below one point as one point and refuses sizes past
    // 65535 pixels; glyphs too big for a 2048-texel texture are baked empty
    for (int size : {0, -12, 1, 300, 5000, 100000, INT_MAX}) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, size);
        EXPECT_TRUE(font.loaded) << size;
        // Follows the size as given, not the size FreeType settles on: 0 gives 0 and -12 gives a
        // negative height.
        EXPECT_EQ(font.getLineHeight(), size * 1.43f) << size;
        blankFrame();
        font.drawString("Ag", 10, 300);
        EXPECT_GE(font.stringWidth("Ag"), 0.f) << size;
        for (int i = 0; i < font.glyphCount; i++) {
            // The limit includes the ring, so the largest bitmap that is kept is 2046 pixels each
            // way.
            EXPECT_LE(font.glyphs[i].bitmapWidth + 2, 2048) << size;
            EXPECT_LE(font.glyphs[i].bitmapRows + 2, 2048) << size;
        }
        if (size == 5000) {   // A is some 4500 pixels wide: empty, but it advances
            EXPECT_GT(font.glyphs[entryOf('A')].advance, 4000);
        }
        // 300 points are 400 pixels per em, which still fits, so this glyph must be really there
        // and not baked empty.
        if (size == 300) EXPECT_GT(font.glyphs[entryOf('A')].bitmapWidth, 250);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << size;
    }
}

//--- lifetime -----------------------------------------------------------------------

TEST(vqTrueTypeFontLifetime, CopiesShareTheGlyphsAndTheLastOneReleasesThem)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    // The texture name is kept as a plain number so it can still be asked about after the font has
    // let go of it.
    const unsigned int first = font.glyphTextures[entryOf('A')];
    ASSERT_TRUE(glIsTexture(first));
    {
        vqTrueTypeFont copy = font;
        font.loadFont(kDejaVu, 20);   // the copy still holds the 12-point glyphs
        // The new glyphs must get new textures; loading into the old ones would change what the
        // copy draws.
        EXPECT_NE(font.glyphTextures[entryOf('A')], first);
        EXPECT_TRUE(glIsTexture(first));
        blankFrame();
        copy.drawString("A", 10, 10);
        EXPECT_GT(shoot(0, 0, 40, 40).lit(), 10);
        EXPECT_EQ(copy.glyphs[entryOf('A')].bitmapRows, RefFont(kDejaVu, 12).glyph('A', true).rows);
    }
    // The copy was the last holder of the 12-point glyphs, so their textures go with it.
    EXPECT_FALSE(glIsTexture(first));
    const unsigned int second = font.glyphTextures[entryOf('A')];
    {
        vqTrueTypeFont gone;
        // Sharing by assignment this time, where the block above used copy construction.
        gone = font;
    }
    EXPECT_TRUE(glIsTexture(second));   // font still holds them
    font.loadFont("/nonexistent.ttf", 12);
    // A failed load releases the old glyphs as well, and here no copy keeps them alive.
    EXPECT_FALSE(glIsTexture(second));
}

// A program ending with a loaded font alive, by Escape (GL context still there)
// and by closing the window (GLUT has torn the context down first).
TEST(vqTrueTypeFontLifetime, ProgramsEndCleanlyWithFontsAlive)
{
    // This process has a GL window of its own, and the one wanted below is the child's.
    const Window self = glXGetCurrentDrawable();
    for (bool closeWindow : {false, true}) {
        vqtest::Child child = vqtest::spawn(VQ_TEST_BIN_DIR "/vqTrueTypeFontExitApp");
        // The child prints this in its first draw, so by then all its fonts are loaded and have
        // been used.
        ASSERT_TRUE(vqtest::waitForOutput(child, "drawn", 20000)) << child.err();
        Window w = vqtest::waitForWindow(5000, self);
        ASSERT_NE(w, 0u);
        Display* d = vqtest::xDisplay();
        if (closeWindow) {
            XEvent ev = {};
            // The message a window manager sends when the close button is pressed. It only asks
            // the program to close, so GLUT does its own teardown, unlike destroying the window
            // from outside. Format 32 means the data is read as longs.
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &ev);
            // Xlib holds requests back in a buffer, and without the flush the message might not
            // leave before the wait below.
            XFlush(d);
        } else {
            vqtest::xMove(w, 20, 20);
            vqtest::xTap("Escape");
        }
        int status = vqtest::waitExit(child, 20000);
        // No exit status within the time limit: the child is ended so that it does not outlive the
        // test, and the check below then fails on the -1.
        if (status == -1) vqtest::kill(child);
        EXPECT_EQ(status, 0) << (closeWindow ? "closed" : "escape") << "\n" << child.err();
        // A program can report an error while it shuts down and still return 0, so its error
        // output is searched as well.
        EXPECT_EQ(child.err().find("ERROR"), std::string::npos) << child.err();
    }
}

} // namespace
