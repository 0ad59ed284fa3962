// Frame overhead: the kit's frame loop with an empty application against a bare
// GLUT clear-and-swap program in the same window size, run alternately; and the
// time from exec to the first swapped frame for both. Run under scripts/headless.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The monotonic clock is shared by all processes on the machine, so a reading printed by the child
// can be subtracted from one taken here.
double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// A figure stays -1 when the child's output doesn't contain it.
struct Run { double startup = -1, fps = -1; };

Run runOnce(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Read before the fork, so the startup time includes process creation, exec and library
    // loading.
    double t0 = monoSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(path.c_str(), path.c_str(), (char*)nullptr);
        // Reached only when execl fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and the empty output then leaves fps at -1.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    Run r;
    double firstSwap = 0;
    size_t p = out.find("first-swap ");
    // With t0 = 100.00, a line "first-swap 100.25" gives a startup of 0.25 s.
    if (p != std::string::npos && sscanf(out.c_str() + p, "first-swap %lf", &firstSwap) == 1)
        r.startup = firstSwap - t0;
    p = out.find("fps ");
    if (p != std::string::npos) sscanf(out.c_str() + p, "fps %lf", &r.fps);
    return r;
}

// Sorts its own copy, leaving the caller's order alone. An even count takes the upper middle
// value: four values give v[2].
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = VQ_BINARY_DIR "/bench";
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    std::vector<double> kitFps, bareFps, kitStart, bareStart;
    for (int i = 0; i < rounds; i++) {
        Run k = runOnce(dir + "/frameKitApp");
        Run b = runOnce(dir + "/frameBareApp");
        if (k.fps < 0 || b.fps < 0) {
            fprintf(stderr, "a frame program failed (is DISPLAY set? run under scripts/headless)\n");
            return 1;
        }
        kitFps.push_back(k.fps);
        bareFps.push_back(b.fps);
        kitStart.push_back(k.startup);
        bareStart.push_back(b.startup);
        printf("round %d: kit %.1f fps, bare %.1f fps\n", i + 1, k.fps, b.fps);
    }
    double kf = median(kitFps), bf = median(bareFps);
    printf("frames per second, 1024 x 768, median of %d: kit %.1f  bare GLUT %.1f  ratio %.3f\n",
           rounds, kf, bf, kf / bf);
    printf("exec to first swapped frame, median: kit %.1f ms  bare GLUT %.1f ms\n",
           median(kitStart) * 1000, median(bareStart) * 1000);
    return 0;
}
