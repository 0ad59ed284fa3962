// Text drawing speed: a 2,000-character paragraph of 12 pt DejaVu Sans redrawn
// every frame in a 1024 x 768 window, per glyph and batched, and (where the
// reference program was built, from Debian's libsfml-dev) by sf::Text in the
// same window size. Fresh processes in alternation, Mesa on all its threads and
// on one (LP_NUM_THREADS=0). Each program also runs its frames without the text,
// and the text's own rate is the characters over the frame time the text added.
// Run under scripts/headless; the argument is the number of rounds (default 3).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchChild.h"
#include "textParagraph.h"

namespace {

// Frames per second the program printed; -1 when it failed
double runOnce(const std::vector<std::string>& argv, bool oneThread)
{
    const BenchChild c = benchRunChild(argv, {oneThread ? "LP_NUM_THREADS=0" : "LP_NUM_THREADS"});
    double fps = -1;
    if (!benchFigure(c.out, "fps", &fps)) return -1;
    return fps;
}

double median(const std::vector<double>& v)
{
    return benchMedian(v);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = VQ_BINARY_DIR "/bench";
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    const std::string kit = dir + "/textParagraphKitApp";
    struct Way { const char* name; std::vector<std::string> argv; int frameOf; };
    // frameOf: the way whose frames without text this one is measured against
    std::vector<Way> ways = {
        {"kit frame only", {kit, "empty"}, -1},
        {"per glyph", {kit}, 0},
        {"batched", {kit, "batched"}, 0},
        {"batched+kerned", {kit, "batched", "kerned"}, 0},
    };
#ifdef VQ_TEXT_REFERENCE
    ways.push_back({"ref frame only", {dir + "/textParagraphRefApp", "empty"}, -1});
    ways.push_back({"sf::Text", {dir + "/textParagraphRefApp"}, 4});
#endif
    for (bool oneThread : {false, true}) {
        std::vector<std::vector<double>> fps(ways.size());
        for (int r = 0; r < rounds; r++) {
            printf("%s, round %d, frames per second:", oneThread ? "one thread" : "all threads", r + 1);
            for (size_t w = 0; w < ways.size(); w++) {
                const double f = runOnce(ways[w].argv, oneThread);
                if (f < 0) {
                    fprintf(stderr, "\n%s failed (is DISPLAY set? run under scripts/headless)\n",
                            ways[w].argv[0].c_str());
                    return 1;
                }
                fps[w].push_back(f);
                printf("  %s %.1f", ways[w].name, f);
            }
            printf("\n");
            fflush(stdout);
        }
        printf("characters per second, median of %d, 1024 x 768, Mesa on %s:\n", rounds,
               oneThread ? "one thread (LP_NUM_THREADS=0)" : "all threads");
        printf("  %-15s %12s %12s\n", "", "whole frames", "text alone");
        std::vector<double> whole(ways.size()), alone(ways.size());
        for (size_t w = 0; w < ways.size(); w++) {
            if (ways[w].frameOf < 0) continue;
            const double f = median(fps[w]), bare = median(fps[ways[w].frameOf]);
            whole[w] = f * kBenchParagraphChars;
            // the text's own time: the frame's less the frame's without it
            const double textSeconds = 1 / f - 1 / bare;
            alone[w] = textSeconds > 0 ? kBenchParagraphChars / textSeconds : 0;
            printf("  %-15s %12.0f %12.0f\n", ways[w].name, whole[w], alone[w]);
        }
        if (ways.size() > 5) {
            // NOTE: the kit's window has a depth buffer, cleared every frame, that the
            // reference's window lacks; on llvmpipe that clear is about as dear as the colour's
            printf("  frames without text: kit %.0f fps, reference %.0f fps (%.2f)\n",
                   median(fps[0]), median(fps[4]), median(fps[0]) / median(fps[4]));
        }
        printf("  batched / per glyph: %.2f whole frames, %.2f text alone (aim >= 3)\n",
               whole[2] / whole[1], alone[2] / alone[1]);
        if (ways.size() > 5) {
            printf("  batched / sf::Text: %.2f whole frames, %.2f text alone (aim >= 1.0)\n",
                   whole[2] / whole[5], alone[2] / alone[5]);
            printf("  per glyph / sf::Text: %.2f whole frames, %.2f text alone\n",
                   whole[1] / whole[5], alone[1] / alone[5]);
        }
    }
    return 0;
}
