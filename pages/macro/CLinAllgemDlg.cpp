#include "CLinAllgemDlg.h"

#include "Dialog137.h"

const DialogTemplate &CLinAllgemDlg::Template() const
{
    return Dialog137();
}
