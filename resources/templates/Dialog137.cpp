#include "Dialog137.h"

const DialogTemplate &Dialog137()
{
    static const DialogTemplate t{137, "", 461, 311, "MS Sans Serif", 8, {}};
    return t;
}
