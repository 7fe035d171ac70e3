// bench_library - libkorComm2 against vuplus-emu on loopback, measured against raw TCP_NODELAY sockets
// in the same run. Library and raw blocks alternate (their order swapping from pair to pair), each far
// end is a process of its own, and by default every process shares one CPU; each figure is the median
// of the pairs' ratios with their 10th to 90th percentile:
//   koc_Send round trip / raw ping-pong of the same size                 goal <= 1.2 (64 B), <= 1.25 (4096 B)
//   koc_DownloadBinary of 64 MiB, whole call and transfer phase / raw stream        goal >= 0.65, >= 0.85
//   longest single koc_Send round trip over 10,000 sends                            goal < 20 ms
// The downloads go to an emulator of their own, started for them: its first download (memory the
// emulator has never used) is reported apart and is not in the figures; every download's line shows
// the emulator's CPU time next to its wall time, so a slow mode stands out instead of being averaged.
//
//   bench_library [--cpus A[,B]|none] [--pairs N] [--rounds R] [--downloads D] [--mib M]
#include "bench/common/BenchRun.h"
#include "bench/common/RawPeer.h"
#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Options {
    int pairs = 15;    // alternating blocks per round-trip size
    int rounds = 2000; // round trips in one block
    int downloads = 5; // alternating download / stream pairs
    size_t mib = 64;   // download size
};

Options ParseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int v = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--pairs") == 0)
            o.pairs = v;
        else if (std::strcmp(argv[i], "--rounds") == 0)
            o.rounds = v;
        else if (std::strcmp(argv[i], "--downloads") == 0)
            o.downloads = v;
        else if (std::strcmp(argv[i], "--mib") == 0)
            o.mib = size_t(v);
        else
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
    }
    return o;
}

struct Emulator {
    EmulatorLauncher launcher;
    KocHandle handle = 0;
    explicit Emulator(std::vector<std::string> extra) : launcher(Options(std::move(extra))) { }
    static EmulatorOptions Options(std::vector<std::string> extra)
    {
        EmulatorOptions o;
        o.extraArgs = std::move(extra);
        return o;
    }
    bool Start()
    {
        std::string error;
        if (!launcher.Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        const ConnectionRecord r = launcher.TcpRecord();
        return koc_CommOn(&handle, 0, &r) == KOC_OK;
    }
    ~Emulator()
    {
        if (handle)
            koc_CommOff(handle);
    }
};

std::vector<uint8_t> Block(size_t size)
{
    std::vector<uint8_t> b;
    if (size <= 255) {
        b.push_back(static_cast<uint8_t>(size));
    } else {
        b = {0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)};
    }
    b.push_back(0x22); // a plain command; the emulator answers with --reply-count bytes
    b.resize(b.size() + size - 1, 0x11);
    return b;
}

// Seconds for `rounds` koc_Send round trips, and the longest one; negative when a send failed.
std::pair<double, double> LibraryRoundTrips(KocHandle handle, size_t size, int rounds)
{
    const auto block = Block(size);
    ReplyRecord reply;
    double longest = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (koc_Send(handle, &reply, block.data(), 0, 1, 0) != KOC_OK || reply.count != int32_t(size))
            return {-1, -1};
        longest = std::max(longest, Seconds(Clock::now() - t0));
    }
    return {Seconds(Clock::now() - start), longest};
}

// A download's phases, from the progress callback's time stamps: reading the file (up to the file
// name report), the set-up with the device (up to download 0 %), the transfer (up to the device's
// acknowledgement of the last byte, download 100 %), and the device's finish (programming, up to
// the end report).
struct Phases {
    double read = 0, setup = 0, transfer = 0, finish = 0, whole = 0;
};

struct PhaseStamps {
    Clock::time_point start, named, first, transferred, end;
};
PhaseStamps g_stamps;

int32_t StampProgress(ProgressInfo *info)
{
    const auto now = Clock::now();
    if (info->status == KOC_PROGRESS_FILE_NAME)
        g_stamps.named = now;
    else if (info->status == KOC_PROGRESS_DOWNLOAD && info->value == 0 && g_stamps.first == Clock::time_point{})
        g_stamps.first = now;
    else if (info->status == KOC_PROGRESS_DOWNLOAD && info->value == 100 && g_stamps.transferred == Clock::time_point{})
        g_stamps.transferred = now;
    else if (info->status == KOC_PROGRESS_DONE || info->status == KOC_PROGRESS_FAILED)
        g_stamps.end = now;
    return 0;
}

