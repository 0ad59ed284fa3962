#include "vqTrueTypeFont.h"

#include "vqLoadMessage.h"           // vqFileProblem(), vqPrintLoadFailure()
#include "vqVectorSave.h"            // vqVectorLeftOut()

#include <GL/freeglut.h>   // glutGet(GLUT_INIT_STATE), GL
#include <GL/glx.h>        // glXGetCurrentContext()
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>   // std::stable_sort()
#include <cstdio>      // printf()
#include <cstring>     // memset(), memcpy()
#include <string>
#include <vector>

//--- glyph ownership ----------------------------------------------------------

struct vqTrueTypeFont::GlyphStore {
    bakedGlyph* glyphs = nullptr;
    GLuint* textures = nullptr;   // entry i: glyph i's own texture, or its atlas page
    int count = 0;
    GLint filter = GL_LINEAR;
    // each glyph's own texture size, kept when batched to bake it back
    std::vector<int> cellW, cellH;
    // batched only: the atlas pages and each glyph's cell on its page
    std::vector<GLuint> pages;
    std::vector<int> pageW, pageH, pageOf, cellX, cellY;
    // kerning in whole pixels, count x count with the left glyph major; empty
    // for a font without kerning; baked only once kerning is asked for
    std::vector<short> kern;
    bool bKernBaked = false;
    std::string fileName;   // to bake kerning later
    int size = 0;

    // one W x H luminance-alpha buffer per glyph, as its own texture holds it
    typedef std::vector<std::vector<unsigned char>> Cells;

    void bakeOwn(Cells& cells);
    void bakeAtlas(Cells& cells);
    Cells readCells() const;
    void bakeKerning(FT_Face face);
    long bytes() const;

    ~GlyphStore()
    {
        // NOTE: a font may outlive the window: at process end GLUT may already
        // have torn down its context, and GL must not be called without one.
        if (glutGet(GLUT_INIT_STATE) && glXGetCurrentContext()) {
            if (!pages.empty()) glDeleteTextures(GLsizei(pages.size()), pages.data());
            else if (textures && count > 0) glDeleteTextures(count, textures);
        }
        delete[] glyphs;
        delete[] textures;
    }
};

//--- module state -------------------------------------------------------------

// x, y, s, t of each corner of the batched quads of the string being drawn
static std::vector<float> batchVerts;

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

int nextPow2(int a)
{
    int p = 1;
    while (p < a && p < (1 << 30)) p *= 2;
    return p;
}

// Uploads a glyph's or a page's luminance-alpha texels with the font's filter
void uploadTexture(GLuint tex, int W, int H, GLint filter, const unsigned char* texels)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // rows of 2 * W bytes, W >= 2, suit the default unpack alignment of 4
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, W, H, 0, GL_LUMINANCE_ALPHA,
                 GL_UNSIGNED_BYTE, texels);
}

// Texture coordinates of a glyph in its own W x H texture, bitmap at texel (1, 1)
void ownCoords(bakedGlyph& g, int W, int H)
{
    g.texExtentX = float(g.bitmapWidth) / float(W);
    g.texExtentY = float(g.bitmapRows) / float(H);
    g.texOffsetX = float(g.bitmapWidth + 1) / float(W) - g.texExtentX;
    g.texOffsetY = float(g.bitmapRows + 1) / float(H) - g.texExtentY;
}

// Largest atlas page side: the GL's limit, and no page beyond 32 MiB of texels
constexpr int kMaxAtlasPage = 4096;

int atlasLimit()
{
    GLint maxTex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
    return maxTex < kMaxAtlasPage ? int(maxTex) : kMaxAtlasPage;
}

// Walks a string the way drawString sets it: a newline goes back to x one
// lineHeight down, a space moves the pen by p's bitmap width, a glyph by the
// kerning after the glyph before it on the line (kern null: none) and then its
// advance. Calls glyph(i, px, py) with each glyph's pen, and lineEnd(px) where
// each line but the last ends. Bytes without a glyph are skipped.
template <class Glyph, class LineEnd>
void walkPen(const char* text, float x, float y, float lineHeight, const bakedGlyph* glyphs,
             int glyphCount, const short* kern, Glyph glyph, LineEnd lineEnd)
{
    int prev = -1;
    float px = x;
    float py = y;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        const int c = *p;
        if (c == '\n') {
            lineEnd(px);
            px = x;
            py -= lineHeight;
            prev = -1;
        } else if (c == ' ') {
            // a font that was never loaded has no p to measure: a space adds 0
            if (kSpaceGlyph < glyphCount) px += glyphs[kSpaceGlyph].bitmapWidth;
            prev = -1;
        } else if (c - kFirstCode >= 0 && c - kFirstCode < glyphCount) {
            const int i = c - kFirstCode;
            if (kern && prev >= 0) px += kern[size_t(prev) * glyphCount + i];
            glyph(i, px, py);
            px += glyphs[i].advance;
            prev = i;
        }
    }
    lineEnd(px);
}

} // namespace

