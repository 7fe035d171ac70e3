// CParameterScript.h - the "Parameter" page.
#pragma once

#include "PageBase.h"

class CParameterScript : public PageBase {
    Q_OBJECT
public:
    explicit CParameterScript(PageHost *host) : PageBase(host) {}
    int DialogId() const override { return 148; }
    QWidget *FocusControl() override { return nullptr; }

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override {}
};
