#include "CROzIzuvApp.h"

#include "CROzIzuvDlg.h"

#include <QApplication>

CROzIzuvApp *CROzIzuvApp::s_instance = nullptr;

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

    CROzIzuvDlg dialog;
    m_mainWindow = &dialog;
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
