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
// connection without a restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korcomm {

// The device path of COM<comNumber> (1-based), by the order above.
std::string ComPortPath(uint64_t comNumber);

// The ports file the library reads; empty when neither XDG_CONFIG_HOME nor HOME names a folder.
std::string PortsFilePath();

// The path the ports file's text gives COM<comNumber>, if any. Blank lines and lines starting with
// '#' are comments; "COM" is matched without regard to case, blanks around the name and the path are
// ignored, and a path must be absolute. A later line for the same port wins over an earlier one.
std::optional<std::string> PortsFileEntry(std::string_view fileText, uint64_t comNumber);

} // namespace korcomm
