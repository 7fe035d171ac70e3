// Connection.h - connecting to an interface and scanning for them, once for every front: the
// connection record for USB, TCP/IP and serial ports with the library's defaults, the failure in
// the technician's words with the OS's detail, and the devices a scan finds.
#pragma once

#include "device/korComm2.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The port interfaces listen on for TCP/IP and answer scans on.
inline constexpr uint32_t kDefaultTcpPort = 7501;
// The mode word of a USB record: the library knows no other.
inline constexpr uint32_t kUsbRecordMode = 512;
// Set after every connection: how the library treats a user array written again.
inline constexpr int32_t kUserArrayOverwriteMode = -26;

// Yes/no answers of the library (an identification delivered, a scanned device present) are in
// the lowest byte of the result; the rest is undefined.
inline bool LibraryYes(int32_t result)
{
    return (uint32_t(result) & 0xFFu) != 0;
}

ConnectionRecord UsbRecord(uint32_t serialNumber);
// `server` must outlive every use of the record.
ConnectionRecord TcpRecord(const char *server, uint32_t port);
// `portIndex` counts from 0 (COM1).
ConnectionRecord SerialRecord(uint32_t portIndex, uint32_t serialNumber = 0);

// HOST, HOST:PORT, [V6]:PORT or a bare V6 address; the port defaults to kDefaultTcpPort. Port 0 and
// anything above 65535 pass: the library names them.
bool ParseHostPort(const QString &text, QString *host, uint32_t *port);

// "usb", "tcp", "serial".
QString KindName(uint32_t kind);

struct ConnectOutcome {
    KocHandle handle = 0; // open when result is KOC_OK
    KocResult result = KOC_OK;
    bool ok() const { return result == KOC_OK; }
};
ConnectOutcome OpenConnection(const ConnectionRecord &record);

// Why the last failed call of this thread failed in the OS's words, and its errno (0: none).
struct FailureDetail {
    QString text;
    int32_t osError = 0;
    bool PermissionDenied() const;
};
FailureDetail LastFailureDetail();

// What the technician can do about a failed TCP/IP connection, in the page's words (empty when
// the result is no TCP/IP failure), and the caption the page shows it under.
QString TcpFailureExplanation(KocResult result);
extern const char *const kTcpFailureCaption;

// One device a scan found. The record's server text is kept here, so the record stays usable for
// as long as this lives, whatever the library does after the scan.
struct ScannedDevice {
    ConnectionRecord record{}; // server: use Record()
    QByteArray server;
    // The record with its server pointing into this object.
    ConnectionRecord Record() const;
    // "usb:4711" or "HOST:PORT": how the command line names the unit.
    QString Target() const;
};

// Scans the emulated USB bus and/or TCP/IP (the hosts of KORCOMM_SCAN_HOSTS) in one scan.
std::vector<ScannedDevice> CollectScan(bool usb, bool tcp);
