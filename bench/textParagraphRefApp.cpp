// Reference for the text benchmark, built only where Debian's libsfml-dev is
// installed: the same paragraph, font and window size drawn every frame by
// sf::Text (16 pixels: the kit's 12 points at 96 dpi); with "empty" the same
// frames without the text. Prints what the kit's program prints.
#include "textParagraph.h"

#include <SFML/Graphics.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}
} // namespace

int main(int argc, char** argv)
{
    const bool empty = argc > 1 && strcmp(argv[1], "empty") == 0;
    sf::RenderWindow window(sf::VideoMode(1024, 768), "text reference");
    window.setVerticalSyncEnabled(false);
    sf::Font font;
    if (!font.loadFromFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) return 1;
    sf::Text text(benchParagraph(), font, 16);
    text.setFillColor(sf::Color::Black);
    text.setPosition(10, 8);
    long frames = 0, countFrom = 0;
    double start = 0, countStart = 0;
    for (;;) {
        sf::Event e;
        while (window.pollEvent(e)) {
        }
        window.clear(sf::Color::White);
        if (!empty) window.draw(text);
        window.display();
        frames++;
        const double now = monoSeconds();
        if (frames == 1) start = now;
        if (now - start >= 1.0 && countFrom == 0) {
            countFrom = frames;
            countStart = now;
        }
        if (countFrom && now - countStart >= 3.0) {
            const double fps = (frames - countFrom) / (now - countStart);
            printf("fps %.3f chars %.0f\n", fps, fps * kBenchParagraphChars);
            return 0;
        }
    }
}
