// Dialog100.h - dialog template 100, the About box, and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

enum Dialog100Ids {
    IDC_ABOUT_OK = 1,         // "OK": closes the box
    IDC_ABOUT_VERSION = 1280, // " x.x.x.x", replaced by the version text
};

const DialogTemplate &Dialog100();
