// UsbIds.h - which vendor:product pairs the library takes for an interface on USB.
//
// One pair is built in: 1209:0001, a test ID that the emulator's USB presentation and the tests use.
// A real interface's pair is added without a new build, by a line "VVVV:PPPP" in
//   /etc/korcomm/usb-ids            (for every user of the machine), then
//   $XDG_CONFIG_HOME/korcomm/usb-ids (~/.config/korcomm/usb-ids when XDG_CONFIG_HOME is unset or not absolute).
// The files are read at every scan and open, like the ports file and with its rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korcomm {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    friend bool operator==(const UsbId &, const UsbId &) = default;
};

inline constexpr UsbId kBuiltInUsbId{0x1209, 0x0001};

// The pairs a file's text names, in file order. Blank lines and lines starting with '#' are comments,
// blanks around an entry are ignored, and a line that is not exactly four hex digits, ':', four hex
// digits is skipped.
std::vector<UsbId> ParseUsbIds(std::string_view fileText);

// The user's file; empty when neither XDG_CONFIG_HOME nor HOME names a folder.
std::string UserUsbIdsPath();

// The built-in pair, then those of the system's and the user's file, each pair once.
std::vector<UsbId> UsbIdTable();

bool InUsbIdTable(const std::vector<UsbId> &table, uint16_t vendor, uint16_t product);

} // namespace korcomm
