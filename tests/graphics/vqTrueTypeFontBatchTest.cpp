// Batched fonts (one atlas, one draw per string) against the per-glyph way,
// read back from the window; and kerning from the font file in both ways.
#include "vqTestSupport.h"
#include "Velquin.h"

#include <gtest/gtest.h>   // before Xlib, whose macros clash with it

#include <GL/freeglut.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int kW = vqtest::kWidth, kH = vqtest::kHeight;

int entryOf(unsigned char code) { return code - 33; }

using vqtest::readTexture;
using vqtest::Texels;

// FreeType's kerning between two characters, in whole pixels
int freeTypeKerning(const char* path, int size, int left, int right)
{
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    int px = 0;
    if (FT_New_Face(lib, path, 0, &face) == 0) {
        FT_Set_Char_Size(face, size * 64, size * 64, 96, 96);
        FT_Vector d{0, 0};
        FT_Get_Kerning(face, FT_Get_Char_Index(face, left), FT_Get_Char_Index(face, right),
                       FT_KERNING_DEFAULT, &d);
        px = int(d.x / 64);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return px;
}

// The whole window, RGB, after one string on black
std::vector<unsigned char> drawn(vqTrueTypeFont& font, const char* text, float x, float y,
                                 const int rgba[4])
{
    vqBackground(0, 0, 0);
    vqtest::beginFrame();
    vqSetColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    font.drawString(text, x, y);
    return vqtest::readRgb(0, 0, kW, kH);
}

// What the two ways may differ by. At whole-pixel pens each texel is sampled
// the same way and the pixels agree byte for byte. Off the grid, anti-aliased
// glyphs may take 1 or 2 more or less in pixels on a glyph's edge: the GL
// interpolates texture coordinates of a large and a small texture with
// different rounding, and a linear filter's weight can round either way. A
// 1-bit glyph drawn exactly half a pixel off the grid has pixel centres on texel
// boundaries, and either texel may be taken: its edges may shift by a pixel.
enum Agreement { kExact, kEdgesWithin2, kEdgesShift };

// Checks every differing byte against what the agreement allows; counts them
struct Diff { int bytes = 0, most = 0, stray = 0; };
Diff compare(const std::vector<unsigned char>& want, const std::vector<unsigned char>& got,
             Agreement agreement)
{
    Diff d;
    auto at = [&](int px, int py, int ch) {
        if (px < 0 || py < 0 || px >= kW || py >= kH) return -1;
        return int(want[(size_t(py) * kW + px) * 3 + ch]);
    };
    for (int py = 0; py < kH; py++) {
        for (int px = 0; px < kW; px++) {
            for (int ch = 0; ch < 3; ch++) {
                const size_t i = (size_t(py) * kW + px) * 3 + ch;
                const int delta = std::abs(int(want[i]) - int(got[i]));
                if (!delta) continue;
                d.bytes++;
                if (delta > d.most) d.most = delta;
                // an edge: some pixel of the per-glyph drawing next to this one
                // differs from it (a partly covered ring around a glyph)
                bool edge = false, shifted = false;
                for (int dy = -1; dy <= 1; dy++) {
                    for (int dx = -1; dx <= 1; dx++) {
                        const int v = at(px + dx, py + dy, ch);
                        if (v < 0 || (!dx && !dy)) continue;
                        edge = edge || v != want[i];
                        shifted = shifted || v == got[i];
                    }
                }
                const bool allowed = agreement == kEdgesWithin2 ? edge && delta <= 2
                                   : agreement == kEdgesShift ? shifted : false;
                d.stray += !allowed;
            }
        }
    }
    return d;
}

struct Case {
    const char* what;
    int size;
    bool antialiased, fullSet, kerned;
    int rgba[4];
    float x, y;
    const char* text;
    Agreement agreement;
};

const char* kPara = "The quick brown fox jumps over\nthe lazy dog (#$%&*+/<=>?@) 0123456789\n"
                    "AV To Wa yy ff {[]} ~|^_`";
const char* kTall = "Agjy@&\nWQ%";
#define WHITE {255, 255, 255, 255}

// Whole-pixel cases get a whole line height, so every line's pen is on the grid
const Case kCases[] = {
    {"8 pt", 8, true, false, false, WHITE, 20, 700, kPara, kExact},
    {"12 pt", 12, true, false, false, WHITE, 20, 700, kPara, kExact},
    {"24 pt", 24, true, false, false, WHITE, 20, 600, kPara, kExact},
    {"72 pt", 72, true, false, false, WHITE, 10, 600, kTall, kExact},
    {"1-bit 8 pt", 8, false, false, false, WHITE, 20, 700, kPara, kExact},
    {"1-bit 12 pt", 12, false, false, false, WHITE, 20, 700, kPara, kExact},
    {"1-bit 72 pt", 72, false, false, false, WHITE, 10, 600, kTall, kExact},
    {"coloured", 12, true, false, false, {230, 120, 40, 255}, 20, 700, kPara, kExact},
    {"half transparent", 16, true, false, false, {80, 200, 255, 128}, 20, 700, kPara, kExact},
    {"1-bit half transparent", 16, false, false, false, {80, 200, 255, 128}, 20, 700, kPara, kExact},
    {"negative", 20, true, false, false, WHITE, -13, 10, "gjpq_y\nAbc", kExact},
    {"outside the range", 12, true, false, false, WHITE, 20, 700, "A\x01\t\xe9\xff" "B\x7f\x80 C", kExact},
    {"Latin-1", 18, true, true, false, WHITE, 20, 700,
     "Fran\xe7" "ais d\xe9j\xe0 vu \xa9 \xbd \xf7\nGr\xf6\xdf" "e \xc4pfel", kExact},
    {"kerned", 24, true, false, true, WHITE, 20, 600, "AVATAR To Wa Yo\nLT P. VA", kExact},
    {"empty", 12, true, false, false, WHITE, 20, 700, "", kExact},
    // off the grid
    {"fractional", 12, true, false, false, WHITE, 20.3f, 700.7f, kPara, kEdgesWithin2},
    {"72 pt fractional", 72, true, false, false, {80, 200, 255, 128}, 10.6f, 600.2f, kTall, kEdgesWithin2},
    {"negative fractional", 20, true, false, false, WHITE, -13.25f, 10.4f, "gjpq_y\nAbc", kEdgesWithin2},
    {"half pixel", 12, true, false, false, WHITE, 20.5f, 700.5f, kPara, kEdgesWithin2},
    {"1-bit fractional", 12, false, false, false, WHITE, 20.3f, 700.7f, kPara, kExact},
    {"1-bit negative fractional", 20, false, false, false, WHITE, -13.25f, 10.4f, "gjpq_y\nAbc", kExact},
    {"1-bit half pixel", 12, false, false, false, WHITE, 20.5f, 700.5f, kPara, kEdgesShift},
};

TEST(vqTrueTypeFontBatch, DrawsWhatThePerGlyphWayDraws)
{
    for (const Case& c : kCases) {
        vqTrueTypeFont own, batched;
        own.loadFont(kDejaVu, c.size, c.antialiased, c.fullSet);
        batched.setBatching(true);
        batched.loadFont(kDejaVu, c.size, c.antialiased, c.fullSet);
        ASSERT_TRUE(batched.getBatching());
        ASSERT_NE(batched.glyphTextures[0], own.glyphTextures[0]);
        own.setKerning(c.kerned);
        batched.setKerning(c.kerned);
        if (c.agreement == kExact && c.x == int(c.x) && c.y == int(c.y)) {
            own.setLineHeight(float(int(own.getLineHeight())));
            batched.setLineHeight(float(int(batched.getLineHeight())));
        }
        const std::vector<unsigned char> want = drawn(own, c.text, c.x, c.y, c.rgba);
        const std::vector<unsigned char> got = drawn(batched, c.text, c.x, c.y, c.rgba);
        int lit = 0;
        for (unsigned char v : want) lit += v > 0;
        if (*c.text) EXPECT_GT(lit, 300) << c.what;
        const Diff d = compare(want, got, c.agreement);
        EXPECT_EQ(d.stray, 0) << c.what << ": " << d.bytes << " bytes differ, by up to " << d.most;
        if (c.agreement == kExact) EXPECT_TRUE(want == got) << c.what;
        if (d.bytes) printf("%-26s %5d of %7d lit bytes differ, by up to %d\n", c.what, d.bytes, lit, d.most);
    }
}

// The GL state a string leaves, as far as drawing text touches it
struct GlState {
    GLboolean blend, texturing, vertexArray, texCoordArray;
    GLint src, dst;
    float normal[3], texCoord[4], colour[4];
    void* vertexPointer;
    GLenum error;
    bool operator==(const GlState& o) const
    {
        return blend == o.blend && texturing == o.texturing && vertexArray == o.vertexArray &&
               texCoordArray == o.texCoordArray && src == o.src && dst == o.dst &&
               std::equal(normal, normal + 3, o.normal) &&
               std::equal(texCoord, texCoord + 4, o.texCoord) &&
               std::equal(colour, colour + 4, o.colour) && vertexPointer == o.vertexPointer &&
               error == o.error;
    }
};
GlState glState()
{
    GlState g;
    g.blend = glIsEnabled(GL_BLEND);
    g.texturing = glIsEnabled(GL_TEXTURE_2D);
    g.vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    g.texCoordArray = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
    glGetIntegerv(GL_BLEND_SRC, &g.src);
    glGetIntegerv(GL_BLEND_DST, &g.dst);
    glGetFloatv(GL_CURRENT_NORMAL, g.normal);
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, g.texCoord);
    glGetFloatv(GL_CURRENT_COLOR, g.colour);
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &g.vertexPointer);
    g.error = glGetError();
    return g;
}

