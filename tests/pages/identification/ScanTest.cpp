// Device scans before a USB or TCP/IP connection, and the serial selection dialog.
#include "tests/pages/identification/PageFixture.h"

#include <QLabel>
#include <QTest>

namespace {

// Prompt texts are compared exactly, so this must match the page's message character for
// character.
const QString kSerialMissing = QStringLiteral("Serial must contain a valid serial number!");

class ScanTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // Each scan test starts with a shown page whose settings are still empty.
        Start();
    }
    // Three USB devices, each record marked so that a test sees which one was used.
    void ThreeUsbDevices()
    {
        for (uint32_t serial : {101u, 202u, 303u}) {
            ConnectionRecord r = UsbRecord(serial);
            // reserved3 becomes 102, 203 or 304, so a test can tell from koc_CommOn which scanned
            // record was passed on, for example 203 for serial 202.
            r.reserved3 = serial + 1; // a word the page never fills itself
            fake::Get().scanned.push_back(r);
        }
    }
    ConnectionRecord Connected() const
    {
        const auto ons = fake::Get().CallsOf("koc_CommOn");
        // If nothing connected, a zero record comes back, so field checks fail instead of reading
        // an empty vector.
        return ons.empty() ? ConnectionRecord{} : ons.back().record;
    }
};

TEST_F(ScanTest, OneUsbDeviceFillsTheSerialAndConnectsWithItsRecord)
{
    // 3000000000 is above INT32_MAX, so the edit must show it as unsigned. reserved1 shows whether
    // the record reaches koc_CommOn unchanged.
    ConnectionRecord r = UsbRecord(3000000000u);
    r.reserved1 = 77;
    fake::Get().scanned = {r};
    fake::Get().info = MakeInfo("3000000000");
    Choose(1);
    EXPECT_EQ(Serial()->text(), "3000000000"); // unsigned
    EXPECT_EQ(page->ScannedDeviceCount(), 1u);
    EXPECT_EQ(Connected().reserved1, 77u); // the scanned record, unchanged
    EXPECT_EQ(
        fake::Get().Names(),
        (Names{"koc_PrepareScan", "koc_ScanUSB", "koc_GetScannedDevice", "koc_GetScannedDevice", "koc_ReleaseScan",
               "koc_CommOn", "koc_GetInterfaceInfo", "koc_GetHardwareOptions", "koc_SetUserArrayOverwriteMode"}));
    const auto gets = fake::Get().CallsOf("koc_GetScannedDevice");
    // The first argument counts up from 0. After the single device, a request for index 1 still
    // happens, yet ScannedDeviceCount stays 1.
    EXPECT_EQ(gets[0].args, (std::vector<int64_t>{0, 0, 1}));
    EXPECT_EQ(gets[1].args, (std::vector<int64_t>{1, 0, 1}));
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ScanTest, UsbSerialAlreadyAmongTheDevicesNeedsNoChoice)
{
    ThreeUsbDevices();
    fake::Get().info = MakeInfo("202");
    // The typed serial 202 is one of the scanned devices, so no selection dialog opens and that
    // device's record (reserved3 203) is used.
    Serial()->setText("202");
    Choose(1);
    EXPECT_EQ(Serial()->text(), "202");
    EXPECT_EQ(Connected().reserved3, 203u);
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ScanTest, UsbChoiceListsTheDevicesAndDoubleClickPicksOne)
{
    ThreeUsbDevices();
    fake::Get().info = MakeInfo("303");
    Serial()->setText("999");
    QStringList lines;
    bool okEnabledBefore = true;
    bool okEnabledAfterSelect = false;
    QString caption, label;
    AnswerSelectSerial([&](CSelectSerial *dialog) {
        caption = dialog->windowTitle();
        for (QLabel *l : dialog->findChildren<QLabel *>())
            label = l->text();
        for (int i = 0; i < dialog->List()->count(); ++i)
            lines << dialog->List()->item(i)->text();
        okEnabledBefore = dialog->OkButton()->isEnabled();
        QListWidget *list = dialog->List();
        // A click at the centre of the third line selects it, which enables OK. The double click
        // at the same point then accepts the dialog.
        const QRect third = list->visualItemRect(list->item(2));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
        okEnabledAfterSelect = dialog->OkButton()->isEnabled();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third.center());
    });
    Choose(1);
    EXPECT_EQ(caption, "Select Serial");
    EXPECT_EQ(label, QStringLiteral("Found USB devices (Serial N°)"));
    EXPECT_EQ(lines, (QStringList{"101", "202", "303"}));
    EXPECT_FALSE(okEnabledBefore);
    EXPECT_TRUE(okEnabledAfterSelect);
    EXPECT_EQ(Serial()->text(), "303");
    EXPECT_EQ(Connected().reserved3, 304u);
    EXPECT_EQ(host.ConnectionHandle, 1u);
}

