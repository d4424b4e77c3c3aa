#pragma once

// What the benchmark programs share: a reporter that keeps the times, the run loop, and ratio goals
// (runs every benchmark, then prints measured / baseline for each goal with PASS or FAIL and gives the
// exit status, non-zero when a goal is missed).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace nuvra::bench {

// Keeps the real time per iteration of every run the console shows.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                               double(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over repetitions; negative when the benchmark did not run.
    double secondsPerIteration(const std::string& name) const
    {
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) {
            return -1;
        }
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

// Runs the benchmarks the command line selects `rounds` times into `reporter`; false when the command
// line holds arguments the library does not know.
inline bool runBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter, int rounds = 1)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    for (int round = 0; round < rounds; ++round) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return true;
}

struct Goal {
    const char* what;
    const char* measured;
    const char* baseline;
    double limit;
};

// The whole set runs `rounds` times in turn, so that a measured benchmark and its baseline meet the
// same load of the machine; each ratio takes the medians over the rounds.
inline int runWithGoals(int argc, char** argv, std::initializer_list<Goal> goals, int rounds = 5)
{
    CollectingReporter reporter;
    if (!runBenchmarks(argc, argv, reporter, rounds)) {
        return 1;
    }

    bool failed = false;
    std::printf("\n");
    for (const Goal& goal : goals) {
        const double measured = reporter.secondsPerIteration(goal.measured);
        const double baseline = reporter.secondsPerIteration(goal.baseline);
        if (measured < 0 || baseline <= 0) {
            std::printf("%-48s  not run                 SKIP\n", goal.what);
            continue;
        }
        const double ratio = measured / baseline;
        const bool pass = ratio <= goal.limit;
        failed = failed || !pass;
        std::printf("%-48s  %5.2fx (goal <= %.1fx)  %s\n", goal.what, ratio, goal.limit, pass ? "PASS" : "FAIL");
    }
    return failed ? 1 : 0;
}

}  // namespace nuvra::bench