//--- glyph stores -------------------------------------------------------------

// One texture per glyph, as the kit always baked them
void vqTrueTypeFont::GlyphStore::bakeOwn(Cells& cells)
{
    glGenTextures(count, textures);
    for (int i = 0; i < count; i++) {
        ownCoords(glyphs[i], cellW[i], cellH[i]);
        uploadTexture(textures[i], cellW[i], cellH[i], filter, cells[i].data());
        std::vector<unsigned char>().swap(cells[i]);
    }
}

// Shelves of cells, tallest first. A cell is the glyph's bitmap in its clear
// one-texel ring, as in its own texture, and one more clear texel parts it from
// the next cell: a filter reading past the quad by up to a texel finds only the
// ring, never a neighbour. Pages have power-of-two sides like the glyph
// textures, so texel coordinates stay exact binary fractions.
void vqTrueTypeFont::GlyphStore::bakeAtlas(Cells& cells)
{
    const int maxSide = atlasLimit();
    std::vector<int> order(count);
    long area = 0;
    int widest = 1, tallest = 1;
    for (int i = 0; i < count; i++) {
        order[i] = i;
        const int w = glyphs[i].bitmapWidth + 2, h = glyphs[i].bitmapRows + 2;
        area += long(w + 1) * (h + 1);
        if (w > widest) widest = w;
        if (h > tallest) tallest = h;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return glyphs[a].bitmapRows > glyphs[b].bitmapRows; });
    pageOf.assign(count, 0);
    cellX.assign(count, 0);
    cellY.assign(count, 0);

    // places every cell on pages of W x H; returns the rows each page uses
    auto place = [&](int W, int H) {
        std::vector<int> used(1, 0);
        int x = 0, y = 0, shelf = 0;
        for (int i : order) {
            const int w = glyphs[i].bitmapWidth + 2, h = glyphs[i].bitmapRows + 2;
            if (x + w > W) {
                x = 0;
                y += shelf + 1;
                shelf = 0;
            }
            if (y + h > H) {
                used.push_back(0);
                x = y = shelf = 0;
            }
            pageOf[i] = int(used.size()) - 1;
            cellX[i] = x;
            cellY[i] = y;
            if (y + h > used.back()) used.back() = y + h;
            if (h > shelf) shelf = h;
            x += w + 1;
        }
        return used;
    };
    int W = nextPow2(widest), H = nextPow2(tallest);
    while (long(W) * H < area && (W < maxSide || H < maxSide)) {
        if (W <= H && W < maxSide) W *= 2; else H *= 2;
    }
    std::vector<int> used = place(W, H);
    while (used.size() > 1 && (W < maxSide || H < maxSide)) {
        if (W <= H && W < maxSide) W *= 2; else H *= 2;
        used = place(W, H);
    }

    pages.assign(used.size(), 0);
    glGenTextures(GLsizei(pages.size()), pages.data());
    for (size_t p = 0; p < pages.size(); p++) {
        const int pw = W, ph = nextPow2(used[p]);   // the last page need not be full height
        std::vector<unsigned char> texels(size_t(2) * pw * ph, 0);
        for (int i = 0; i < count; i++) {
            if (pageOf[i] != int(p)) continue;
            const int w = glyphs[i].bitmapWidth + 2, h = glyphs[i].bitmapRows + 2;
            for (int r = 0; r < h; r++) {
                memcpy(&texels[2 * (size_t(cellY[i] + r) * pw + cellX[i])],
                       &cells[i][2 * size_t(r) * cellW[i]], size_t(2) * w);
            }
            bakedGlyph& g = glyphs[i];
            g.texExtentX = float(g.bitmapWidth) / float(pw);
            g.texExtentY = float(g.bitmapRows) / float(ph);
            g.texOffsetX = float(cellX[i] + 1) / float(pw);
            g.texOffsetY = float(cellY[i] + 1) / float(ph);
            textures[i] = pages[p];
        }
        uploadTexture(pages[p], pw, ph, filter, texels.data());
        pageW.push_back(pw);
        pageH.push_back(ph);
    }
}

