#include "resources/templates/Dialog137.h"

const DialogTemplate &Dialog137()
{
    // The label stands first so that it names the editor for a screen reader;
    // it takes no focus, so the tab order is that of the controls after it.
    static const DialogTemplate t{
        137,
        "",
        461,
        311,
        "MS Sans Serif",
        8,
        {
            {-1, ControlKind::Static, "Makro Editor", 15, 15, 41, 8},
            {IDC_MACRO_EDITOR, ControlKind::Custom, "", 13, 29, 353, 207,
             kMultiLine | kWantReturn | kVScroll | kHScroll | kTabStop | kDisabled},
            {IDC_MACRO_LOAD, ControlKind::Button, "Makro &laden", 375, 13, 70, 14},
            {IDC_MACRO_RUN, ControlKind::Button, "Makro &starten", 376, 34, 70, 14, kTabStop},
            {IDC_MACRO_INDICATOR_OK, ControlKind::Bitmap, "", 376, 63, 69, 31, kHidden | kSunken},
            {IDC_MACRO_INDICATOR_FAILED, ControlKind::Bitmap, "", 376, 63, 69, 31, kHidden | kSunken},
            {IDC_MACRO_INDICATOR_NO_INTERFACE, ControlKind::Bitmap, "", 376, 63, 69, 31, kHidden | kSunken},
            {IDC_MACRO_INDICATOR_NO_MODULE, ControlKind::Bitmap, "", 376, 63, 69, 31, kHidden | kSunken},
            {IDC_MACRO_ERROR, ControlKind::Edit, "", 375, 100, 70, 34, kMultiLine | kReadOnly | kHidden | kDisabled},
            {IDC_MACRO_LINE, ControlKind::Static, "", 401, 284, 44, 11},
            {IDC_MACRO_RESULT, ControlKind::Edit, "", 14, 243, 353, 53, kMultiLine | kReadOnly | kVScroll | kTabStop},
        }};
    return t;
}