TEST(vqTrueTypeFontBatch, LeavesTheGlAsThePerGlyphWayDoes)
{
    static const float someVertices[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (bool blend : {false, true}) {
        for (const char* text : {"Ab\nc", "", " \x01"}) {
            GlState after[2];
            for (bool batching : {false, true}) {
                vqTrueTypeFont font;
                font.setBatching(batching);
                font.loadFont(kDejaVu, 12);
                vqBackground(0, 0, 0);
                vqtest::beginFrame();
                vqSetColor(200, 100, 50, 180);
                if (blend) glEnable(GL_BLEND); else glDisable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ZERO);
                // an application's own vertex array, left enabled
                glEnableClientState(GL_VERTEX_ARRAY);
                glVertexPointer(2, GL_FLOAT, 0, someVertices);
                glNormal3f(0.5f, 0, 0);
                glTexCoord2f(0.25f, 0.75f);
                font.drawString(text, 10, 50);
                after[batching] = glState();
                glDisableClientState(GL_VERTEX_ARRAY);
            }
            EXPECT_TRUE(after[0] == after[1]) << "blend " << blend << ", text of " << strlen(text);
            EXPECT_EQ(after[1].blend, blend ? GL_TRUE : GL_FALSE);
            EXPECT_EQ(after[1].src, GL_ONE);
            EXPECT_EQ(after[1].texturing, GL_FALSE);
            EXPECT_EQ(after[1].vertexArray, GL_TRUE);
            EXPECT_EQ(after[1].vertexPointer, (void*)someVertices);
            EXPECT_EQ(after[1].error, GLenum(GL_NO_ERROR));
        }
    }
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

//--- the atlas ----------------------------------------------------------------------

// Bytes of one texture per glyph, from each glyph's own texture size
long ownTextureBytes(const vqTrueTypeFont& font)
{
    long n = 0;
    for (int i = 0; i < font.glyphCount; i++) {
        const bakedGlyph& g = font.glyphs[i];
        n += 2L * int(1 / g.texOffsetX + 0.5f) * int(1 / g.texOffsetY + 0.5f);
    }
    return n;
}

TEST(vqTrueTypeFontBatch, OneAtlasHoldsEveryGlyphsTexelsInItsOwnClearRing)
{
    for (int size : {12, 72}) {
        for (bool aa : {true, false}) {
            vqTrueTypeFont own, batched;
            own.loadFont(kDejaVu, size, aa, false);
            batched.setBatching(true);
            batched.loadFont(kDejaVu, size, aa, false);
            ASSERT_EQ(batched.glyphCount, 95);
            const unsigned int page = batched.glyphTextures[0];
            const Texels atlas = readTexture(page);
            int wrong = 0, neighbours = 0;
            for (int i = 0; i < batched.glyphCount; i++) {
                ASSERT_EQ(batched.glyphTextures[i], page) << size;
                const bakedGlyph& g = batched.glyphs[i];
                const bakedGlyph& o = own.glyphs[i];
                EXPECT_EQ(g.bitmapWidth, o.bitmapWidth);
                EXPECT_EQ(g.advance, o.advance);
                EXPECT_EQ(g.bearingTop, o.bearingTop);
                // the same texel extent: texel coordinates scale with the texture
                EXPECT_EQ(g.texExtentX * atlas.w, o.texExtentX / o.texOffsetX);
                EXPECT_EQ(g.texExtentY * atlas.h, o.texExtentY / o.texOffsetY);
                const Texels mine = readTexture(own.glyphTextures[i]);
                const int x0 = int(g.texOffsetX * atlas.w) - 1, y0 = int(g.texOffsetY * atlas.h) - 1;
                // the ringed bitmap as in its own texture, and a clear texel around it
                for (int r = -1; r <= g.bitmapRows + 2; r++) {
                    for (int c = -1; c <= g.bitmapWidth + 2; c++) {
                        const int ar = y0 + r, ac = x0 + c;
                        if (ar < 0 || ac < 0 || ar >= atlas.h || ac >= atlas.w) continue;
                        const bool cell = r >= 0 && c >= 0 && r < g.bitmapRows + 2 && c < g.bitmapWidth + 2;
                        for (int ch = 0; ch < 2; ch++) {
                            const int want = cell ? mine.at(r, c, ch) : 0;
                            if (atlas.at(ar, ac, ch) != want) (cell ? wrong : neighbours)++;
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << size << (aa ? " anti-aliased" : " 1-bit");
            EXPECT_EQ(neighbours, 0) << size << (aa ? " anti-aliased" : " 1-bit");
            // replaces the glyph textures, and in less room than they take
            EXPECT_EQ(own.getTextureBytes(), ownTextureBytes(own));
            EXPECT_EQ(batched.getTextureBytes(), 2L * atlas.w * atlas.h);
            EXPECT_LT(batched.getTextureBytes(), own.getTextureBytes());
            printf("%d pt %s: %ld bytes per glyph, %ld batched (%d x %d)\n", size,
                   aa ? "anti-aliased" : "1-bit", own.getTextureBytes(), batched.getTextureBytes(),
                   atlas.w, atlas.h);
        }
    }
}

TEST(vqTrueTypeFontBatch, SwitchingRebakesInPlaceAndCopiesKeepTheirGlyphs)
{
    const int white[4] = {255, 255, 255, 255};
    vqTrueTypeFont font, fresh;
    font.loadFont(kDejaVu, 14);
    fresh.loadFont(kDejaVu, 14);
    // whole-pixel lines, where the two ways agree byte for byte
    font.setLineHeight(20);
    fresh.setLineHeight(20);
    const std::vector<unsigned char> before = drawn(fresh, kPara, 20, 700, white);
    std::vector<unsigned int> ownNames(font.glyphTextures, font.glyphTextures + font.glyphCount);

    font.setBatching(true);
    EXPECT_TRUE(font.getBatching());
    EXPECT_EQ(std::set<unsigned int>(font.glyphTextures, font.glyphTextures + 95).size(), 1u);
    int alive = 0;
    for (unsigned int t : ownNames) alive += glIsTexture(t);
    EXPECT_EQ(alive, 0);   // the atlas replaced them
    EXPECT_TRUE(drawn(font, kPara, 20, 700, white) == before);

    // a copy keeps the atlas while the font goes back to a texture per glyph
    vqTrueTypeFont copy = font;
    const unsigned int page = font.glyphTextures[0];
    font.setBatching(false);
    EXPECT_FALSE(font.getBatching());
    EXPECT_TRUE(glIsTexture(page));
    EXPECT_EQ(copy.glyphTextures[0], page);
    EXPECT_TRUE(drawn(copy, kPara, 20, 700, white) == before);
    EXPECT_TRUE(drawn(font, kPara, 20, 700, white) == before);
    EXPECT_EQ(font.getTextureBytes(), fresh.getTextureBytes());
    for (int i = 0; i < font.glyphCount; i++) {
        EXPECT_NE(font.glyphTextures[i], page);
        EXPECT_EQ(font.glyphs[i].texOffsetX, fresh.glyphs[i].texOffsetX);
        EXPECT_EQ(font.glyphs[i].texExtentY, fresh.glyphs[i].texExtentY);
        EXPECT_TRUE(readTexture(font.glyphTextures[i]).la == readTexture(fresh.glyphTextures[i]).la) << i;
    }
    // the choice holds for the next load, and a font never loaded just keeps it
    font.setBatching(true);
    font.loadFont(kDejaVu, 10);
    EXPECT_EQ(font.glyphTextures[0], font.glyphTextures[94]);
    vqTrueTypeFont never;
    never.setBatching(true);
    EXPECT_EQ(never.getTextureBytes(), 0);
}

TEST(vqTrueTypeFontBatch, GlyphsPastOnePageSpillOntoMore)
{
    // 600 pt glyphs pass one 4096 x 4096 page
    vqTrueTypeFont own, batched;
    own.loadFont(kDejaVu, 600);
    batched.setBatching(true);
    batched.loadFont(kDejaVu, 600);
    const std::set<unsigned int> pages(batched.glyphTextures, batched.glyphTextures + 95);
    ASSERT_GT(pages.size(), 1u);
    // two glyphs from two pages, side by side
    char text[3] = {'i', 0, 0};
    for (int i = 0; i < 95 && !text[1]; i++)
        if (batched.glyphTextures[i] != batched.glyphTextures[entryOf('i')]) text[1] = char(i + 33);
    ASSERT_NE(text[1], 0);
    const int white[4] = {255, 255, 255, 255};
    const std::vector<unsigned char> want = drawn(own, text, 0, 200, white);
    EXPECT_TRUE(drawn(batched, text, 0, 200, white) == want) << text;
    int lit = 0;
    for (unsigned char v : want) lit += v > 0;
    EXPECT_GT(lit, 10000);
}

//--- kerning ------------------------------------------------------------------------

TEST(vqTrueTypeFontKerning, PairsMoveByTheFontsKerningInWidthAndDrawing)
{
    const int size = 24;
    const int k = freeTypeKerning(kDejaVu, size, 'A', 'V');
    ASSERT_LT(k, 0);   // DejaVu's A and V close up
    for (bool batching : {false, true}) {
        vqTrueTypeFont font;
        font.setBatching(batching);
        font.loadFont(kDejaVu, size);
        const float a = font.glyphs[entryOf('A')].advance, v = font.glyphs[entryOf('V')].advance;
        const float p = font.glyphs[entryOf('p')].bitmapWidth;
        EXPECT_FALSE(font.getKerning());
        EXPECT_EQ(font.stringWidth("AV"), a + v);   // off: as ever
        font.setKerning(true);
        EXPECT_EQ(font.getKerning(entryOf('A'), entryOf('V')), k);
        EXPECT_EQ(font.getKerning(entryOf('A'), 95), 0);
        EXPECT_EQ(font.getKerning(-1, entryOf('V')), 0);

        struct WidthCase { const char* text; float width; };
        const WidthCase widths[] = {
            {"AV", a + v + k},
            {"A\tV", a + v + k},          // a byte without a glyph does not part them
            {"A V", a + p + v},           // a space does
            {"AV\nA", a + v + k},
            {"AVAV", 2 * (a + v + k) + font.getKerning(entryOf('V'), entryOf('A'))},
        };
        for (const WidthCase& c : widths) EXPECT_EQ(font.stringWidth(c.text), c.width) << c.text;
        EXPECT_EQ(font.stringHeight("AV\nA"), vqTrueTypeFont(font).stringHeight("AV\nA"));

        // drawn: V stands where its pen moved to, A where it always did
        const int white[4] = {255, 255, 255, 255};
        vqBackground(0, 0, 0);
        vqtest::beginFrame();
        vqSetColor(255, 255, 255);
        font.setKerning(false);
        font.drawString("A", 50, 300);
        font.drawString("V", 50 + a + k, 300);
        const std::vector<unsigned char> apart = vqtest::readRgb(0, 0, kW, kH);
        font.setKerning(true);
        EXPECT_TRUE(drawn(font, "AV", 50, 300, white) == apart) << "batching " << batching;
        font.setKerning(false);
        EXPECT_FALSE(drawn(font, "AV", 50, 300, white) == apart);
    }
}

TEST(vqTrueTypeFontKerning, TurnedOnBeforeOrAfterLoadingAndAbsentFromSomeFonts)
{
    vqTrueTypeFont before, after;
    before.setKerning(true);
    before.loadFont(kDejaVu, 18, true, true);
    after.loadFont(kDejaVu, 18, true, true);
    after.setKerning(true);
    int pairs = 0, same = 0;
    for (int l = 0; l < 256; l++) {
        for (int r = 0; r < 256; r++) {
            const int k = before.getKerning(l, r);
            pairs += k != 0;
            same += k == after.getKerning(l, r);
        }
    }
    EXPECT_GT(pairs, 100);
    EXPECT_EQ(same, 256 * 256);
    // asked while off, the table is there too; the setting stays off
    vqTrueTypeFont asked;
    asked.loadFont(kDejaVu, 18, true, true);
    EXPECT_EQ(asked.getKerning(entryOf('A'), entryOf('V')), before.getKerning(entryOf('A'), entryOf('V')));
    EXPECT_FALSE(asked.getKerning());

    // a bitmap font has no kerning: widths as without it
    vqTrueTypeFont pcf;
    pcf.loadFont("/usr/share/fonts/X11/misc/6x13-ISO8859-1.pcf.gz", 10);
    ASSERT_TRUE(pcf.loaded);
    const float w = pcf.stringWidth("AVAT To");
    pcf.setKerning(true);
    EXPECT_EQ(pcf.stringWidth("AVAT To"), w);
    EXPECT_EQ(pcf.getKerning(entryOf('A'), entryOf('V')), 0);
}

} // namespace
