#include "Dialog130.h"

const DialogTemplate &Dialog130()
{
    static const DialogTemplate t{130, "", 461, 311, "MS Sans Serif", 8, {}};
    return t;
}
