// The Identifikation page connected to vuplus-emu through libkorComm2: over a
// pty as COM2, over the emulated USB bus with several devices, over TCP/IP
// found by probing the server in the edits; a firmware download and a licence read.
#include "pages/identification/CIdentifikationDlg.h"
#include "pages/identification/CSelectSerial.h"
#include "resources/templates/Dialog129.h"
#include "tests/pages/identification/AnswerSelectSerial.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A UDP port on loopback that is held and never answers: a scan sent there finds nothing.
class SilentUdpPort {
public:
    // The port field is left zero, so bind takes any free loopback port and getsockname reads back
    // the one chosen; if socket, bind or getsockname fails, m_port stays 0, which each test checks
    // with ASSERT_NE before pointing a scan at it.
    SilentUdpPort()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The socket stays open for the object's whole life, so the port remains taken and nothing
    // else can answer on it while a test runs.
    ~SilentUdpPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Port() const { return m_port; }

private:
    // -1 means no socket was opened, so the destructor closes only a real descriptor.
    int m_fd = -1;
    int m_port = 0;
};

class IdentificationE2e : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is pointed into the temporary directory, so anything stored under the XDG
    // config location during a test lands there and is removed with it; the current directory is
    // kept for TearDown to restore.
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        qputenv("XDG_CONFIG_HOME", m_temp.filePath("config").toLocal8Bit());
        m_startDir = QDir::currentPath();
    }
    void TearDown() override
    {
        // The page gives its connection up as the main window would on closing.
        if (host.ConnectionHandle != 0)
            koc_CommOff(host.ConnectionHandle);
        page.reset();
        // The current directory is process-wide; the firmware test moves it to the temp path, and
        // without this reset later tests would start elsewhere.
        QDir::setCurrent(m_startDir);
    }

    void Launch(EmulatorLauncher &emulator) { ASSERT_TRUE(Started(emulator)); }
    void StartPage()
    {
        page = std::make_unique<CIdentifikationDlg>(&host);
        page->Create(&host.window);
        page->show();
    }
    QLineEdit *Edit(int id) const { return page->Controls().get<QLineEdit>(id); }
    QPushButton *Button(int id) const { return page->Controls().get<QPushButton>(id); }
    QString Status() const { return Edit(IDC_STATUS)->text(); }
    QString Value(int row) const { return Edit(IDC_ROW_VALUE[row])->text(); }
    // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only for user
    // picks, so the signal is emitted by hand to run the same handler a user's choice would.
    void Choose(int index)
    {
        auto *combo = page->Controls().get<QComboBox>(IDC_INTERFACE);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Connects over TCP/IP to the emulator's port, found by the probe.
    void ConnectTcp(const EmulatorLauncher &emulator)
    {
        Edit(IDC_SERVER)->setText(QString::fromStdString(emulator.tcpHost()));
        Edit(IDC_PORT)->setText(QString::number(emulator.tcpPort()));
        // Index 2 of the interface combo is the TCP/IP entry, as the "TCP/IP" line in the host
        // list confirms in the probe test, so this call connects to whatever server and port the
        // edits hold.
        Choose(2);
    }

    // Holds the config folder, the firmware file and the licence files; the whole tree is deleted
    // when the fixture ends.
    QTemporaryDir m_temp;
    QString m_startDir;
    // Gives the page its parent window, the list whose first line names the interface, and
    // ConnectionHandle, which stays 0 until a connection succeeds.
    TestHost host;
    // Tests queue answers and fileAnswers before a click, and expect records to stay empty
    // wherever the page should not ask or warn.
    ScriptedPrompts prompts;
    std::unique_ptr<CIdentifikationDlg> page;
};

