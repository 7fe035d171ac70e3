// The device sequences' decisions that need no interface: the download kind of a file, the firmware
// dialog's filter, the progress texts, the connection records and the result texts.
#include "core/Connection.h"
#include "core/DownloadKind.h"
#include "core/IdentificationLabels.h"
#include "core/ResultText.h"
#include "device/korComm2.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// One row for ChooseDownload: the file name and option passed in, then the status and XML target
// it must return; binary downloads and refused choices expect target 0.
struct DownloadCase {
    const char *file;
    const char *option;
    DownloadChoiceStatus status;
    int32_t target;
};

TEST(DownloadKind, ByExtensionAsThePagesFiltersGroupThemOrByOption)
{
    const DownloadCase cases[] = {
        {"fw.ram", "", DownloadChoiceStatus::Ok, 0},
        {"FW.040", "", DownloadChoiceStatus::Ok, 0},
        {"boot.zbi", "", DownloadChoiceStatus::Ok, 0},
        {"logger.ubi", "", DownloadChoiceStatus::Ok, 0},
        {"no-extension", "", DownloadChoiceStatus::Ok, 0},
        {"cpu.kxc", "", DownloadChoiceStatus::Ok, KOC_XML_COCPU},
        {"CPU.KXC", "", DownloadChoiceStatus::Ok, KOC_XML_COCPU},
        {"config.xml", "", DownloadChoiceStatus::XmlTargetNeeded, 0},
        {"config.KXH", "", DownloadChoiceStatus::XmlTargetNeeded, 0},
        {"config.xml", "ram", DownloadChoiceStatus::Ok, KOC_XML_RAM},
        {"config.kxh", "Flash", DownloadChoiceStatus::Ok, KOC_XML_FLASH},
        {"cpu.kxc", "flash", DownloadChoiceStatus::Ok, KOC_XML_FLASH}, // the option wins
        {"fw.ram", "cocpu", DownloadChoiceStatus::Ok, KOC_XML_COCPU},
        {"config.xml", "eeprom", DownloadChoiceStatus::UnknownTarget, 0},
    };
    for (const DownloadCase &c : cases) {
        // Every row runs even after one fails, and the file and option streamed after each check
        // name the failing row.
        const DownloadChoice choice = ChooseDownload(QString::fromLatin1(c.file), QString::fromLatin1(c.option));
        EXPECT_EQ(choice.status, c.status) << c.file << " " << c.option;
        EXPECT_EQ(choice.xmlTarget, c.target) << c.file << " " << c.option;
    }
}

// The index counts the filter's description and pattern pairs from 1: the second to fourth pairs
// are the three XML targets, while the first (the combined Download filter), the fifth and the
// eleventh give 0.
TEST(DownloadKind, FilterIndexOfThePage)
{
    EXPECT_EQ(XmlTargetOfFilterIndex(1), 0);
    EXPECT_EQ(XmlTargetOfFilterIndex(2), KOC_XML_RAM);
    EXPECT_EQ(XmlTargetOfFilterIndex(3), KOC_XML_FLASH);
    EXPECT_EQ(XmlTargetOfFilterIndex(4), KOC_XML_COCPU);
    EXPECT_EQ(XmlTargetOfFilterIndex(5), 0);
    EXPECT_EQ(XmlTargetOfFilterIndex(11), 0);
}

TEST(DownloadKind, FilterTextIsTheDialogsListByteForByte)
{
    // Pairs are separated by '|' and the list ends in '||'. Blanks inside descriptions such as
    // '*.rom; *.010) ' are part of the expected text, so any edit to the filter must be copied
    // here.
    EXPECT_STREQ(FirmwareFilterText(),
                 "Download|*.ram;*.010;*.040;*.ubi;*.zbl|XML in RAM (*.xml;*.kxh)|*.xml;*.kxh|"
                 "XML in Flash (*.xml;*.kxh)|*.xml;*.kxh|XML in Co-CPU (*.xml;*.kxc)|*.xml;*.kxc|RAM (*.ram)|*.ram|"
                 "ROM-AMD29F010 (*.rom; *.010) |*.rom;*.010|ROM-AMD29F040 (*.040) |*.040|Bootloader (*.zbi) |*.zbi|"
                 "WLan/Datenlogger (*.ubi)|*.ubi|RA-Virer Firmware (*.zbl)|*.zbl|Alle Dateien (*.*)|*.*||");
    // Indexes outside the list are binary downloads, never a stray XML target.
    EXPECT_EQ(XmlTargetOfFilterIndex(0), kBinaryDownload);
    // The list holds eleven pairs, so 12 is the first index past its end, and 0 and -1 lie before
    // its start.
    EXPECT_EQ(XmlTargetOfFilterIndex(12), kBinaryDownload);
    EXPECT_EQ(XmlTargetOfFilterIndex(-1), kBinaryDownload);
}

// One status fed to DescribeProgress and what the page must then show; value is an integer wide
// enough for a pointer, since statuses 6 and 17 carry the file name in it.
struct ProgressCase {
    int32_t status;
    intptr_t value;
    const char *text; // nullptr: the text stays
    int percent;      // -1: the percent stays
    bool processEvents;
};

