/*
 * Builds the "Select Serial" template once, on the first call: a label, the serial-number list box
 * and an OK button that starts disabled.
 */
#include "resources/templates/Dialog162.h"

const DialogTemplate &Dialog162()
{
    static const DialogTemplate t{
        162,
        "Select Serial",
        119,
        131,
        "MS Shell Dlg",
        8,
        {
            {-1, ControlKind::Static, "Found USB devices (Serial N°)", 7, 7, 105, 8},
            {IDC_SERIAL_LIST, ControlKind::ListBox, "", 7, 18, 105, 86, kVScroll | kTabStop},
            {IDC_SELECT_OK, ControlKind::DefaultButton, "OK", 35, 110, 50, 14, kDisabled | kTabStop},
        }};
    return t;
}
