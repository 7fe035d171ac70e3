// The commands of the identification, special-commands and parameter pages: flash, erase the
// user flash, read the licence, send one block, run a parameter script.
#include "cli/Commands.h"

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "core/Connection.h"
#include "core/DownloadKind.h"
#include "core/IdentificationFormat.h"
#include "core/ReplyFormat.h"
#include "core/SafeFile.h"
#include "core/ScriptFile.h"
#include "core/SendBlock.h"
#include "core/Text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <limits>
#include <memory>
#include <new>

namespace {

double Seconds(const QElapsedTimer &clock)
{
    // Nanoseconds elapsed, as seconds with a fraction, for the step's time.
    return double(clock.nsecsElapsed()) / 1e9;
}

// The download and the erase report here. An interruption closes the connection from inside the
// callback; the library then ends the transfer and returns.
class TransferView : public DownloadView {
public:
    explicit TransferView(CommandContext &command) : m_command(command) { }

    // Only download, programming and erase updates move the progress display. The interrupt test
    // below still runs on every callback, whatever its status.
    void ShowProgress(const ProgressUpdate &update) override
    {
        switch (update.status) {
        case kProgressDownload:
        case kProgressProgramming:
            m_command.progress.Update(update.text, update.percent);
            break;
        case kProgressErase:
            // The erase reports its percent without a text of its own: the text of its start.
            m_command.progress.Update(QStringLiteral("Flash wird gelöscht"), update.percent);
            break;
        default:
            break;
        }
        // The flag stops a second Close and tells the command afterwards that the transfer ended
        // by interruption rather than by the device.
        if (Interrupted() && !m_closedByInterrupt) {
            m_closedByInterrupt = true;
            m_command.session.Close();
        }
    }

    bool closedByInterrupt() const { return m_closedByInterrupt; }

private:
    CommandContext &m_command;
    bool m_closedByInterrupt = false;
};

// The firmware name after a download or an erase: the interface reports what it now runs.
QString FirmwareNow(KocHandle handle)
{
    InterfaceInfo info{};
    // An unreadable identification gives an empty firmware name. The flash step still passes.
    if (!LibraryYes(koc_GetInterfaceInfo(handle, &info)))
        return QString();
    return RecordText(info.firmwareName, sizeof info.firmwareName);
}

int FailStep(CommandContext &c, Step &step, int result, const QString &what)
{
    step.verdict = Verdict::Error;
    step.result = result;
    // c.error receives the text for stderr and the summary. The exit code comes from
    // ExitCodeOfResult.
    step.message = c.error = what;
    c.report.AddStep(step);
    return ExitCodeOfResult(result);
}

// A transfer that Ctrl-C ended from its progress callback.
int InterruptedStep(CommandContext &c, Step &step, int result, const QString &what)
{
    // c.error is left empty here. The exit code is kExitInterrupted whatever result the library
    // returned after the close.
    step.verdict = Verdict::Interrupted;
    step.result = result;
    step.message = QStringLiteral("interrupted; the %1 did not complete").arg(what);
    c.report.AddStep(step);
    return kExitInterrupted;
}

} // namespace

int RunFlash(CommandContext &c)
{
    // value(0) gives an empty string when no argument was given.
    const QString file = c.options.arguments.value(0);
    const DownloadChoice choice = ChooseDownload(file, c.options.xmlTarget);
    Step step;
    step.name = QStringLiteral("flash ") + QFileInfo(file).fileName();
    step.extra[QStringLiteral("file")] = file;
    step.extra[QStringLiteral("xml_target")] = choice.xmlTarget;
    QElapsedTimer clock;
    clock.start();
    TransferView transfer(c);
    // The path is passed through QFile::encodeName, as the local file-system encoding.
    const int32_t result = RunDownload(c.session.handle(), QFile::encodeName(file), choice.xmlTarget, transfer);
    // Done is called before any report output, so the progress line is finished first.
    c.progress.Done();
    step.seconds = Seconds(clock);
    // The interrupt test comes before the result test. An interrupted transfer's result is
    // whatever the library returned after the close, and it must not be reported as a device
    // failure.
    if (transfer.closedByInterrupt())
        return InterruptedStep(c, step, result, QStringLiteral("download"));
    if (result != KOC_OK)
        return FailStep(c, step, result, QStringLiteral("download of %1 failed: %2").arg(file, ResultWithText(result)));
    step.extra[QStringLiteral("firmware")] = FirmwareNow(c.session.handle());
    c.report.AddStep(step);
    c.report.Print(QStringLiteral("Ergebnis: 0 = %1\n").arg(ResultText(0)));
    return kExitPassed;
}

