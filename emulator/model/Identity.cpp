/*
 * Turns an Identity into what the emulated interface reports. It builds a sample identity with a
 * licence text made from its serial number, and fills the fixed-size InterfaceInfo record, cutting
 * each text to its area. It also picks single bytes out of the hardware option words.
 */
#include "emulator/model/Identity.h"

#include <cstring>

namespace vuplus {
namespace {

template <size_t N> void CopyText(char (&area)[N], const std::string &text)
{
    // Leaves room for the terminator: with N of 8 and a 12-byte text, 7 bytes are copied and
    // area[7] gets the NUL; an empty text gives just the NUL.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(area, text.data(), n);
    area[n] = '\0';
}

} // namespace

std::vector<uint8_t> SampleLicence(uint32_t serialNumber)
{
    const std::string text = "VU+ Lizenz\r\n"
                             "Seriennummer: " +
        std::to_string(serialNumber) +
        "\r\n"
        "Funktionen: CAN K-Line LIN Datenlogger\r\n"
        "Gueltig bis: unbegrenzt\r\n";
    return {text.begin(), text.end()};
}

Identity SampleIdentity(uint32_t serialNumber)
{
    Identity identity;
    identity.serialNumber = serialNumber;
    identity.licence = SampleLicence(serialNumber);
    return identity;
}

InterfaceInfo BuildInterfaceInfo(const Identity &identity)
{
    InterfaceInfo info;
    // Zeroing first leaves every byte past a copied text NUL, and any padding zero, in the record.
    std::memset(&info, 0, sizeof info);
    CopyText(info.firmwareName, identity.firmwareName);
    CopyText(info.exceptionText, identity.exceptionText);
    CopyText(info.date, identity.date);
    CopyText(info.serialNumber, std::to_string(identity.serialNumber));
    for (size_t i = 0; i < 4; ++i)
        info.firmwareVersion[i] = identity.firmwareVersion[i];
    info.bootloaderHigh = identity.bootloaderHigh;
    info.bootloaderLow = identity.bootloaderLow;
    info.programLocation = identity.programLocation;
    info.identifier = identity.identifier;
    info.flashType = identity.flashType;
    info.flashChipId = identity.flashChipId;
    info.ramSize = identity.ramSize;
    info.flags = identity.flags;
    return info;
}

uint8_t HardwareOptionByte(const Identity &identity, int byteOffset)
{
    // Offsets outside the option words read as 0 rather than failing.
    if (byteOffset < 0 || byteOffset >= KOC_HARDWARE_OPTION_WORDS * 4)
        return 0;
    // Bytes count from the low end of each word: offset 40 is word 10 shifted by 0, which is 1
    // with the default options; offset 41 is word 10 shifted by 8, which is 0.
    return static_cast<uint8_t>(identity.hardwareOptions[byteOffset / 4] >> (8 * (byteOffset % 4)));
}

} // namespace vuplus
