// FirstPaintHook - loaded into a Qt program (LD_PRELOAD) by the start-up benchmark and by the tests that
// start the tool as a whole; never installed.
//
// When the application object exists, it watches every event for the first paint of a top-level
// widget; then it prints "FIRST_PAINT_NS=<CLOCK_MONOTONIC in ns>" on standard output and closes that
// window as the user's close button would, so the program ends on its own path. The measured program
// needs no switch or variable of its own for this.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->isWindow())
            return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("FIRST_PAINT_NS=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::instance()->removeEventFilter(this);
        // Closed a little later, so that what the program does right after its first paint counts
        // in its peak memory too.
        QTimer::singleShot(250, widget, [widget] { widget->close(); });
        return false;
    }
};

void InstallFirstPaint()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstPaint)
