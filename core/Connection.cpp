/*
 * Builds the connection records for USB, TCP/IP and serial ports, parses a host-and-port text,
 * names connection kinds and TCP/IP failures, and gives a scanned device its record and its
 * command-line name. Every record starts value-initialized, so the fields a transport does not use
 * stay zero. TcpRecord and ScannedDevice::Record store only a pointer to the server text, so
 * whoever owns that text must keep it alive as long as the record is used.
 */
#include "core/Connection.h"

ConnectionRecord UsbRecord(uint32_t serialNumber)
{
    // The `{}` zeroes every field, so the TCP/IP and serial fields of a USB record are 0.
    ConnectionRecord record{};
    record.kind = KOC_KIND_USB;
    record.serialNumber = serialNumber;
    record.usbMode = kUsbRecordMode;
    return record;
}

ConnectionRecord TcpRecord(const char *server, uint32_t port)
{
    ConnectionRecord record{};
    record.kind = KOC_KIND_TCP;
    record.tcpPort = port;
    // The scan port stays kDefaultTcpPort, whatever port the record connects to.
    record.scanPort = kDefaultTcpPort;
    record.server = server;
    return record;
}

ConnectionRecord SerialRecord(uint32_t portIndex, uint32_t serialNumber)
{
    ConnectionRecord record{};
    record.kind = KOC_KIND_SERIAL;
    record.serialNumber = serialNumber;
    record.serialPortIndex = portIndex;
    return record;
}

bool ParseHostPort(const QString &text, QString *host, uint32_t *port)
{
    *port = kDefaultTcpPort;
    QString portText;
    // Bracketed form: "[::1]:8000" gives host "::1" and port 8000, "[::1]" keeps 7501, and
    // "[::1]x" fails.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        *host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portText = rest.mid(1);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        *host = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
    } else {
        *host = text;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint v = portText.toUInt(&ok);
        // A port text that is not an unsigned number, such as "x" or "-1", fails the whole parse.
        if (!ok)
            return false;
        *port = v;
    }
    // An empty host fails even when the port was parsed: ":80" returns false.
    return !host->isEmpty();
}

QString KindName(uint32_t kind)
{
    switch (kind) {
    case KOC_KIND_USB:
        return QStringLiteral("usb");
    case KOC_KIND_TCP:
        return QStringLiteral("tcp");
    case KOC_KIND_SERIAL:
        return QStringLiteral("serial");
    default:
        return QStringLiteral("unknown");
    }
}

const char *const kTcpFailureCaption = "Fehler beim TCP/IP-Verbindungsaufbau";

QString TcpFailureExplanation(KocResult result)
{
    switch (result) {
    case KOC_ERR_TCP_INIT:
        return QStringLiteral("Es konnte keine Verbindung zu der angegebenen Serveradresse hergestellt werden.\n\n"
                              "Überprüfen Sie die Eingaben und stellen Sie sicher, das die Serversoftware gestartet\n"
                              "wurde, BEVOR Sie versuchen, von einem PC-Client aus eine Verbindung herzustellen.");
    case KOC_ERR_HOST_UNRESOLVED:
        return QStringLiteral("Der angegebene Hostname kann nicht aufgelöst werden.");
    case KOC_ERR_INVALID_PORT:
        return QStringLiteral(
            "Die angegebene TCP-Portnummer ist ungültig. Gültige Werte liegen im Bereich [1...65535].");
    default:
        return QString();
    }
}

ConnectionRecord ScannedDevice::Record() const
{
    ConnectionRecord r = record;
    r.server = server.isNull() ? nullptr : server.constData();
    return r;
}

QString ScannedDevice::Target() const
{
    // Every kind but TCP/IP, serial included, is named by its serial number: 4711 gives
    // "usb:4711".
    if (record.kind != KOC_KIND_TCP)
        return QStringLiteral("usb:%1").arg(record.serialNumber);
    // An IPv6 address's own colons would run into the port's.
    const QString host = QString::fromLocal8Bit(server);
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(record.tcpPort);
    return QStringLiteral("%1:%2").arg(host).arg(record.tcpPort);
}
