// Page start, interface choice, connection set-up, reconnect with a new time-out.
#include "tests/pages/identification/PageFixture.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace {

// Prompt text used when neither the serial edit nor a USB scan gives a serial number to connect
// with.
const QString kSerialMissing = QStringLiteral("Serial must contain a valid serial number!");

// Settings written before Start are what the page shows in its edits. Nothing connects at start,
// so there are no library calls and the host's handle stays 0.
TEST_F(PageTest, StartShowsStoredTextsAndNoConnection)
{
    WriteSettingText(settings::kRoot, settings::kTcpServer, "server.example");
    WriteSettingText(settings::kRoot, settings::kTcpPort, "7502");
    WriteSettingText(settings::kRoot, settings::kTimeout, "1500");
    Start();
    EXPECT_EQ(Edit(IDC_SERVER)->text(), "server.example");
    EXPECT_EQ(Edit(IDC_PORT)->text(), "7502");
    EXPECT_EQ(Edit(IDC_TIMEOUT)->text(), "1500");
    EXPECT_EQ(Status(), "Status");
    EXPECT_EQ(Interface()->currentIndex(), 0);
    EXPECT_EQ(Interface()->currentText(), "Ausgeschaltet");
    // Eleven entries: "Ausgeschaltet" at 0, USB at 1, TCP at 2, then COM1 to COM8 at 3 to 10, so
    // entry 10 is COM8.
    EXPECT_EQ(Interface()->count(), 11);
    EXPECT_EQ(Interface()->itemText(10), "COM8");
    EXPECT_EQ(InterfaceLines(), QStringList{"Ausgeschaltet"});
    // All five download buttons stay disabled until a connection exists.
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_TRUE(fake::Get().calls.empty());
    EXPECT_EQ(page->FocusControl(), Interface());
    for (int row = 0; row < kIdentRows; ++row) {
        EXPECT_EQ(Edit(IDC_ROW_LABEL[row])->text(), QString::fromUtf8(IdentRowLabel(row)));
        EXPECT_TRUE(Value(row).isEmpty());
    }
    EXPECT_EQ(Get<QPlainTextEdit>(IDC_HW_LABELS)->toPlainText(),
              "Hardwareoptionen:\nInterface-typ:\nZusatz-Modul:\nAdapter-Modul:");
}

TEST_F(PageTest, TemplateHasEveryControlNamedForScreenReaders)
{
    Start();
    // Any control added to the template without an accessible name fails here, named by its class
    // and object name.
    for (QWidget *w : page->Controls().inOrder())
        EXPECT_FALSE(w->accessibleName().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    const std::vector<std::pair<int, QString>> named = {
        {IDC_INTERFACE, "Schnittstelle:"},
        {IDC_SERIAL, "Serial:"},
        {IDC_TIMEOUT, "Timeout [ms]"},
        {IDC_SERVER, "Server-IP-Adresse"},
        {IDC_PORT, "TCP-Port-Nummer"},
        {IDC_REINIT, "Neu Initialisieren"},
        {IDC_FIRMWARE, "Firmware..."},
        {IDC_REPEAT, "Download wiederholen"},
        {IDC_CLEAR_FLASH, "Flash löschen..."},
        {IDC_LICENCE, "Lizenz auslesen..."},
        {1014, "Firmware:"},
        {1017, "Seriennummer:"},
        {1029, "KDX ID:"},
        {IDC_HW_OPTIONS, "Hardwareoptionen:"},
        {IDC_STATUS, "Status"},
    };
    for (const auto &[id, name] : named)
        EXPECT_EQ(page->Controls()[id]->accessibleName(), name) << id;

    // The scan button exists in the template but is kept hidden.
    auto *scanButton = Button(IDC_SCAN_USB);
    ASSERT_NE(scanButton, nullptr);
    EXPECT_TRUE(scanButton->isHidden());
    EXPECT_EQ(scanButton->text(), "Scan USB");

    QStringList texts;
    for (QWidget *w : page->Controls().inOrder())
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Nach Änderungen \"Neu Initialisieren\" drücken.")));
    // Every control lies inside the main window's page area (451 x 309 dialog units).
    const QRect area(QPoint(0, 0), BaseUnitsOf(page->font()).toPixels(451, 309));
    for (QWidget *w : page->Controls().inOrder())
        EXPECT_TRUE(area.contains(w->geometry())) << w->objectName().toStdString();
}

