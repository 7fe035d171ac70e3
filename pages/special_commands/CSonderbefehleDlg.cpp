#include "CSonderbefehleDlg.h"

#include "Dialog130.h"

const DialogTemplate &CSonderbefehleDlg::Template() const
{
    return Dialog130();
}
