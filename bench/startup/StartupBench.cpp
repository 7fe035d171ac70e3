// Start-up benchmark: rozizuv versus a minimal Qt 6 dialog with four tabs.
//
//   bench_startup [runs]
//
// Each run starts a fresh process with the first-paint hook preloaded
// (tests/support/FirstPaintHook.cpp): it prints the monotonic clock at the first paint of
// the main window ("FIRST_PAINT_NS=...") and closes the window, so the program
// ends as after a click on its close button. Time to first paint = that clock
// minus the clock just before the process was spawned; peak memory = the
// child's ru_maxrss. The two programs alternate, their order swapping from
// pair to pair, and all of them run on one CPU (`--cpus` as in the other
// benches).
// Both programs get the same environment (offscreen platform unless
// QT_QPA_PLATFORM says otherwise, an empty settings directory). The baseline
// is this executable itself, started with --baseline-child.
#include "bench/common/BenchRun.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The baseline: what any Qt dialog with a menu and four tabs costs.
int BaselineChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    auto *menu = new QMenuBar(&dialog);
    menu->addMenu(QStringLiteral("Seite..."))->addAction(QStringLiteral("Identifikation"));
    layout->setMenuBar(menu);
    auto *tabs = new QTabWidget(&dialog);
    for (const char *title : {"Identifikation", "Sonderbefehle", "Makro", "Parameter"}) {
        auto *page = new QWidget;
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->addWidget(new QLabel(QString::fromUtf8(title)));
        pageLayout->addWidget(new QLineEdit);
        pageLayout->addWidget(new QPushButton(QStringLiteral("OK")));
        tabs->addTab(page, QString::fromUtf8(title));
    }
    layout->addWidget(tabs);
    dialog.resize(750, 650);

    dialog.exec();
    return 0;
}

struct Sample {
    double shownMs = -1;
    long maxRssKb = 0;
};

Sample RunOnce(const std::vector<std::string> &command)
{
    Sample sample;
    int out[2];
    if (pipe(out) != 0)
        return sample;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    const long long start = MonotonicNs();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return sample;
    }
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const size_t at = text.find("FIRST_PAINT_NS=");
    if (at != std::string::npos && WIFEXITED(status))
        sample.shownMs = double(std::atoll(text.c_str() + at + 15) - start) / 1e6;
    sample.maxRssKb = usage.ru_maxrss;
    return sample;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-child") == 0)
        return BaselineChild(argc, argv);

    const CpuPlan plan = ParseCpuPlan(argc, argv);
    PinForPeers(plan);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    char configDir[] = "/tmp/rz-bench-startup-XXXXXX";
    if (!mkdtemp(configDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", configDir, 1);
    setenv("LD_PRELOAD", FIRST_PAINT_HOOK, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 1;
    self[len] = '\0';
    const std::vector<std::string> rozizuv{ROZIZUV_EXE};
    const std::vector<std::string> baseline{self, "--baseline-child"};

    // One start each first, so that both find their libraries in the page cache.
    RunOnce(rozizuv);
    RunOnce(baseline);
    std::vector<double> tR, tB, mR, mB, timeRatio, memRatio;
    for (int i = 0; i < runs; ++i) {
        Sample r, b;
        if (i % 2 == 0) {
            r = RunOnce(rozizuv);
            b = RunOnce(baseline);
        } else {
            b = RunOnce(baseline);
            r = RunOnce(rozizuv);
        }
        if (r.shownMs < 0 || b.shownMs < 0) {
            std::fprintf(stderr, "a run did not report its first paint\n");
            return 1;
        }
        tR.push_back(r.shownMs);
        tB.push_back(b.shownMs);
        mR.push_back(double(r.maxRssKb) / 1024);
        mB.push_back(double(b.maxRssKb) / 1024);
        timeRatio.push_back(r.shownMs / b.shownMs);
        memRatio.push_back(double(r.maxRssKb) / double(b.maxRssKb));
    }
    std::printf("bench_startup: %s; %d pairs, platform %s\n", plan.Describe().c_str(), runs, getenv("QT_QPA_PLATFORM"));
    PrintRatioHeader("measure (medians)", "rozizuv", "Qt dialog");
    PrintRatioLine("start-up to first paint", "ms", MedianOf(tR), MedianOf(tB), SpreadOf(timeRatio), "<= 1.3");
    PrintRatioLine("peak resident memory", "MiB", MedianOf(mR), MedianOf(mB), SpreadOf(memRatio), "<= 1.2");
    std::printf("program: %s\n", ROZIZUV_EXE);

    const std::string cleanup = std::string("rm -rf '") + configDir + "'";
    if (std::system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}