// The glyphs' texels back from the GL, from their own textures or their pages
vqTrueTypeFont::GlyphStore::Cells vqTrueTypeFont::GlyphStore::readCells() const
{
    Cells cells(count);
    std::vector<std::vector<unsigned char>> page(pages.size());
    for (size_t p = 0; p < pages.size(); p++) {
        page[p].resize(size_t(2) * pageW[p] * pageH[p]);
        glBindTexture(GL_TEXTURE_2D, pages[p]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, page[p].data());
    }
    for (int i = 0; i < count; i++) {
        cells[i].assign(size_t(2) * cellW[i] * cellH[i], 0);
        if (pages.empty()) {
            // rows of 2 * W bytes, W >= 2, suit the default pack alignment of 4
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, cells[i].data());
            continue;
        }
        const int w = glyphs[i].bitmapWidth + 2, h = glyphs[i].bitmapRows + 2;
        const int p = pageOf[i];
        for (int r = 0; r < h; r++) {
            memcpy(&cells[i][2 * size_t(r) * cellW[i]],
                   &page[p][2 * (size_t(cellY[i] + r) * pageW[p] + cellX[i])], size_t(2) * w);
        }
    }
    return cells;
}

void vqTrueTypeFont::GlyphStore::bakeKerning(FT_Face face)
{
    bKernBaked = true;
    kern.clear();
    if (!face || !FT_HAS_KERNING(face)) return;
    std::vector<FT_UInt> index(count);
    for (int i = 0; i < count; i++) index[i] = FT_Get_Char_Index(face, (i + kFirstCode) % 256);
    kern.assign(size_t(count) * count, 0);
    bool any = false;
    for (int a = 0; a < count; a++) {
        for (int b = 0; b < count; b++) {
            FT_Vector d;
            if (!index[a] || !index[b] || FT_Get_Kerning(face, index[a], index[b], FT_KERNING_DEFAULT, &d))
                continue;
            // grid-fitted already; rounded in case a driver leaves fractions
            long px = (d.x + 32) >> 6;
            if (px < -32768) px = -32768;
            if (px > 32767) px = 32767;
            kern[size_t(a) * count + b] = short(px);
            any = any || px != 0;
        }
    }
    if (!any) kern.clear();
}

long vqTrueTypeFont::GlyphStore::bytes() const
{
    long n = 0;
    if (!pages.empty()) {
        for (size_t p = 0; p < pages.size(); p++) n += 2L * pageW[p] * pageH[p];
    } else {
        for (int i = 0; i < count; i++) n += 2L * cellW[i] * cellH[i];
    }
    return n;
}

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
    // NOTE: a pipe or a device is never opened: FreeType would wait on it for ever
    const std::string named = vqFileProblem(fileName);
    const bool bOpenable = named.empty() || named == "no such file" || named == "a folder";
    if (!fileName || !bOpenable || FT_New_Face(library, fileName, 0, &face)) {
        FT_Done_FreeType(library);
        vqPrintLoadFailure("vqTrueTypeFont", fileName, vqLoadProblem(fileName, "not a font this build reads"));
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
    baked->cellW.assign(baked->count, 2);
    baked->cellH.assign(baked->count, 2);
    baked->fileName = fileName;
    baked->size = size;
    // batched, the texels wait for the atlas; else each goes to its texture at once
    GlyphStore::Cells cells(bBatching ? baked->count : 0);
    if (!bBatching) glGenTextures(baked->count, baked->textures);

    const GLint filter = antialiased ? GL_LINEAR : GL_NEAREST;
    baked->filter = filter;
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
        ownCoords(g, W, H);
        baked->cellW[i] = W;
        baked->cellH[i] = H;

        // luminance, alpha per texel; the ring around the bitmap stays 0, 0
        std::vector<unsigned char> texels(size_t(2) * W * H, 0);
        for (int r = 0; r < rows; r++) {
            const unsigned char* line = bitmap.row(r);
            unsigned char* out = texels.data() + 2 * (size_t(r + 1) * W + 1);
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

        if (bBatching) cells[i].swap(texels);
        else uploadTexture(baked->textures[i], W, H, filter, texels.data());
    }
    if (bBatching) baked->bakeAtlas(cells);
    if (bKerning) baked->bakeKerning(face);

    FT_Done_Face(face);
    FT_Done_FreeType(library);

    adopt(baked);
    loaded = true;
}

void vqTrueTypeFont::adopt(const std::shared_ptr<GlyphStore>& s)
{
    store = s;
    glyphs = s->glyphs;
    glyphTextures = s->textures;
    glyphCount = s->count;
}

void vqTrueTypeFont::setBatching(bool batched)
{
    bBatching = batched;
    if (!loaded || !store || store->pages.empty() != batched) return;
    // a new store: copies of this font keep drawing from the old one
    const GlyphStore& old = *store;
    std::shared_ptr<GlyphStore> baked = std::make_shared<GlyphStore>();
    baked->count = old.count;
    baked->glyphs = new bakedGlyph[old.count];
    std::copy(old.glyphs, old.glyphs + old.count, baked->glyphs);
    baked->textures = new GLuint[old.count];
    baked->filter = old.filter;
    baked->cellW = old.cellW;
    baked->cellH = old.cellH;
    baked->kern = old.kern;
    baked->bKernBaked = old.bKernBaked;
    baked->fileName = old.fileName;
    baked->size = old.size;
    GlyphStore::Cells cells = old.readCells();
    if (batched) baked->bakeAtlas(cells);
    else baked->bakeOwn(cells);
    adopt(baked);
}

