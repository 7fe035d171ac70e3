// PageBase.h - a page of the main window's tab control.
//
// The main window constructs each page with its host (no widget yet), then
// Create() builds the page from its dialog template as a hidden child and runs
// the page's OnInitDialog, where it reads its settings.
#pragma once

#include "resources/DialogTemplate.h"
#include "ui/PageHost.h"

#include <QWidget>

class PageBase : public QWidget {
    Q_OBJECT
public:
    explicit PageBase(PageHost *host) : m_host(host) { }

    // Builds the controls into this widget, makes it a hidden child of parent
    // and runs OnInitDialog.
    void Create(QWidget *parent);

    // Dialog resource ID of the page, also the ID of its tab title string.
    virtual int DialogId() const = 0;
    // The control that receives the focus whenever the page is shown; may be null.
    virtual QWidget *FocusControl() = 0;

    PageHost *Host() const { return m_host; }
    const DialogControls &Controls() const { return m_controls; }

protected:
    virtual const DialogTemplate &Template() const = 0;
    virtual CustomFactory CustomControls() const { return nullptr; }
    virtual void OnInitDialog() = 0;

    PageHost *m_host;
    DialogControls m_controls;
};