// The record each interface choice builds when no scan found the device.
struct RecordCase {
    // Becomes the test's name through the instantiation lambda.
    const char *name;
    // Index into the interface combo box.
    int interface;
    const char *serial; // typed before the connection (1012); null: chosen in the combo box
    // Compared byte for byte with the record passed to koc_CommOn, apart from the server pointer.
    ConnectionRecord expected;
    // Text expected as koc_CommOn's text argument; null means an empty text and a null server
    // pointer in the record.
    const char *server;
};

void PrintTo(const RecordCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConnectionRecordTest : public PageTest, public ::testing::WithParamInterface<RecordCase> { };

// The port index is zero-based and three below the combo index: COM5 at combo index 7 gives
// Com(4).
ConnectionRecord Com(uint32_t index)
{
    // The braces zero every field the case does not set, so the memcmp in the test finds zeros
    // there too.
    ConnectionRecord r{};
    r.kind = KOC_KIND_SERIAL;
    r.serialPortIndex = index;
    return r;
}

TEST_P(ConnectionRecordTest, BuildsTheRecordOfTheChosenInterface)
{
    const RecordCase &c = GetParam();
    Start();
    Edit(IDC_SERVER)->setText(QStringLiteral("prüfplatz"));
    Edit(IDC_PORT)->setText(QStringLiteral("7502"));
    // The fake device reports the typed serial; COM cases type none and get 815.
    fake::Get().info = MakeInfo(c.serial ? c.serial : "815");
    // A typed serial connects through the re-initialise button; without one, choosing the combo
    // entry connects at once.
    if (c.serial) {
        Interface()->setCurrentIndex(c.interface);
        Serial()->setText(QString::fromLatin1(c.serial));
        ASSERT_TRUE(Button(IDC_REINIT)->isEnabled());
        Button(IDC_REINIT)->click();
    } else {
        Choose(c.interface);
    }
    const auto ons = fake::Get().CallsOf("koc_CommOn");
    ASSERT_EQ(ons.size(), 1u);
    ConnectionRecord got = ons[0].record;
    // These three numbers are the same for every interface.
    EXPECT_EQ(ons[0].args, (std::vector<int64_t>{1, 0, 1}));
    EXPECT_EQ(ons[0].text, c.server ? std::string(c.server) : std::string());
    // Only the server pointer's presence is checked; it is then cleared, since its address differs
    // from the expected record's null and would spoil the byte comparison.
    EXPECT_EQ(got.server != nullptr, c.server != nullptr);
    got.server = nullptr;
    EXPECT_EQ(std::memcmp(&got, &c.expected, sizeof got), 0)
        << "kind " << got.kind << " serial " << got.serialNumber << " w4 " << got.usbMode << " port " << got.tcpPort
        << " w6 " << got.scanPort << " index " << got.serialPortIndex;
    EXPECT_EQ(Status(), "Verbindung hergestellt");
    // After connecting, the interface lines hold just the chosen entry's combo text.
    EXPECT_EQ(InterfaceLines(), QStringList{Interface()->itemText(c.interface)});
}

// The TCP record the page is expected to build for port text 7502: port 7502 and scan port 7501.
ConnectionRecord Tcp()
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_TCP;
    r.tcpPort = 7502;
    r.scanPort = 7501;
    return r;
}

