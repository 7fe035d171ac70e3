// What the emulated interface reports about itself: every field of the
// InterfaceInfo record, the hardware options and the licence bytes.
#pragma once

#include "device/korComm2.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vuplus {

struct Identity {
    // texts, kept within their record areas when the record is built
    std::string firmwareName = "VUPLUS_FW.ram";
    std::string exceptionText = "keine";
    std::string date = "18.03.2024";
    uint32_t serialNumber = 4711; // the serial number text is its decimal form

    // numbers
    std::array<uint32_t, 4> firmwareVersion{3, 1, 0, 12};
    uint32_t bootloaderHigh = 2; // 0x00020014: new enough for licence reads
    uint32_t bootloaderLow = 20;
    uint16_t programLocation = 2;     // 1 RAM, 2 flash, 3 internal RAM
    uint32_t identifier = 0x00012345; // bit 31 clear: "extern"
    uint32_t flashType = 2;           // 29F040
    uint32_t flashChipId = 0xA4;
    uint32_t ramSize = 1048576;
    uint32_t flags = 0; // bit 0: bootloader active

    // hardware options: words 0 and 1 are option bits, bytes 40..42 variants
    std::array<uint32_t, KOC_HARDWARE_OPTION_WORDS> hardwareOptions{0x00001A2B, 0x000000FF, 0, 0, 0,         0,
                                                                    0,          0,          0, 0, 0x00000001};

    // raw licence information; empty means the interface holds none
    std::vector<uint8_t> licence;

    // bootloader version as the tool combines it: high * 65536 + low, 32 bits
    uint32_t BootloaderVersion() const { return bootloaderHigh * 65536u + bootloaderLow; }
    void SetBootloaderVersion(uint32_t combined)
    {
        bootloaderHigh = combined >> 16;
        bootloaderLow = combined & 0xFFFF;
    }
};

// The sample identity a newcomer sees, with a licence text made for it.
Identity SampleIdentity(uint32_t serialNumber = 4711);

// A short licence text in the form a licence file holds (CR LF lines).
std::vector<uint8_t> SampleLicence(uint32_t serialNumber);

// Builds the 656-byte record; texts are cut to their area, always NUL-terminated.
InterfaceInfo BuildInterfaceInfo(const Identity &identity);

// Interface variant bytes 40..42 of the hardware options, as the tool reads them.
uint8_t HardwareOptionByte(const Identity &identity, int byteOffset);

} // namespace vuplus
