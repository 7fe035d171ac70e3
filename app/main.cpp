// rozizuv: the service and test tool for the VU+ interface.
#include "CROzIzuvApp.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ROzIzuv"));
    QApplication::setOrganizationName(QStringLiteral("Korvan GmbH"));
    // The window's close ends the program, not the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    CROzIzuvApp app;
    return app.InitInstance(QApplication::arguments());
}
