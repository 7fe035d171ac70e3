// Dialog162.h - dialog template 162, "Select Serial", and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

inline constexpr int IDC_SERIAL_LIST = 1175;
inline constexpr int IDC_SELECT_OK = 1; // the dialog's OK button

const DialogTemplate &Dialog162();
