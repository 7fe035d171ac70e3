/*
 * Defines the About box template, built once as a function-local static and returned by reference
 * for BuildDialog.
 */
#include "resources/templates/Dialog100.h"

// The version static starts at x 99, where the 59-unit "Version" label that begins at 40 ends, so
// the two read as one line.
const DialogTemplate &Dialog100()
{
    // The icon (128) is drawn by the program and set into the first control.
    static const DialogTemplate t{
        100,
        "Info about ROzIzuv",
        235,
        55,
        "MS Sans Serif",
        8,
        {
            {-1, ControlKind::Bitmap, "", 11, 17, 21, 20},
            {-1, ControlKind::Static, "ROzIzuv Version ", 40, 10, 59, 8},
            {-1, ControlKind::Static, "Service- und Testprogramm für das VU+ Interface", 40, 25, 134, 20},
            {IDC_ABOUT_OK, ControlKind::DefaultButton, "OK", 178, 7, 50, 14, kTabStop},
            {IDC_ABOUT_VERSION, ControlKind::Static, " x.x.x.x", 99, 10, 56, 8},
        },
    };
    return t;
}
