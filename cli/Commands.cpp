/*
 * Runs the command-line tool's commands. RunCommand first checks the operands with CheckInputs,
 * then opens a Session, hands a CommandContext (options, report, session, progress and the error
 * and detail texts) to the runner for the chosen command, closes the session and reports. The list
 * command is the one path that opens no session: it scans interfaces and serial ports directly.
 * The identify runner turns the interface's info and hardware options into labelled text rows and
 * JSON. An interrupt seen at the end overrides whatever exit code the command produced.
 */
#include "cli/Commands.h"

#include "cli/ExitCodes.h"
#include "cli/InputFile.h"
#include "cli/Interrupt.h"
#include "core/DownloadKind.h"
#include "core/IdentificationFormat.h"
#include "core/IdentificationLabels.h"
#include "core/ScriptFile.h"
#include "core/SendBlock.h"
#include "core/Text.h"
#include "korcomm/ports/SerialPorts.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

namespace {

} // namespace

// Any out-of-range index, negative or too large, gives an empty label rather than reading past the
// table.
const char *IdentificationRowLabel(int row)
{
    return row >= 0 && row < kIdentificationRowCount ? kIdentificationRows[row].label : "";
}

const char *HardwareLineLabel(int line)
{
    return line >= 0 && line < int(kHardwareLineCount) ? kHardwareLines[line].label : "";
}

// Checks only the operands, never the interface. Returns an exit code and sets *error only when
// that code is not kExitPassed.
int CheckInputs(const Options &options, QString *error)
{
    switch (options.command) {
    case Command::Flash: {
        const QString &file = options.arguments.value(0);
        // An unknown --xml target is reported before the file is checked, so a bad --xml is a
        // usage error even when the file is missing too. The question of RAM or flash is raised
        // only once the file has passed its check.
        const DownloadChoice choice = ChooseDownload(file, options.xmlTarget);
        if (choice.status == DownloadChoiceStatus::UnknownTarget) {
            *error = QStringLiteral("--xml takes ram, flash or cocpu, not '%1'").arg(options.xmlTarget);
            return kExitUsage;
        }
        if (const QString problem = InputFileProblem(file); !problem.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(file, problem);
            return kExitFile;
        }
        if (choice.status == DownloadChoiceStatus::XmlTargetNeeded) {
            *error = QStringLiteral("%1 may go to RAM or to flash: say which with --xml ram or --xml flash").arg(file);
            return kExitUsage;
        }
        return kExitPassed;
    }
    case Command::Macro:
    case Command::Script: {
        // An empty macro is told by the run, in the page's words.
        const QString &file = options.arguments.value(0);
        // The file check is told whether the command is Macro.
        if (const QString problem = InputFileProblem(file, options.command == Command::Macro); !problem.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(file, problem);
            return kExitFile;
        }
        // The script is read here just to see whether it holds a command; a file of blank and
        // comment lines alone counts as a file error, not a usage error.
        if (options.command == Command::Script && !ScriptHasCommand(ReadScriptFile(file).bytes)) {
            *error = QStringLiteral("%1 holds no command, only blank and comment lines: it tests nothing").arg(file);
            return kExitFile;
        }
        return kExitPassed;
    }
    case Command::Send: {
        // The block is composed only to learn its status and data count; the buffer is dropped
        // when this case returns. The arguments are joined with spaces and converted to CP1252
        // first, so the arguments "01" and "70" become "01 70".
        SendBlockBuffer block{};
        const QByteArray text = ToCp1252(options.arguments.join(QLatin1Char(' ')));
        const ComposedBlock composed =
            ComposeSendBlock(block, text.constData(), options.longBlock ? BlockForm::Long : BlockForm::Short);
        if (composed.status == ComposeStatus::Empty) {
            *error = QStringLiteral("send: no hex byte in '%1'").arg(options.arguments.join(QLatin1Char(' ')));
            return kExitUsage;
        }
        if (composed.status == ComposeStatus::TooLongForShort) {
            *error =
                QStringLiteral("send: %1 bytes do not fit a short block (255); use --long").arg(composed.dataCount);
            return kExitUsage;
        }
        return kExitPassed;
    }
    // The other commands have no operand that can be checked before the interface is opened.
    default:
        return kExitPassed;
    }
}

