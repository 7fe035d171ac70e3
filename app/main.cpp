// rozizuv: the service and test tool for the VU+ interface.
#include "app/CROzIzuvApp.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char **argv)
{
    CROzIzuvApp::SetIdentity();
    // Help and version are answered without a window system, so that they work
    // in a terminal with no display.
    if (CROzIzuvApp::AsksForTextOnly(argc, argv)) {
        QCoreApplication core(argc, argv);
        CROzIzuvApp::InstallQtTranslations();
        const auto outcome = CROzIzuvApp::ProcessCommandLine(QCoreApplication::arguments());
        if (!outcome.runWindow)
            return outcome.exitCode;
    }

    QApplication qtApp(argc, argv);
    CROzIzuvApp::InstallQtTranslations();
    const auto outcome = CROzIzuvApp::ProcessCommandLine(QApplication::arguments());
    if (!outcome.runWindow)
        return outcome.exitCode;
    // The window's close ends the program, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    CROzIzuvApp app;
    return app.InitInstance(QApplication::arguments());
}
