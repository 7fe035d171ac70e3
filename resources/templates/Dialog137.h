// Dialog137.h - dialog template 137, the "Makro" page, and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

// macro editor and its buttons
inline constexpr int IDC_MACRO_EDITOR = 1129; // CDropFileName, made by the page's factory
inline constexpr int IDC_MACRO_LOAD = 1134;   // "Makro &laden"
inline constexpr int IDC_MACRO_RUN = 1132;    // "Makro &starten"
inline constexpr int IDC_MACRO_LINE = 1182;   // caret line, "Line: %d"

// outcome of a run
inline constexpr int IDC_MACRO_INDICATOR_OK = 1142;           // image 138
inline constexpr int IDC_MACRO_INDICATOR_FAILED = 1143;       // image 139
inline constexpr int IDC_MACRO_INDICATOR_NO_INTERFACE = 1144; // image 140
inline constexpr int IDC_MACRO_INDICATOR_NO_MODULE = 1145;    // image 141
inline constexpr int IDC_MACRO_ERROR = 1148;                  // first failure
inline constexpr int IDC_MACRO_RESULT = 1283;                 // reply log

const DialogTemplate &Dialog137();
