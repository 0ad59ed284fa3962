//----------------------------------------------------------------------------
// benchChild - what the benchmarks that run other programs share: a child
// started with its standard output read back, the figures it printed, and the
// medians and percentiles of what was measured
//----------------------------------------------------------------------------
#pragma once

#include <string>
#include <vector>

// Seconds of CLOCK_MONOTONIC, the clock the children print their instants on
double benchMonoSeconds();

// A child that ran to its end
struct BenchChild {
    std::string out;        // everything it wrote to its standard output
    int status = -1;        // its exit status; -1 when it could not start or was killed
    double startedAt = 0;   // benchMonoSeconds() just before it was started
};

// Runs argv (argv[0] is a path) and waits for it to end. Each entry of env is
// applied in the child only: "NAME=value" sets NAME, a bare "NAME" unsets it.
BenchChild benchRunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs a shell command line (its output goes where the benchmark's does); true
// when it exited with status 0
bool benchRunShell(const std::string& cmd);

// The number printed right after the first "key " in out; false when there is none
bool benchFigure(const std::string& out, const char* key, double* value);

// The middle value (the upper one of an even count); 0 for none
double benchMedian(std::vector<double> v);
// The value at fraction q of the sorted values (0 the smallest, 1 the largest); 0 for none
double benchPercentile(std::vector<double> v, double q);

// Median, 99th percentile and worst of many timings (sorts them)
struct BenchFigures {
    double median, p99, worst;
};
BenchFigures benchSummarise(std::vector<double>& v);
