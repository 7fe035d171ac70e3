#include "ui/PageBase.h"

void PageBase::Create(QWidget *parent)
{
    setParent(parent);
    hide(); // page templates are not visible: the main window shows the selected one
    m_controls = BuildDialog(this, Template(), CustomControls());
    OnInitDialog();
}