int RunEraseUserFlash(CommandContext &c)
{
    Step step;
    step.name = QStringLiteral("erase-user-flash");
    QElapsedTimer clock;
    clock.start();
    TransferView transfer(c);
    // The erase uses the same TransferView, so Ctrl-C ends it the same way and its progress shows
    // the fixed erase text.
    const KocResult result = RunClearUserFlash(c.session.handle(), transfer);
    c.progress.Done();
    step.seconds = Seconds(clock);
    if (transfer.closedByInterrupt())
        return InterruptedStep(c, step, result, QStringLiteral("erase"));
    if (result != KOC_OK)
        return FailStep(c, step, result,
                        QStringLiteral("erasing the user flash failed: %1").arg(ResultWithText(result)));
    c.report.AddStep(step);
    c.report.Print(QStringLiteral("Flash gelöscht\n"));
    return kExitPassed;
}

int RunReadLicence(CommandContext &c)
{
    Step step;
    step.name = QStringLiteral("read-licence");
    step.extra[QStringLiteral("file")] = c.options.outputFile;
    const KocHandle h = c.session.handle();
    // The same steps as the page: only a bootloader from 2.20 on keeps licence information.
    const InterfaceInfo &info = c.session.info();
    // The version packs high and low into one number. 2.20 is 2 * 65536 + 20 = 0x00020014, while
    // 2.19 gives 0x00020013 and skips the query, leaving length at 0.
    const uint32_t bootloader = info.bootloaderHigh * 65536u + info.bootloaderLow;
    uint32_t length = 0;
    KocResult r = KOC_OK;
    if (bootloader >= 0x00020014u) {
        // The first call passes capacity 0 and no buffer, and fills in only the length.
        r = koc_GetLicenceInformation(h, &length, 0, nullptr);
        if (r != KOC_OK)
            return FailStep(c, step, r, ResultWithText(r));
    }
    // An old bootloader and an empty licence both leave no file: one failure, one exit code.
    if (length == 0) {
        step.verdict = Verdict::Error;
        step.message = c.error = QStringLiteral("Keine Lizenzinformationen vorhanden");
        c.report.AddStep(step);
        return kExitDevice;
    }
    // The maximum is refused because length + 1 below would wrap to 0.
    if (length == std::numeric_limits<uint32_t>::max())
        return FailStep(c, step, KOC_ERR_NO_MEMORY, QStringLiteral("Pufferspeicher kann nicht angelegt werden"));
    // The buffer is one byte longer than the reported length.
    const uint32_t capacity = length + 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
    if (!buffer)
        return FailStep(c, step, KOC_ERR_NO_MEMORY, QStringLiteral("Pufferspeicher kann nicht angelegt werden"));
    // The second call may set length again, which is why the byte count below is clamped to the
    // capacity.
    r = koc_GetLicenceInformation(h, &length, capacity, buffer.get());
    if (r != KOC_OK)
        return FailStep(c, step, r, QStringLiteral("Lizenzinformationen konnten nicht ausgelesen werden"));
    // Never more than the buffer holds, whatever the second call reported.
    const qint64 bytes = qint64(length < capacity ? length : capacity);
    // Whole or not at all: a full disk keeps the licence saved before.
    if (!WriteFileWhole(c.options.outputFile, QByteArray::fromRawData(buffer.get(), qsizetype(bytes))).ok()) {
        step.verdict = Verdict::Error;
        step.message = c.error = QStringLiteral("Die Lizenzinformationen konnten nicht in die Datei \"%1\" "
                                                "geschrieben werden.")
                                     .arg(c.options.outputFile);
        c.report.AddStep(step);
        return kExitFile;
    }
    step.extra[QStringLiteral("bytes")] = bytes;
    c.report.AddStep(step);
    c.report.Print(QStringLiteral("%1 Bytes nach %2\n").arg(bytes).arg(c.options.outputFile));
    return kExitPassed;
}