// Statuses 1 and 2 set a text and a percent clamped to 0..100, so 250 gives 100 and -3 gives 0.
// Status 3 sets only the percent and 7 only asks for events to be processed. Statuses 6 and 17
// build their text from the name in value, with an empty name when value is 0. Statuses 4, 20 and
// 0 leave the page as it is.
TEST(DownloadProgress, EveryStatusChangesWhatThePageShows)
{
    // Static, so the name's address stays valid while the rows that carry it are checked.
    static const char name[] = "fw.ram";
    const intptr_t file = reinterpret_cast<intptr_t>(name);
    const ProgressCase cases[] = {
        {1, 40, "Download", 40, false},
        {2, 100, "Programmierung", 100, false},
        {2, 250, "Programmierung", 100, false}, // clamped as a progress bar clamps
        {1, -3, "Download", 0, false},
        {3, 55, nullptr, 55, false},
        {4, 12, nullptr, -1, false},
        {5, 0, "Interface wird zurückgesetzt", -1, false},
        {6, file, "fw.ram nicht gefunden", -1, false},
        {6, 0, " nicht gefunden", -1, false},
        {7, 0, nullptr, -1, true},
        {8, 0, "Flash wird gelöscht", -1, false},
        {9, 0, "Download nicht Ok", -1, false},
        {10, 0, "Download Ok", -1, false},
        {11, 0, "Fehler: Speichermangel", -1, false},
        {12, 0, "Download wurde abgebrochen", -1, false},
        {13, 0, "Fehler: Flash-Ladeprogramm nicht im Interface", -1, false},
        {14, 0, "Fehler: CRC-Fehler", -1, false},
        {15, 0, "Fehler: Falscher Flashtyp (AMD29F0x0)", -1, false},
        {16, 0, "Seriennummer wird programmiert ", -1, false},
        {17, file, "Filename: fw.ram", -1, false},
        {18, 0, "Hardwareoptionen werden programmiert ", -1, false},
        {19, 0, "Lizenzdatei wird programmiert ", -1, false},
        {20, 0, nullptr, -1, false},
        {0, 0, nullptr, -1, false},
    };
    for (const ProgressCase &c : cases) {
        // Value-initialised, so every field the row does not set is zero.
        ProgressInfo info{};
        info.status = c.status;
        info.value = c.value;
        const ProgressUpdate u = DescribeProgress(info);
        // Text and percent are compared only when the row expects them, as the row has nothing to
        // compare them with otherwise.
        EXPECT_EQ(u.hasText, c.text != nullptr) << c.status;
        if (c.text) {
            EXPECT_EQ(u.text, QString::fromUtf8(c.text)) << c.status;
        }
        EXPECT_EQ(u.hasPercent, c.percent >= 0) << c.status;
        if (c.percent >= 0) {
            EXPECT_EQ(u.percent, c.percent) << c.status;
        }
        EXPECT_EQ(u.processEvents, c.processEvents) << c.status;
    }
}

TEST(DownloadProgress, ResultIsTheSignedLowHalf)
{
    // The result is the low 16 bits widened with sign: 0x7FFF0000 has a zero low half and
    // 0xABCD2711 keeps 0x2711, which is 10001. 0xFFFF becomes -1, not 65535.
    EXPECT_EQ(DownloadResultCode(0), 0);
    EXPECT_EQ(DownloadResultCode(0x7FFF0000), 0);
    EXPECT_EQ(DownloadResultCode(10009), 10009);
    EXPECT_EQ(DownloadResultCode(int32_t(0xABCD2711u)), 10001);
    EXPECT_EQ(DownloadResultCode(0xFFFF), -1);
}

// One typed target: whether ParseHostPort accepts it and, if so, the host and port it must give.
struct HostPortCase {
    const char *text;
    bool ok;
    const char *host;
    uint32_t port;
};

