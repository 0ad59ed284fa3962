//----------------------------------------------------------------------------
/// \file
/// vqTrueTypeFont - outline fonts baked into one GL texture per glyph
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
    /// name) leaves the font not loaded, silently; a FreeType that cannot start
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
};

/// @}
