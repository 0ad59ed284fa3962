// Paths and thick lines drawn every frame: a 1,000-vertex concave path with two
// holes (the kit's vqBeginShape ... vqEndShape against GLU's tessellator called
// bare), 10,000 lines of width 4 with round joins (vqPolyline) against 10,000
// one-pixel lines (vqLine, bare GL_LINES), and where they were built the same
// drawings by SFML (sf::VertexArray) and raylib, which fill no concave outline.
// Every program runs as a fresh process in turn; each also runs with nothing
// drawn, and a drawing's cost is the frame time it adds. Run under
// scripts/headless; the argument is the number of rounds (default 3).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchChild.h"

namespace {

struct Way {
    const char* name;
    std::vector<std::string> argv;
    int emptyOf;   // the way that draws nothing in the same program
};

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = VQ_BINARY_DIR "/bench";
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    const std::string kit = dir + "/drawingKitApp";
    std::vector<Way> ways = {
        {"kit, nothing", {kit, "empty"}, -1},
        {"kit path", {kit, "path"}, 0},
        {"bare GLU path", {kit, "barepath"}, 0},
        {"kit thick lines", {kit, "thick"}, 0},
        {"kit 1-px lines", {kit, "thin"}, 0},
        {"bare GL_LINES", {kit, "barethin"}, 0},
    };
#ifdef VQ_DRAWING_SFML
    const size_t sfml = ways.size();
    ways.push_back({"SFML, nothing", {dir + "/drawingSfmlApp", "empty"}, -1});
    ways.push_back({"SFML thick lines", {dir + "/drawingSfmlApp", "thick"}, (int)sfml});
    ways.push_back({"SFML 1-px lines", {dir + "/drawingSfmlApp", "thin"}, (int)sfml});
#endif
#ifdef VQ_DRAWING_RAYLIB
    const size_t ray = ways.size();
    ways.push_back({"raylib, nothing", {dir + "/drawingRaylibApp", "empty"}, -1});
    ways.push_back({"raylib thick lines", {dir + "/drawingRaylibApp", "thick"}, (int)ray});
    ways.push_back({"raylib 1-px lines", {dir + "/drawingRaylibApp", "thin"}, (int)ray});
#endif
    std::vector<std::vector<double>> fps(ways.size());
    for (int r = 0; r < rounds; r++) {
        for (size_t w = 0; w < ways.size(); w++) {
            const BenchChild c = benchRunChild(ways[w].argv);
            double f = -1;
            if (!benchFigure(c.out, "fps", &f)) {
                fprintf(stderr, "%s failed (is DISPLAY set? run under scripts/headless)\n%s", ways[w].name,
                        c.out.c_str());
                return 1;
            }
            fps[w].push_back(f);
        }
        printf("round %d done\n", r + 1);
    }
    printf("\n%-20s %10s %16s\n", "", "fps", "ms of drawing");
    std::vector<double> ms(ways.size(), 0);
    for (size_t w = 0; w < ways.size(); w++) {
        const double f = benchMedian(fps[w]);
        if (ways[w].emptyOf >= 0) ms[w] = 1000 / f - 1000 / benchMedian(fps[ways[w].emptyOf]);
        printf("%-20s %10.1f %16.3f\n", ways[w].name, f, ms[w]);
    }
    auto find = [&](const char* name) {
        for (size_t w = 0; w < ways.size(); w++)
            if (std::string(ways[w].name) == name) return ms[w];
        return -1.0;
    };
    printf("\npath: kit / bare GLU time = %.2f (the peers fill no concave outline)\n",
           find("kit path") / find("bare GLU path"));
    printf("thick lines: kit time / kit 1-px time = %.2f\n", find("kit thick lines") / find("kit 1-px lines"));
    printf("1-px lines: kit / bare GL_LINES time = %.2f\n", find("kit 1-px lines") / find("bare GL_LINES"));
    for (const char* peer : {"SFML", "raylib"}) {
        const double t = find((std::string(peer) + " thick lines").c_str());
        const double n = find((std::string(peer) + " 1-px lines").c_str());
        if (t < 0) continue;
        printf("thick lines: kit / %s time = %.2f; 1-px lines: kit / %s time = %.2f\n", peer,
               find("kit thick lines") / t, peer, find("kit 1-px lines") / n);
    }
    return 0;
}
