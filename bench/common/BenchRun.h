// BenchRun.h - what every timing bench shares: where its processes run, and how pair ratios are summed up.
//
// Waking a process on the other CPU costs far more than a round trip on one, so a bench whose peers
// land on either CPU measures the scheduler. By default the bench and every peer it starts (raw peers,
// the emulator) share one CPU; `--cpus A,B` puts the bench on A and its peers on B.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

struct CpuPlan {
    int bench = 0;
    int peers = 0;
    bool pinned = true;

    std::string Describe() const
    {
        if (!pinned)
            return "not pinned";
        if (bench == peers)
            return "pinned to CPU " + std::to_string(bench);
        return "bench on CPU " + std::to_string(bench) + ", peers on CPU " + std::to_string(peers);
    }
};

// Reads `--cpus A`, `--cpus A,B` or `--cpus none` from the arguments and removes it; other arguments stay.
inline CpuPlan ParseCpuPlan(int &argc, char **argv)
{
    CpuPlan plan;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpus") != 0 || i + 1 >= argc)
            continue;
        const std::string value = argv[i + 1];
        if (value == "none") {
            plan.pinned = false;
        } else {
            plan.bench = std::atoi(value.c_str());
            const size_t comma = value.find(',');
            plan.peers = comma == std::string::npos ? plan.bench : std::atoi(value.c_str() + comma + 1);
        }
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        break;
    }
    return plan;
}

inline bool PinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) == 0)
        return true;
    std::perror("sched_setaffinity");
    return false;
}

// Before the peers start: they inherit the affinity of the process that starts them.
inline void PinForPeers(const CpuPlan &plan)
{
    if (plan.pinned)
        PinTo(plan.peers);
}

// Once the peers run.
inline void PinForBench(const CpuPlan &plan)
{
    if (plan.pinned)
        PinTo(plan.bench);
}

// CPU seconds a process has run so far (the scheduler's own sum, in ns); 0 if unknown.
inline double ProcessCpuSeconds(int pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    unsigned long long ns = 0;
    const int n = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    return n == 1 ? double(ns) * 1e-9 : 0;
}

// The children of this process, as the kernel lists them.
inline std::vector<int> ChildProcesses()
{
    std::vector<int> pids;
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
    if (std::FILE *f = std::fopen(path.c_str(), "r")) {
        int pid = 0;
        while (std::fscanf(f, "%d", &pid) == 1)
            pids.push_back(pid);
        std::fclose(f);
    }
    return pids;
}

// Median and the 10th and 90th percentiles (nearest rank) of a set of pair ratios.
struct Spread {
    double median = 0, p10 = 0, p90 = 0;
    int n = 0;
};

inline Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    s.n = int(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto rank = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    s.median = rank(0.5);
    s.p10 = rank(0.1);
    s.p90 = rank(0.9);
    return s;
}

inline double MedianOf(std::vector<double> v)
{
    return SpreadOf(std::move(v)).median;
}

inline void PrintRatioHeader(const char *what, const char *a, const char *b)
{
    std::printf("%-44s %10s %10s %-6s %6s  %s\n", what, a, b, "", "ratio", "[p10-p90]  goal");
}

// One line: what, the medians of both sides, the median pair ratio with its p10-p90, the goal.
inline void PrintRatioLine(const char *what, const char *unit, double a, double b, const Spread &ratio,
                           const char *goal)
{
    std::printf("%-44s %10.2f %10.2f %-6s %6.2f  [%.2f-%.2f]  %s\n", what, a, b, unit, ratio.median, ratio.p10,
                ratio.p90, goal);
}
