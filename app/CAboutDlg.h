// CAboutDlg.h - the About box, dialog 100.
#pragma once

#include "resources/DialogTemplate.h"

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    QLabel *VersionLabel() const { return m_version; } // control 1280
    const DialogControls &Controls() const { return m_controls; }

private:
    // Widgets built from dialog 100; m_version points into them and stays null when the template
    // has no version label.
    DialogControls m_controls;
    QLabel *m_version = nullptr;
};