// UsbHighSerial checks that 3000000000, above INT32_MAX, reaches the record whole. The TCP server
// literal is split after \xfc so the hex escape does not swallow the following "f"; the page sends
// "prüfplatz" as Windows-1252 bytes.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, ConnectionRecordTest,
    ::testing::Values(RecordCase{"Usb", 1, "4711", UsbRecord(4711), nullptr},
                      RecordCase{"UsbHighSerial", 1, "3000000000", UsbRecord(3000000000u), nullptr},
                      RecordCase{"Tcp", 2, "4711", Tcp(),
                                 "pr\xfc"
                                 "fplatz"},
                      RecordCase{"Com1", 3, nullptr, Com(0), nullptr}, RecordCase{"Com2", 4, nullptr, Com(1), nullptr},
                      RecordCase{"Com5", 7, nullptr, Com(4), nullptr},
                      RecordCase{"Com8", 10, nullptr, Com(7), nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// A COM connection makes four library calls in this order, copies the device's serial into the
// serial edit and identification row 3, and saves the server, port and timeout texts.
TEST_F(PageTest, ComPortConnectsAndTakesTheDeviceSerial)
{
    Start();
    Edit(IDC_SERVER)->setText("host");
    Edit(IDC_PORT)->setText("7");
    Edit(IDC_TIMEOUT)->setText("800");
    fake::Get().info = MakeInfo("4711");
    Choose(4);
    EXPECT_EQ(fake::Get().Names(),
              (Names{"koc_CommOn", "koc_GetInterfaceInfo", "koc_GetHardwareOptions", "koc_SetUserArrayOverwriteMode"}));
    EXPECT_EQ(fake::Get().CallsOf("koc_SetUserArrayOverwriteMode")[0].args, (std::vector<int64_t>{-26}));
    EXPECT_EQ(fake::Get().CallsOf("koc_GetHardwareOptions")[0].args, (std::vector<int64_t>{1, 11, 1}));
    EXPECT_EQ(host.ConnectionHandle, 1u);
    EXPECT_EQ(Serial()->text(), "4711");
    EXPECT_EQ(Value(3), "4711");
    EXPECT_EQ(InterfaceLines(), QStringList{"COM2"});
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{true, true, false, true, true}));
    // No prompt: the serial number is not checked for a COM port.
    EXPECT_TRUE(prompts.records.empty()); // no serial check for a COM port
    EXPECT_EQ(SettingText(settings::kTcpServer), "host");
    EXPECT_EQ(SettingText(settings::kTcpPort), "7");
    EXPECT_EQ(SettingText(settings::kTimeout), "800");
}

// The edits are saved even though koc_CommOn fails; an empty timeout is stored as an empty text.
TEST_F(PageTest, EveryAttemptRewritesTheSettingsEvenAFailedOne)
{
    Start();
    Edit(IDC_SERVER)->setText(QStringLiteral("zweiter-prüfplatz"));
    Edit(IDC_TIMEOUT)->setText("");
    fake::Get().results["koc_CommOn"] = {KOC_ERR_PORT_UNAVAILABLE};
    Choose(5);
    EXPECT_EQ(SettingText(settings::kTcpServer), QStringLiteral("zweiter-prüfplatz"));
    // Read raw, because SettingText decodes: here "ü" must be the single byte 0xFC.
    char raw[50];
    ReadSettingText(settings::kRoot, settings::kTcpServer, "", raw, sizeof raw);
    EXPECT_STREQ(raw,
                 "zweiter-pr\xfc"
                 "fplatz"); // stored as Windows-1252
    EXPECT_EQ(SettingText(settings::kTimeout), "");
}

// The open handle 1 is closed before anything else, and the fake hands out handle 2 for the next
// connection.
TEST_F(PageTest, ANewChoiceClosesTheOpenConnectionFirst)
{
    Start();
    ConnectCom();
    fake::Get().info = MakeInfo("4711");
    Choose(4);
    const auto names = fake::Get().Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "koc_CommOff");
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff")[0].args, (std::vector<int64_t>{1}));
    EXPECT_EQ(names[1], "koc_CommOn");
    EXPECT_EQ(host.ConnectionHandle, 2u);
}

// Switching off clears the serial, the identification rows, the hardware lines and the buttons,
// but the interface line keeps the last interface, COM1.
TEST_F(PageTest, SwitchingOffClosesAndKeepsTheInterfaceLine)
{
    Start();
    ConnectCom();
    Choose(0);
    EXPECT_EQ(fake::Get().Names(), Names{"koc_CommOff"});
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_EQ(Serial()->text(), "");
    EXPECT_EQ(InterfaceLines(), QStringList{"COM1"});
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
    for (int row = 0; row < kIdentRows; ++row)
        EXPECT_TRUE(Value(row).isEmpty());
    EXPECT_TRUE(HardwareLines().isEmpty());
}

// Test names may hold only letters, digits and underscores, so -7 becomes "minus7"; widening to
// int64_t first keeps INT32_MIN from overflowing when negated.
std::string Signed(int32_t v)
{
    return v < 0 ? "minus" + std::to_string(-int64_t(v)) : std::to_string(v);
}

