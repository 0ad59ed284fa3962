// SFML's program for drawingBench (a benchmark reference only, built where
// Debian's libsfml-dev is installed): the same drawings with sf::VertexArray in
// a 1024 x 768 sf::RenderWindow, frame rate over 3 s after 1 s. "thick" builds
// each segment's quad and a disc at every joint into one triangle array each
// frame (SFML has no line width or joins); "thin" is one sf::Lines array;
// "path" is not drawn: sf::ConvexShape fills convex outlines only.
#include "drawingScene.h"
#include "benchChild.h"     // benchMonoSeconds()

#include <SFML/Graphics.hpp>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

void addThick(sf::VertexArray& va, const std::vector<float>& xy)
{
    const int stride = (drawing::kSegments + 1) * 2;
    const float hw = drawing::kThickWidth / 2;
    const int sides = 10;   // as many as the kit's disc at this width
    for (int p = 0; p < drawing::kPolylines; p++) {
        const float* q = &xy[p * stride];
        for (int k = 0; k < drawing::kSegments; k++) {
            const float x0 = q[2 * k], y0 = q[2 * k + 1], x1 = q[2 * k + 2], y1 = q[2 * k + 3];
            const float dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
            const float nx = -dy / len * hw, ny = dx / len * hw;
            const sf::Vector2f a(x0 + nx, y0 + ny), b(x1 + nx, y1 + ny), c(x1 - nx, y1 - ny), d(x0 - nx, y0 - ny);
            for (const sf::Vector2f& v : {a, b, c, a, c, d}) va.append(sf::Vertex(v));
            if (k == 0) continue;
            for (int s = 0; s < sides; s++) {
                const float a0 = 2 * M_PI * s / sides, a1 = 2 * M_PI * (s + 1) / sides;
                va.append(sf::Vertex(sf::Vector2f(x0, y0)));
                va.append(sf::Vertex(sf::Vector2f(x0 + hw * std::cos(a0), y0 + hw * std::sin(a0))));
                va.append(sf::Vertex(sf::Vector2f(x0 + hw * std::cos(a1), y0 + hw * std::sin(a1))));
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "empty";
    if (mode == "path") {
        printf("cannot: sf::ConvexShape fills convex outlines only\n");
        return 3;
    }
    const std::vector<float> xy = drawing::polylines();
    sf::RenderWindow window(sf::VideoMode(drawing::kWidth, drawing::kHeight), "");
    window.setVerticalSyncEnabled(false);
    sf::VertexArray thick(sf::Triangles), thin(sf::Lines);
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
    for (;;) {
        sf::Event e;
        while (window.pollEvent(e)) {}
        window.clear(sf::Color(200, 200, 200));
        if (mode == "thick") {
            thick.clear();
            addThick(thick, xy);
            window.draw(thick);
        } else if (mode == "thin") {
            thin.clear();
            const int stride = (drawing::kSegments + 1) * 2;
            for (int p = 0; p < drawing::kPolylines; p++)
                for (int k = 0; k < drawing::kSegments; k++) {
                    const float* q = &xy[p * stride + k * 2];
                    thin.append(sf::Vertex(sf::Vector2f(q[0], q[1])));
                    thin.append(sf::Vertex(sf::Vector2f(q[2], q[3])));
                }
            window.draw(thin);
        }
        window.display();
        frames++;
        const double now = benchMonoSeconds();
        if (frames == 1) start = now;
        if (now - start >= 1.0 && countFrom == 0) {
            countFrom = frames;
            countStart = now;
        }
        if (countFrom && now - countStart >= 3.0) {
            printf("fps %.3f\n", (frames - countFrom) / (now - countStart));
            return 0;
        }
    }
}
