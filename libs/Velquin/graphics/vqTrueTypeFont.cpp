#include "vqTrueTypeFont.h"

#include <GL/freeglut.h>   // glutGet(GLUT_INIT_STATE), GL
#include <GL/glx.h>        // glXGetCurrentContext()
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <cstdio>    // printf()
#include <cstring>   // memset()

//--- glyph ownership ----------------------------------------------------------

struct vqTrueTypeFont::GlyphStore {
    bakedGlyph* glyphs = nullptr;
    GLuint* textures = nullptr;
    int count = 0;

    ~GlyphStore()
    {
        // NOTE: a font may outlive the window: at process end GLUT may already
        // have torn down its context, and GL must not be called without one.
        if (textures && count > 0 && glutGet(GLUT_INIT_STATE) && glXGetCurrentContext()) {
            glDeleteTextures(count, textures);
        }
        delete[] glyphs;
        delete[] textures;
    }
};

//--- internal helpers ---------------------------------------------------------
namespace {

// Glyph entry i holds this character code; a text byte c selects entry c - 33.
constexpr int kFirstCode = 33;
// Spaces advance by the bitmap width of the letter p.
constexpr int kSpaceGlyph = 'p' - kFirstCode;
// Largest glyph texture side the kit bakes. Glyphs of about 2000 pixels (1500
// points) still fit; far beyond, 95 such textures would take gigabytes.
constexpr int kMaxGlyphTexture = 2048;
// NOTE: a glyph may also be far larger than its font's size: a crafted font of a
// few hundred bytes makes every glyph 1400 pixels at 12 points, and baking 351 of
// them takes gigabytes and half a minute. No Latin-1 glyph of a real font spans
// more than a few ems, so glyphs beyond this many ems (at least kMinGlyphLimit
// pixels) are baked empty as well, before FreeType renders them.
constexpr int kMaxGlyphEms = 4;
constexpr int kMinGlyphLimit = 64;

// A glyph bitmap read as 8-bit coverage whatever FreeType delivered: grey rows
// at the bitmap's pitch, 1-bit rows unpacked, other depths converted to grey.
class Coverage {
public:
    Coverage(FT_Library library, const FT_Bitmap& src)
        : rows(int(src.rows)), width(int(src.width))
    {
        FT_Bitmap_Init(&converted);
        const FT_Bitmap* b = &src;
        if (src.pixel_mode != FT_PIXEL_MODE_GRAY && src.pixel_mode != FT_PIXEL_MODE_MONO) {
            // the converted copy has 1 byte per pixel and num_grays levels
            if (FT_Bitmap_Convert(library, &src, &converted, 1) == 0) {
                b = &converted;
            } else {
                rows = width = 0;
            }
        }
        mono = b->pixel_mode == FT_PIXEL_MODE_MONO;
        levels = b->num_grays > 1 ? b->num_grays - 1 : 255;
        buffer = b->buffer;
        pitch = b->pitch;
        if (!buffer) rows = width = 0;
        owner = library;
    }
    ~Coverage() { FT_Bitmap_Done(owner, &converted); }
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;

