// CROzIzuvApp.h - the application object: start-up and the main window's run.
#pragma once

#include <QStringList>

class CROzIzuvDlg;

class CROzIzuvApp {
public:
    CROzIzuvApp();
    ~CROzIzuvApp();

    // Instance initialisation: runs the main window modally; its result is the
    // process's exit code.
    int InitInstance(const QStringList &arguments);

    // "-Embedding", "/Embedding", "-Automation", "/Automation" (case-blind, as
    // the platform's switches are).
    static bool IsAutomationSwitch(const QString &argument);
    static bool StartedAsServer(const QStringList &arguments);

    static CROzIzuvApp *Instance() { return s_instance; }
    CROzIzuvDlg *MainWindow() const { return m_mainWindow; }

    // The lock an automation object holds on the program: while it is held,
    // a hidden main window does not end the program.
    void LockApp() { ++m_locks; }
    void UnlockApp();
    int Locks() const { return m_locks; }

private:
    static CROzIzuvApp *s_instance;
    CROzIzuvDlg *m_mainWindow = nullptr;
    int m_locks = 0;
    bool m_waitingForUnlock = false;
};
