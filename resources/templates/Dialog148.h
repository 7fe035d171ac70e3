// Dialog148.h - dialog template 148, the "Parameter" page, and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

enum Dialog148Controls {
    IDC_PARAM_SAVE = 1133,   // "Script S&peichern"
    IDC_PARAM_EDITOR = 1176, // the script editor (CDropFileName)
    IDC_PARAM_LOAD = 1177,   // "Script &Laden"
    IDC_PARAM_RESULT = 1178, // one-line result field, read-only
    IDC_PARAM_RUN = 1179,    // "Script &Starten"
    IDC_PARAM_LINE = 1182,   // caret line, "Line: %d"
};

// Control 1176 is ControlKind::Custom: the page's factory makes the CDropFileName.
const DialogTemplate &Dialog148();
