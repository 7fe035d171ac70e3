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

    // The program's names for the toolkit and the desktop: application and
    // organisation name (the settings store's folder), version, and the desktop
    // entry's id. Called before the application object is made.
    static void SetIdentity();

    // Loads Qt's own German texts (qtbase_de from Qt's translations folder), so
    // that standard buttons read "Ja", "Nein", "Abbrechen" and the file dialogs
    // speak German like the rest of the tool. False when they are not installed:
    // the standard dialogs then stay English.
    static bool InstallQtTranslations();

    // The command line: -h/--help and -V/--version print and end the program,
    // the automation switches start it as usual, anything else is an error.
    struct CommandLineOutcome {
        bool runWindow = true;
        int exitCode = 0;
    };
    static CommandLineOutcome ProcessCommandLine(const QStringList &arguments);
    // True when the arguments ask for help or the version, which need no
    // window system: main() answers them before the widgets start.
    static bool AsksForTextOnly(int argc, char **argv);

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
