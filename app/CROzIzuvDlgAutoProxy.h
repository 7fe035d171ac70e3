// CROzIzuvDlgAutoProxy.h - the automation object of "ROzIzuv.Application".
//
// Its dispatch interface has no methods or properties; what it does is keep
// the program alive: while one exists, closing the main window only hides it.
// This platform registers no class factory, so nothing creates one yet; a
// later D-Bus front creates it for its client and deletes it on release.
#pragma once

class CROzIzuvDlg;

// The program identifier and the GUIDs of the class and its dispatch interface.
inline constexpr const char *kAutomationProgId = "ROzIzuv.Application";
inline constexpr const char *kAutomationClassId = "{6c3f0a52-8d1e-4b7a-9f25-3e4d7b1c0a91}";
inline constexpr const char *kAutomationInterfaceId = "{b2e47d18-5a63-4c0f-8e9b-71d2a6f3c584}";

class CROzIzuvDlgAutoProxy {
public:
    // Links itself both ways with the main window and locks the application.
    explicit CROzIzuvDlgAutoProxy(CROzIzuvDlg *dialog);
    // Unlinks itself from the window and releases the application lock.
    ~CROzIzuvDlgAutoProxy();
    CROzIzuvDlgAutoProxy(const CROzIzuvDlgAutoProxy &) = delete;
    CROzIzuvDlgAutoProxy &operator=(const CROzIzuvDlgAutoProxy &) = delete;

    CROzIzuvDlg *Dialog() const { return m_dialog; }
    // The window's destructor calls this.
    void ForgetDialog() { m_dialog = nullptr; }

private:
    CROzIzuvDlg *m_dialog;
};
