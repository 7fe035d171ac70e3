/*
 * Builds the About box from dialog template 100, then fills in what the template leaves open: the
 * icon drawn for each bitmap control, the version text, and the OK button wired to accept.
 */
#include "app/CAboutDlg.h"

#include "app/Artwork.h"
#include "app/Version.h"
#include "resources/templates/Dialog100.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    const DialogTemplate &tmpl = Dialog100();
    m_controls = BuildDialog(this, tmpl);
    setFixedSize(size());
    for (size_t i = 0; i < tmpl.controls.size(); ++i) {
        if (tmpl.controls[i].kind != ControlKind::Bitmap)
            continue;
        // inOrder() follows tmpl.controls, so index i finds the widget built for template control
        // i.
        auto *icon = qobject_cast<QLabel *>(m_controls.inOrder()[i]);
        icon->setScaledContents(false);
        // Drawn at the control's smaller side and not stretched, so the square icon stays sharp.
        icon->setPixmap(IconPixmap(qMin(icon->width(), icon->height())));
        icon->setAccessibleName(QStringLiteral("ROzIzuv"));
    }
    m_version = m_controls.get<QLabel>(IDC_ABOUT_VERSION);
    // Without version information the template's placeholder stays.
    const QString version = ProductVersionText();
    if (m_version && !version.isEmpty()) {
        m_version->setText(version);
        m_version->setAccessibleName(version);
    }
    if (auto *ok = m_controls.get<QPushButton>(IDC_ABOUT_OK)) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        ok->setAutoDefault(true);
        ok->setFocus();
    }
}
