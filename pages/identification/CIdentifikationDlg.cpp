#include "CIdentifikationDlg.h"

#include "Dialog129.h"

const DialogTemplate &CIdentifikationDlg::Template() const
{
    return Dialog129();
}
