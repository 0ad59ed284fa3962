//----------------------------------------------------------------------------
/// \file
/// vqTrueTypeFont - outline fonts baked into one GL texture per glyph, or on
/// request into a shared atlas drawn in one batch per string
//----------------------------------------------------------------------------
#pragma once

#include <memory>

/// \addtogroup graphics
/// @{

/// One baked glyph: its bitmap metrics in pixels and where its texels lie in
/// its texture (the bitmap sits inside a one-texel transparent ring).
struct bakedGlyph {
    int index;          ///< the entry's own position in the table
    int bearingTop;     ///< bitmap rows above the baseline
    int bitmapWidth;    ///< bitmap width in pixels (0 for a glyph baked empty)
    int advance;        ///< horizontal advance in whole pixels, rounded down
    int bitmapRows;     ///< bitmap height in pixels (0 for a glyph baked empty)
    int bearingLeft;    ///< pixels from the pen to the bitmap's left edge
    float texExtentX;   ///< bitmapWidth / texture width
    float texExtentY;   ///< bitmapRows / texture height
    float texOffsetX;   ///< one texel: the coordinate of the glyph's first column
    float texOffsetY;   ///< one texel: the coordinate of the glyph's first row
};

/// An outline font rendered by FreeType at one size and baked into one texture per
/// glyph. Entry i of the table holds character code (i + 33) modulo 256; a text byte c
/// is drawn from entry c - 33. Newline and space are handled without a glyph.
/// Copies share the glyphs; loading through one copy leaves the others as they were.
class vqTrueTypeFont {
public:
    /// Not loaded, no glyphs, line height 0.
    vqTrueTypeFont();

    /// Antialiased, characters 33-127: loadFont(fileName, size, true, false).
    void loadFont(const char* fileName, int size);
    /// Renders the font file's characters 33-127 (or all 256 with fullCharacterSet)
    /// at size points, 96 dpi, and bakes each into a texture, grey levels when
    /// antialiased, else on or off with nearest filtering. Needs the window's GL
    /// context. The earlier glyphs go first. A file FreeType cannot open (or a null
    /// name, a pipe or a device, which are never opened) leaves the font not loaded
    /// and prints `vqTrueTypeFont: cannot load "<file>": <why>` (no such file, a
    /// folder, not a regular file, not a font this build reads); a FreeType that cannot start
    /// prints `PROBLEM WITH FT lib \n`. A glyph FreeType cannot load prints
    /// "error with FT_Load_Glyph" and its index. A glyph too large for a texture (2048
    /// pixels at most) or larger than 4 ems (64 pixels at least) is baked empty and
    /// keeps its advance.
    void loadFont(const char* fileName, int size, bool antialiased, bool fullCharacterSet);

    /// Distance between baselines in pixels (size x 1.43 after loadFont()).
    void setLineHeight(float height);
    /// Distance between baselines in pixels.
    float getLineHeight();

    /// One glyph by table index, in the current colour, with its pen at (x, y) in
    /// pixels, y on the baseline; an index outside the table draws nothing. A font
    /// not loaded prints "Error : font not allocated -- line" with the source line
    /// and file, and draws nothing.
    void drawChar(int i, float x, float y);
    /// Text in the current colour, alpha-blended, from the first baseline at (x, y) in
    /// pixels; newline goes one lineHeight down, bytes without a glyph are skipped, a
    /// space advances by the bitmap width of p. Null draws nothing; a font not loaded
    /// prints as drawChar() does. The blend state is restored afterwards.
    void drawString(const char* text, float x, float y);
    /// Widest line in pixels: advances, plus the bitmap width of p for each space;
    /// 0 for null or a font never loaded.
    float stringWidth(const char* text);
    /// Height in pixels: the first line's tallest bearingTop, lineHeight per further
    /// line, and the last line's tallest bearingTop; descenders do not count. 0 for null.
    float stringHeight(const char* text);

    /// Batching (off by default): the glyphs live in one atlas texture (a few if
    /// one would pass the GL's size limit) instead of one texture each, and
    /// drawString() sends a string's quads in one draw call per atlas page. Each
    /// glyph keeps its texels, its quad and its texel coordinates; glyphTextures[i]
    /// is then the page holding glyph i, and texOffset/texExtent are in that
    /// page's coordinates. Takes effect at once on a loaded font (its textures are
    /// rebaked from the GL's copy) and on every later loadFont().
    void setBatching(bool batched);
    /// Whether batching is on.
    bool getBatching();

    /// Kerning (off by default): the pen moves by the font file's kerning between
    /// each pair of glyphs on a line, in drawString() and stringWidth() alike. Bytes
    /// without a glyph do not part a pair; spaces and newlines do. The table is
    /// read at loadFont() when kerning is on, else from the font's file (as it is
    /// then) when first asked for.
    void setKerning(bool kerned);
    /// Whether kerning is on.
    bool getKerning();
    /// Whole pixels the pen moves between glyph entries left and right, whether
    /// kerning is on or not; 0 for a font without kerning or entries outside the table.
    int getKerning(int left, int right);

    /// Bytes of texture memory the glyphs take (2 per texel, power-of-two sides).
    long getTextureBytes();

    /// Smallest power of two not below a; 1 for every a <= 1, 2^30 for every a above it.
    int vqNextPow2(int a);

    bool loaded;             ///< loadFont() completed
    bool antialiased;        ///< as given to the last loadFont()
    bool fullCharacterSet;   ///< as given to the last loadFont()
    int glyphCount;          ///< 95, 256 with fullCharacterSet, 0 while not loaded
    float lineHeight;        ///< distance between baselines in pixels
    bakedGlyph* glyphs;            ///< glyphCount entries
    unsigned int* glyphTextures;   ///< GL texture names, entry i for glyphs[i]

private:
    // Owns the tables and textures above; copies of a font share it, and the
    // last one to let go releases them.
    struct GlyphStore;
    std::shared_ptr<GlyphStore> store;
    bool bBatching = false;
    bool bKerning = false;
    // the public pointers above from the store
    void adopt(const std::shared_ptr<GlyphStore>& s);
    void drawBatched(const char* text, float x, float y);
    // the pair table when kerning is on and the font has one, else null
    const short* kernTable() const;
};

/// @}