    // Row r counted from the top: a negative pitch stores the bottom row first.
    const unsigned char* row(int r) const
    {
        return pitch >= 0 ? buffer + long(r) * pitch : buffer + long(rows - 1 - r) * -long(pitch);
    }
    // Coverage 0-255 of column c in a row
    unsigned char at(const unsigned char* line, int c) const
    {
        if (mono) return ((line[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
        if (levels == 255) return line[c];
        return (unsigned char)((line[c] * 255 + levels / 2) / levels);
    }

    // 256-level grey: coverage is the byte itself
    bool isGrey() const { return !mono && levels == 255; }

    int rows, width;

private:
    FT_Library owner;
    FT_Bitmap converted;
    const unsigned char* buffer = nullptr;
    int pitch = 0;
    bool mono = false;
    int levels = 255;
};

// Whole pixels the rendered bitmap of an outline will span at most: the
// outline's control box widened to the pixel grid, plus one for rounding.
void outlineSpan(FT_Outline* outline, long* w, long* h)
{
    FT_BBox box;
    FT_Outline_Get_CBox(outline, &box);
    *w = ((box.xMax + 63) >> 6) - (box.xMin >> 6) + 1;
    *h = ((box.yMax + 63) >> 6) - (box.yMin >> 6) + 1;
}

} // namespace

//--- public functions ---------------------------------------------------------

vqTrueTypeFont::vqTrueTypeFont()
    : loaded(false), antialiased(false), fullCharacterSet(false), glyphCount(0),
      lineHeight(0), glyphs(nullptr), glyphTextures(nullptr)
{
}

void vqTrueTypeFont::loadFont(const char* fileName, int size)
{
    loadFont(fileName, size, true, false);
}

void vqTrueTypeFont::loadFont(const char* fileName, int size, bool _antialiased, bool _fullCharacterSet)
{
    loaded = false;
    antialiased = _antialiased;
    fullCharacterSet = _fullCharacterSet;

    // the earlier glyphs go (a copy of this font keeps them while it lives)
    store.reset();
    glyphs = nullptr;
    glyphTextures = nullptr;
    glyphCount = 0;

    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        printf("PROBLEM WITH FT lib \n");
        return;
    }
    FT_Face face;
    if (!fileName || FT_New_Face(library, fileName, 0, &face)) {
        FT_Done_FreeType(library);
        return;
    }

    FT_Set_Char_Size(face, FT_F26Dot6(size) * 64, FT_F26Dot6(size) * 64, 96, 96);
    lineHeight = size * 1.43f;

    // glyphs too big for a texture are baked as empty ones, keeping their advance
    GLint maxTexSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexSize);
    if (maxTexSize > kMaxGlyphTexture) maxTexSize = kMaxGlyphTexture;
    // outline glyphs are bounded by the size too (in pixels per em, as FreeType set it)
    long outlineLimit = maxTexSize;
    if (face->size) {
        long ppem = face->size->metrics.x_ppem > face->size->metrics.y_ppem
                        ? face->size->metrics.x_ppem : face->size->metrics.y_ppem;
        long bySize = ppem * kMaxGlyphEms > kMinGlyphLimit ? ppem * kMaxGlyphEms : kMinGlyphLimit;
        if (bySize < outlineLimit) outlineLimit = bySize;
    }

    std::shared_ptr<GlyphStore> baked = std::make_shared<GlyphStore>();
    baked->count = fullCharacterSet ? 256 : 95;
    baked->glyphs = new bakedGlyph[baked->count];
    baked->textures = new GLuint[baked->count];
    glGenTextures(baked->count, baked->textures);

    const GLint filter = antialiased ? GL_LINEAR : GL_NEAREST;
    const FT_Render_Mode mode = antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    FT_GlyphSlot slot = face->glyph;

    for (int i = 0; i < baked->count; i++) {
        FT_UInt index = FT_Get_Char_Index(face, (i + kFirstCode) % 256);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) {
            if (antialiased) printf("error with FT_Load_Glyph %i \n", i);
            else printf("error with FT_Load_Glyph%i \n", i);
        }
        bool fits = true;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            long w, h;
            outlineSpan(&slot->outline, &w, &h);
            fits = w + 2 <= outlineLimit && h + 2 <= outlineLimit;
        }
        if (fits) FT_Render_Glyph(slot, mode);

        Coverage bitmap(library, slot->bitmap);
        if (!fits || bitmap.width + 2 > maxTexSize || bitmap.rows + 2 > maxTexSize) {
            bitmap.width = bitmap.rows = 0;
        }
        const int width = bitmap.width;
        const int rows = bitmap.rows;
        const int W = vqNextPow2(width + 2);
        const int H = vqNextPow2(rows + 2);

        bakedGlyph& g = baked->glyphs[i];
        g.index = i;
        g.bearingTop = slot->bitmap_top;
        g.bitmapWidth = width;
        g.advance = int(slot->advance.x >> 6);
        g.bitmapRows = rows;
        g.bearingLeft = slot->bitmap_left;
        g.texExtentX = float(width) / float(W);
        g.texExtentY = float(rows) / float(H);
        g.texOffsetX = float(width + 1) / float(W) - g.texExtentX;
        g.texOffsetY = float(rows + 1) / float(H) - g.texExtentY;

        // luminance, alpha per texel; the ring around the bitmap stays 0, 0
        unsigned char* texels = new unsigned char[size_t(2) * W * H];
        memset(texels, 0, size_t(2) * W * H);
        for (int r = 0; r < rows; r++) {
            const unsigned char* line = bitmap.row(r);
            unsigned char* out = texels + 2 * (size_t(r + 1) * W + 1);
            if (antialiased && bitmap.isGrey()) {
                for (int c = 0; c < width; c++) {
                    out[2 * c] = 255;
                    out[2 * c + 1] = line[c];
                }
                continue;
            }
            for (int c = 0; c < width; c++) {
                unsigned char a = bitmap.at(line, c);
                out[2 * c] = 255;
                out[2 * c + 1] = antialiased ? a : (a >= 128 ? 255 : 0);
            }
        }