TEST(Connection, HostAndPortAsTyped)
{
    // A missing port gives kDefaultTcpPort, brackets around an IPv6 host are stripped and a bare
    // host with several colons is taken whole. The port is not range checked here, so 0 and 70000
    // pass. It fails on a non-numeric port, an unclosed bracket, text after ']' that is not
    // ':PORT', an empty host or empty text.
    const HostPortCase cases[] = {
        {"box", true, "box", kDefaultTcpPort},
        {"10.0.0.7:7600", true, "10.0.0.7", 7600},
        {"[::1]:7600", true, "::1", 7600},
        {"[::1]", true, "::1", kDefaultTcpPort},
        {"::1", true, "::1", kDefaultTcpPort},
        {"box:0", true, "box", 0},         // the library names it
        {"box:70000", true, "box", 70000}, // so it does this
        {"box:x", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]7600", false, "", 0},
        {":7600", false, "", 0},
        {"", false, "", 0},
    };
    for (const HostPortCase &c : cases) {
        QString host;
        uint32_t port = 0;
        EXPECT_EQ(ParseHostPort(QString::fromLatin1(c.text), &host, &port), c.ok) << c.text;
        // After a failure only the returned result is checked.
        if (c.ok) {
            EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(Connection, RecordsCarryTheLibrarysDefaults)
{
    // The USB record carries the serial number and a usbMode of 512. The TCP record gets scan port
    // 7501 next to the given port, and the serial record gets the port index and serial number.
    const ConnectionRecord usb = UsbRecord(4711);
    EXPECT_EQ(usb.kind, uint32_t(KOC_KIND_USB));
    EXPECT_EQ(usb.serialNumber, 4711u);
    EXPECT_EQ(usb.usbMode, 512u);
    static const char server[] = "box";
    const ConnectionRecord tcp = TcpRecord(server, 7600);
    EXPECT_EQ(tcp.kind, uint32_t(KOC_KIND_TCP));
    EXPECT_EQ(tcp.tcpPort, 7600u);
    EXPECT_EQ(tcp.scanPort, 7501u);
    // EXPECT_EQ on two const char * compares addresses, so the record must hold the caller's
    // pointer itself, not a copy of its text.
    EXPECT_EQ(tcp.server, server);
    const ConnectionRecord com = SerialRecord(2, 99);
    EXPECT_EQ(com.kind, uint32_t(KOC_KIND_SERIAL));
    EXPECT_EQ(com.serialPortIndex, 2u);
    EXPECT_EQ(com.serialNumber, 99u);

    // A scanned device's record points at its own copy of the server text, also after a copy.
    ScannedDevice device;
    // The record starts without a server, and Record() must point it at the device's own server
    // string. That is why the copy still reads the old text after the original changes.
    device.record = TcpRecord(nullptr, 7501);
    device.server = "10.1.2.3";
    const ScannedDevice copy = device;
    device.server = "elsewhere";
    EXPECT_STREQ(copy.Record().server, "10.1.2.3");
    // Target() joins server and TCP port with ':'; for a USB device it gives 'usb:' and the serial
    // number.
    EXPECT_EQ(copy.Target(), "10.1.2.3:7501");
    ScannedDevice onUsb;
    onUsb.record = UsbRecord(12);
    // A USB record's server stays null after Record().
    EXPECT_EQ(onUsb.Record().server, nullptr);
    EXPECT_EQ(onUsb.Target(), "usb:12");
}

TEST(Connection, OnlyTheLowestByteMeansYes)
{
    // Only the low byte decides: 0x100 and 0xFFFFFF00 are no because that byte is zero, while 1
    // and 0x1234FF are yes by their low byte alone.
    EXPECT_FALSE(LibraryYes(0));
    EXPECT_FALSE(LibraryYes(0x100));
    EXPECT_FALSE(LibraryYes(int32_t(0xFFFFFF00u)));
    EXPECT_TRUE(LibraryYes(1));
    EXPECT_TRUE(LibraryYes(0x1234FF));
}

TEST(Connection, TcpFailuresExplainedOthersNot)
{
    // Only the init, host resolution and port failures get an explanation; a timeout and OK give
    // an empty text.
    EXPECT_TRUE(TcpFailureExplanation(KOC_ERR_TCP_INIT).startsWith("Es konnte keine Verbindung"));
    EXPECT_EQ(TcpFailureExplanation(KOC_ERR_HOST_UNRESOLVED), "Der angegebene Hostname kann nicht aufgelöst werden.");
    EXPECT_TRUE(TcpFailureExplanation(KOC_ERR_INVALID_PORT).contains("[1...65535]"));
    EXPECT_TRUE(TcpFailureExplanation(KOC_ERR_TIMEOUT).isEmpty());
    EXPECT_TRUE(TcpFailureExplanation(KOC_OK).isEmpty());
}

TEST(ResultText, KnownUnknownAndOk)
{
    EXPECT_EQ(ResultText(0), "Kommando Ok");
    EXPECT_EQ(ResultText(10063), "Kein Bootloader vorhanden");
    EXPECT_EQ(ResultText(-7), "??? [-7]");
    EXPECT_EQ(ResultWithText(10063), "10063 Kein Bootloader vorhanden");
}

TEST(IdentificationLabels, KeysAreUniqueAndSnakeCase)
{
    // The keys of both label tables go into one list. removeDuplicates shrinks it only when two
    // keys match, so the size check below fails on any duplicate.
    QStringList keys;
    for (const IdentificationLabel &l : kIdentificationRows)
        keys << QString::fromLatin1(l.key);
    for (const IdentificationLabel &l : kHardwareLines)
        keys << QString::fromLatin1(l.key);
    keys.removeDuplicates();
    EXPECT_EQ(keys.size(), kIdentificationRowCount + int(kHardwareLineCount));
    // Each key must equal its lower-case form.
    for (const QString &key : keys)
        EXPECT_EQ(key, key.toLower()) << key.toStdString();
    // The row at kSerialNumberRow must carry the serial number's label.
    EXPECT_STREQ(kIdentificationRows[kSerialNumberRow].label, "Seriennummer:");
}

} // namespace
