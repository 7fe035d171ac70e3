// PortMap.h - which device a COM port name stands for.
//
// COM1 ... COM8 are the names a technician picks in the tool; on this platform
// each one maps to a device path, looked up in this order:
//   1. the environment variable KORCOMM_COM<n>,
//   2. the user's ports file, $XDG_CONFIG_HOME/korcomm/ports
//      (~/.config/korcomm/ports when XDG_CONFIG_HOME is unset or not absolute),
//      with lines such as "COM3=/dev/ttyUSB0" or
//      "COM4=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0",
//   3. /dev/ttyS<n-1>, the machine's own serial ports.
// The file is read at every open, so a changed mapping applies to the next
// connection without a restart. A port the file names in a line that is not
// understood (a relative path, no '='), and every port when the file itself
// cannot be used (not a regular file, over 64 KiB, unreadable), has no path:
// falling back to /dev/ttyS<n-1> would open a real port the user did not mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korcomm {

// The device path of COM<comNumber> (1-based) by the order above, or why there is none: the
// ports file and its line, and what is wrong there.
struct ComPortLookup {
    std::string path;    // empty when refused
    std::string refusal; // not empty: no path, and this says why
};
ComPortLookup LookUpComPort(uint64_t comNumber);
// The path alone (empty when refused).
std::string ComPortPath(uint64_t comNumber);

// The ports file the library reads; empty when neither XDG_CONFIG_HOME nor HOME names a folder.
std::string PortsFilePath();

// The path the ports file's text gives COM<comNumber>, if any. Blank lines and lines starting with
// '#' are comments, and a '#' after a blank starts a comment at the end of a line; "COM" is matched
// without regard to case, blanks around the name and the path are ignored, and a path must be
// absolute. A later line for the same port wins over an earlier one.
std::optional<std::string> PortsFileEntry(std::string_view fileText, uint64_t comNumber);

// The same, and for a port whose last line is not understood, that line's number (from 1) and
// what is wrong with it ("line 3: the path 'ttyUSB0' is not absolute").
struct PortsFileLine {
    std::optional<std::string> path;
    std::string refusal;
};
PortsFileLine PortsFileLookup(std::string_view fileText, uint64_t comNumber);

} // namespace korcomm
