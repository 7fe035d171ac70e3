#include "resources/templates/Dialog102.h"

const DialogTemplate &Dialog102()
{
    // The banner's picture is drawn by the program (app/Artwork); the template
    // only reserves its place.
    static const DialogTemplate t{
        102,
        "ROzIzuv",
        462,
        389,
        "MS Sans Serif",
        8,
        {
            {-1, ControlKind::WhiteRect, "", 0, 0, 462, 18},
            {IDC_INTERFACE_LABEL, ControlKind::Static, "Aktuelle Schnittstelle (Identifikation):", 268, 3, 114, 8},
            {IDC_INTERFACE_LIST, ControlKind::ListBox, "", 385, 3, 72, 11, kTabStop},
            {-1, ControlKind::Bitmap, "", 0, 16, 462, 36},
            {IDC_PAGE_TABS, ControlKind::Tab, "", 0, 53, 462, 336, kTabStop},
            // Wide enough for the pages' widest controls (the Parameter
            // page's buttons end at 452) with a unit to spare for rounding
            // to pixels, so that nothing is cut off at the right.
            {IDC_PAGE_PLACEHOLDER, ControlKind::GreyRect, "", 4, 74, 453, 309},
        },
    };
    return t;
}