TEST_F(ScanTest, ClosingTheChoiceKeepsThePreviousSerial)
{
    ThreeUsbDevices();
    fake::Get().info = MakeInfo("999");
    Serial()->setText("999");
    AnswerSelectSerial([](CSelectSerial *dialog) { dialog->close(); });
    Choose(1);
    EXPECT_EQ(Serial()->text(), "999");
    // Not among the scanned devices: a fresh USB record with the typed number.
    const ConnectionRecord got = Connected(), expected = UsbRecord(999);
    // Comparing bytes checks every field at once: the record is built by UsbRecord(999), not taken
    // from a scanned device.
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
}

TEST_F(ScanTest, EscapeCancelsTheChoice)
{
    ThreeUsbDevices();
    Serial()->setText("");
    // Escape rejects the dialog. The serial stays empty, the missing-serial message appears, and
    // koc_CommOn is never called.
    AnswerSelectSerial([](CSelectSerial *dialog) { QTest::keyClick(dialog->List(), Qt::Key_Escape); });
    Choose(1);
    EXPECT_EQ(Serial()->text(), "");
    EXPECT_EQ(prompts.MessageTexts(), QStringList{kSerialMissing});
    EXPECT_TRUE(fake::Get().CallsOf("koc_CommOn").empty());
}

TEST_F(ScanTest, AChosenHighSerialIsWrittenSignedAndStillFindsItsRecord)
{
    ConnectionRecord a = UsbRecord(5), b = UsbRecord(3000000000u);
    b.reserved1 = 9;
    fake::Get().scanned = {a, b};
    fake::Get().info = MakeInfo("3000000000");
    AnswerSelectSerial([](CSelectSerial *dialog) {
        dialog->List()->setCurrentRow(1);
        dialog->OkButton()->click();
    });
    Choose(1);
    // The edit receives the chosen serial as a signed 32-bit number: 3000000000 − 4294967296 =
    // −1294967296. It still matches record b, whose reserved1 is 9.
    EXPECT_EQ(Serial()->text(), "-1294967296");
    EXPECT_EQ(Connected().reserved1, 9u);
    EXPECT_TRUE(prompts.records.empty()); // the device's 3000000000 is the same number
}

TEST_F(ScanTest, TcpWithoutScanResultProbesTheServerInTheEdits)
{
    Edit(IDC_SERVER)->setText("127.0.0.1");
    Edit(IDC_PORT)->setText("7511");
    fake::Get().info = MakeInfo("4711");
    Choose(2);
    EXPECT_EQ(fake::Get().Names(),
              (Names{"koc_PrepareScan", "koc_ScanTCP", "koc_GetScannedDevice", "koc_ReleaseScan", "koc_CommOn",
                     "koc_GetInterfaceInfo", "koc_CommOff", "koc_CommOn", "koc_GetInterfaceInfo",
                     "koc_GetHardwareOptions", "koc_SetUserArrayOverwriteMode"}));
    // The scan port in the record (7501) differs from the port typed in the edit (7511). Both
    // records passed to koc_CommOn carry both ports.
    EXPECT_EQ(fake::Get().CallsOf("koc_ScanTCP")[0].args, (std::vector<int64_t>{1, 7501}));
    const auto ons = fake::Get().CallsOf("koc_CommOn");
    for (const fake::Call &on : ons) {
        EXPECT_EQ(on.record.kind, uint32_t(KOC_KIND_TCP));
        EXPECT_EQ(on.record.tcpPort, 7511u);
        EXPECT_EQ(on.record.scanPort, 7501u);
        EXPECT_EQ(on.record.serialNumber, 0u);
        EXPECT_EQ(on.text, "127.0.0.1");
    }
    // With nothing scanned, the page opens a probe connection (handle 1) to read the serial,
    // closes it, and connects again, which gives handle 2. The probe counts as one scanned device.
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff")[0].args, (std::vector<int64_t>{1})); // the probe handle
    EXPECT_EQ(Serial()->text(), "4711");
    EXPECT_EQ(page->ScannedDeviceCount(), 1u);
    EXPECT_EQ(host.ConnectionHandle, 2u);
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ScanTest, ProbeRecordKeepsAValidServerTextAfterTheScan)
{
    Edit(IDC_SERVER)->setText("probe.host");
    fake::Get().info = MakeInfo("4711");
    Choose(2);
    // The probe record (serial word 0) is what a serial of "0" finds later.
    Edit(IDC_SERVER)->setText("something.else.entirely");
    // A serial of 0 matches the probe record, so the reconnect uses the server text stored at the
    // probe instead of the edit's new text.
    Serial()->setText("0");
    fake::Get().calls.clear();
    fake::Get().info = MakeInfo("0");
    Button(IDC_REINIT)->click();
    const auto ons = fake::Get().CallsOf("koc_CommOn");
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].text, "probe.host");
}

