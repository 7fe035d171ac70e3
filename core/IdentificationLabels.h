// IdentificationLabels.h - the labels of an interface's identification, as the Identifikation page
// shows them, with the keys the command line's JSON records use for the same values. One table for
// the page, the command line and the reports, so the three never name a value differently.
#pragma once

#include <cstddef>

struct IdentificationLabel {
    const char *label; // UTF-8, as the page shows it
    const char *key;   // the JSON key
};

// The rows of the identification, in the page's order.
enum IdentificationRow : int {
    kFirmwareRow,
    kFirmwareVersionRow,
    kDateRow,
    kSerialNumberRow,
    kRamRow,
    kProgramLocationRow,
    kBootloaderActiveRow,
    kBootloaderVersionRow,
    kExceptionRow,
    kFlashTypeRow,
    kKdxIdRow,
    kIdentificationRowCount
};

inline constexpr IdentificationLabel kIdentificationRows[kIdentificationRowCount] = {
    {"Firmware:", "firmware"},
    {"Firmware-Version:", "firmware_version"},
    {"Datum:", "date"},
    {"Seriennummer:", "serial_number"},
    {"RAM-Ausbau:", "ram"},
    {"Programm läuft:", "program_location"},
    {"Bootloader aktiv:", "bootloader_active"},
    {"Bootloaderstand:", "bootloader_version"},
    {"Exception:", "exception"},
    {"Flashtyp:", "flash_type"},
    {"KDX ID:", "kdx_id"},
};

// The lines of the hardware options: the option bits in hex, then the three module names.
inline constexpr std::size_t kHardwareLineCount = 4;
inline constexpr IdentificationLabel kHardwareLines[kHardwareLineCount] = {
    {"Hardwareoptionen:", "hardware_options"},
    {"Interface-typ:", "interface_variant"},
    {"Zusatz-Modul:", "add_on_module"},
    {"Adapter-Modul:", "adapter_module"},
};

// The page shows the four hardware labels in one multi-line edit, with the platform's line ends.
inline constexpr const char *kHardwareLineLabelsText =
    "Hardwareoptionen:\r\nInterface-typ:\r\nZusatz-Modul:\r\nAdapter-Modul:";

namespace identification_labels_detail {
// The joined text must be the table's labels, in order: checked when the program is built.
constexpr bool JoinedMatches()
{
    const char *p = kHardwareLineLabelsText;
    for (std::size_t line = 0; line < kHardwareLineCount; ++line) {
        for (const char *l = kHardwareLines[line].label; *l; ++l, ++p)
            if (*p != *l)
                return false;
        if (line + 1 < kHardwareLineCount) {
            if (p[0] != '\r' || p[1] != '\n')
                return false;
            p += 2;
        }
    }
    return *p == '\0';
}
} // namespace identification_labels_detail
static_assert(identification_labels_detail::JoinedMatches(), "the hardware label text drifted from the table");
