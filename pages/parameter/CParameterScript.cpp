#include "CParameterScript.h"

#include "Dialog148.h"

const DialogTemplate &CParameterScript::Template() const
{
    return Dialog148();
}