// The probe's failure is the cause to show, not a missing serial number.
struct ProbeFailure {
    // A koc_CommOn result for the probe and the status text expected for it.
    int32_t code;
    const char *status;
};

class FailedProbeTest : public ScanTest, public ::testing::WithParamInterface<ProbeFailure> { };

TEST_P(FailedProbeTest, ShowsTheProbesResultAndLeavesTheSerialEmpty)
{
    Serial()->setText("4711");
    fake::Get().results["koc_CommOn"] = {GetParam().code};
    Choose(2);
    // The probe never opened, so no koc_CommOff follows, the handle stays 0 and all five download
    // buttons are disabled.
    EXPECT_EQ(Serial()->text(), "");
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(Status(), QString::fromUtf8(GetParam().status));
    EXPECT_TRUE(fake::Get().CallsOf("koc_CommOff").empty());
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOn").size(), 1u);
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
}

INSTANTIATE_TEST_SUITE_P(Codes, FailedProbeTest,
                         ::testing::Values(ProbeFailure{KOC_ERR_TCP_INIT, "Server: Fehler während TCP-Initialisierung"},
                                           ProbeFailure{KOC_ERR_HOST_UNRESOLVED,
                                                        "Server: Auflösung des Hostnamens fehlgeschlagen"},
                                           ProbeFailure{KOC_ERR_INVALID_PORT, "Server: Ungültige Portnummer"},
                                           ProbeFailure{KOC_ERR_TIMEOUT, "Server: Timeoutfehler"}),
                         [](const auto &info) { return "Code" + std::to_string(info.param.code); });

TEST_F(ScanTest, ProbeOfADeviceWithoutSerialClosesItAndAsks)
{
    // "abc" is not a serial number: the probe is closed, nothing counts as scanned, and the
    // missing-serial message appears.
    fake::Get().info = MakeInfo("abc");
    Choose(2);
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff").size(), 1u);
    EXPECT_EQ(Serial()->text(), "");
    EXPECT_EQ(page->ScannedDeviceCount(), 0u);
    EXPECT_EQ(prompts.MessageTexts(), QStringList{kSerialMissing});
}

TEST_F(ScanTest, TcpWithSeveralDevicesAlwaysAsks)
{
    static const char server[] = "10.1.2.3";
    for (uint32_t serial : {11u, 22u}) {
        ConnectionRecord r{};
        r.kind = KOC_KIND_TCP;
        r.serialNumber = serial;
        r.tcpPort = 7500;
        r.server = server;
        fake::Get().scanned.push_back(r);
    }
    fake::Get().info = MakeInfo("22");
    // Over TCP/IP the selection dialog opens even though 11 is among the scanned devices, and the
    // second line (22) is then chosen through OnOk directly.
    Serial()->setText("11"); // among them, yet TCP/IP asks all the same
    int shown = 0;
    AnswerSelectSerial([&](CSelectSerial *dialog) {
        ++shown;
        dialog->List()->setCurrentRow(1);
        dialog->OnOk();
    });
    Choose(2);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Serial()->text(), "22");
    const auto ons = fake::Get().CallsOf("koc_CommOn");
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].record.serialNumber, 22u);
    EXPECT_EQ(ons[0].text, "10.1.2.3"); // the scanned record's server text
}

TEST_F(ScanTest, ComChoiceForgetsTheScannedDevices)
{
    fake::Get().scanned = {UsbRecord(4711)};
    fake::Get().info = MakeInfo("4711");
    Choose(1);
    ASSERT_EQ(page->ScannedDeviceCount(), 1u);
    // Choosing COM1 clears the scanned devices, and the last connection uses a serial-kind record.
    Choose(3);
    EXPECT_EQ(page->ScannedDeviceCount(), 0u);
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOn").back().record.kind, uint32_t(KOC_KIND_SERIAL));
}

TEST(SelectSerial, OkNeedsASelectionAndReturnsTheSerialOfThatLine)
{
    CSelectSerial dialog;
    dialog.m_serials = {7, 3000000000u, 9};
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.List()->count(), 3);
    EXPECT_EQ(dialog.List()->item(1)->text(), "3000000000");
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // OK with no selection rejects the dialog and leaves m_selectedSerial at 0. Selecting a line
    // enables OK and clearing the selection disables it again.
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.m_selectedSerial, 0u);
    dialog.List()->setCurrentRow(1);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.List()->clearSelection();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.List()->setCurrentRow(1);
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The selected serial comes back unsigned, just as the list line shows it.
    EXPECT_EQ(dialog.m_selectedSerial, 3000000000u);
    EXPECT_EQ(dialog.List()->accessibleName(), QStringLiteral("Found USB devices (Serial N°)"));
    EXPECT_EQ(dialog.OkButton()->accessibleName(), "OK");
}

} // namespace
