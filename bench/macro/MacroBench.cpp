// bench_macro - one 10,000-line macro sent to vuplus-emu on loopback. In every round the same
// 10,000 blocks go out four ways, in an order that rotates from round to round: raw 64-byte
// TCP_NODELAY round trips with a far end in a process of its own, koc_Send in a plain loop, the
// macro run headless, and the macro run on the page (offscreen). By default every process shares
// one CPU. Printed are the medians of the rounds' ratios with their 10th to 90th percentile:
//   page run / headless run of the same macro                  goal <= 1.3
//   headless run / the same number of raw round trips          goal <= 1.25
// and, to tell the runner's share from the library's, headless / koc_Send loop and koc_Send / raw.
//
//   bench_macro [--cpus A[,B]|none] [--rounds N]
//
// Every line is a 64-byte short block (count byte and 63 data bytes) that the emulator echoes, the
// size of the library benchmark's small round trip.
#include "bench/common/BenchRun.h"
#include "bench/common/EchoMacro.h"
#include "bench/common/RawPeer.h"
#include "core/MacroRunner.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/HeadlessMacroView.h"
#include "ui/PageHost.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = kEchoMacroLines;
constexpr int kBlockBytes = kEchoMacroBlockBytes;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall time of one way of sending the 10,000 blocks, the CPU time of this process in it, and that of
// the far end (the raw peer or the emulator): on one CPU the wall time is their sum plus the time
// the CPU spent on neither.
struct Timing {
    double wall = 0;
    double cpu = 0;
    double peerCpu = 0;
};

Timing Measure(const std::function<double()> &once, int peer)
{
    const double c0 = CpuSeconds();
    const double p0 = ProcessCpuSeconds(peer);
    const double wall = once();
    return {wall, CpuSeconds() - c0, ProcessCpuSeconds(peer) - p0};
}

// ---- the macro
QByteArray MacroFile()
{
    return EchoMacroText();
}

struct BenchHost : PageHost {
    QWidget window;
    QListWidget list{&window};
    QListWidget *InterfaceListBox() override { return &list; }
    QWidget *HostWindow() override { return &window; }
};