// Serial ports are listed only for information. The exit code depends solely on whether the
// interface scan found anything, so ports alone still give kExitUnreachable.
int RunList(const Options &options, Report &report, QString *error)
{
    Q_UNUSED(options);
    const std::vector<ScannedDevice> found = ScanInterfaces();
    QJsonArray list;
    for (const ScannedDevice &one : found) {
        list.append(DescribeScanned(one));
        report.Print(ScannedLine(one) + QLatin1Char('\n'));
    }
    report.SetData(QStringLiteral("interfaces"), list);

    // The serial ports present, so a technician sees which one to name with --com or --port.
    // Whether an interface is attached to one is known only when it is opened.
    std::string portError;
    QJsonArray ports;
    for (const korcomm::SerialPortInfo &port : korcomm::ListSerialPorts(&portError)) {
        QJsonObject one;
        one[QStringLiteral("path")] = QString::fromStdString(port.path);
        one[QStringLiteral("description")] = QString::fromStdString(port.description);
        // Both IDs must be present. Each is written as four-digit lowercase hex, so vendor 0x403
        // and product 0x6001 give "0403:6001"; otherwise the field is JSON null.
        one[QStringLiteral("usb_vid_pid")] = port.usbVendorId && port.usbProductId
            ? QJsonValue(QStringLiteral("%1:%2")
                             .arg(*port.usbVendorId, 4, 16, QLatin1Char('0'))
                             .arg(*port.usbProductId, 4, 16, QLatin1Char('0')))
            : QJsonValue();
        one[QStringLiteral("usb_serial")] =
            port.usbSerial.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(port.usbSerial));
        one[QStringLiteral("stable_path")] =
            port.stablePath.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(port.stablePath));
        ports.append(one);
        report.Print(QStringLiteral("serial port\t%1\n").arg(QString::fromStdString(korcomm::FormatPortLine(port))));
    }
    report.SetData(QStringLiteral("serial_ports"), ports);
    Step step;
    step.name = QStringLiteral("list");
    step.extra[QStringLiteral("found")] = int(found.size());
    if (found.empty()) {
        step.verdict = Verdict::Error;
        // The same text goes into the step and back to the caller, who prints it.
        step.message = *error = QStringLiteral("no interface found (scanned the USB bus and TCP/IP)");
    }
    report.AddStep(step);
    return found.empty() ? kExitUnreachable : kExitPassed;
}

// Only the interface-info call decides success. The hardware-options result is not checked; it is
// stored in the JSON beside the formatted rows.
int RunIdentify(CommandContext &c)
{
    QElapsedTimer clock;
    clock.start();
    InterfaceInfo info{};
    HardwareOptions options{};
    const bool identified = LibraryYes(koc_GetInterfaceInfo(c.session.handle(), &info));
    // As on the page: options the interface does not deliver stay all zero.
    const KocResult optionsResult =
        koc_GetHardwareOptions(c.session.handle(), KOC_HARDWARE_OPTION_WORDS, reinterpret_cast<uint32_t *>(&options));
    Step step;
    step.name = QStringLiteral("identify");
    // Taken before formatting, so the time covers the two library calls only.
    step.seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!identified) {
        step.verdict = Verdict::Error;
        step.message = c.error = QStringLiteral("the interface does not identify itself");
        c.report.AddStep(step);
        return kExitDevice;
    }
    const IdentificationTexts texts = FormatIdentification(info, options);
    QJsonObject identification;
    QString human;
    for (size_t i = 0; i < texts.rows.size(); ++i) {
        identification[QLatin1String(kIdentificationRows[i].key)] = texts.rows[i];
        // A field width of -20 left-aligns each label in twenty columns, so the values line up.
        human += QStringLiteral("%1 %2\n").arg(QString::fromUtf8(kIdentificationRows[i].label), -20).arg(texts.rows[i]);
    }
    // The hex line of the page starts with its label; the other three lines are the values.
    for (size_t i = 0; i < texts.hardwareLines.size(); ++i) {
        identification[QLatin1String(kHardwareLines[i].key)] = texts.hardwareLines[i].trimmed();
        human += QStringLiteral("%1 %2\n")
                     .arg(QString::fromUtf8(kHardwareLines[i].label), -20)
                     .arg(texts.hardwareLines[i].trimmed());
    }
    identification[QStringLiteral("hardware_options_result")] = optionsResult;
    // The same facts as data, for a program that would otherwise parse the page's texts.
    QJsonObject values;
    values[QStringLiteral("ram_bytes")] = qint64(info.ramSize);
    // Bit 0 of flags is read as bootloader active.
    values[QStringLiteral("bootloader_active")] = (info.flags & 1u) != 0;
    // The two halves are combined as high times 65536 plus low, so high 2 and low 5 give 131077.
    values[QStringLiteral("bootloader_version")] = qint64(info.bootloaderHigh) * 65536 + info.bootloaderLow;
    values[QStringLiteral("program_location")] = info.programLocation;
    values[QStringLiteral("flash_type")] = qint64(info.flashType);
    QJsonArray firmware;
    for (const uint32_t part : info.firmwareVersion)
        firmware.append(qint64(part));
    values[QStringLiteral("firmware_version")] = firmware;
    // qstrnlen keeps the read inside the array even when it has no terminator. A serial number
    // that is not all digits becomes 0 through toLongLong.
    values[QStringLiteral("serial_number")] =
        QString::fromLatin1(info.serialNumber, qstrnlen(info.serialNumber, sizeof info.serialNumber)).toLongLong();
    QJsonArray optionBits;
    for (const uint32_t bits : options.optionBits)
        optionBits.append(qint64(bits));
    values[QStringLiteral("hardware_option_bits")] = optionBits;
    values[QStringLiteral("interface_variant")] = options.interfaceVariant;
    values[QStringLiteral("add_on_module")] = options.addOnModule;
    values[QStringLiteral("adapter_module")] = options.adapterModule;
    identification[QStringLiteral("values")] = values;
    c.report.SetData(QStringLiteral("identification"), identification);
    c.report.Print(human);
    step.extra = identification;
    c.report.AddStep(step);
    return kExitPassed;
}

