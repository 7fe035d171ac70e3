// Dialog129.h - dialog template 129, the "Identifikation" page, and its control IDs.
#pragma once

#include "core/IdentificationLabels.h"
#include "resources/DialogTemplate.h"

// connection
inline constexpr int IDC_INTERFACE = 1002; // interface choice
inline constexpr int IDC_REINIT = 1012;    // "Neu &Initialisieren"
inline constexpr int IDC_SERIAL = 1281;    // serial number to connect
inline constexpr int IDC_SCAN_USB = 1282;  // created hidden, no action
inline constexpr int IDC_TIMEOUT = 1004;
inline constexpr int IDC_SERVER = 1006;
inline constexpr int IDC_PORT = 1007;

// download
inline constexpr int IDC_FIRMWARE = 1008;
inline constexpr int IDC_REPEAT = 1009;
inline constexpr int IDC_CLEAR_FLASH = 1013;
inline constexpr int IDC_LICENCE = 1036;
inline constexpr int IDC_PROGRESS = 1010;
inline constexpr int IDC_STATUS = 1011;

// identification rows: read-only label edit, value edit
inline constexpr int kIdentRows = 11;
inline constexpr int IDC_ROW_LABEL[kIdentRows] = {1025, 1026, 1027, 1028, 1030, 1031, 1032, 1033, 1034, 1035, 1037};
inline constexpr int IDC_ROW_VALUE[kIdentRows] = {1014, 1015, 1016, 1017, 1019, 1020, 1021, 1022, 1023, 1024, 1029};
inline constexpr int IDC_SERIAL_NUMBER_VALUE = 1017; // row 4, read back by the connection check
inline constexpr int IDC_HW_LABELS = 1117;           // the four label lines of the hardware options
inline constexpr int IDC_HW_OPTIONS = 1118;          // the hardware-options lines

// The label texts of the identification rows come from core's one table, which the command line and
// its reports use too.
static_assert(kIdentRows == kIdentificationRowCount);
inline constexpr const char *IdentRowLabel(int row)
{
    return kIdentificationRows[row].label;
}
// The four label lines of 1117, with the platform's line ends.
inline constexpr const char *kHardwareOptionLabels = kHardwareLineLabelsText;

const DialogTemplate &Dialog129();
