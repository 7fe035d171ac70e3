// Dialog102.h - dialog template 102, the main window, and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

enum Dialog102Ids {
    IDC_PAGE_PLACEHOLDER = 1000, // grey rectangle: where every page is placed; hidden
    IDC_PAGE_TABS = 1001,        // the page tabs
    IDC_INTERFACE_LIST = 1100,   // one-line list box: the interface in use
    IDC_INTERFACE_LABEL = 1279,  // "Aktuelle Schnittstelle (Identifikation):" on white
};

const DialogTemplate &Dialog102();
