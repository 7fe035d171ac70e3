// bench_rack - rozizuv-cli flashing a rack at once against one unit alone, in one run:
//   serial: four vuplus-emu on ptys paced at 115200 baud 8N1 (11,520 bytes/s), 64 KiB each, all in one
//           `rozizuv-cli --port ... --port ... flash`; each unit's download (its flash step) against the
//           line rate                                                               goal >= 0.95 each
//           and the whole run against one unit's whole run                         (<= 1.2: I/O bound)
//   usb:    eight vuplus-emu on the emulated USB bus, 16 MiB each, in one run; the bytes of all eight
//           a second (whole run, process start to exit) against one unit's       goal >= 0.8
// One unit alone and the rack run back to back, their order swapping from pair to pair, so that a
// drift of the machine's speed hits both; ratios are taken pair by pair. Figures: min / median / max.
// Nothing is pinned to a CPU: how the units share this machine's cores is what is measured.
#include "tests/support/EmulatorLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr double kLineRate = 115200.0 / 10; // bytes per second, 8N1

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void Print(const char *what, const std::vector<double> &values, const char *goal)
{
    const Spread s = SpreadOf(values);
    std::printf("  %-52s %10.3f %10.3f %10.3f   %s\n", what, s.min, s.median, s.max, goal);
}

struct Run {
    bool ok = false;
    double seconds = 0;               // process start to exit
    std::vector<double> flashSeconds; // each unit's flash step
};

// One rozizuv-cli run with --json; its wall time and each unit's flash step.
Run Flash(const QStringList &selectors, const QString &file)
{
    Run run;
    QProcess cli;
    cli.setProgram(QStringLiteral(ROZIZUV_CLI_PATH));
    cli.setArguments(QStringList(selectors) << "-q"
                                            << "--json"
                                            << "flash" << file);
    QElapsedTimer clock;
    clock.start();
    cli.start();
    if (!cli.waitForFinished(600000))
        return run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    const QJsonObject all = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    QJsonArray units = all["units"].toArray();
    if (!all.contains("units"))
        units.append(all);
    for (const QJsonValue &unit : units)
        for (const QJsonValue &step : unit["steps"].toArray())
            if (step["name"].toString().startsWith("flash "))
                run.flashSeconds.push_back(step["seconds"].toDouble());
    run.ok = cli.exitCode() == 0 && run.flashSeconds.size() == size_t(std::max<qsizetype>(1, units.size()));
    if (!run.ok)
        std::fprintf(stderr, "run failed (%d): %s\n", cli.exitCode(), cli.readAllStandardError().constData());
    return run;
}

QString WriteFile(const QTemporaryDir &dir, const char *name, qsizetype size)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131) >> 3);
    file.write(bytes);
    return path;
}

bool Serial(int pairs, const QTemporaryDir &dir)
{
    std::vector<std::unique_ptr<EmulatorLauncher>> units;
    QStringList rack;
    for (int i = 0; i < 4; ++i) {
        EmulatorOptions options;
        options.tcp = false;
        options.pty = true;
        options.setEnvironment = false;
        options.serialNumber = uint32_t(7001 + i);
        options.extraArgs = {"--baud", "115200"};
        units.push_back(std::make_unique<EmulatorLauncher>(options));
        std::string error;
        if (!units.back()->Start(&error)) {
            std::fprintf(stderr, "vuplus-emu: %s\n", error.c_str());
            return false;
        }
        rack << "--port" << QString::fromStdString(units.back()->ptyPath());
    }
    const qsizetype size = 64 * 1024;
    const QString file = WriteFile(dir, "serial.ram", size);
    std::vector<double> single, each, worst, whole;
    for (int pair = 0; pair < pairs; ++pair) {
        Run one, four;
        for (int k = 0; k < 2; ++k) {
            if ((pair + k) % 2 == 0)
                one = Flash(rack.mid(0, 2), file);
            else
                four = Flash(rack, file);
        }
        if (!one.ok || !four.ok)
            return false;
        single.push_back(double(size) / one.flashSeconds.front() / kLineRate);
        double lowest = 1e9;
        for (const double s : four.flashSeconds) {
            each.push_back(double(size) / s / kLineRate);
            lowest = std::min(lowest, double(size) / s / kLineRate);
        }
        worst.push_back(lowest);
        whole.push_back(four.seconds / one.seconds);
    }
    std::printf("serial: 4 units on ptys at 115200 baud, 64 KiB each, %d pairs\n", pairs);
    std::printf("  %-52s %10s %10s %10s\n", "", "min", "median", "max");
    Print("one unit alone: download / line rate", single, "");
    Print("four at once: each unit's download / line rate", each, "goal >= 0.95");
    Print("four at once: the slowest unit of a run / line rate", worst, "goal >= 0.95");
    Print("four at once: whole run / one unit's whole run", whole, "<= 1.2");
    return true;
}

bool Usb(int pairs, const QTemporaryDir &dir)
{
    const QString usbDir = dir.filePath("usb");
    QDir().mkpath(usbDir);
    qputenv("KORCOMM_USB_DIR", QFile::encodeName(usbDir));
    std::vector<std::unique_ptr<EmulatorLauncher>> units;
    QStringList rack;
    for (int i = 0; i < 8; ++i) {
        EmulatorOptions options;
        options.tcp = false;
        options.usb = true;
        options.usbDir = usbDir.toStdString();
        options.setEnvironment = false;
        options.serialNumber = uint32_t(8001 + i);
        units.push_back(std::make_unique<EmulatorLauncher>(options));
        std::string error;
        if (!units.back()->Start(&error)) {
            std::fprintf(stderr, "vuplus-emu: %s\n", error.c_str());
            return false;
        }
        rack << "--usb" << QString::number(8001 + i);
    }
    const qsizetype size = 16 * 1024 * 1024;
    const QString file = WriteFile(dir, "usb.ram", size);
    std::vector<double> single, eight, ratio;
    for (int pair = 0; pair < pairs; ++pair) {
        Run one, all;
        for (int k = 0; k < 2; ++k) {
            if ((pair + k) % 2 == 0)
                one = Flash(rack.mid(0, 2), file);
            else
                all = Flash(rack, file);
        }
        if (!one.ok || !all.ok)
            return false;
        const double alone = double(size) / one.seconds / 1e6;
        const double together = 8.0 * double(size) / all.seconds / 1e6;
        single.push_back(alone);
        eight.push_back(together);
        ratio.push_back(together / alone);
    }
    std::printf("usb: 8 units on the emulated USB bus, 16 MiB each, %d pairs\n", pairs);
    std::printf("  %-52s %10s %10s %10s\n", "", "min", "median", "max");
    Print("one unit alone: MB/s (whole run)", single, "");
    Print("eight at once: MB/s of all eight (whole run)", eight, "");
    Print("eight at once / one alone", ratio, "goal >= 0.8");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int pairs = 3;
    bool serial = true, usb = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--pairs" && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--serial-only")
            usb = false;
        else if (a == "--usb-only")
            serial = false;
        else {
            std::fprintf(stderr, "usage: bench_rack [--pairs N] [--serial-only | --usb-only]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Only the bench's own units answer a scan.
    qputenv("KORCOMM_SCAN_HOSTS", "127.0.0.1:9");
    bool ok = true;
    if (serial)
        ok = Serial(pairs, dir) && ok;
    if (usb)
        ok = Usb(pairs, dir) && ok;
    return ok ? 0 : 1;
}
