//----------------------------------------------------------------------------
// vqTrueTypeFont - outline fonts baked into one GL texture per glyph
//----------------------------------------------------------------------------
#pragma once

#include <memory>

// One baked glyph: its bitmap metrics in pixels and where its texels lie in
// its texture (the bitmap sits inside a one-texel transparent ring).
struct bakedGlyph {
    int index;          // the entry's own position in the table
    int bearingTop;     // bitmap rows above the baseline
    int bitmapWidth;
    int advance;        // horizontal advance in whole pixels, rounded down
    int bitmapRows;
    int bearingLeft;    // pixels from the pen to the bitmap's left edge
    float texExtentX;   // bitmapWidth / texture width
    float texExtentY;   // bitmapRows / texture height
    float texOffsetX;   // one texel: the coordinate of the glyph's first column
    float texOffsetY;   // one texel: the coordinate of the glyph's first row
};

// Entry i of the table holds character code (i + 33) modulo 256; a text byte c
// is drawn from entry c - 33. Newline and space are handled without a glyph.
class vqTrueTypeFont {
public:
    vqTrueTypeFont();

    // Renders the font file's characters 33-127 (or all 256 with fullCharacterSet)
    // at size points, 96 dpi, and bakes each into a texture. Needs the window's GL
    // context. A file FreeType cannot open leaves the font not loaded, silently.
    void loadFont(const char* fileName, int size);
    void loadFont(const char* fileName, int size, bool antialiased, bool fullCharacterSet);

    // Distance between baselines in pixels (size x 1.43 after loadFont)
    void setLineHeight(float height);
    float getLineHeight();

    // One glyph by table index with its pen at (x, y), y on the baseline;
    // an index outside the table draws nothing
    void drawChar(int i, float x, float y);
    // Text in the current colour from the first baseline at (x, y); newline goes
    // one lineHeight down, bytes without a glyph are skipped
    void drawString(const char* text, float x, float y);
    // Widest line: advances, plus the bitmap width of p for each space
    float stringWidth(const char* text);
    // First line's tallest bearingTop, lineHeight per further line, and the
    // last line's tallest bearingTop; descenders do not count
    float stringHeight(const char* text);

    // Smallest power of two not below a; 1 for every a <= 1
    int vqNextPow2(int a);

    bool loaded;
    bool antialiased;
    bool fullCharacterSet;
    int glyphCount;
    float lineHeight;
    bakedGlyph* glyphs;            // glyphCount entries
    unsigned int* glyphTextures;   // GL texture names, entry i for glyphs[i]

private:
    // Owns the tables and textures above; copies of a font share it, and the
    // last one to let go releases them.
    struct GlyphStore;
    std::shared_ptr<GlyphStore> store;
};
