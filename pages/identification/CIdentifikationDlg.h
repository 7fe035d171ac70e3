// CIdentifikationDlg.h - the "Identifikation" page.
#pragma once

#include "PageBase.h"

class CIdentifikationDlg : public PageBase {
    Q_OBJECT
public:
    explicit CIdentifikationDlg(PageHost *host) : PageBase(host) {}
    int DialogId() const override { return 129; }
    QWidget *FocusControl() override { return nullptr; }

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override {}
};