TEST_F(IdentificationE2e, Com2OverAPtyConnectsAndFillsTheSerial)
{
    EmulatorOptions options;
    options.tcp = false;
    options.pty = true;
    options.comPort = 2;
    options.serialNumber = 4711;
    EmulatorLauncher emulator(options);
    Launch(emulator);
    StartPage();
    // Index 4 is the serial entry, and the "COM2" line checked below shows it used the emulator's
    // pty as COM2.
    Choose(4);
    EXPECT_EQ(Status(), "Verbindung hergestellt");
    EXPECT_NE(host.ConnectionHandle, 0u);
    EXPECT_EQ(Edit(IDC_SERIAL)->text(), "4711");
    EXPECT_EQ(Value(3), "4711");
    EXPECT_EQ(Value(0), "VUPLUS_FW.ram");
    EXPECT_EQ(host.list.item(0)->text(), "COM2");
    EXPECT_TRUE(Button(IDC_FIRMWARE)->isEnabled());
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(IdentificationE2e, AnIdentityInADamagedFrameShowsNoInventedValues)
{
    EmulatorOptions options;
    options.tcp = false;
    options.pty = true;
    options.comPort = 2;
    options.extraArgs = {"--damage-frame", "2"}; // frame 1 is the HELLO reply, 2 the identity
    EmulatorLauncher emulator(options);
    Launch(emulator);
    StartPage();
    Choose(4);
    EXPECT_EQ(Status(), "Verbindung hergestellt - Identifikation nicht lesbar");
    for (int row = 0; row < kIdentRows; ++row)
        EXPECT_EQ(Value(row), "") << row; // not "FW 0.0.0.0 / extern", "0 kByte", "im ???"
    // With no readable identity the serial edit stays empty as well, rather than showing a zero.
    EXPECT_EQ(Edit(IDC_SERIAL)->text(), "");
    EXPECT_EQ(host.list.item(0)->text(), "COM2");
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(IdentificationE2e, AFailedEraseShowsItsResultNotAnOlderText)
{
    EmulatorLauncher emulator;
    Launch(emulator);
    StartPage();
    ConnectTcp(emulator);
    ASSERT_NE(host.ConnectionHandle, 0u);
    // Both erase clicks may raise confirmations; they are answered Yes so the erase itself runs
    // rather than being cancelled.
    prompts.answers = {PromptAnswer::Yes, PromptAnswer::Yes};
    Button(IDC_CLEAR_FLASH)->click();
    ASSERT_EQ(Status(), "Flash gelöscht");
    // The interface goes away: the next erase fails.
    emulator.Stop();
    Button(IDC_CLEAR_FLASH)->click();
    // Once the emulator is gone the erase returns a code shown as "Ergebnis: 100..."; the status
    // must show that result and not keep the success text from the first erase.
    EXPECT_TRUE(Status().startsWith("Ergebnis: 100")) << Status().toStdString();
    EXPECT_NE(Status(), "Flash gelöscht");
    // The button stays enabled after the failure, so the user can try again.
    EXPECT_TRUE(Button(IDC_CLEAR_FLASH)->isEnabled());
}

TEST_F(IdentificationE2e, UsbWithThreeDevicesLetsTheUserPickOne)
{
    EmulatorOptions first;
    first.tcp = false;
    first.usb = true;
    first.serialNumber = 1001;
    EmulatorLauncher a(first);
    Launch(a);
    std::vector<std::unique_ptr<EmulatorLauncher>> others;
    for (uint32_t serial : {2002u, 3003u}) {
        EmulatorOptions o = first;
        o.serialNumber = serial;
        // The other two devices reuse the first emulator's USB directory, so all three show up in
        // the one scan the page runs.
        o.usbDir = a.usbDir();
        o.setEnvironment = false;
        others.push_back(std::make_unique<EmulatorLauncher>(o));
        Launch(*others.back());
    }
    StartPage();
    QStringList offered;
    // The handler collects every serial the dialog offers, then picks 2002; if 2002 is missing it
    // rejects the dialog, so the test ends on the expectations below instead of waiting.
    AnswerSelectSerial(
        [&](CSelectSerial *dialog) {
            QListWidget *list = dialog->List();
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            const QList<QListWidgetItem *> hits = list->findItems(QStringLiteral("2002"), Qt::MatchExactly);
            if (hits.isEmpty()) {
                dialog->reject();
                return;
            }
            // As a user does: the first click of the double-click selects the line.
            list->doItemsLayout();
            const QPoint line = list->visualItemRect(hits.first()).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line);
        },
        10000, 5000); // the scan of a real bus takes longer than the fake one
    // Index 1 is the USB entry; the selection dialog opens and is answered within this call.
    Choose(1);
    // Sorted because the order in which the bus reports the devices is not fixed.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"1001", "2002", "3003"}));
    EXPECT_EQ(Edit(IDC_SERIAL)->text(), "2002");
    EXPECT_EQ(Status(), "Verbindung hergestellt");
    EXPECT_NE(host.ConnectionHandle, 0u);
    EXPECT_EQ(Value(3), "2002");
    EXPECT_TRUE(prompts.records.empty()); // the serial check passed
}

TEST_F(IdentificationE2e, TcpWithoutScanAnswerProbesTheServerInTheEdits)
{
    EmulatorOptions options;
    options.serialNumber = 4712;
    EmulatorLauncher emulator(options);
    Launch(emulator);
    SilentUdpPort silent;
    ASSERT_NE(silent.Port(), 0);
    // The scan is sent only to the silent port, so it finds nothing and the page has to probe the
    // server named in the edits.
    qputenv("KORCOMM_SCAN_HOSTS", QByteArray("127.0.0.1:") + QByteArray::number(silent.Port()));
    StartPage();
    ConnectTcp(emulator);
    // Unset at once so the scan setting cannot reach later tests.
    qunsetenv("KORCOMM_SCAN_HOSTS");
    EXPECT_EQ(Edit(IDC_SERIAL)->text(), "4712");
    // The probed server counts as the one device found.
    EXPECT_EQ(page->ScannedDeviceCount(), 1u);
    EXPECT_EQ(Status(), "Verbindung hergestellt");
    EXPECT_NE(host.ConnectionHandle, 0u);
    EXPECT_EQ(host.list.item(0)->text(), "TCP/IP");
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(IdentificationE2e, AnUnreachableServerIsNamedAsTheCause)
{
    // A loopback port that was free a moment ago: nothing listens there.
    int port = 0;
    {
        // Binding to port 0 and closing again yields a loopback port that was free a moment ago
        // and has no listener.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size), 0);
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    SilentUdpPort silent;
    ASSERT_NE(silent.Port(), 0);
    qputenv("KORCOMM_SCAN_HOSTS", QByteArray("127.0.0.1:") + QByteArray::number(silent.Port()));
    StartPage();
    Edit(IDC_SERVER)->setText(QStringLiteral("127.0.0.1"));
    Edit(IDC_PORT)->setText(QString::number(port));
    Choose(2);
    qunsetenv("KORCOMM_SCAN_HOSTS");
    // The status names the server as the cause of the failed TCP setup.
    EXPECT_EQ(Status(), "Server: Fehler während TCP-Initialisierung");
    EXPECT_TRUE(prompts.records.empty()); // not "Serial must contain a valid serial number!"
    // No handle is kept and no serial is shown after the failure.
    EXPECT_EQ(host.ConnectionHandle, 0u);
    EXPECT_EQ(Edit(IDC_SERIAL)->text(), "");
}

TEST_F(IdentificationE2e, FirmwareDownloadReportsSuccessAndTheNewFirmwareName)
{
    EmulatorLauncher emulator;
    Launch(emulator);
    StartPage();
    ConnectTcp(emulator);
    ASSERT_NE(host.ConnectionHandle, 0u);
    const QString path = m_temp.filePath("NEUE_FW.ram");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Any non-empty content serves; the download only has to succeed and rename the firmware row.
    file.write(QByteArray(20000, '\x5a'));
    file.close();
    prompts.fileAnswers.push_back(FileDialogResult{true, path, 1});
    Button(IDC_FIRMWARE)->click();
    EXPECT_EQ(Status(), "Ergebnis: 0 = Kommando Ok");
    EXPECT_EQ(Value(0), "NEUE_FW.ram");
    EXPECT_TRUE(Button(IDC_REPEAT)->isEnabled());
    // The file dialog and the download must leave the current directory unchanged.
    EXPECT_EQ(QDir::currentPath(), m_startDir);

    // The repeat loads the same file again, from wherever the program now stands.
    QDir::setCurrent(QDir::tempPath());
    // The stored path is absolute, so the repeat still finds the file after the current directory
    // has moved.
    Button(IDC_REPEAT)->click();
    EXPECT_EQ(Status(), "Ergebnis: 0 = Kommando Ok");
}

TEST_F(IdentificationE2e, LicenceIsSavedByteForByte)
{
    // Header plus every byte value 0 to 255, including CR, LF and NUL, so any text conversion or
    // cut at a zero byte would break the byte-for-byte comparison.
    QByteArray licence("VU+ LIZENZ\r\n");
    for (int b = 0; b < 256; ++b)
        licence.append(char(b));
    const QString licenceSource = m_temp.filePath("source.lic");
    {
        QFile source(licenceSource);
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(licence);
    }
    EmulatorOptions options;
    // The emulator reports this file's bytes as its licence.
    options.extraArgs = {"--licence", licenceSource.toStdString()};
    EmulatorLauncher emulator(options);
    Launch(emulator);
    StartPage();
    ConnectTcp(emulator);
    ASSERT_NE(host.ConnectionHandle, 0u);
    const QString target = m_temp.filePath("saved.lic");
    prompts.fileAnswers.push_back(FileDialogResult{true, target, 1});
    Button(IDC_LICENCE)->click();
    QFile saved(target);
    // If the file was never written, the status is printed to show why.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << Status().toStdString();
    EXPECT_EQ(saved.readAll(), licence);
    EXPECT_EQ(Status(), "Verbindung hergestellt");
    // The save must finish without any message box.
    EXPECT_TRUE(prompts.MessageTexts().isEmpty());
}

} // namespace
