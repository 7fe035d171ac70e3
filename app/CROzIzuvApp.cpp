#include "CROzIzuvApp.h"

#include "CROzIzuvDlg.h"
#include "SettingsNotice.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>

CROzIzuvApp *CROzIzuvApp::s_instance = nullptr;

namespace {

// For the start-up benchmark: with ROZ_EXIT_AFTER_SHOW=1 the program prints
// the monotonic clock when the main window has painted for the first time,
// then ends as if the window had been closed.
class ExitAfterShow : public QObject {
public:
    explicit ExitAfterShow(CROzIzuvDlg *dialog) : m_dialog(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("ROZ_SHOWN_NS=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QTimer::singleShot(0, m_dialog, [d = m_dialog] { d->reject(); });
        }
        return false;
    }

private:
    CROzIzuvDlg *m_dialog;
    bool m_done = false;
};

} // namespace

CROzIzuvApp::CROzIzuvApp() { s_instance = this; }

CROzIzuvApp::~CROzIzuvApp()
{
    if (s_instance == this)
        s_instance = nullptr;
}

bool CROzIzuvApp::IsAutomationSwitch(const QString &argument)
{
    for (const char *name : {"Embedding", "Automation"}) {
        const QString word = QLatin1String(name);
        if (argument.size() == word.size() + 1 && (argument[0] == QLatin1Char('-') || argument[0] == QLatin1Char('/'))
            && argument.mid(1).compare(word, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool CROzIzuvApp::StartedAsServer(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (IsAutomationSwitch(arguments[i]))
            return true;
    return false;
}

int CROzIzuvApp::InitInstance(const QStringList &arguments)
{
    // A start as embedded or automation server would register the class
    // factory as running, a normal start would refresh its registration. This
    // platform has no class registry: both are nothing to do, and the main
    // window is shown either way.
    (void)StartedAsServer(arguments);

    const SettingsNotice settingsNotice;
    CROzIzuvDlg dialog;
    m_mainWindow = &dialog;
    std::unique_ptr<ExitAfterShow> exitAfterShow;
    if (qEnvironmentVariable("ROZ_EXIT_AFTER_SHOW") == QLatin1String("1"))
        exitAfterShow = std::make_unique<ExitAfterShow>(&dialog);
    dialog.exec();
    // While an automation client holds the program, a close only hid the
    // window: the program ends when the client lets go.
    if (m_locks > 0) {
        m_waitingForUnlock = true;
        QApplication::exec();
        m_waitingForUnlock = false;
    }
    m_mainWindow = nullptr;
    return 0;
}

void CROzIzuvApp::UnlockApp()
{
    if (m_locks > 0 && --m_locks == 0 && m_waitingForUnlock)
        QApplication::quit();
}