bool LibraryDownload(KocHandle handle, const std::string &path, Phases &phases)
{
    g_stamps = {};
    g_stamps.start = Clock::now();
    const int32_t r = koc_DownloadBinary(handle, &StampProgress, nullptr, path.c_str());
    const auto done = Clock::now();
    if (static_cast<int16_t>(r) != KOC_OK) {
        std::fprintf(stderr, "download failed: %d\n", r);
        return false;
    }
    // A stamp the library did not give falls on the one before it.
    auto orBefore = [](Clock::time_point t, Clock::time_point before) { return t == Clock::time_point{} ? before : t; };
    const auto named = orBefore(g_stamps.named, g_stamps.start);
    const auto first = orBefore(g_stamps.first, named);
    const auto transferred = orBefore(g_stamps.transferred, first);
    phases.read = Seconds(named - g_stamps.start);
    phases.setup = Seconds(first - named);
    phases.transfer = Seconds(transferred - first);
    phases.finish = Seconds(done - transferred);
    phases.whole = Seconds(done - g_stamps.start);
    return true;
}

bool WriteDownloadFile(const std::string &path, size_t total)
{
    std::ofstream f(path, std::ios::binary);
    std::vector<char> b(1 << 20);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>(i * 13);
    for (size_t sent = 0; sent < total; sent += b.size())
        f.write(b.data(), static_cast<std::streamsize>(std::min(b.size(), total - sent)));
    return bool(f);
}

} // namespace

