/*
 * Opens the connection every command runs on and turns library result codes into exit codes.
 * Session::Open builds a connection record from the selector with RecordOfSelector, or, when none
 * is named, from the one unit ChooseScanned finds. OpenRecord then runs Connect, Identify and
 * CheckSerial in that order, and a failing step stops the chain. m_clock is started in Connect and
 * read in Identify, so the connect step's time covers both. m_server owns the host bytes a TCP
 * record's server pointer refers to, so it has to outlive every use of that record.
 */
#include "cli/Connect.h"

#include "cli/ExitCodes.h"
#include "core/IdentificationFormat.h"
#include "core/Text.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>

namespace {

// --port PATH reaches the library as a COM port whose device path is PATH; this one lies beyond
// the COM ports a technician names, so it never hides one of them.
constexpr uint32_t kPathPortIndex = 255;

} // namespace

// Link and socket results count as unreachable, file and script-parse results as file errors, and
// KOC_OK as passed. Every other result, including any the switch does not list, falls to the
// device code.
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
    // No free connection left, or a USB socket that another user holds: the interface is not
    // reachable for this run, whatever it would answer.
    case KOC_ERR_DEVICE_FULL:
    case KOC_ERR_USB_FOREIGN:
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

QJsonObject DescribeScanned(const ScannedDevice &device)
{
    QJsonObject o;
    // The serial number goes in as text, so the JSON holds the exact digits rather than a JSON
    // number.
    o[QStringLiteral("kind")] = KindName(device.record.kind);
    o[QStringLiteral("serial_number")] = QString::number(device.record.serialNumber);
    o[QStringLiteral("target")] = device.Target();
    return o;
}

QString ScannedLine(const ScannedDevice &device)
{
    // Only TCP records show their HOST:PORT target. Every other kind gets the --usb form with its
    // serial number.
    const QString selector = device.record.kind == KOC_KIND_TCP
        ? QStringLiteral("--tcp %1").arg(device.Target())
        : QStringLiteral("--usb %1").arg(device.record.serialNumber);
    // Both kinds are three letters, so "USB serial 4711" and "TCP serial 4712" line up as they are.
    return QStringLiteral("%1 serial %2  (%3)")
        .arg(KindName(device.record.kind).toUpper())
        .arg(device.record.serialNumber)
        .arg(selector);
}

std::vector<ScannedDevice> ScanInterfaces()
{
    return CollectScan(true, true);
}

bool RecordOfSelector(Selector selector, const QString &value, ConnectionRecord *record, QByteArray *server,
                      QString *target, QString *error)
{
    switch (selector) {
    // A value toUInt cannot parse gives 0, so the record then names serial 0.
    case Selector::Usb:
        *record = UsbRecord(value.toUInt());
        *target = QStringLiteral("usb:%1").arg(record->serialNumber);
        return true;
    case Selector::Tcp: {
        QString host;
        uint32_t port = 0;
        if (!ParseHostPort(value, &host, &port)) {
            *error = QStringLiteral("--tcp needs HOST[:PORT], not '%1'").arg(value);
            return false;
        }
        *server = host.toLocal8Bit();
        *record = TcpRecord(server->constData(), port);
        *target = TcpTargetText(host, port);
        return true;
    }
    case Selector::Com:
        *record = SerialRecord(value.toUInt() - 1);
        *target = QStringLiteral("COM%1").arg(value);
        return true;
    case Selector::Port: {
        // The variable's number is the index plus one, matching the COM numbering: index 255 gives
        // KORCOMM_COM256. setenv's last argument of 1 replaces any value already set. The variable
        // is set before the record is built, so it is in place when the connection opens.
        const QByteArray variable = "KORCOMM_COM" + QByteArray::number(kPathPortIndex + 1);
        ::setenv(variable.constData(), value.toLocal8Bit().constData(), 1);
        *record = SerialRecord(kPathPortIndex);
        *target = value;
        return true;
    }
    // Open handles Selector::None itself by scanning, so only a direct caller reaches this case
    // and gets the error below.
    case Selector::None:
        break;
    }
    *error = QStringLiteral("no connection named");
    return false;
}

Session::~Session()
{
    Close();
}

void Session::Close()
{
    // m_handle is zeroed after koc_CommOff, so calling Close twice does nothing the second time.
    // The destructor after an interrupt's Close is one such second call.
    if (m_handle)
        koc_CommOff(m_handle);
    m_handle = 0;
}

int Session::Open(const Options &options, Report &report, QString *error, QString *detail)
{
    ConnectionRecord record{};
    QString target;
    if (options.selector == Selector::None) {
        const int code = ChooseScanned(report, &record, &target, error);
        if (code != kExitPassed)
            return code;
    } else if (!RecordOfSelector(options.selector, options.selectorValue, &record, &m_server, &target, error)) {
        // A malformed selector is a usage error and is reported before any connection is tried.
        return kExitUsage;
    }
    return OpenRecord(record, target, options, report, error, detail);
}

