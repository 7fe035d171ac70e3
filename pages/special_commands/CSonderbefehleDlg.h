// CSonderbefehleDlg.h - the "Sonderbefehle" page.
#pragma once

#include "PageBase.h"

class CSonderbefehleDlg : public PageBase {
    Q_OBJECT
public:
    explicit CSonderbefehleDlg(PageHost *host) : PageBase(host) {}
    int DialogId() const override { return 130; }
    QWidget *FocusControl() override { return nullptr; }

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override {}
};
