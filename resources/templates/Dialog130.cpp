/*
 * Builds the Sonderbefehle page template: eight send-line rows under two centred headings, with
 * each row an edit followed by its short-block and long-block buttons. The special-command combo,
 * its run button and the time display sit on the right, with two reply lists below. Controls()
 * runs once, when Dialog130's static is initialised, and its push order is the page's tab order.
 */
#include "resources/templates/Dialog130.h"

namespace {

// Send lines on the left as a table (line, short-block button, long-block
// button under their column headings); the special commands and the time on
// the right; the two reply lists across the full width below. Everything
// stays inside 451 x 309, the main window's page area.
constexpr int kLineX = 7, kLineW = 244;
// The columns leave small gaps: the line edit ends at 251, short buttons span 256 to 298, long
// buttons 300 to 342, and the right column begins at 350.
constexpr int kShortX = 256, kLongX = 300, kButtonW = 42;
// Row n starts at 34 + 16n, so row 7 starts at 146 and its buttons end at 160.
constexpr int kFirstRowY = 34, kRowStep = 16;
constexpr int kRightX = 350, kRightW = 96;
// Gives 439 units, so the lists run from x 7 to 446, the right edge of the right column.
constexpr int kListW = kRightX + kRightW - kLineX;

std::vector<ControlTemplate> Controls()
{
    // The digit after '&' gives each short-block button a mnemonic; the long-block texts carry
    // none.
    static const char *const kShortTexts[kSendLineCount] = {"ku. Bl. &1", "ku. Bl. &2", "ku. Bl. &3", "ku. Bl. &4",
                                                            "ku. Bl. &5", "ku. Bl. &6", "ku. Bl. &7", "ku. Bl. &8"};
    static const char *const kLongTexts[kSendLineCount] = {"la. Bl. 1", "la. Bl. 2", "la. Bl. 3", "la. Bl. 4",
                                                           "la. Bl. 5", "la. Bl. 6", "la. Bl. 7", "la. Bl. 8"};
    std::vector<ControlTemplate> c;
    c.push_back({-1, ControlKind::Static, "kurzen \nBlock\nsenden", kShortX, 6, kButtonW, 25, kCentered});
    // This heading is a static with text directly before the first send line, so BuildDialog gives
    // that line the heading's text as its accessible name and makes the heading its buddy.
    c.push_back({-1, ControlKind::Static, "langen\nBlock\nsenden", kLongX, 6, kButtonW, 25, kCentered});
    for (int line = 0; line < kSendLineCount; ++line) {
        const int y = kFirstRowY + line * kRowStep;
        // Placing the edit one unit lower and two units shorter than the 14-unit buttons centres
        // it on its row.
        c.push_back({SendLineId(line), ControlKind::Edit, "", kLineX, y + 1, kLineW, 12, kTabStop});
        c.push_back({ShortBlockId(line), ControlKind::Button, kShortTexts[line], kShortX, y, kButtonW, 14, kTabStop});
        c.push_back({LongBlockId(line), ControlKind::Button, kLongTexts[line], kLongX, y, kButtonW, 14, kTabStop});
    }
    c.push_back({IDC_SPECIAL_COMMAND,
                 ControlKind::ComboSimple,
                 "",
                 kRightX,
                 6,
                 kRightW,
                 98,
                 kTabStop,
                 {"Get Ringbuffer", "Get Ringbuffer Ex", "Clear Ringbuffer", "Clear Textfeld", "Reset VU+",
                  "Restart VU+", "Emergency Reset VU+", "Download Module"}});
    c.push_back(
        {IDC_RUN_SPECIAL_COMMAND, ControlKind::Button, "Sonderbefehl ausführen", kRightX, 108, kRightW, 14, kTabStop});
    c.push_back({-1, ControlKind::GroupBox, "Zeit [ms]", kRightX, 128, kRightW, 34});
    // Inset 8 units on each side within the time group box.
    c.push_back({IDC_TIME, ControlKind::Edit, "", kRightX + 8, 144, kRightW - 16, 12, kReadOnly | kTabStop});
    // The hex list spans 168 to 246 and the character list 250 to 304, both ending inside the
    // 309-unit page area.
    c.push_back({IDC_REPLY_HEX, ControlKind::ListBox, "", kLineX, 168, kListW, 78, kVScroll | kHScroll | kTabStop});
    c.push_back({IDC_REPLY_CHARS, ControlKind::ListBox, "", kLineX, 250, kListW, 54, kVScroll | kHScroll | kTabStop});
    return c;
}

} // namespace

const DialogTemplate &Dialog130()
{
    static const DialogTemplate t{130, "", 461, 311, "MS Sans Serif", 8, Controls()};
    return t;
}