struct TimeoutCase {
    const char *text;
    int32_t sent;
};

void PrintTo(const TimeoutCase &c, std::ostream *os)
{
    *os << '"' << c.text << "\" -> " << c.sent;
}

class TimeoutTest : public PageTest, public ::testing::WithParamInterface<TimeoutCase> { };

// The timeout goes to the still-open handle 1 first; only then is the connection closed and
// rebuilt with the same four calls as a fresh connect.
TEST_P(TimeoutTest, ReinitialiseSendsTheTimeoutToTheOpenConnectionThenReconnects)
{
    Start();
    ConnectCom();
    // Per the cases below: an empty text, 1 or a negative number sends 500, while a leading space
    // and trailing letters are ignored (" 250ms" sends 250).
    Edit(IDC_TIMEOUT)->setText(QString::fromLatin1(GetParam().text));
    Button(IDC_REINIT)->click();
    EXPECT_EQ(fake::Get().Names(),
              (Names{"koc_SetSerialTimeout", "koc_CommOff", "koc_CommOn", "koc_GetInterfaceInfo",
                     "koc_GetHardwareOptions", "koc_SetUserArrayOverwriteMode"}));
    EXPECT_EQ(fake::Get().CallsOf("koc_SetSerialTimeout")[0].args, (std::vector<int64_t>{1, GetParam().sent}));
}

// The number typed goes to the library whole: nothing is cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(Widening, TimeoutTest,
                         ::testing::Values(TimeoutCase{"", 500}, TimeoutCase{"1", 500}, TimeoutCase{"-7", 500},
                                           TimeoutCase{"2", 2}, TimeoutCase{"1000", 1000}, TimeoutCase{"70000", 70000},
                                           TimeoutCase{"40000", 40000}, TimeoutCase{"65536", 65536},
                                           TimeoutCase{"2147483647", 2147483647}, TimeoutCase{" 250ms", 250}),
                         [](const auto &info) {
                             // The index keeps names unique, because three cases send 500:
                             // Sends0_500, Sends1_500, Sends2_500.
                             return "Sends" + std::to_string(info.index) + "_" + Signed(info.param.sent);
                         });

// Called directly because the button is disabled while the serial edit is empty. The timeout still
// reaches the open connection, but there is no reconnect, only a prompt with an Ok button.
TEST_F(PageTest, ReinitialiseWithoutSerialKeepsTheConnectionAndItsButtons)
{
    Start();
    ConnectCom();
    Serial()->setText("");
    page->ApplyTimeoutAndReconnect();
    EXPECT_EQ(fake::Get().Names(), Names{"koc_SetSerialTimeout"});
    EXPECT_EQ(prompts.MessageTexts(), QStringList{kSerialMissing});
    EXPECT_EQ(prompts.records[0].caption, "ROzIzuv");
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(host.ConnectionHandle, 1u);
    // Still connected: the group works, only 1012 waits for a serial number.
    EXPECT_EQ(DownloadButtons(), (std::vector<bool>{false, true, false, true, true}));
    Serial()->setText("4711");
    EXPECT_TRUE(Button(IDC_REINIT)->isEnabled());
}

// With neither a serial nor a connection, no library call is made at all, not even for the
// timeout.
TEST_F(PageTest, ReinitialiseWithoutSerialOrConnectionLeavesEverythingDisabled)
{
    Start();
    Interface()->setCurrentIndex(3);
    page->ApplyTimeoutAndReconnect();
    EXPECT_EQ(prompts.MessageTexts(), QStringList{kSerialMissing});
    EXPECT_TRUE(fake::Get().calls.empty());
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
}

// With nothing open, the timeout is sent last, to the new handle 1; the serial typed as "12"
// becomes the record's serial number.
TEST_F(PageTest, ReinitialiseWithoutConnectionGivesTheTimeoutToTheNewOne)
{
    Start();
    Interface()->setCurrentIndex(3);
    Serial()->setText("12");
    Edit(IDC_TIMEOUT)->setText("2500");
    Button(IDC_REINIT)->click();
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOn")[0].record.serialNumber, 12u);
    EXPECT_EQ(fake::Get().Names().back(), "koc_SetSerialTimeout");
    EXPECT_EQ(fake::Get().CallsOf("koc_SetSerialTimeout")[0].args, (std::vector<int64_t>{1, 2500}));
}

