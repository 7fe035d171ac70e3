/*
 * Construction takes the application lock and registers with the dialog (the main window when none
 * is given); destruction unregisters and releases the lock.
 */
#include "app/CROzIzuvDlgAutoProxy.h"

#include "app/CROzIzuvApp.h"
#include "app/CROzIzuvDlg.h"

CROzIzuvDlgAutoProxy::CROzIzuvDlgAutoProxy(CROzIzuvDlg *dialog) : m_dialog(dialog)
{
    if (CROzIzuvApp *app = CROzIzuvApp::Instance()) {
        app->LockApp();
        if (!m_dialog)
            m_dialog = app->MainWindow();
    }
    if (m_dialog)
        m_dialog->SetAutoProxy(this);
}

CROzIzuvDlgAutoProxy::~CROzIzuvDlgAutoProxy()
{
    if (m_dialog)
        m_dialog->SetAutoProxy(nullptr);
    if (CROzIzuvApp *app = CROzIzuvApp::Instance())
        app->UnlockApp();
}
