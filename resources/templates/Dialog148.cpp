#include "Dialog148.h"

const DialogTemplate &Dialog148()
{
    static const DialogTemplate t{148, "", 461, 312, "MS Sans Serif", 8, {}};
    return t;
}
