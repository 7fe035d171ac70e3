/*
 * Checks the InterfaceInfo record that BuildInterfaceInfo makes from an Identity, reading it at
 * fixed byte offsets instead of through field names. Texts are cut to their areas and end in a
 * NUL. The tests also cover splitting the bootloader version, the option bytes taken from the last
 * option word, and the sample licence text.
 */
#include "emulator/model/Identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vuplus::Identity;

// Reads the record the way the tool does: by byte offset, not by field name,
// so a record that drifts from the tool's layout fails here.
uint32_t U32At(const InterfaceInfo &info, size_t offset)
{
    uint32_t v;
    // memcpy reads a possibly unaligned word in host byte order.
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&info) + offset, 4);
    return v;
}
std::string TextAt(const InterfaceInfo &info, size_t offset, size_t area)
{
    const char *p = reinterpret_cast<const char *>(&info) + offset;
    // strnlen stops at the end of the area even when a text has no NUL.
    return std::string(p, strnlen(p, area));
}

TEST(Identity, SampleFillsEveryFieldAtItsOffset)
{
    const InterfaceInfo info = vuplus::BuildInterfaceInfo(vuplus::SampleIdentity(4711));
    EXPECT_EQ(TextAt(info, 0, 256), "VUPLUS_FW.ram");
    EXPECT_EQ(TextAt(info, 256, 256), "keine");
    EXPECT_EQ(TextAt(info, 512, 20), "18.03.2024");
    EXPECT_EQ(TextAt(info, 532, 20), "4711");
    EXPECT_EQ(U32At(info, 552), 3u);
    EXPECT_EQ(U32At(info, 556), 1u);
    EXPECT_EQ(U32At(info, 560), 0u);
    EXPECT_EQ(U32At(info, 564), 12u);
    // The bootloader version is the high word at offset 568 times 65536 plus the low word at
    // offset 572.
    EXPECT_EQ(U32At(info, 568) * 65536u + U32At(info, 572), 0x00020014u); // licence reads allowed
    uint16_t location;
    std::memcpy(&location, reinterpret_cast<const uint8_t *>(&info) + 588, 2);
    EXPECT_EQ(location, 2);
    EXPECT_EQ(U32At(info, 592) >> 31, 0u);
    EXPECT_EQ(U32At(info, 600), 2u);
    EXPECT_EQ(U32At(info, 604), 0xA4u);
    EXPECT_EQ(U32At(info, 608), 1048576u);
    EXPECT_EQ(U32At(info, 612), 0u);
}

TEST(Identity, LongTextsAreCutToTheirAreaWithANul)
{
    Identity id;
    id.firmwareName = std::string(300, 'F');
    id.exceptionText = std::string(256, 'E');
    id.date = "2024-03-18 10:15:00 UTC";
    id.serialNumber = 4294967295u;
    const InterfaceInfo info = vuplus::BuildInterfaceInfo(id);
    // 300 characters fill the 256-byte area as 255 characters and a NUL.
    EXPECT_EQ(TextAt(info, 0, 256), std::string(255, 'F'));
    EXPECT_EQ(TextAt(info, 256, 256), std::string(255, 'E'));
    // The date is cut to 19 characters, and byte 19 is the NUL.
    EXPECT_EQ(TextAt(info, 512, 20), "2024-03-18 10:15:00");
    EXPECT_EQ(TextAt(info, 532, 20), "4294967295");
    EXPECT_EQ(info.date[19], '\0');
}

TEST(Identity, BootloaderVersionSplitsAndCombines)
{
    Identity id;
    id.SetBootloaderVersion(0x00020013);
    EXPECT_EQ(id.bootloaderHigh, 2u);
    EXPECT_EQ(id.bootloaderLow, 0x13u);
    EXPECT_EQ(id.BootloaderVersion(), 0x00020013u);
}

TEST(Identity, VariantBytesComeFromTheLastOptionWord)
{
    Identity id;
    // Word 10 holds option bytes 40 to 43, least significant byte first; byte 44 lies outside the
    // record and reads as 0.
    id.hardwareOptions[10] = 0x00030201;
    EXPECT_EQ(vuplus::HardwareOptionByte(id, 40), 1);
    EXPECT_EQ(vuplus::HardwareOptionByte(id, 41), 2);
    EXPECT_EQ(vuplus::HardwareOptionByte(id, 42), 3);
    EXPECT_EQ(vuplus::HardwareOptionByte(id, 44), 0); // beyond the record
}

TEST(Identity, SampleLicenceNamesItsSerialNumber)
{
    const auto licence = vuplus::SampleIdentity(815).licence;
    const std::string text(licence.begin(), licence.end());
    EXPECT_NE(text.find("Seriennummer: 815\r\n"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

} // namespace