        glBindTexture(GL_TEXTURE_2D, baked->textures[i]);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // rows of 2 * W bytes, W >= 2, suit the default unpack alignment of 4
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, W, H, 0, GL_LUMINANCE_ALPHA,
                     GL_UNSIGNED_BYTE, texels);
        delete[] texels;
    }

    FT_Done_Face(face);
    FT_Done_FreeType(library);

    store = baked;
    glyphs = baked->glyphs;
    glyphTextures = baked->textures;
    glyphCount = baked->count;
    loaded = true;
}

void vqTrueTypeFont::setLineHeight(float height)
{
    lineHeight = height;
}

float vqTrueTypeFont::getLineHeight()
{
    return lineHeight;
}

void vqTrueTypeFont::drawChar(int i, float x, float y)
{
    if (!loaded) { printf("Error : font not allocated -- line %d in %s\n", __LINE__, __FILE__); return; }
    if (i < 0 || i >= glyphCount) return;
    if (!glIsTexture(glyphTextures[i])) return;

    const bakedGlyph& g = glyphs[i];
    const float left = x + g.bearingLeft;
    const float right = left + g.bitmapWidth;
    const float top = y + g.bearingTop;
    const float bottom = y - (g.bitmapRows - g.bearingTop);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, glyphTextures[i]);
    glNormal3f(0, 0, 1);
    // texture rows run top row first, the screen's y upwards
    glBegin(GL_QUADS);
    glTexCoord2d(g.texOffsetX, g.texOffsetY);
    glVertex2f(left, top);
    glTexCoord2d(g.texOffsetX, g.texOffsetY + g.texExtentY);
    glVertex2f(left, bottom);
    glTexCoord2d(g.texOffsetX + g.texExtentX, g.texOffsetY + g.texExtentY);
    glVertex2f(right, bottom);
    glTexCoord2d(g.texOffsetX + g.texExtentX, g.texOffsetY);
    glVertex2f(right, top);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void vqTrueTypeFont::drawString(const char* text, float x, float y)
{
    if (!loaded) { printf("Error : font not allocated -- line %d in %s\n", __LINE__, __FILE__); return; }
    if (!text) return;

    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    float px = x;
    float py = y;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        const int c = *p;
        if (c == '\n') {
            px = x;
            py -= lineHeight;
        } else if (c == ' ') {
            if (kSpaceGlyph < glyphCount) px += glyphs[kSpaceGlyph].bitmapWidth;
        } else if (c - kFirstCode >= 0 && c - kFirstCode < glyphCount) {
            drawChar(c - kFirstCode, px, py);
            px += glyphs[c - kFirstCode].advance;
        }
    }

    glPopAttrib();
}

float vqTrueTypeFont::stringWidth(const char* text)
{
    if (!text) return 0;
    float widest = 0;
    float w = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        const int c = *p;
        if (c == '\n') {
            if (w > widest) widest = w;
            w = 0;
        } else if (c == ' ') {
            // a font that was never loaded has no p to measure: a space adds 0
            if (kSpaceGlyph < glyphCount) w += glyphs[kSpaceGlyph].bitmapWidth;
        } else if (c - kFirstCode >= 0 && c - kFirstCode < glyphCount) {
            w += glyphs[c - kFirstCode].advance;
        }
    }
    return w > widest ? w : widest;
}

float vqTrueTypeFont::stringHeight(const char* text)
{
    if (!text) return 0;
    float h = 0;
    float lineTop = 0;
    bool first = true;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        const int c = *p;
        if (c == '\n') {
            if (first) {
                h += lineTop;
                first = false;
            } else {
                h += lineHeight;
            }
            lineTop = 0;
        } else if (c != ' ' && c - kFirstCode >= 0 && c - kFirstCode < glyphCount) {
            const int top = glyphs[c - kFirstCode].bearingTop;
            if (top > lineTop) lineTop = float(top);
        }
    }
    return h + lineTop;
}

int vqTrueTypeFont::vqNextPow2(int a)
{
    // doubling past 2^30 would overflow an int
    int p = 1;
    while (p < a && p < (1 << 30)) p *= 2;
    return p;
}