bool Check(const MacroRunSummary &summary, const char *what)
{
    if (summary.replies == kLines && summary.firstFailedBlock == 0)
        return true;
    std::fprintf(stderr, "%s: %d of %d blocks answered, first failure in block %d (code %d)\n", what, summary.replies,
                 kLines, summary.firstFailedBlock, summary.lastResult);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const CpuPlan plan = ParseCpuPlan(argc, argv);
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));

    // The far ends start before the toolkit does: a fork leaves the toolkit's threads behind.
    PinForPeers(plan);
    std::unique_ptr<RawPeer> echo = RawPeer::Echo(kBlockBytes);
    EmulatorLauncher emulator;
    std::string error;
    if (!emulator.Start(&error)) {
        std::fprintf(stderr, "vuplus-emu: %s\n", error.c_str());
        return 2;
    }
    int emulatorPid = 0;
    for (int pid : ChildProcesses())
        if (pid != echo->pid())
            emulatorPid = pid;
    PinForBench(plan);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir folder;
    const QString path = folder.filePath("bench_macro.txt");
    const QByteArray bytes = MacroFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 2;
    }
    const QString macro = QString::fromLatin1(bytes);

    KocHandle handle = 0;
    const ConnectionRecord record = emulator.TcpRecord();
    if (koc_CommOn(&handle, 0, &record) != KOC_OK)
        return 2;

    BenchHost host;
    host.ConnectionHandle = handle;
    host.window.resize(800, 600);
    auto *page = new CLinAllgemDlg(&host);
    page->Create(&host.window);
    page->show();
    host.window.show();
    page->LoadMacroFile(path);
    QCoreApplication::processEvents();

    bool ok = true;
    enum { kRaw, kSend, kHeadless, kPage };
    const std::function<double()> ways[4] = {
        [&] { return echo->RoundTrips<Clock>(kBlockBytes, kLines); },
        [&] {
            std::vector<uint8_t> block(kBlockBytes);
            block[0] = kBlockBytes - 1;
            block[1] = 0x22;
            ReplyRecord reply;
            const auto start = Clock::now();
            for (int line = 0; line < kLines; ++line) {
                for (int i = 2; i < kBlockBytes; ++i)
                    block[size_t(i)] = uint8_t(line + i - 1);
                if (koc_Send(handle, &reply, block.data(), 0, 1, 0) != KOC_OK)
                    ok = false;
            }
            return Seconds(Clock::now() - start);
        },
        [&] {
            HeadlessMacroView view;
            view.handle = handle;
            const auto start = Clock::now();
            const MacroRunSummary summary = RunMacro(macro, 1, view);
            const double t = Seconds(Clock::now() - start);
            ok = Check(summary, "headless") && ok;
            return t;
        },
        [&] {
            const auto start = Clock::now();
            page->RunMacro();
            const double t = Seconds(Clock::now() - start);
            ok = Check(page->LastRun(), "page") && ok;
            QCoreApplication::processEvents(); // paint once between runs, as the window would
            return t;
        },
    };

    // One round of each way to warm up, then the measured rounds.
    for (const auto &way : ways)
        way();
    std::vector<Timing> timing[4];
    std::vector<double> pageRatio, headlessRatio, runnerRatio, libraryRatio;
    for (int r = 0; r < rounds && ok; ++r) {
        Timing t[4];
        for (int k = 0; k < 4; ++k) {
            const int way = (r + k) % 4;
            t[way] = Measure(ways[way], way == kRaw ? echo->pid() : emulatorPid);
        }
        for (int k = 0; k < 4; ++k)
            timing[k].push_back(t[k]);
        pageRatio.push_back(t[kPage].wall / t[kHeadless].wall);
        headlessRatio.push_back(t[kHeadless].wall / t[kRaw].wall);
        runnerRatio.push_back(t[kHeadless].wall / t[kSend].wall);
        libraryRatio.push_back(t[kSend].wall / t[kRaw].wall);
    }
    koc_CommOff(handle);
    delete page;
    if (!ok)
        return 1;

    auto perLine = [&](int way, double Timing::*what) {
        std::vector<double> v;
        for (const Timing &t : timing[way])
            v.push_back(t.*what / kLines * 1e6);
        return MedianOf(v);
    };
    const auto wall = &Timing::wall;
    std::printf("bench_macro: %s; %d rounds of 10,000 lines each way\n", plan.Describe().c_str(), rounds);
    PrintRatioHeader("measure (medians, us a line)", "run", "against");
    PrintRatioLine("page run / headless run", "us", perLine(kPage, wall), perLine(kHeadless, wall), SpreadOf(pageRatio),
                   "<= 1.3");
    PrintRatioLine("headless run / raw 64-byte round trips", "us", perLine(kHeadless, wall), perLine(kRaw, wall),
                   SpreadOf(headlessRatio), "<= 1.25");
    PrintRatioLine("headless run / koc_Send loop (runner)", "us", perLine(kHeadless, wall), perLine(kSend, wall),
                   SpreadOf(runnerRatio), "");
    PrintRatioLine("koc_Send loop / raw round trips (library)", "us", perLine(kSend, wall), perLine(kRaw, wall),
                   SpreadOf(libraryRatio), "");
    std::printf("%-12s %10s %10s %10s %12s  (us a line)\n", "way", "wall", "own CPU", "peer CPU", "neither");
    const char *names[4] = {"raw", "koc_Send", "headless", "page"};
    for (int way = 0; way < 4; ++way) {
        const double w = perLine(way, wall), own = perLine(way, &Timing::cpu), peer = perLine(way, &Timing::peerCpu);
        std::printf("%-12s %10.1f %10.1f %10.1f %12.1f\n", names[way], w, own, peer, w - own - peer);
    }
    return 0;
}
