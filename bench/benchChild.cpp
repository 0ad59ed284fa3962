/*
 * Starts other programs for the benchmarks and turns what they print into figures. benchRunChild()
 * collects a child's whole output through a pipe, benchFigure() picks a number out of that text,
 * and the remaining helpers sort timings to summarise them.
 */
#include "benchChild.h"

#include <algorithm>
#include <cstdio>      // sscanf()
#include <cstdlib>     // setenv(), unsetenv(), system()
#include <ctime>       // clock_gettime()
#include <sys/wait.h>  // waitpid()
#include <unistd.h>    // fork(), pipe(), execv()

double benchMonoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

BenchChild benchRunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    BenchChild c;
    int fds[2];
    if (argv.empty() || pipe(fds) != 0) return c;
    c.startedAt = benchMonoSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // Runs after fork(), so the parent's own environment stays as it was.
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv() fails, so the caller sees status 127. _exit() skips flushing
        // the stdio buffers copied from the parent, which would print their text twice.
        _exit(127);
    }
    // While the parent holds a write end, read() never reports the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return c;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) c.out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) c.status = WEXITSTATUS(status);
    return c;
}

bool benchRunShell(const std::string& cmd)
{
    return system(cmd.c_str()) == 0;
}

bool benchFigure(const std::string& out, const char* key, double* value)
{
    const std::string k = std::string(key) + " ";
    const size_t p = out.find(k);
    return p != std::string::npos && sscanf(out.c_str() + p + k.size(), "%lf", value) == 1;
}

double benchMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double benchPercentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest index: for ten values and q 0.99, 8.91 + 0.5 gives 9, the largest.
    return v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

// v must hold at least one value. With 100 values or fewer, p99 is the worst one.
BenchFigures benchSummarise(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}
