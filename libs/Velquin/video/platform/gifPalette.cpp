#include "gifPalette.h"

#include <algorithm>
#include <cstring>

//--- internal helpers ---------------------------------------------------------
namespace {

// 4 x 4 ordered dither thresholds, centred on 0 (sixteenths)
const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
const int kCubeStep = 51;              // the cube's levels: 0, 51, ..., 255
const int kCommonEntries = 256 - 216;  // a dithered picture's own colours beside the cube

// A pixel's key: 0x00RRGGBB, the palette's own layout
uint32_t keyOf(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
}

uint32_t argbOf(uint32_t key)
{
    return 0xFF000000u | key;
}

int clamp255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

} // namespace

//--- private ------------------------------------------------------------------
int GifPalette::slotOf(uint32_t bgr) const
{
    // Fibonacci hashing spreads a sketch's near colours over the table
    uint32_t i = (bgr * 2654435769u) >> 16;
    while (keys[i] != 0 && keys[i] != bgr + 1) i = (i + 1) & (kSlots - 1);
    return (int)i;
}

// Counts the picture's exact colours, up to limit of them (those after count
// for nothing)
int GifPalette::countColours(const uint8_t* bgr, size_t n, int limit)
{
    keys.assign(kSlots, 0);
    counts.assign(kSlots, 0);
    entry.assign(kSlots, -1);
    int distinct = 0;
    uint32_t last = 0xFFFFFFFFu;
    int lastSlot = 0;
    for (size_t i = 0; i < n; i++) {
        const uint32_t c = keyOf(bgr + i * 3);
        if (c != last) {   // flat colours come in runs
            last = c;
            lastSlot = slotOf(c);
            if (keys[lastSlot] == 0) {
                if (distinct == limit) {   // the table is full enough
                    last = 0xFFFFFFFFu;
                    continue;
                }
                keys[lastSlot] = c + 1;
                distinct++;
            }
        }
        counts[lastSlot]++;
    }
    return distinct;
}

//--- public -------------------------------------------------------------------
void GifPalette::index(const uint8_t* bgr, int w, int h, uint8_t* out, int outStride, int outW, int outH,
                       uint32_t palette[256])
{
    const size_t n = (size_t)w * h;
    // past 256 colours the first kSlots / 2 are counted: enough to find a
    // dithered picture's commonest ones
    const int distinct = countColours(bgr, n, kSlots / 2);
    int used = 0;
    std::fill(palette, palette + 256, 0xFF000000u);
    if (distinct <= 256) {
        for (int s = 0; s < kSlots; s++) {
            if (keys[s] == 0) continue;
            entry[s] = (int16_t)used;
            palette[used++] = argbOf(keys[s] - 1);
        }
    } else {
        // the commonest colours exactly, then the cube for everything else
        std::vector<int> order;
        for (int s = 0; s < kSlots; s++) {
            if (keys[s] != 0) order.push_back(s);
        }
        const size_t take = std::min<size_t>(order.size(), kCommonEntries);
        std::partial_sort(order.begin(), order.begin() + take, order.end(),
                          [&](int a, int b) { return counts[a] > counts[b]; });
        for (size_t k = 0; k < take; k++) {
            entry[order[k]] = (int16_t)used;
            palette[used++] = argbOf(keys[order[k]] - 1);
        }
        for (int i = 0; i < 216; i++) {
            const int r = i / 36, g = (i / 6) % 6, b = i % 6;
            palette[used++] = 0xFF000000u | ((r * kCubeStep) << 16) | ((g * kCubeStep) << 8) | (b * kCubeStep);
        }
        // the nearest entry for each 15-bit colour, made again only for a new palette
        if (!bNearest || memcmp(nearestFor, palette, sizeof nearestFor) != 0) {
            nearest.resize(32768);
            for (int c = 0; c < 32768; c++) {
                const int r = ((c >> 10) & 31) * 255 / 31, g = ((c >> 5) & 31) * 255 / 31, b = (c & 31) * 255 / 31;
                int best = 0, bestD = 1 << 30;
                for (int e = 0; e < 256; e++) {
                    const int dr = r - (int)((palette[e] >> 16) & 255), dg = g - (int)((palette[e] >> 8) & 255),
                              db = b - (int)(palette[e] & 255);
                    const int d = dr * dr + dg * dg + db * db;
                    if (d < bestD) bestD = d, best = e;
                }
                nearest[c] = (uint8_t)best;
            }
            memcpy(nearestFor, palette, sizeof nearestFor);
            bNearest = true;
        }
    }
    uint32_t last = 0xFFFFFFFFu;
    int lastEntry = 0;
    for (int y = 0; y < outH; y++) {
        const uint8_t* row = bgr + (size_t)std::min(y, h - 1) * w * 3;
        uint8_t* o = out + (size_t)y * outStride;
        for (int x = 0; x < outW; x++) {
            const uint8_t* p = row + std::min(x, w - 1) * 3;
            const uint32_t c = keyOf(p);
            if (c == last) {
                if (lastEntry >= 0) {
                    o[x] = (uint8_t)lastEntry;
                    continue;
                }
            } else {
                last = c;
                const int s = slotOf(c);
                lastEntry = keys[s] != 0 ? entry[s] : -1;
                if (lastEntry >= 0) {
                    o[x] = (uint8_t)lastEntry;
                    continue;
                }
            }
            // a colour between the palette's: the cube's step spread by the threshold
            const int t = (kBayer[y & 3][x & 3] * 2 - 15) * kCubeStep / 32;
            const int b = clamp255(p[0] + t), g = clamp255(p[1] + t), r = clamp255(p[2] + t);
            o[x] = nearest[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
        }
    }
}
