#include "cli/Connect.h"

#include "cli/ExitCodes.h"
#include "core/IdentificationFormat.h"
#include "core/Text.h"
#include "device/ResultCodes.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint32_t kDefaultTcpPort = 7501;
// --port PATH reaches the library as a COM port whose device path is PATH; this one lies beyond
// the COM ports a technician names, so it never hides one of them.
constexpr uint32_t kPathPortIndex = 255;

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

// HOST, HOST:PORT, [V6]:PORT or a bare V6 address.
bool SplitHostPort(const QString &text, QString *host, uint32_t *port)
{
    *port = kDefaultTcpPort;
    QString portText;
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
        if (!ok)
            return false;
        // 0 and anything above 65535 go to the library, which names them (10030).
        *port = v;
    }
    return !host->isEmpty();
}

QString LastDetail(int32_t *osError)
{
    char text[512];
    *osError = 0;
    if (koc_GetLastErrorDetail(text, sizeof text, osError) != KOC_OK)
        return QString();
    return QString::fromLocal8Bit(text);
}

} // namespace

QString ResultText(int result)
{
    // Asked for every block of a macro, nearly always for 0.
    static const QString ok = [] {
        char text[kResultCodeTextMax];
        ResultCodeText(text, 0);
        return QString::fromUtf8(text);
    }();
    if (result == 0)
        return ok;
    char text[kResultCodeTextMax];
    ResultCodeText(text, result);
    return QString::fromUtf8(text);
}

QString ResultWithText(int result)
{
    return QStringLiteral("%1 %2").arg(result).arg(ResultText(result));
}

int ExitCodeOfResult(int result)
{
    switch (result) {
    case KOC_OK:
        return kExitPassed;
    case KOC_ERR_TIMEOUT:
    case KOC_ERR_PORT_UNAVAILABLE:
    case KOC_ERR_NOT_CONNECTED:
    case KOC_ERR_USB_UNAVAILABLE:
    case KOC_ERR_TCP_INIT:
    case KOC_ERR_HOST_UNRESOLVED:
    case KOC_ERR_INVALID_PORT:
        return kExitUnreachable;
    case KOC_ERR_FILE_NOT_FOUND:
    case KOC_ERR_XML_TARGET:
    case KOC_ERR_XML_MALFORMED:
    case KOC_ERR_SCRIPT_MALFORMED:
    case KOC_ERR_SCRIPT_UNKNOWN:
        return kExitFile;
    default:
        return kExitDevice;
    }
}

QJsonObject ScannedInterface::Describe() const
{
    QJsonObject o;
    o[QStringLiteral("kind")] = KindName(record.kind);
    o[QStringLiteral("serial_number")] = QString::number(record.serialNumber);
    if (record.kind == KOC_KIND_TCP)
        o[QStringLiteral("target")] = TcpTargetText(QString::fromLocal8Bit(server), record.tcpPort);
    else
        o[QStringLiteral("target")] = QStringLiteral("usb:%1").arg(record.serialNumber);
    return o;
}

QString ScannedInterface::Text() const
{
    const QJsonObject o = Describe();
    QString selector = record.kind == KOC_KIND_TCP
        ? QStringLiteral("--tcp %1").arg(o[QStringLiteral("target")].toString())
        : QStringLiteral("--usb %1").arg(record.serialNumber);
    return QStringLiteral("%1  serial %2  (%3)")
        .arg(o[QStringLiteral("kind")].toString().toUpper(), -6)
        .arg(record.serialNumber)
        .arg(selector);
}

std::vector<ScannedInterface> ScanInterfaces()
{
    std::vector<ScannedInterface> found;
    koc_PrepareScan();
    koc_ScanUSB(1);
    koc_ScanTCP(1, int32_t(kDefaultTcpPort));
    for (int32_t index = 0;; ++index) {
        ScannedInterface one;
        if ((koc_GetScannedDevice(index, 0, &one.record) & 0xFF) == 0)
            break;
        if (one.record.server)
            one.server = QByteArray(one.record.server);
        found.push_back(one);
    }
    koc_ReleaseScan();
    // The records' server texts now live in the list itself.
    for (ScannedInterface &one : found)
        one.record.server = one.server.isNull() ? nullptr : one.server.constData();
    return found;
}

Session::~Session()
{
    Close();
}

void Session::Close()
{
    if (m_handle)
        koc_CommOff(m_handle);
    m_handle = 0;
}

int Session::Open(const Options &options, Report &report, QString *error, QString *detail)
{
    ConnectionRecord record{};
    QString target;
    switch (options.selector) {
    case Selector::Usb:
        record.kind = KOC_KIND_USB;
        record.serialNumber = options.selectorValue.toUInt();
        record.usbMode = 512;
        target = QStringLiteral("usb:%1").arg(record.serialNumber);
        break;
    case Selector::Tcp: {
        QString host;
        uint32_t port = 0;
        if (!SplitHostPort(options.selectorValue, &host, &port)) {
            *error = QStringLiteral("--tcp needs HOST[:PORT], not '%1'").arg(options.selectorValue);
            return kExitUsage;
        }
        m_server = host.toLocal8Bit();
        record.kind = KOC_KIND_TCP;
        record.tcpPort = port;
        record.scanPort = kDefaultTcpPort;
        record.server = m_server.constData();
        target = TcpTargetText(host, port);
        break;
    }
    case Selector::Com:
        record.kind = KOC_KIND_SERIAL;
        record.serialPortIndex = options.selectorValue.toUInt() - 1;
        target = QStringLiteral("COM%1").arg(options.selectorValue);
        break;
    case Selector::Port: {
        const QByteArray variable = "KORCOMM_COM" + QByteArray::number(kPathPortIndex + 1);
        ::setenv(variable.constData(), options.selectorValue.toLocal8Bit().constData(), 1);
        record.kind = KOC_KIND_SERIAL;
        record.serialPortIndex = kPathPortIndex;
        target = options.selectorValue;
        break;
    }
    case Selector::None: {
        const int code = ChooseScanned(report, &record, &target, error);
        if (code != kExitPassed)
            return code;
        break;
    }
    }
    return OpenRecord(record, target, options, report, error, detail);
}

