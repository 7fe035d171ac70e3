// bench_cli - rozizuv-cli against in-process baselines on vuplus-emu (loopback TCP), in one run:
//   macro:    `rozizuv-cli macro` on a 10,000-line macro, process start to exit, against the
//             headless runner of bench/macro (connect, RunMacro, close) in this process.   goal <= 1.1
//   identify: `rozizuv-cli identify`, process start to exit, against a bare program that does
//             koc_CommOn, koc_GetInterfaceInfo and koc_CommOff.                              goal <= 3
//   memory:   the peak resident memory of `rozizuv-cli --json macro` against the text form of the
//             same run: the block records must not pile up in memory.                      goal <= 1.2
// Each pair runs back to back (A B A B ...) so that a drift of the machine's speed hits both; the
// ratio is taken pair by pair. Figures: min / median / max.
#include "bench/common/EchoMacro.h"
#include "core/MacroRunner.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/HeadlessMacroView.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = kEchoMacroLines;
constexpr int kBlockBytes = kEchoMacroBlockBytes;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The macro of bench/macro: every line a 64-byte short block that the emulator echoes.
QByteArray MacroFile()
{
    return EchoMacroText();
}

// Runs a program with stdout and stderr to /dev/null (a rack keeps them in a file); its wall time,
// or a negative time when it did not exit 0.
double RunProcess(const std::vector<std::string> &arguments, long *peakKib = nullptr)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double t = Seconds(Clock::now() - start);
    if (peakKib)
        *peakKib = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

double HeadlessRun(const EmulatorLauncher &emulator, const QString &macro)
{
    const auto start = Clock::now();
    const ConnectionRecord record = emulator.TcpRecord();
    KocHandle handle = 0;
    if (koc_CommOn(&handle, 0, &record) != KOC_OK)
        return -1;
    HeadlessMacroView view;
    view.handle = handle;
    const MacroRunSummary summary = RunMacro(macro, 1, view);
    koc_CommOff(handle);
    const double t = Seconds(Clock::now() - start);
    return summary.replies == kLines && summary.firstFailedBlock == 0 ? t : -1;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void PrintRow(const char *what, const std::vector<double> &values, const char *unit, double scale)
{
    const Spread s = SpreadOf(values);
    std::printf("  %-40s %10.3f %10.3f %10.3f %s\n", what, s.min * scale, s.median * scale, s.max * scale, unit);
}

} // namespace

int main(int argc, char **argv)
{
    const int macroPairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int identifyPairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;

    char folder[] = "/tmp/bench_cli.XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string macroPath = std::string(folder) + "/bench_macro.txt";
    const QByteArray bytes = MacroFile();
    {
        FILE *f = std::fopen(macroPath.c_str(), "wb");
        if (!f || std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) != size_t(bytes.size()))
            return 2;
        std::fclose(f);
    }
    const QString macro = QString::fromLatin1(bytes);

    EmulatorLauncher emulator;
    std::string error;
    if (!emulator.Start(&error)) {
        std::fprintf(stderr, "vuplus-emu: %s\n", error.c_str());
        return 2;
    }
    const std::string host = emulator.tcpHost();
    const std::string port = std::to_string(emulator.tcpPort());
    const std::string tcp = host + ":" + port;
    const std::vector<std::string> cliMacro = {ROZIZUV_CLI_PATH, "-q", "--tcp", tcp, "macro", macroPath};
    const std::vector<std::string> cliMacroJson = {ROZIZUV_CLI_PATH, "-q", "--json", "--tcp", tcp, "macro", macroPath};
    const std::vector<std::string> cliIdentify = {ROZIZUV_CLI_PATH, "-q", "--tcp", tcp, "identify"};
    const std::vector<std::string> bareIdentify = {BARE_IDENTIFY_PATH, host, port};

    // Warm-up: caches, the emulator's first connections.
    HeadlessRun(emulator, macro);
    RunProcess(cliMacro);
    RunProcess(cliIdentify);
    RunProcess(bareIdentify);

    bool ok = true;
    std::vector<double> cli, cliJson, headless, macroRatio, jsonRatio, textPeak, jsonPeak, peakRatio;
    for (int i = 0; i < macroPairs; ++i) {
        long textKib = 0, jsonKib = 0;
        const double a = RunProcess(cliMacro, &textKib);
        const double b = HeadlessRun(emulator, macro);
        const double c = RunProcess(cliMacroJson, &jsonKib);
        if (a <= 0 || b <= 0 || c <= 0) {
            std::fprintf(stderr, "a macro run failed (cli %.3f, headless %.3f, json %.3f)\n", a, b, c);
            ok = false;
            continue;
        }
        cli.push_back(a);
        headless.push_back(b);
        cliJson.push_back(c);
        macroRatio.push_back(a / b);
        jsonRatio.push_back(c / b);
        textPeak.push_back(double(textKib));
        jsonPeak.push_back(double(jsonKib));
        peakRatio.push_back(double(jsonKib) / double(textKib));
    }
    std::vector<double> id, bare, idRatio;
    for (int i = 0; i < identifyPairs; ++i) {
        const double a = RunProcess(cliIdentify);
        const double b = RunProcess(bareIdentify);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "an identify run failed (cli %.4f, bare %.4f)\n", a, b);
            ok = false;
            continue;
        }
        id.push_back(a);
        bare.push_back(b);
        idRatio.push_back(a / b);
    }
    std::remove(macroPath.c_str());
    ::rmdir(folder);
    if (cli.empty() || id.empty())
        return 1;

    std::printf("%-42s %10s %10s %10s\n", "measure", "min", "median", "max");
    std::printf("10,000-line macro (%d pairs)\n", int(cli.size()));
    PrintRow("rozizuv-cli macro, process", cli, "s", 1);
    PrintRow("rozizuv-cli --json macro, process", cliJson, "s", 1);
    PrintRow("headless runner, in process", headless, "s", 1);
    PrintRow("ratio cli / headless (goal <= 1.1)", macroRatio, "", 1);
    PrintRow("ratio cli --json / headless", jsonRatio, "", 1);
    PrintRow("peak memory, text", textPeak, "MiB", 1.0 / 1024);
    PrintRow("peak memory, --json", jsonPeak, "MiB", 1.0 / 1024);
    PrintRow("ratio --json / text (goal <= 1.2)", peakRatio, "", 1);
    std::printf("identify (%d pairs)\n", int(id.size()));
    PrintRow("rozizuv-cli identify, process", id, "ms", 1000);
    PrintRow("bare CommOn+GetInterfaceInfo+CommOff", bare, "ms", 1000);
    PrintRow("ratio cli / bare (goal <= 3)", idRatio, "", 1);
    return ok ? 0 : 1;
}
