// Text drawing speed: a 2,000-character paragraph of 12 pt DejaVu Sans redrawn
// every frame in a 1024 x 768 window, per glyph and batched, and (where the
// reference program was built, from Debian's libsfml-dev) by sf::Text in the
// same window size. Fresh processes in alternation, Mesa on all its threads and
// on one (LP_NUM_THREADS=0). Run under scripts/headless; the argument is the
// number of rounds (default 3).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Characters per second the program printed; -1 when it failed
double runOnce(const std::vector<std::string>& argv, bool oneThread)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        if (oneThread) setenv("LP_NUM_THREADS", "0", 1);
        else unsetenv("LP_NUM_THREADS");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    double fps = -1, chars = -1;
    size_t p = out.find("fps ");
    if (p == std::string::npos || sscanf(out.c_str() + p, "fps %lf chars %lf", &fps, &chars) != 2)
        return -1;
    return chars;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = VQ_BINARY_DIR "/bench";
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    struct Way { const char* name; std::vector<std::string> argv; };
    std::vector<Way> ways = {
        {"per glyph", {dir + "/textParagraphKitApp"}},
        {"batched", {dir + "/textParagraphKitApp", "batched"}},
        {"batched+kerned", {dir + "/textParagraphKitApp", "batched", "kerned"}},
    };
#ifdef VQ_TEXT_REFERENCE
    ways.push_back({"sf::Text", {dir + "/textParagraphRefApp"}});
#endif
    for (bool oneThread : {false, true}) {
        std::vector<std::vector<double>> rates(ways.size());
        for (int r = 0; r < rounds; r++) {
            printf("%s, round %d:", oneThread ? "one thread" : "all threads", r + 1);
            for (size_t w = 0; w < ways.size(); w++) {
                const double c = runOnce(ways[w].argv, oneThread);
                if (c < 0) {
                    fprintf(stderr, "\n%s failed (is DISPLAY set? run under scripts/headless)\n",
                            ways[w].argv[0].c_str());
                    return 1;
                }
                rates[w].push_back(c);
                printf("  %s %.0f", ways[w].name, c);
            }
            printf("\n");
            fflush(stdout);
        }
        printf("characters per second, median of %d, Mesa on %s:\n", rounds,
               oneThread ? "one thread (LP_NUM_THREADS=0)" : "all threads");
        for (size_t w = 0; w < ways.size(); w++) printf("  %-15s %10.0f\n", ways[w].name, median(rates[w]));
        const double own = median(rates[0]), batched = median(rates[1]);
        printf("  batched / per glyph: %.2f (aim >= 3)\n", batched / own);
        if (ways.size() > 3) {
            const double ref = median(rates[3]);
            printf("  batched / sf::Text: %.2f (aim >= 1.0)   per glyph / sf::Text: %.2f\n",
                   batched / ref, own / ref);
        }
    }
    return 0;
}