int Session::ChooseScanned(Report &report, ConnectionRecord *record, QString *target, QString *error)
{
    // One interface reached two ways (USB and TCP/IP, one serial number) is one unit: USB is taken.
    std::vector<ScannedInterface> found;
    for (ScannedInterface &one : ScanInterfaces()) {
        auto same = std::find_if(found.begin(), found.end(), [&one](const ScannedInterface &unit) {
            return unit.record.serialNumber == one.record.serialNumber;
        });
        if (same == found.end())
            found.push_back(std::move(one));
        else if (one.record.kind == KOC_KIND_USB && same->record.kind != KOC_KIND_USB)
            *same = std::move(one);
    }
    if (found.empty()) {
        *error = QStringLiteral("no interface found (scanned the USB bus and TCP/IP); name one with "
                                "--usb, --tcp, --com or --port");
        return kExitUnreachable;
    }
    if (found.size() > 1) {
        // Never a guess between boxes: the wrong one could be flashed.
        QJsonArray list;
        QString text = QStringLiteral("%1 interfaces found; choose one:").arg(found.size());
        for (const ScannedInterface &one : found) {
            list.append(one.Describe());
            text += QStringLiteral("\n  ") + one.Text();
        }
        report.SetData(QStringLiteral("interfaces"), list);
        *error = text;
        return kExitUsage;
    }
    m_server = found.front().server;
    *record = found.front().record;
    record->server = m_server.isNull() ? nullptr : m_server.constData();
    *target = found.front().Describe()[QStringLiteral("target")].toString();
    return kExitPassed;
}

int Session::OpenRecord(const ConnectionRecord &record, const QString &target, const Options &options, Report &report,
                        QString *error, QString *detail)
{
    QElapsedTimer clock;
    clock.start();
    Step step;
    step.name = QStringLiteral("connect");
    step.extra[QStringLiteral("target")] = target;
    KocHandle h = 0;
    const KocResult r = koc_CommOn(&h, 0, &record);
    if (r != KOC_OK) {
        int32_t osError = 0;
        *detail = LastDetail(&osError);
        int code = ExitCodeOfResult(r);
        if (code == kExitDevice)
            code = kExitUnreachable; // whatever keeps the link from coming up: no interface to work with
        *error = QStringLiteral("cannot connect to %1: %2").arg(target, ResultWithText(r));
        if (osError == EACCES || osError == EPERM) {
            code = kExitPermission;
            m_hint = QStringLiteral("hint: serial ports belong to the group 'dialout'; add yourself with "
                                    "'sudo usermod -aG dialout $USER' and log in again");
        }
        step.verdict = Verdict::Error;
        step.result = r;
        step.message = *error;
        step.seconds = double(clock.nsecsElapsed()) / 1e9;
        report.AddStep(step);
        return code;
    }
    m_handle = h;
    if (options.timeoutMs > 0)
        koc_SetSerialTimeout(m_handle, options.timeoutMs);
    koc_SetUserArrayOverwriteMode(-26);

    m_info = InterfaceInfo{};
    const bool identified = (koc_GetInterfaceInfo(m_handle, &m_info) & 0xFF) != 0;
    QJsonObject identity;
    identity[QStringLiteral("kind")] = KindName(record.kind);
    identity[QStringLiteral("target")] = target;
    identity[QStringLiteral("serial_number")] = RecordText(m_info.serialNumber, sizeof m_info.serialNumber);
    identity[QStringLiteral("firmware")] = RecordText(m_info.firmwareName, sizeof m_info.firmwareName);
    report.SetInterface(identity);
    step.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!identified) {
        step.verdict = Verdict::Error;
        step.message = *error = QStringLiteral("%1 does not identify itself").arg(target);
        report.AddStep(step);
        return kExitUnreachable;
    }
    report.AddStep(step);

    if (options.expectSerial) {
        Step check;
        check.name = QStringLiteral("expect-serial");
        const QString reported = RecordText(m_info.serialNumber, sizeof m_info.serialNumber);
        check.extra[QStringLiteral("expected")] = QString::number(*options.expectSerial);
        check.extra[QStringLiteral("reported")] = reported;
        // The number as the identification page reads it: atol's rules, 32 bits.
        if (uint32_t(Atol32(reported)) != *options.expectSerial) {
            check.verdict = Verdict::Failed;
            check.message = *error = QStringLiteral("the interface reports serial number %1, expected %2")
                                         .arg(reported)
                                         .arg(*options.expectSerial);
            report.AddStep(check);
            return kExitVerdictFailed;
        }
        report.AddStep(check);
    }
    return kExitPassed;
}