int main(int argc, char **argv)
{
    const CpuPlan plan = ParseCpuPlan(argc, argv);
    const Options options = ParseOptions(argc, argv);

    PinForPeers(plan);
    const size_t sizes[2] = {64, 4096};
    std::unique_ptr<RawPeer> echo[2] = {RawPeer::Echo(sizes[0]), RawPeer::Echo(sizes[1])};
    std::unique_ptr<RawPeer> sink = RawPeer::Sink();
    Emulator emulator[2] = {Emulator({"--reply-count", "64"}), Emulator({"--reply-count", "4096"})};
    for (Emulator &e : emulator)
        if (!e.Start())
            return 2;
    PinForBench(plan);

    std::printf("bench_library: %s; %d pairs of %d round trips, %d download pairs of %zu MiB\n",
                plan.Describe().c_str(), options.pairs, options.rounds, options.downloads, options.mib);
    PrintRatioHeader("measure (medians)", "library", "raw");
    bool ok = true;
    for (int s = 0; s < 2; ++s) {
        // Warm both ends up.
        LibraryRoundTrips(emulator[s].handle, sizes[s], 200);
        echo[s]->RoundTrips<Clock>(sizes[s], 200);
        std::vector<double> lib, raw, ratio;
        for (int p = 0; p < options.pairs; ++p) {
            double l = 0, r = 0;
            for (int k = 0; k < 2; ++k) {
                if ((p + k) % 2 == 0)
                    l = LibraryRoundTrips(emulator[s].handle, sizes[s], options.rounds).first;
                else
                    r = echo[s]->RoundTrips<Clock>(sizes[s], options.rounds);
            }
            if (l < 0 || r < 0) {
                std::fprintf(stderr, "a round trip of %zu bytes failed\n", sizes[s]);
                ok = false;
                break;
            }
            lib.push_back(l / options.rounds * 1e6);
            raw.push_back(r / options.rounds * 1e6);
            ratio.push_back(l / r);
        }
        const std::string what = "koc_Send round trip " + std::to_string(sizes[s]) + " bytes / raw";
        PrintRatioLine(what.c_str(), "us", MedianOf(lib), MedianOf(raw), SpreadOf(ratio),
                       s == 0 ? "<= 1.2" : "<= 1.25");
    }

    const size_t total = options.mib << 20;
    const std::string path = "/tmp/bench_library_download_" + std::to_string(::getpid()) + ".ram";
    if (!WriteDownloadFile(path, total))
        return 2;
    // A fresh emulator for the downloads; its process is told apart from the others as the one new child.
    PinForPeers(plan);
    const std::vector<int> childrenBefore = ChildProcesses();
    Emulator loader({});
    if (!loader.Start())
        return 2;
    int loaderPid = 0;
    for (int pid : ChildProcesses())
        if (std::find(childrenBefore.begin(), childrenBefore.end(), pid) == childrenBefore.end())
            loaderPid = pid;
    PinForBench(plan);

    std::vector<double> whole, transfer, rawRate, wholeRatio, transferRatio;
    std::vector<double> read, setup, finish;
    std::printf("downloads (the emulator's and this process's CPU next to each download's time; #0 is the "
                "emulator's first):\n");
    double firstWholeRatio = 0, firstWholeMs = 0;
    std::vector<double> wholeMs;
    for (int p = 0; p <= options.downloads && ok; ++p) {
        Phases phases;
        double r = 0, emulatorCpu = 0, libraryCpu = 0;
        for (int k = 0; k < 2; ++k) {
            if ((p + k) % 2 == 0) {
                const double cpuBefore = ProcessCpuSeconds(loaderPid);
                const double ownBefore = ProcessCpuSeconds(::getpid());
                ok = LibraryDownload(loader.handle, path, phases) && ok;
                emulatorCpu = ProcessCpuSeconds(loaderPid) - cpuBefore;
                libraryCpu = ProcessCpuSeconds(::getpid()) - ownBefore;
            } else {
                r = sink->Stream<Clock>(total);
            }
        }
        if (!ok || r <= 0)
            break;
        std::printf("  #%d %-6s whole %7.1f ms  transfer %7.1f ms  emulator CPU %6.1f ms  library CPU %6.1f ms  "
                    "raw stream %6.1f ms  ratio %.2f\n",
                    p, p == 0 ? "first" : "", phases.whole * 1e3, phases.transfer * 1e3, emulatorCpu * 1e3,
                    libraryCpu * 1e3, r * 1e3, r / phases.whole);
        if (p == 0) {
            firstWholeRatio = r / phases.whole;
            firstWholeMs = phases.whole * 1e3;
            continue;
        }
        const double mibs = double(options.mib);
        whole.push_back(mibs / phases.whole);
        wholeMs.push_back(phases.whole * 1e3);
        transfer.push_back(mibs / phases.transfer);
        rawRate.push_back(mibs / r);
        wholeRatio.push_back(r / phases.whole);
        transferRatio.push_back(r / phases.transfer);
        read.push_back(phases.read * 1e3);
        setup.push_back(phases.setup * 1e3);
        finish.push_back(phases.finish * 1e3);
    }
    ::unlink(path.c_str());
    if (!whole.empty()) {
        const std::string mib = std::to_string(options.mib);
        PrintRatioLine(("koc_DownloadBinary " + mib + " MiB, whole call / raw").c_str(), "MiB/s", MedianOf(whole),
                       MedianOf(rawRate), SpreadOf(wholeRatio), ">= 0.65, p10 >= 0.5");
        PrintRatioLine(("koc_DownloadBinary " + mib + " MiB, transfer / raw").c_str(), "MiB/s", MedianOf(transfer),
                       MedianOf(rawRate), SpreadOf(transferRatio), ">= 0.85");
        std::printf("first download on a fresh emulator: %.2f of raw, %.2fx the others' median time (goal <= 2)\n",
                    firstWholeRatio, firstWholeMs / MedianOf(wholeMs));
        std::vector<double> transferMs;
        for (double t : transfer)
            transferMs.push_back(double(options.mib) / t * 1e3);
        std::printf("download phases, medians (ms): file read %.1f, set-up %.1f, transfer %.1f, device's finish %.1f\n",
                    MedianOf(read), MedianOf(setup), MedianOf(transferMs), MedianOf(finish));
    }

    const auto [all, longest] = LibraryRoundTrips(emulator[0].handle, 64, 10000);
    std::printf("longest of 10,000 koc_Send round trips: %.2f ms (goal < 20; mean %.1f us)\n", longest * 1e3,
                all / 10000 * 1e6);
    return ok ? 0 : 1;
}