int RunSend(CommandContext &c)
{
    SendBlockBuffer block{};
    // The operands are joined with single spaces and converted to CP1252 before the block is
    // composed.
    const QByteArray text = ToCp1252(c.options.arguments.join(QLatin1Char(' ')));
    const ComposedBlock composed =
        ComposeSendBlock(block, text.constData(), c.options.longBlock ? BlockForm::Long : BlockForm::Short);
    // The header bytes sit before the data in the block: one in the short form, three in the long
    // form. The request hex skips them.
    const int header = c.options.longBlock ? 3 : 1;
    ReplyRecord reply{};
    const auto start = std::chrono::steady_clock::now();
    const KocResult result = koc_Send(c.session.handle(), &reply, block.data(), 0, 1, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    QJsonObject record;
    record[QStringLiteral("line")] = 1;
    record[QStringLiteral("request")] = HexText(block.data() + header, composed.dataCount);
    // The reply count is clamped to 0..KOC_REPLY_DATA_MAX and used only on KOC_OK, so a failed
    // send shows an empty reply. The two trailer bytes are always shown.
    const int count = result == KOC_OK ? qBound(0, int(reply.count), int(KOC_REPLY_DATA_MAX)) : 0;
    record[QStringLiteral("reply")] = HexText(reply.data, count);
    record[QStringLiteral("trailer")] = HexText(reply.trailer, 2);
    record[QStringLiteral("result")] = result;
    record[QStringLiteral("result_text")] = ResultText(result);
    record[QStringLiteral("ms")] = ms;
    // The block record is reported before the result is tested, so a failed send still appears
    // with its result.
    c.report.Block(record);

    Step step;
    step.name = QStringLiteral("send");
    step.seconds = ms / 1000;
    step.extra = record;
    if (result != KOC_OK)
        return FailStep(c, step, result, QStringLiteral("send failed: %1").arg(ResultWithText(result)));
    static char hex[kReplyHexSize];
    static char chars[kReplyCharsSize];
    // FormatReply fills these fixed-size buffers with the hex and character views of the reply.
    FormatReply(reply, hex, chars);
    c.report.Print(QStringLiteral("%1\n%2\nTrailer: %3  Ergebnis: %4  %5 ms\n")
                       .arg(QString::fromLatin1(hex).trimmed(), QString::fromLatin1(chars), HexText(reply.trailer, 2),
                            ResultWithText(result))
                       .arg(ms, 0, 'f', 2));
    c.report.AddStep(step);
    return kExitPassed;
}

namespace {

// Carries state through the script's callbacks: the printed transcript, the number of replies, and
// the line and code of the last error event. closedByInterrupt marks that the callback closed the
// session.
struct ScriptContext {
    CommandContext &command;
    QString transcript;
    int replies = 0;
    int errorLine = 0;
    int errorCode = 0;
    bool closedByInterrupt = false;
};

void OnScriptEvent(ScriptEvent *event, void *user)
{
    // Without an event or a context there is nothing to record, so the callback returns.
    if (!event || !user)
        return;
    auto &s = *static_cast<ScriptContext *>(user);
    QString line;
    switch (event->kind) {
    case KOC_SCRIPT_EVENT_REPLY:
        if (event->reply) {
            const ReplyRecord &reply = *event->reply;
            const int count = qBound(0, int(reply.count), int(KOC_REPLY_DATA_MAX));
            QJsonObject record;
            record[QStringLiteral("line")] = event->line;
            record[QStringLiteral("reply")] = HexText(reply.data, count);
            record[QStringLiteral("trailer")] = HexText(reply.trailer, 2);
            // A reply event is always recorded with result 0. Failures arrive as error events or
            // as koc_RunScript's result.
            record[QStringLiteral("result")] = 0;
            record[QStringLiteral("result_text")] = ResultText(0);
            s.command.report.Block(record);
            ++s.replies;
            line = QStringLiteral("[%1]> %2 - %3")
                       .arg(event->line)
                       .arg(HexText(reply.trailer, 2), HexText(reply.data, count));
        }
        break;
    case KOC_SCRIPT_EVENT_ERROR:
        s.errorLine = event->line;
        s.errorCode = event->errorCode;
        line = QStringLiteral("Error %1 in Line %2").arg(event->errorCode).arg(event->line);
        break;
    case KOC_SCRIPT_EVENT_MESSAGE:
    case KOC_SCRIPT_EVENT_VALUE:
        if (event->text)
            line = QStringLiteral("[%1] %2").arg(event->line).arg(FromCp1252(event->text));
        break;
    default:
        break;
    }
    // Each event that produced text goes both into the step's transcript and to the output at
    // once.
    if (!line.isEmpty()) {
        s.transcript += line + QLatin1Char('\n');
        s.command.report.Print(line + QLatin1Char('\n'));
    }
    // The interrupt test runs after every event, so Ctrl-C ends the script at its next event by
    // closing the session once.
    if (Interrupted() && !s.closedByInterrupt) {
        s.closedByInterrupt = true;
        s.command.session.Close();
    }
}

} // namespace

int RunScript(CommandContext &c)
{
    const QString file = c.options.arguments.value(0);
    Step step;
    step.name = QStringLiteral("script ") + QFileInfo(file).fileName();
    step.extra[QStringLiteral("file")] = file;
    // The whole file, as the Parameter page loads it (zero bytes left out).
    const ScriptLoad load = ReadScriptFile(file);
    // bytes is null when the file could not be loaded, so koc_RunScript never receives an unread
    // buffer.
    const QByteArray *bytes = load.outcome.ok() ? &load.bytes : nullptr;
    if (!bytes) {
        step.verdict = Verdict::Error;
        step.message = c.error = QStringLiteral("%1: cannot be read").arg(file);
        c.report.AddStep(step);
        return kExitFile;
    }
    QElapsedTimer clock;
    clock.start();
    // replies, errorLine, errorCode and closedByInterrupt start from their member defaults.
    ScriptContext context{c, QString()};
    int32_t errorLine = 0;
    const KocResult result =
        koc_RunScript(c.session.handle(), bytes->constData(), &OnScriptEvent, &context, &errorLine);
    step.seconds = Seconds(clock);
    step.result = result;
    step.transcript = context.transcript;
    // A successful run reports error_line as JSON null rather than 0.
    step.extra[QStringLiteral("error_line")] = result == KOC_OK ? QJsonValue() : QJsonValue(errorLine);
    step.extra[QStringLiteral("replies")] = context.replies;
    // The interrupt test comes first, so a run ended by Ctrl-C is reported as interrupted whatever
    // result it returned.
    if (context.closedByInterrupt) {
        step.verdict = Verdict::Interrupted;
        step.message = QStringLiteral("interrupted");
        c.report.AddStep(step);
        return kExitInterrupted;
    }
    if (result == KOC_OK) {
        c.report.AddStep(step);
        c.report.Print(QStringLiteral("No error\n"));
        return kExitPassed;
    }
    // Link failures say nothing about the script; everything else is the script's own verdict.
    int code = ExitCodeOfResult(result);
    if (code == kExitDevice || code == kExitFile)
        code = kExitVerdictFailed;
    if (result == KOC_ERR_CONNECTION_LOST || result == KOC_ERR_WRITE || result == KOC_ERR_READ ||
        result == KOC_ERR_TCP_LENGTH)
        code = kExitDevice;
    step.verdict = code == kExitVerdictFailed ? Verdict::Failed : Verdict::Error;
    // errorLine is koc_RunScript's own out-parameter, not the line stored from the error event.
    step.message = c.error =
        QStringLiteral("Error %1 in line: %2 (%3)").arg(result).arg(errorLine).arg(ResultText(result));
    c.report.AddStep(step);
    return code;
}
