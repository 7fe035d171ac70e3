#include "Dialog129.h"

const DialogTemplate &Dialog129()
{
    static const DialogTemplate t{129, "", 461, 311, "MS Sans Serif", 8, {}};
    return t;
}
