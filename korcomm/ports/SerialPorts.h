// SerialPorts.h - the serial ports present on this machine, for the listings of
// the command-line programs (vuplus-emu --list-ports and the like). No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korcomm {

struct SerialPortInfo {
    std::string path;        // /dev/ttyUSB0
    std::string description; // the driver's or the adapter's own words
    std::string transport;   // "usb", "native", "bluetooth"
    std::optional<uint16_t> usbVendorId;
    std::optional<uint16_t> usbProductId;
    std::string usbSerial;  // the adapter's serial number; empty when it has none
    std::string stablePath; // a /dev/serial/by-id link to the port; empty when there is none
};

// The ports libserialport finds, sorted by path. On failure the list is empty and *error (when
// given) says why; no ports at all is no failure.
std::vector<SerialPortInfo> ListSerialPorts(std::string *error = nullptr);

// One line of a listing, fields separated by tabs:
// path, description, VID:PID in hex (or "-"), USB serial (or "-"), stable path (or "-").
std::string FormatPortLine(const SerialPortInfo &port);

} // namespace korcomm
