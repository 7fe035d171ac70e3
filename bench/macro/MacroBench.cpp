// bench_macro - one 10,000-line macro sent to vuplus-emu on loopback, printed as ratios:
//   page run (offscreen) / headless run of the same macro                  goal <= 1.5
//   headless run / the same number of raw 64-byte TCP_NODELAY round trips  goal <= 1.25
// and, to tell the runner's share from the library's, the same 10,000 blocks sent with
// koc_Send in a plain loop.
// Every line is a 64-byte short block (count byte and 63 data bytes) that the emulator
// echoes, the size of the library benchmark's small round trip. Each run is taken as
// the best of three.
#include "CLinAllgemDlg.h"
#include "EmulatorLauncher.h"
#include "LoopbackPair.h"
#include "MacroRunner.h"
#include "PageHost.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 10000;
constexpr int kBlockBytes = 64;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Wall time of the fastest run, and this process's CPU time in that run: on a
// busy machine the waits for the emulator grow, the CPU time hardly does.
struct Timing {
    double wall = 1e30;
    double cpu = 0;
};

Timing BestOf(int runs, const std::function<double()> &once)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        const std::clock_t c0 = std::clock();
        const double wall = once();
        const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
        if (wall < best.wall)
            best = {wall, cpu};
    }
    return best;
}

// ---- raw round trips, as the library benchmark measures them

bool ReadAll(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

double RawRoundTrips(size_t size, int rounds)
{
    auto [client, server] = SocketPair();
    std::thread echo([server = server, size, rounds] {
        std::vector<uint8_t> b(size);
        for (int i = 0; i < rounds; ++i)
            if (!ReadAll(server, b.data(), size) || !WriteAll(server, b.data(), size))
                break;
    });
    std::vector<uint8_t> b(size, 0x5A);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (!WriteAll(client, b.data(), size) || !ReadAll(client, b.data(), size))
            break;
    const double t = Seconds(Clock::now() - start);
    echo.join();
    ::close(client);
    ::close(server);
    return t;
}

// ---- the macro

QByteArray MacroFile()
{
    QByteArray text;
    for (int line = 0; line < kLines; ++line) {
        text += "22";
        for (int i = 1; i < kBlockBytes - 1; ++i)
            text += ' ' + QByteArray::number((line + i) & 0xFF, 16).rightJustified(2, '0');
        text += "  # block " + QByteArray::number(line + 1) + "\r\n";
    }
    return text;
}

// Keeps the result text as the page keeps it, without controls.
struct HeadlessView : MacroRunView {
    KocHandle handle = 0;
    QString macroText, resultText, errorText;
    KocHandle ConnectionHandle() override { return handle; }
    void SetMacroText(const QString &text) override { macroText = text; }
    void ClearResultText() override { resultText.clear(); }
    void AppendResultText(const QString &lines) override { resultText += lines; }
    void ShowErrorText(const QString &text) override { errorText = text; }
    void Refresh() override {}
    void ShowIndicator(MacroIndicator) override {}
};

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
    std::fprintf(stderr, "%s: %d of %d blocks answered, first failure in block %d (code %d)\n", what,
                 summary.replies, kLines, summary.firstFailedBlock, summary.lastResult);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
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

    EmulatorLauncher emulator;
    std::string error;
    if (!emulator.Start(&error)) {
        std::fprintf(stderr, "vuplus-emu: %s\n", error.c_str());
        return 2;
    }
    KocHandle handle = 0;
    const ConnectionRecord record = emulator.TcpRecord();
    if (koc_CommOn(&handle, 0, &record) != KOC_OK)
        return 2;

    bool ok = true;
    HeadlessView warm;
    warm.handle = handle;
    RunMacro(macro.left(macro.indexOf("\r\n") + 2).repeated(200), 1, warm);

    const double raw = BestOf(3, [] { return RawRoundTrips(kBlockBytes, kLines); }).wall;
    const Timing library = BestOf(3, [&] {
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
    });
    const Timing headless = BestOf(3, [&] {
        HeadlessView view;
        view.handle = handle;
        const auto start = Clock::now();
        const MacroRunSummary summary = RunMacro(macro, 1, view);
        const double t = Seconds(Clock::now() - start);
        ok = Check(summary, "headless") && ok;
        return t;
    });

    BenchHost host;
    host.ConnectionHandle = handle;
    host.window.resize(800, 600);
    auto *page = new CLinAllgemDlg(&host);
    page->Create(&host.window);
    page->show();
    host.window.show();
    page->LoadMacroFile(path);
    QCoreApplication::processEvents();
    const Timing onPage = BestOf(3, [&] {
        const auto start = Clock::now();
        page->RunMacro();
        const double t = Seconds(Clock::now() - start);
        ok = Check(page->LastRun(), "page") && ok;
        QCoreApplication::processEvents(); // paint once between runs, as the window would
        return t;
    });
    koc_CommOff(handle);

    std::printf("%-46s %12s %12s %8s %s\n", "measure (10,000 lines, seconds)", "run", "against", "ratio", "goal");
    std::printf("%-46s %12.3f %12.3f %8.2f <= 1.5\n", "page run / headless run", onPage.wall, headless.wall,
                onPage.wall / headless.wall);
    std::printf("%-46s %12.3f %12.3f %8.2f <= 1.25\n", "headless run / raw 64-byte round trips", headless.wall, raw,
                headless.wall / raw);
    std::printf("%-46s %12.3f %12.3f %8.2f (runner's share)\n", "headless run / koc_Send loop", headless.wall,
                library.wall, headless.wall / library.wall);
    std::printf("%-46s %12.3f %12.3f %8.2f (library's share)\n", "koc_Send loop / raw 64-byte round trips",
                library.wall, raw, library.wall / raw);
    std::printf("per line, wall: page %.1f us, headless %.1f us, koc_Send %.1f us, raw %.1f us\n",
                onPage.wall / kLines * 1e6, headless.wall / kLines * 1e6, library.wall / kLines * 1e6,
                raw / kLines * 1e6);
    std::printf("per line, CPU of this process: page %.1f us, headless %.1f us, koc_Send %.1f us\n",
                onPage.cpu / kLines * 1e6, headless.cpu / kLines * 1e6, library.cpu / kLines * 1e6);
    delete page;
    return ok ? 0 : 1;
}
