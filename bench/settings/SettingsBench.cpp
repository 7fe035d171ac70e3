// The settings store at start-up: the fourteen reads the pages make when the
// window opens, from a store of valid lines of 16 KiB, 1 MiB and 15 MiB,
// each start in a fresh process (fork) so nothing parsed carries over.
// Baseline: one parse of the same bytes in the same run. A store read in
// proportion to its size, once, gives a ratio near 1 whatever the size.
//
//   bench_settings [runs]     (default 9 starts per size)
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/SettingsFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the four pages read as the window opens.
void StartUpReads()
{
    char text[5000];
    for (const char *name : {settings::kTcpServer, settings::kTcpPort, settings::kTimeout})
        ReadSettingText(settings::kRoot, name, "", text, 50);
    (void)ReadSettingNumber(settings::kRoot, settings::kLastFileType, 0);
    for (const char *name : settings::kLine)
        ReadSettingText(settings::kRoot, name, "", text, sizeof text);
    ReadSettingText(settings::kRoot, settings::kMakroFile, "", text, 1024);
    ReadSettingText(settings::kRoot, settings::kParamScript, "", text, 1024);
}

// One start in a child process; its time in ms, or -1.
double TimedStart()
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        const Clock::time_point start = Clock::now();
        StartUpReads();
        const double ms = MsSince(start);
        (void)!write(out[1], &ms, sizeof ms);
        _exit(0);
    }
    close(out[1]);
    double ms = -1;
    if (read(out[0], &ms, sizeof ms) != sizeof ms)
        ms = -1;
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ms;
}

QByteArray StoreOf(qint64 size)
{
    QByteArray bytes =
        "\"TCP Server\"=sz:\"192.168.1.20\"\n\"TCP Port\"=sz:\"7501\"\n\"LastFileType\"=dword:00000003\n";
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "\"Wert" + QByteArray::number(i) + "\"=sz:\"" + QByteArray(40, char('a' + i % 26)) + "\"\n";
    return bytes;
}

struct Figures {
    double min, median, max;
};

Figures Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    const QString folder = dir.filePath(QStringLiteral("Korvan GmbH"));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/ROZIzuv.reg");

    std::printf("settings store read at start-up (14 reads, fresh process each), %d starts per size\n", runs);
    std::printf("  %-10s %10s %10s %10s   %12s  %s\n", "store", "min ms", "median ms", "max ms", "1 parse ms",
                "ratio median/parse");
    for (const qint64 size : {qint64(16) << 10, qint64(1) << 20, qint64(15) << 20}) {
        const QByteArray bytes = StoreOf(size);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
                return 1;
            // The store a start finds was written in an earlier session.
            f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
        }
        std::vector<double> starts, parses;
        TimedStart(); // the file into the page cache
        for (int i = 0; i < runs; ++i) {
            starts.push_back(TimedStart());
            const Clock::time_point start = Clock::now();
            const settings_file::Document doc = settings_file::Parse(bytes);
            parses.push_back(MsSince(start));
            if (doc.keys.empty())
                return 1;
        }
        const Figures s = Of(starts), p = Of(parses);
        std::printf("  %7.2f MiB %10.1f %10.1f %10.1f   %12.1f  %.2f\n", double(bytes.size()) / (1 << 20), s.min,
                    s.median, s.max, p.median, s.median / p.median);
    }
    return 0;
}