bool vqTrueTypeFont::getBatching()
{
    return bBatching;
}

void vqTrueTypeFont::setKerning(bool kerned)
{
    bKerning = kerned;
    if (!kerned || !loaded || !store || store->bKernBaked) return;
    // the table comes from the file the glyphs came from, at their size
    FT_Library library;
    if (FT_Init_FreeType(&library)) return;
    FT_Face face;
    if (FT_New_Face(library, store->fileName.c_str(), 0, &face) == 0) {
        FT_Set_Char_Size(face, FT_F26Dot6(store->size) * 64, FT_F26Dot6(store->size) * 64, 96, 96);
        store->bakeKerning(face);
        FT_Done_Face(face);
    } else {
        store->bKernBaked = true;
    }
    FT_Done_FreeType(library);
}

bool vqTrueTypeFont::getKerning()
{
    return bKerning;
}

int vqTrueTypeFont::getKerning(int left, int right)
{
    if (store && !store->bKernBaked) {
        const bool kerned = bKerning;
        setKerning(true);
        bKerning = kerned;
    }
    if (!store || store->kern.empty() || left < 0 || right < 0 || left >= glyphCount ||
        right >= glyphCount)
        return 0;
    return store->kern[size_t(left) * glyphCount + right];
}

long vqTrueTypeFont::getTextureBytes()
{
    return loaded && store ? store->bytes() : 0;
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
    // a saved SVG or PDF holds no atlas text: said once a file
    if (*text) vqVectorLeftOut("TrueType text");

    if (store && !store->pages.empty()) {
        drawBatched(text, x, y);
        return;
    }

    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    walkPen(text, x, y, lineHeight, glyphs, glyphCount, kernTable(),
            [&](int i, float px, float py) { drawChar(i, px, py); }, [](float) {});

    glPopAttrib();
}

// The same quads as drawChar's, with the same corners and texel coordinates,
// gathered per atlas page and sent in one draw call each.
void vqTrueTypeFont::drawBatched(const char* text, float x, float y)
{
    const GlyphStore& s = *store;
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    int last = -1;   // the string's last glyph, whose texture coordinate stays current
    for (size_t page = 0; page < s.pages.size(); page++) {
        batchVerts.clear();
        walkPen(text, x, y, lineHeight, glyphs, glyphCount, kernTable(), [&](int i, float px, float py) {
            if (s.pageOf[i] == int(page)) {
                const bakedGlyph& g = glyphs[i];
                const float left = px + g.bearingLeft;
                const float right = left + g.bitmapWidth;
                const float top = py + g.bearingTop;
                const float bottom = py - (g.bitmapRows - g.bearingTop);
                const float s0 = g.texOffsetX, s1 = float(double(g.texOffsetX) + g.texExtentX);
                const float t0 = g.texOffsetY, t1 = float(double(g.texOffsetY) + g.texExtentY);
                const float quad[16] = {left,  top,    s0, t0, left,  bottom, s0, t1,
                                        right, bottom, s1, t1, right, top,    s1, t0};
                batchVerts.insert(batchVerts.end(), quad, quad + 16);
            }
            if (page == 0) last = i;
        }, [](float) {});
        if (batchVerts.empty()) continue;
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), batchVerts.data());
        glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), batchVerts.data() + 2);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, s.pages[page]);
        glNormal3f(0, 0, 1);
        glDrawArrays(GL_QUADS, 0, GLsizei(batchVerts.size() / 4));
        glDisable(GL_TEXTURE_2D);
        glPopClientAttrib();
    }
    // as drawChar leaves it: the top right corner of the last glyph in its own texture
    if (last >= 0) {
        glTexCoord2d(double(glyphs[last].bitmapWidth + 1) / s.cellW[last], 1.0 / s.cellH[last]);
    }

    glPopAttrib();
}

const short* vqTrueTypeFont::kernTable() const
{
    return bKerning && store && !store->kern.empty() ? store->kern.data() : nullptr;
}

float vqTrueTypeFont::stringWidth(const char* text)
{
    if (!text) return 0;
    float widest = 0;
    walkPen(text, 0.f, 0.f, 0.f, glyphs, glyphCount, kernTable(), [](int, float, float) {},
            [&](float w) { widest = w > widest ? w : widest; });
    return widest;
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