int Session::ChooseScanned(Report &report, ConnectionRecord *record, QString *target, QString *error)
{
    // One interface reached two ways (USB and TCP/IP, one serial number) is one unit: USB is taken.
    std::vector<ScannedDevice> found;
    // The list is merged by serial number. A USB entry replaces a TCP one for the same unit
    // whichever order the scan returns them in. Example: TCP 4711, then USB 4711, leaves one USB
    // 4711 entry. Two entries of the same kind keep the first.
    for (ScannedDevice &one : ScanInterfaces()) {
        auto same = std::find_if(found.begin(), found.end(), [&one](const ScannedDevice &unit) {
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
    // The units also go into the report's "interfaces" data, so a JSON report lists them as well
    // as the error text.
    if (found.size() > 1) {
        // Never a guess between boxes: the wrong one could be flashed.
        QJsonArray list;
        QString text = QStringLiteral("%1 interfaces found; choose one:").arg(found.size());
        for (const ScannedDevice &one : found) {
            list.append(DescribeScanned(one));
            text += QStringLiteral("\n  ") + ScannedLine(one);
        }
        report.SetData(QStringLiteral("interfaces"), list);
        *error = text;
        return kExitUsage;
    }
    // The scan's vector dies on return, so the server text is copied into m_server and the record
    // is pointed at that copy. A null server, as on USB, stays null.
    m_server = found.front().server;
    *record = found.front().record;
    record->server = m_server.isNull() ? nullptr : m_server.constData();
    *target = found.front().Target();
    return kExitPassed;
}

int Session::OpenRecord(const ConnectionRecord &record, const QString &target, const Options &options, Report &report,
                        QString *error, QString *detail)
{
    Step step;
    step.name = QStringLiteral("connect");
    step.extra[QStringLiteral("target")] = target;
    // One Step object named "connect" is passed through. Connect adds it only on failure and
    // Identify adds it otherwise, so a run reports it exactly once.
    int code = Connect(record, target, report, step, error, detail);
    if (code == kExitPassed)
        code = Identify(record.kind, target, options, report, step, error);
    if (code == kExitPassed)
        code = CheckSerial(options, report, error);
    return code;
}

int Session::Connect(const ConnectionRecord &record, const QString &target, Report &report, Step &step, QString *error,
                     QString *detail)
{
    m_clock.start();
    const ConnectOutcome outcome = OpenConnection(record);
    if (outcome.ok()) {
        m_handle = outcome.handle;
        return kExitPassed;
    }
    const FailureDetail failure = LastFailureDetail();
    *detail = failure.text;
    // Results the table treats as device errors are raised to unreachable here, because no link
    // came up to talk to a device.
    int code = ExitCodeOfResult(outcome.result);
    if (code == kExitDevice)
        code = kExitUnreachable; // whatever keeps the link from coming up: no interface to work with
    *error = QStringLiteral("cannot connect to %1: %2").arg(target, ResultWithText(outcome.result));
    // Permission denied overrides the mapped code. The hint is set only for non-USB kinds and is
    // then shown through hint().
    if (failure.PermissionDenied()) {
        code = kExitPermission;
        // For a USB device the library's own detail says what to do (its udev rule).
        if (record.kind != KOC_KIND_USB)
            m_hint = QStringLiteral("hint: serial ports belong to the group 'dialout'; add yourself with "
                                    "'sudo usermod -aG dialout $USER' and log in again");
    }
    step.verdict = Verdict::Error;
    step.result = outcome.result;
    step.message = *error;
    // The time runs from m_clock.start above, so it is the time spent trying to connect.
    step.seconds = double(m_clock.nsecsElapsed()) / 1e9;
    report.AddStep(step);
    return code;
}

int Session::Identify(uint32_t kind, const QString &target, const Options &options, Report &report, Step &step,
                      QString *error)
{
    // A timeout of zero or less leaves the library's serial timeout as it is.
    if (options.timeoutMs > 0)
        koc_SetSerialTimeout(m_handle, options.timeoutMs);
    // This mode is set globally, not per handle, on each identification.
    koc_SetUserArrayOverwriteMode(kUserArrayOverwriteMode);

    // m_info is reset before the call, so a failed read leaves its fields empty. The interface
    // record below is set in the report even then.
    m_info = InterfaceInfo{};
    const bool identified = LibraryYes(koc_GetInterfaceInfo(m_handle, &m_info));
    QJsonObject identity;
    identity[QStringLiteral("kind")] = KindName(kind);
    identity[QStringLiteral("target")] = target;
    identity[QStringLiteral("serial_number")] = RecordText(m_info.serialNumber, sizeof m_info.serialNumber);
    identity[QStringLiteral("firmware")] = RecordText(m_info.firmwareName, sizeof m_info.firmwareName);
    report.SetInterface(identity);
    // The clock was started in Connect, so this time covers connecting and identifying together.
    step.seconds = double(m_clock.nsecsElapsed()) / 1e9;
    if (!identified) {
        step.verdict = Verdict::Error;
        step.message = *error = QStringLiteral("%1 does not identify itself").arg(target);
        report.AddStep(step);
        return kExitUnreachable;
    }
    report.AddStep(step);
    return kExitPassed;
}

int Session::CheckSerial(const Options &options, Report &report, QString *error)
{
    // Without --expect-serial no step is added and the check passes.
    if (!options.expectSerial)
        return kExitPassed;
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
    return kExitPassed;
}
