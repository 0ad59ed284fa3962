// The drawings drawingBench times, shared by the kit's program and the peers':
// a 1,000-vertex concave path with two holes, and 1,000 polylines of ten
// segments each (10,000 lines), all in a 1024 x 768 window.
#pragma once

#include <cmath>
#include <vector>

namespace drawing {

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kOuter = 900, kHole = 50;        // 900 + 2 x 50 = 1,000 vertices
constexpr int kPolylines = 1000, kSegments = 10;
constexpr float kThickWidth = 4;

// x, y pairs: the outer outline (a wavy star, concave), then the two holes
inline std::vector<std::vector<float>> pathContours()
{
    std::vector<std::vector<float>> c(3);
    for (int i = 0; i < kOuter; i++) {
        const double a = 2 * M_PI * i / kOuter;
        const double r = 300 + 60 * std::sin(7 * a) + 25 * std::sin(23 * a);
        c[0].push_back((float)(512 + r * std::cos(a)));
        c[0].push_back((float)(384 + r * std::sin(a)));
    }
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < kHole; i++) {
            const double a = 2 * M_PI * i / kHole;
            c[1 + h].push_back((float)(512 + (h ? 110 : -110) + 60 * std::cos(a)));
            c[1 + h].push_back((float)(384 + 60 * std::sin(a)));
        }
    return c;
}

// kPolylines polylines of kSegments + 1 points, x, y pairs one after another
inline std::vector<float> polylines()
{
    std::vector<float> xy;
    unsigned s = 12345;
    auto rnd = [&s] { s = s * 1103515245u + 12345u; return (s >> 8 & 0xffff) / 65536.f; };
    for (int p = 0; p < kPolylines; p++) {
        float x = 40 + rnd() * (kWidth - 80), y = 40 + rnd() * (kHeight - 80);
        for (int k = 0; k <= kSegments; k++) {
            xy.push_back(x);
            xy.push_back(y);
            x += (rnd() - 0.5f) * 60;
            y += (rnd() - 0.5f) * 60;
        }
    }
    return xy;
}

} // namespace drawing