// Maps four indicator ids to the page's German texts; any other id gives an empty string.
QString MacroIndicatorText(int indicatorId)
{
    switch (indicatorId) {
    case 1142:
        return QStringLiteral("Skript fehlerfrei");
    case 1143:
        return QStringLiteral("Skript fehlerhaft");
    case 1144:
        return QStringLiteral("Schnittstelle auswählen");
    case 1145:
        return QStringLiteral("keine Verbindung zum VU+ Modul");
    default:
        return QString();
    }
}

// The list command bypasses both input checks and the session.
int RunCommand(const Options &options, Report &report)
{
    QString error, detail, hint;
    int code = kExitPassed;
    if (options.command == Command::List) {
        code = RunList(options, report, &error);
    } else {
        // A missing file or a malformed operand stops the run before the interface is touched.
        code = CheckInputs(options, &error);
        if (code == kExitPassed) {
            Session session;
            code = session.Open(options, report, &error, &detail);
            // Checking the interrupt after Open skips the command when Ctrl-C came during opening,
            // while the session is still closed below.
            if (code == kExitPassed && !Interrupted()) {
                Progress progress(options.quiet);
                // Progress reaches the report only in worker mode; otherwise it stays with the
                // Progress object.
                if (options.worker)
                    progress.SetSink([&report](const QString &phase, int percent) { report.Progress(phase, percent); });
                CommandContext context{options, report, session, progress, QString(), QString()};
                switch (options.command) {
                case Command::Identify:
                    code = RunIdentify(context);
                    break;
                case Command::Flash:
                    code = RunFlash(context);
                    break;
                case Command::EraseUserFlash:
                    code = RunEraseUserFlash(context);
                    break;
                case Command::ReadLicence:
                    code = RunReadLicence(context);
                    break;
                case Command::Send:
                    code = RunSend(context);
                    break;
                case Command::Macro:
                    code = RunMacro(context);
                    break;
                case Command::Script:
                    code = RunScript(context);
                    break;
                default:
                    break;
                }
                // Called whatever the command returned, so a progress display is always ended
                // before messages are printed.
                progress.Done();
                error = context.error;
                detail = context.detail;
            }
            // Close runs after every Open attempt, failed ones included. The hint is read only
            // after Close.
            session.Close();
            hint = session.hint();
        }
    }
    // An interrupt replaces the code and error from any earlier step, including a command that
    // finished.
    if (Interrupted()) {
        code = InterruptExitCode();
        error = QStringLiteral("interrupted");
    }
    if (!error.isEmpty())
        Report::Message(QStringLiteral("rozizuv-cli: ") + error);
    if (!detail.isEmpty())
        Report::Message(QStringLiteral("rozizuv-cli: ") + detail);
    if (!hint.isEmpty())
        Report::Message(hint);
    // The report gets the final code, after any interrupt override, together with the texts
    // printed above.
    return report.Finish(code, error, detail);
}
