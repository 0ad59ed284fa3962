//----------------------------------------------------------------------------
// gifPalette - the movie writer's GIF pictures: each picture gets a palette of
// its own colours. A picture of at most 256 colours keeps every one exactly
// (a sketch's flat colours come back as drawn); one of more gets its commonest
// colours exactly, then a 6 x 6 x 6 cube, and the colours between are dithered
// (ordered, 4 x 4), those of the palette itself never.
//----------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class GifPalette {
public:
    // Indexes a w x h picture of blue, green, red bytes (rows w * 3 apart, top
    // first) into out, outW x outH entries (rows outStride apart; columns and
    // rows past the picture repeat its last ones), and fills palette with 256
    // entries as 0xAARRGGBB (opaque; those unused black).
    void index(const uint8_t* bgr, int w, int h, uint8_t* out, int outStride, int outW, int outH,
               uint32_t palette[256]);

private:
    // exact colours counted in an open-addressed table of 24-bit keys
    static constexpr int kSlots = 1 << 16;
    std::vector<uint32_t> keys;     // colour + 1; 0: an empty slot
    std::vector<uint32_t> counts;   // pixels of the colour
    std::vector<int16_t> entry;     // its palette entry, or -1
    std::vector<uint8_t> nearest;   // 15-bit colour -> nearest entry (dithered pictures)
    uint32_t nearestFor[256] = {};  // the palette `nearest` was made for
    bool bNearest = false;

    int slotOf(uint32_t bgr) const;
    int countColours(const uint8_t* bgr, size_t n, int limit);
};
