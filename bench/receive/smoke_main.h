#pragma once
// Runs the registered Google Benchmarks; --smoke (for the test suite) sets
// `smoke` and makes every benchmark run only briefly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

inline int RunBenchmarks(int argc, char **argv, bool &smoke)
{
    std::vector<char *> args;
    std::string minTime = "--benchmark_min_time=0.01";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
            args.push_back(minTime.data());
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
