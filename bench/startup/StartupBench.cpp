// Start-up benchmark: rozizuv versus a minimal Qt 6 dialog with four tabs.
//
//   bench_startup [runs]
//
// Each run starts a fresh process with ROZ_EXIT_AFTER_SHOW=1: the program
// prints the monotonic clock at the first paint of its main window
// ("ROZ_SHOWN_NS=...") and ends. Time to shown = that clock minus the clock
// just before the process was spawned; peak memory = the child's ru_maxrss.
// Both programs get the same environment (offscreen platform unless
// QT_QPA_PLATFORM says otherwise, an empty settings directory). The baseline
// is this executable itself, started with --baseline-child.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

    struct FirstPaint : QObject {
        QDialog *d;
        bool done = false;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (o == d && e->type() == QEvent::Paint && !done) {
                done = true;
                std::printf("ROZ_SHOWN_NS=%lld\n", MonotonicNs());
                std::fflush(stdout);
                QTimer::singleShot(0, d, &QDialog::reject);
            }
            return false;
        }
    } filter;
    filter.d = &dialog;
    dialog.installEventFilter(&filter);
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
    const size_t at = text.find("ROZ_SHOWN_NS=");
    if (at != std::string::npos && WIFEXITED(status))
        sample.shownMs = double(std::atoll(text.c_str() + at + 13) - start) / 1e6;
    sample.maxRssKb = usage.ru_maxrss;
    return sample;
}

template <class T> T Median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--baseline-child") == 0)
        return BaselineChild(argc, argv);

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    char configDir[] = "/tmp/rz-bench-startup-XXXXXX";
    if (!mkdtemp(configDir)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", configDir, 1);
    setenv("ROZ_EXIT_AFTER_SHOW", "1", 1);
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
    std::vector<double> tR, tB;
    std::vector<long> mR, mB;
    for (int i = 0; i < runs; ++i) {
        const Sample r = RunOnce(rozizuv);
        const Sample b = RunOnce(baseline);
        if (r.shownMs < 0 || b.shownMs < 0) {
            std::fprintf(stderr, "a run did not report its first paint\n");
            return 1;
        }
        tR.push_back(r.shownMs);
        tB.push_back(b.shownMs);
        mR.push_back(r.maxRssKb);
        mB.push_back(b.maxRssKb);
    }
    const double timeRatio = Median(tR) / Median(tB);
    const double memRatio = double(Median(mR)) / double(Median(mB));
    std::printf("start-up to first paint, median of %d runs (platform %s)\n", runs, getenv("QT_QPA_PLATFORM"));
    std::printf("  %-28s %9.1f ms  %8ld KiB peak\n", "rozizuv", Median(tR), Median(mR));
    std::printf("  %-28s %9.1f ms  %8ld KiB peak\n", "Qt dialog with four tabs", Median(tB), Median(mB));
    std::printf("  ratio time   %.2f  (goal <= 1.5: %s)\n", timeRatio, timeRatio <= 1.5 ? "met" : "NOT met");
    std::printf("  ratio memory %.2f  (goal <= 1.5: %s)\n", memRatio, memRatio <= 1.5 ? "met" : "NOT met");
    std::printf("  program: %s\n", ROZIZUV_EXE);

    const std::string cleanup = std::string("rm -rf '") + configDir + "'";
    if (std::system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}