// The button's state is recomputed on each serial text change: it is enabled only when the text is
// non-empty and an interface other than "Ausgeschaltet" is chosen.
TEST_F(PageTest, SerialEditEnablesReinitialiseOnlyWithAnInterface)
{
    Start();
    Serial()->setText("4711");
    EXPECT_FALSE(Button(IDC_REINIT)->isEnabled()); // "Ausgeschaltet"
    Interface()->setCurrentIndex(1);
    Serial()->setText("47");
    EXPECT_TRUE(Button(IDC_REINIT)->isEnabled());
    Serial()->setText("");
    EXPECT_FALSE(Button(IDC_REINIT)->isEnabled());
    EXPECT_TRUE(fake::Get().calls.empty());
}

// The old connection is closed and the scan is released even though it found nothing. No
// koc_CommOn follows, and the interface line still shows COM1.
TEST_F(PageTest, UsbWithoutDevicesAsksForASerialAndConnectsNothing)
{
    Start();
    ConnectCom();
    Choose(1);
    EXPECT_EQ(fake::Get().Names(),
              (Names{"koc_CommOff", "koc_PrepareScan", "koc_ScanUSB", "koc_GetScannedDevice", "koc_ReleaseScan"}));
    EXPECT_EQ(fake::Get().CallsOf("koc_ScanUSB")[0].args, (std::vector<int64_t>{1}));
    EXPECT_EQ(prompts.MessageTexts(), QStringList{kSerialMissing});
    EXPECT_EQ(InterfaceLines(), QStringList{"COM1"});
    EXPECT_EQ(host.ConnectionHandle, 0u);
}

struct FailureCase {
    int32_t code;
    // Only the codes given a text here show a message box; the rest change only the status line.
    const char *message; // null: no message box
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.code;
}

class ConnectFailureTest : public PageTest, public ::testing::WithParamInterface<FailureCase> { };

// After a failed connect the page looks switched off: handle 0, "Ausgeschaltet" as the interface
// line, no download buttons, and only the one koc_CommOn call.
TEST_P(ConnectFailureTest, FailedConnectionShowsTheCodeAndSwitchesOff)
{
    Start();
    fake::Get().results["koc_CommOn"] = {GetParam().code};
    Interface()->setCurrentIndex(2);
    Serial()->setText("4711");
    Button(IDC_REINIT)->click();
    EXPECT_EQ(Status(), QStringLiteral("Fehler beim Verbindungsaufbau (kode: %1)").arg(GetParam().code));
    if (GetParam().message) {
        ASSERT_EQ(prompts.records.size(), 1u);
        EXPECT_EQ(prompts.records[0].text, QString::fromUtf8(GetParam().message));
        EXPECT_EQ(prompts.records[0].caption, "Fehler beim TCP/IP-Verbindungsaufbau");
        EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    } else {
        EXPECT_TRUE(prompts.records.empty());
    }
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_EQ(InterfaceLines(), QStringList{"Ausgeschaltet"});
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
    EXPECT_EQ(fake::Get().Names(), Names{"koc_CommOn"});
    // A new serial text with an interface chosen makes 1012 usable again.
    Serial()->setText("4712");
    EXPECT_TRUE(Button(IDC_REINIT)->isEnabled());
}

// 10025, 10029 and 10030 are explained in a box with the TCP caption; 10001 and 10024 appear only
// as the code in the status line.
INSTANTIATE_TEST_SUITE_P(
    Codes, ConnectFailureTest,
    ::testing::Values(
        FailureCase{10025,
                    "Es konnte keine Verbindung zu der angegebenen Serveradresse hergestellt werden.\n\n"
                    "Überprüfen Sie die Eingaben und stellen Sie sicher, das die Serversoftware gestartet\n"
                    "wurde, BEVOR Sie versuchen, von einem PC-Client aus eine Verbindung herzustellen."},
        FailureCase{10029, "Der angegebene Hostname kann nicht aufgelöst werden."},
        FailureCase{10030, "Die angegebene TCP-Portnummer ist ungültig. Gültige Werte liegen im Bereich [1...65535]."},
        FailureCase{10001, nullptr}, FailureCase{10024, nullptr}),
    [](const auto &info) { return "Code" + std::to_string(info.param.code); });

