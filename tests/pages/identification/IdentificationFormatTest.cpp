// The display texts of the identification rows and the hardware options.
#include "core/IdentificationFormat.h"
#include "tests/pages/identification/PageFixture.h"

namespace {

// One case of the row table: `fill` writes into a zero-initialized InterfaceInfo, and `row`
// indexes `IdentificationTexts::rows`, where 0 is the firmware name and 10 is the identifier.
struct RowCase {
    const char *name;
    std::function<void(InterfaceInfo &)> fill;
    int row; // 0-based row
    const char *expected;
};

// GoogleTest prints a parameter with this, so failures and test names show the case name instead
// of raw bytes.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.name;
}

class RowFormatTest : public ::testing::TestWithParam<RowCase> { };

TEST_P(RowFormatTest, FormatsTheRow)
{
    InterfaceInfo info{};
    GetParam().fill(info);
    // Hardware options stay zeroed here because only the chosen row is compared.
    const IdentificationTexts texts = FormatIdentification(info, HardwareOptions{});
    EXPECT_EQ(texts.rows[size_t(GetParam().row)], QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowFormatTest,
    ::testing::Values(
        RowCase{"FirmwareName", [](InterfaceInfo &i) { SetText(i.firmwareName, 256, "VUPLUS 3.1"); }, 0, "VUPLUS 3.1"},
        RowCase{"Windows1252Text",
                [](InterfaceInfo &i) {
                    // The literal is split because a hex escape takes every hex digit that follows
                    // it; "\xfcfung" would read the 'f' as part of the escape.
                    SetText(i.exceptionText, 256,
                            "Pr\xfc"
                            "fung \x80");
                },
                8, "Prüfung €"},
        // A text that fills its area without a NUL ends at the area's end.
        RowCase{"SerialFillsItsArea",
                [](InterfaceInfo &i) {
                    // memset leaves no NUL inside the 20-byte area, so the row must stop at the
                    // area's end.
                    std::memset(i.serialNumber, '7', 20);
                    i.firmwareVersion[0] = 9; // the bytes after the area are not text
                },
                3, "77777777777777777777"},
        RowCase{"Date", [](InterfaceInfo &i) { SetText(i.date, 20, "01.02.2025"); }, 2, "01.02.2025"},
        RowCase{"VersionExtern",
                [](InterfaceInfo &i) {
                    i.firmwareVersion[0] = 3;
                    i.firmwareVersion[1] = 1;
                    i.firmwareVersion[2] = 0;
                    i.firmwareVersion[3] = 12;
                },
                1, "FW 3.1.0.12 / extern"},
        RowCase{"VersionIntern",
                [](InterfaceInfo &i) {
                    // With identifier 2147483649 (0x80000001, bit 31 set) the row reads intern,
                    // while the zero identifier of the other cases reads extern; the first version
                    // word prints as unsigned.
                    i.firmwareVersion[0] = 4294967295u;
                    i.identifier = 2147483649u;
                },
                1, "FW 4294967295.0.0.0 / intern"},
        RowCase{"IdentifierWithBit31", [](InterfaceInfo &i) { i.identifier = 2147483649u; }, 10, "2147483649"},
        RowCase{"OneMebibyte", [](InterfaceInfo &i) { i.ramSize = 1048576; }, 4, "1024 kByte"},
        RowCase{"RamBelowOneKibibyte", [](InterfaceInfo &i) { i.ramSize = 1023; }, 4, "0 kByte"},
        RowCase{"RamLargest", [](InterfaceInfo &i) { i.ramSize = 0xFFFFFFFFu; }, 4, "4194303 kByte"},
        RowCase{"InRam", [](InterfaceInfo &i) { i.programLocation = 1; }, 5, "im RAM"},
        RowCase{"InFlash", [](InterfaceInfo &i) { i.programLocation = 2; }, 5, "im Flash"},
        RowCase{"InInternalRam", [](InterfaceInfo &i) { i.programLocation = 3; }, 5, "im internen RAM"},
        RowCase{"LocationFour", [](InterfaceInfo &i) { i.programLocation = 4; }, 5, "im ???"},
        RowCase{"BootloaderActive", [](InterfaceInfo &i) { i.flags = 0xFFFFFFFFu; }, 6, "aktiv"},
        RowCase{"BootloaderInactive", [](InterfaceInfo &i) { i.flags = 2; }, 6, "nicht aktiv"},
        RowCase{"BootloaderVersion",
                [](InterfaceInfo &i) {
                    // The expected 0x00020014 is high 2 in the upper half and low 20 (0x14) in the
                    // lower half.
                    i.bootloaderHigh = 2;
                    i.bootloaderLow = 20;
                },
                7, "0x00020014"},
        RowCase{"BootloaderVersionWraps",
                [](InterfaceInfo &i) {
                    // The expectation matches (high << 16) + low kept to 32 bits: 0x12345 << 16
                    // leaves 0x23450000, and adding 0x10001 gives 0x23460001, whereas an OR would
                    // give 0x23450001.
                    i.bootloaderHigh = 0x12345;
                    i.bootloaderLow = 0x10001;
                },
                7, "0x23460001"},
        RowCase{"Flash010", [](InterfaceInfo &i) { i.flashType = 1; }, 9, "29F010"},
        RowCase{"Flash040", [](InterfaceInfo &i) { i.flashType = 2; }, 9, "29F040"},
        RowCase{"FlashUnknownId", [](InterfaceInfo &i) { i.flashChipId = 0xA4; }, 9, "Unknown ID: [0xa4]"},
        RowCase{"FlashUnknownWideId", [](InterfaceInfo &i) { i.flashChipId = 0x1C2; }, 9, "Unknown ID: [0x1c2]"},
        RowCase{"FlashTypeSeven", [](InterfaceInfo &i) { i.flashType = 7; }, 9, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IdentificationFormat, ZeroedRecordShowsItsDefaults)
{
    const IdentificationTexts t = FormatIdentification(InterfaceInfo{}, HardwareOptions{});
    const std::array<const char *, 11> expected = {
        "", "FW 0.0.0.0 / extern", "", "", "0 kByte", "im ???", "nicht aktiv", "0x00000000",
        "", "Unknown ID: [0x00]",  "0"};
    for (size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(t.rows[row], QString::fromUtf8(expected[row])) << "row " << row + 1;
    EXPECT_EQ(t.hardwareLines,
              (std::array<QString, 4>{"0000 0000 0000 0000 ", "keine Angabe", "keine Angabe", "keine Angabe"}));
}

TEST(IdentificationFormat, HardwareOptionsLineAndVariants)
{
    HardwareOptions options{};
    // The first hardware line shows optionBits[0] and then optionBits[1], each as two upper-case
    // 4-digit groups, each group followed by a space. So 0x00001a2b and 0xdeadbeef become "0000
    // 1A2B DEAD BEEF ".
    options.optionBits[0] = 0x00001a2b;
    options.optionBits[1] = 0xdeadbeef;
    options.reserved[0] = 0xFFFFFFFF; // words 2..9 are not shown
    // The three other lines follow interfaceVariant, addOnModule and adapterModule in that order:
    // 0 reads "keine Angabe" and any other value reads "Variante N".
    options.interfaceVariant = 3;
    options.addOnModule = 0;
    options.adapterModule = 255;
    const IdentificationTexts t = FormatIdentification(InterfaceInfo{}, options);
    EXPECT_EQ(t.hardwareLines,
              (std::array<QString, 4>{"0000 1A2B DEAD BEEF ", "Variante 3", "keine Angabe", "Variante 255"}));
}

TEST_F(PageTest, ShowIdentificationFillsTheRowsAndTheHardwareList)
{
    Start();
    // Only optionBits[1] and the add-on module are set, so the list shows "00FF" in the last group
    // and "Variante 2" on the third line.
    fake::Get().hardwareOptions.optionBits[1] = 0xFF;
    fake::Get().hardwareOptions.addOnModule = 2;
    ConnectCom("4711");
    EXPECT_EQ(Value(0), "VUPLUS.RAM");
    EXPECT_EQ(Value(1), "FW 3.1.0.12 / extern");
    EXPECT_EQ(Value(4), "1024 kByte");
    EXPECT_EQ(Value(5), "im Flash");
    EXPECT_EQ(Value(7), "0x00020014");
    EXPECT_EQ(Value(9), "29F040");
    EXPECT_EQ(HardwareLines(), (QStringList{"0000 0000 0000 00FF ", "keine Angabe", "Variante 2", "keine Angabe"}));
}

TEST_F(PageTest, ShowIdentificationWithoutConnectionChangesNothing)
{
    Start();
    Edit(IDC_ROW_VALUE[0])->setText("typed");
    // Without a connection handle the page makes no library call, and text typed into a row stays.
    page->ShowIdentification();
    EXPECT_TRUE(fake::Get().calls.empty());
    EXPECT_EQ(Value(0), "typed");
}

TEST_F(PageTest, FailedHardwareOptionsReadShowsAZeroRecord)
{
    Start();
    // The fake's option bits are set but the read is scripted to time out. The first line must
    // then come from a zeroed record, not from the fake's values.
    fake::Get().hardwareOptions.optionBits[0] = 0x12345678;
    fake::Get().results["koc_GetHardwareOptions"] = {KOC_ERR_TIMEOUT};
    ConnectCom();
    EXPECT_EQ(HardwareLines().value(0), "0000 0000 0000 0000 ");
}

} // namespace
