#include "resources/templates/Dialog129.h"

namespace {

// Two columns: the connection and download groups on the left, the
// identification the interface reports on the right. Everything stays inside
// 451 x 309, the main window's page area, which is a little smaller than the page.
std::vector<ControlTemplate> Controls()
{
    std::vector<ControlTemplate> c = {
        {-1, ControlKind::Static, "&Schnittstelle:", 7, 10, 48, 8},
        {IDC_INTERFACE,
         ControlKind::ComboDropList,
         "",
         58,
         7,
         84,
         14,
         kTabStop,
         {"Ausgeschaltet", "USB", "TCP/IP", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}},
        {IDC_REINIT, ControlKind::Button, "Neu &Initialisieren", 148, 7, 73, 14, kTabStop},
        {-1, ControlKind::Static, "Serial:", 7, 28, 48, 8},
        {IDC_SERIAL, ControlKind::Edit, "", 58, 26, 84, 12, kTabStop | kDigitsOnly},
        {IDC_SCAN_USB, ControlKind::Button, "Scan USB", 148, 25, 73, 14, kHidden | kTabStop},

        {-1, ControlKind::GroupBox, "Serielle Schnittstelle", 7, 46, 214, 46},
        {-1, ControlKind::Static, "&Timeout [ms]", 15, 60, 55, 8},
        {IDC_TIMEOUT, ControlKind::Edit, "", 74, 58, 60, 12, kTabStop},
        {-1, ControlKind::Static, "Nach Änderungen \"Neu Initialisieren\" drücken.", 15, 76, 200, 10},

        {-1, ControlKind::GroupBox, "Kommunikation über TCP/IP", 7, 98, 214, 50},
        {-1, ControlKind::Static, "Server-IP-&Adresse", 15, 113, 66, 8},
        {IDC_SERVER, ControlKind::Edit, "", 84, 111, 128, 12, kTabStop},
        {-1, ControlKind::Static, "TCP-&Port-Nummer", 15, 130, 66, 8},
        {IDC_PORT, ControlKind::Edit, "", 84, 128, 50, 12, kTabStop},

        {-1, ControlKind::GroupBox, "Download", 7, 154, 214, 108},
        {IDC_FIRMWARE, ControlKind::Button, "&Firmware...", 15, 170, 96, 14, kTabStop},
        {IDC_REPEAT, ControlKind::Button, "Download &wiederholen", 117, 170, 96, 14, kTabStop},
        {IDC_CLEAR_FLASH, ControlKind::Button, "&Flash löschen...", 15, 190, 96, 14, kTabStop},
        {IDC_LICENCE, ControlKind::Button, "Li&zenz auslesen...", 117, 190, 96, 14, kTabStop},
        // The progress bar shows no text; the template text only names it for screen readers.
        {IDC_PROGRESS, ControlKind::Progress, "Fortschritt", 15, 216, 198, 10},
        {IDC_STATUS, ControlKind::Edit, "Status", 15, 234, 198, 12, kReadOnly | kCentered | kTabStop},

        {-1, ControlKind::GroupBox, "Identifikation", 226, 4, 221, 258},
    };
    // Each row: a borderless read-only label edit naming the value edit after it.
    for (int row = 0; row < kIdentRows; ++row) {
        const int y = 18 + 16 * row;
        c.push_back({IDC_ROW_LABEL[row], ControlKind::Edit, IdentRowLabel(row), 233, y, 74, 12, kReadOnly | kNoBorder});
        c.push_back({IDC_ROW_VALUE[row], ControlKind::Edit, "", 310, y, 130, 12, kTabStop});
    }
    c.push_back({IDC_HW_LABELS, ControlKind::Edit, "Hardwareoptionen:\nInterface-typ:\nZusatz-Modul:\nAdapter-Modul:",
                 233, 198, 74, 56, kReadOnly | kMultiLine | kNoBorder});
    c.push_back({IDC_HW_OPTIONS, ControlKind::ListBox, "", 310, 198, 130, 56, kTabStop});
    return c;
}

} // namespace

const DialogTemplate &Dialog129()
{
    static const DialogTemplate t{129, "", 461, 311, "MS Sans Serif", 8, Controls()};
    return t;
}
