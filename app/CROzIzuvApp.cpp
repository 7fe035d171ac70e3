#include "app/CROzIzuvApp.h"

#include "app/CROzIzuvDlg.h"
#include "app/Version.h"
#include "ui/SettingsNotice.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstring>

CROzIzuvApp *CROzIzuvApp::s_instance = nullptr;

CROzIzuvApp::CROzIzuvApp()
{
    s_instance = this;
}

CROzIzuvApp::~CROzIzuvApp()
{
    if (s_instance == this)
        s_instance = nullptr;
}

bool CROzIzuvApp::IsAutomationSwitch(const QString &argument)
{
    for (const char *name : {"Embedding", "Automation"}) {
        const QString word = QLatin1String(name);
        if (argument.size() == word.size() + 1 &&
            (argument[0] == QLatin1Char('-') || argument[0] == QLatin1Char('/')) &&
            argument.mid(1).compare(word, Qt::CaseInsensitive) == 0)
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

void CROzIzuvApp::SetIdentity()
{
    QApplication::setApplicationName(QStringLiteral("ROzIzuv"));
    QApplication::setOrganizationName(QStringLiteral("Korvan GmbH"));
    QApplication::setApplicationVersion(ProductVersionText());
    QGuiApplication::setDesktopFileName(QStringLiteral(ROZ_APP_ID));
}

bool CROzIzuvApp::InstallQtTranslations()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;
    auto *translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_de"), folder)) {
        delete translator;
        std::fprintf(stderr,
                     "rozizuv: Qt's German texts (qtbase_de.qm) are missing in %s; standard dialogs stay English\n",
                     qPrintable(folder));
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool CROzIzuvApp::AsksForTextOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            return false;
        for (const char *word : {"-h", "--help", "-?", "--help-all", "-V", "--version"})
            if (std::strcmp(a, word) == 0)
                return true;
    }
    return false;
}

CROzIzuvApp::CommandLineOutcome CROzIzuvApp::ProcessCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Service- und Testwerkzeug für das VU+-Interface.\n"
                       "-Embedding, /Embedding, -Automation und /Automation starten es als Automatisierungsserver."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V, as the other programs of the package spell it; Qt's own version option is -v.
    const QCommandLineOption version(
        QStringList{QStringLiteral("V"), QStringLiteral("version")},
        QCoreApplication::translate("QCommandLineParser", "Displays version information."));
    parser.addOption(version);

    // The automation switches are the platform's own; "-Embedding" would read as
    // a row of short options, so they are taken out before the parser sees them.
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i)
        if (i == 0 || !IsAutomationSwitch(arguments[i]))
            rest << arguments[i];
    const bool parsed = parser.parse(rest);

    CommandLineOutcome outcome;
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        outcome.runWindow = false;
        return outcome;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        outcome.runWindow = false;
        return outcome;
    }
    QString error;
    if (!parsed)
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("Unerwartetes Argument „%1“.").arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "rozizuv: %s\n%s\n", qPrintable(error),
                     qPrintable(QStringLiteral("„rozizuv --help“ zeigt die Optionen.")));
        outcome.runWindow = false;
        outcome.exitCode = 2;
    }
    return outcome;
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