// A COM port the ports file refuses: the status line names the file's line and why; any other
// failure of a COM port shows the code alone.
TEST_F(PageTest, AComPortThatThePortsFileRefusesIsExplainedInTheStatusLine)
{
    // A detail starting "Port not available: " has its remainder appended to the status; the
    // permission detail lacks that prefix and gives the code alone. Start runs again for each
    // case.
    const struct {
        std::string detail;
        QString status;
    } cases[] = {
        {"Port not available: ports file /home/t/.config/korcomm/ports, line 2: the path 'tty' is not absolute",
         "Fehler beim Verbindungsaufbau (kode: 10015): ports file /home/t/.config/korcomm/ports, line 2: the path "
         "'tty' is not absolute"},
        {"Permission denied: /dev/ttyUSB0", "Fehler beim Verbindungsaufbau (kode: 10015)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detail);
        Start();
        fake::Get().results["koc_CommOn"] = {10015};
        fake::Get().lastErrorDetail = c.detail;
        Choose(3);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(host.ConnectionHandle, 0u);
    }
}

// The queued answer is used for the yes/no question that the serial mismatch raises.
class SerialCheckTest : public PageTest {
protected:
    // USB: the scan finds 4711, the connected device reports 4712.
    void ConnectToAnotherSerial(PromptAnswer answer)
    {
        Start();
        fake::Get().scanned = {UsbRecord(4711)};
        fake::Get().info = MakeInfo("4712");
        prompts.answers = {answer};
        Choose(1);
    }
};

// Yes adopts the device's serial 4712 into the edit and keeps the connection; koc_CommOff is never
// called.
TEST_F(SerialCheckTest, AnotherSerialIsAskedAboutAndYesKeepsIt)
{
    ConnectToAnotherSerial(PromptAnswer::Yes);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].text,
              QStringLiteral("Es gibt kein Schnittstelle mit der angegebenen Seriennummer (4711)! \n"
                             "Eine Schnittstelle mit der Seriennummer 4712 wurde gefunden, wollen Sie es hinzufügen?"));
    EXPECT_EQ(prompts.records[0].caption, "");
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(Serial()->text(), "4712");
    EXPECT_EQ(host.ConnectionHandle, 1u);
    EXPECT_EQ(InterfaceLines(), QStringList{"USB"});
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff").size(), 0u);
}

// No closes handle 1 but leaves the combo on USB and the serial edit at the scanned 4711.
TEST_F(SerialCheckTest, NoClosesTheConnectionAgain)
{
    ConnectToAnotherSerial(PromptAnswer::No);
    EXPECT_EQ(fake::Get().Names().back(), "koc_CommOff");
    EXPECT_EQ(fake::Get().CallsOf("koc_CommOff")[0].args, (std::vector<int64_t>{1}));
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_EQ(Interface()->currentIndex(), 1);
    EXPECT_EQ(InterfaceLines(), QStringList{"Ausgeschaltet"});
    EXPECT_EQ(DownloadButtons(), std::vector<bool>(5, false));
    EXPECT_EQ(Serial()->text(), "4711");
    // The connection is given up again, and the status line says so.
    EXPECT_EQ(Status(), "Keine Verbindung");
    for (int row = 0; row < kIdentRows; ++row)
        EXPECT_TRUE(Value(row).isEmpty());
}

// With koc_GetInterfaceInfo answering 0, the connection is kept, the serial stays the scanned
// 4711, and the status line notes the unreadable identification.
TEST_F(SerialCheckTest, AnIdentificationNotDeliveredIsNoOtherSerial)
{
    Start();
    fake::Get().scanned = {UsbRecord(4711)};
    fake::Get().results["koc_GetInterfaceInfo"] = {0};
    Choose(1);
    // Nothing to compare: no question about a serial number nobody reported.
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(host.ConnectionHandle, 1u);
    EXPECT_EQ(Serial()->text(), "4711");
    EXPECT_EQ(Status(), "Verbindung hergestellt - Identifikation nicht lesbar");
}

} // namespace
