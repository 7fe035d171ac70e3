// CLinAllgemDlg.h - the "Makro" page.
#pragma once

#include "PageBase.h"

class CLinAllgemDlg : public PageBase {
    Q_OBJECT
public:
    explicit CLinAllgemDlg(PageHost *host) : PageBase(host) {}
    int DialogId() const override { return 137; }
    QWidget *FocusControl() override { return nullptr; }

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override {}
};
