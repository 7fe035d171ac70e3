/*
 * Gathers what a command reports and writes it in the form the options ask for: human text, JSON
 * lines flushed as each event happens, one JSON object at the end, and a JUnit file. Events pass
 * through Emit and Stamp to WriteOut, through which all report text reaches stdout and which stops
 * writing after its first failure. Steps, data, the interface and blocks pile up in the members
 * until Finish, which must come last: it closes the extra outputs, writes the JUnit file and the
 * final object, and turns an output failure into the exit code. A worker with JSON lines also
 * sends its whole object and JUnit suite as a last "result" event.
 */
#include "cli/Report.h"

#include "cli/ExitCodes.h"
#include "cli/Units.h"
#include "core/SafeFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QXmlStreamWriter>
#include <cerrno>
#include <cstring>

QString VerdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Passed:
        return QStringLiteral("passed");
    case Verdict::Failed:
        return QStringLiteral("failed");
    case Verdict::Error:
        return QStringLiteral("error");
    case Verdict::Interrupted:
        return QStringLiteral("interrupted");
    }
    // A value outside the four enumerators falls through to the empty string.
    return QString();
}

QString HexText(const uint8_t *bytes, int count)
{
    // Once per block of a long macro: one conversion, not three appends a byte.
    static const char kHex[] = "0123456789abcdef";
    // Zero or negative counts give an empty string, which also keeps count * 3 - 1 from going
    // negative.
    if (count <= 0)
        return QString();
    // Three characters a byte less the last separator, with the spaces already in place, so the
    // loop fills only the two digits: {0x0a, 0x1b} gives the five bytes "0a 1b".
    QByteArray text(count * 3 - 1, ' ');
    char *out = text.data();
    for (int i = 0; i < count; ++i, out += 3) {
        out[0] = kHex[bytes[i] >> 4];
        out[1] = kHex[bytes[i] & 15];
    }
    return QString::fromLatin1(text);
}

QString XmlSafeText(const QString &text)
{
    // The characters XML 1.0 allows; every other one is escaped below.
    auto allowed = [](char32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
            (c >= 0x10000 && c <= 0x10FFFF);
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        // A high surrogate followed by a low one is judged as the one character they encode; a
        // lone surrogate keeps its own value, which lies outside every allowed range and so gets
        // escaped.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (allowed(c))
            out.append(text.mid(i, units));
        else if (c < 0x100)
            out.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
        else
            out.append(QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0')));
        // Skips the low surrogate already copied with its pair.
        i += units - 1;
    }
    return out;
}

namespace {

// Codes of 128 and above count as interrupted, as a run ends with 128 plus the signal; any code
// other than passed and verdict-failed is an error.
Verdict VerdictOfExit(int exitCode)
{
    if (exitCode == kExitPassed)
        return Verdict::Passed;
    if (exitCode == kExitVerdictFailed)
        return Verdict::Failed;
    if (exitCode >= 128)
        return Verdict::Interrupted;
    return Verdict::Error;
}

// Placeholder of the block list in the JSON object; "blocks" sorts before every other key.
const char kBlocksPlaceholder[] = "\x01blocks of this run\x01";

} // namespace

Report::~Report() = default;

void Report::OutputFailed(const QString &what)
{
    // Keyed by the text, so a failure that repeats on every write to stdout is said only once.
    if (m_failedOutputs.contains(what))
        return;
    m_failedOutputs << what;
    Message(QStringLiteral("rozizuv-cli: cannot write %1").arg(what));
}

void Report::WriteOut(const QByteArray &bytes, bool flush)
{
    // After the first failure (a reader that closed the pipe, a full disk) nothing more goes
    // there; the run itself goes on and ends with its reports.
    if (m_stdoutFailed)
        return;
    // Cleared first so that a nonzero errno afterwards comes from this write; without one the
    // reason reads "write failed".
    errno = 0;
    bool ok = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size());
    if (ok && flush)
        ok = std::fflush(stdout) == 0;
    // ferror also catches an error left on stdout earlier that this call's own result would not
    // show.
    if (!ok || std::ferror(stdout)) {
        m_stdoutFailed = true;
        const int reason = errno;
        OutputFailed(QStringLiteral("to standard output: %1")
                         .arg(QString::fromLocal8Bit(reason ? std::strerror(reason) : "write failed")));
    }
}

void Report::AddOutput(const QString &name, std::function<QString()> finish)
{
    // Kept in the order they were added; Finish calls each one once.
    m_outputs.emplace_back(name, std::move(finish));
}

Report::Report(const Options &options) : m_options(options)
{
    // The summary's seconds count from here, so they cover the report's whole life, not only its
    // steps.
    m_clock.start();
    if (m_options.jsonl) {
        QJsonObject start;
        start[QStringLiteral("event")] = QStringLiteral("start");
        start[QStringLiteral("command")] = m_options.commandName;
        start[QStringLiteral("version")] = QStringLiteral(ROZ_VERSION);
        Emit(start);
    }
}

QJsonObject Report::Stamp(QJsonObject record) const
{
    // Every JSON line and the final object carry both keys; dut_id is null rather than missing
    // when no id was given.
    record[QStringLiteral("schema")] = kReportSchema;
    record[QStringLiteral("dut_id")] = m_options.dutId.isEmpty() ? QJsonValue() : QJsonValue(m_options.dutId);
    return record;
}

void Report::Emit(QJsonObject event)
{
    // One line each, flushed: a reader that follows the stream sees every event when it happens.
    WriteOut(QJsonDocument(Stamp(std::move(event))).toJson(QJsonDocument::Compact) + '\n', true);
}

void Report::SetInterface(const QJsonObject &identity)
{
    // Kept for the final object, the JUnit properties and UnitLabel in every output form.
    m_interface = identity;
    if (m_options.jsonl) {
        QJsonObject event = identity;
        event[QStringLiteral("event")] = QStringLiteral("interface");
        Emit(event);
    }
}

void Report::Block(const QJsonObject &block)
{
    if (m_options.jsonl) {
        QJsonObject event = block;
        event[QStringLiteral("event")] = QStringLiteral("block");
        Emit(event);
    }
    // A worker keeps its blocks for its result object; only otherwise does --json spool them, and
    // human output keeps none.
    if (m_options.worker) {
        m_blocks.append(block);
    } else if (m_options.json) {
        // The temporary file is made only with the first block; once dropped it is never made
        // again, so later blocks go straight to memory.
        if (m_blockCount == 0) {
            m_blockFile = std::make_unique<QTemporaryFile>();
            if (!m_blockFile->open())
                m_blockFile.reset();
        }
        const QByteArray line = QJsonDocument(block).toJson(QJsonDocument::Compact) + '\n';
        if (!m_blockFile || m_blockFile->write(line) != line.size()) {
            // No room for the temporary file: the records stay in memory, as they must be written.
            if (m_blockFile) {
                // What the file holds so far moves to memory, cut back to its last newline so a
                // partly written line is dropped before this one is appended whole.
                m_blockFile->seek(0);
                m_blockMemory = m_blockFile->read(m_blockFile->size());
                m_blockMemory.truncate(m_blockMemory.lastIndexOf('\n') + 1);
                m_blockFile.reset();
            }
            m_blockMemory += line;
        }
        // Counts only --json blocks, and only to know when the first one arrives.
        ++m_blockCount;
    }
}

void Report::SetData(const QString &key, const QJsonValue &value)
{
    // A later value under the same key replaces the earlier one.
    m_data[key] = value;
    if (m_options.jsonl) {
        QJsonObject event;
        event[QStringLiteral("event")] = QStringLiteral("data");
        event[key] = value;
        Emit(event);
    }
}

namespace {

QJsonObject StepObject(const Step &step)
{
    // The step's own keys go in first, so one named like a fixed key is overwritten by it.
    QJsonObject o = step.extra;
    o[QStringLiteral("name")] = step.name;
    o[QStringLiteral("verdict")] = VerdictName(step.verdict);
    o[QStringLiteral("result")] = step.result;
    o[QStringLiteral("message")] = step.message.isEmpty() ? QJsonValue() : QJsonValue(step.message);
    o[QStringLiteral("seconds")] = step.seconds;
    return o;
}

} // namespace

void Report::AddStep(const Step &step)
{
    // Kept for the JUnit suite and the final object in every output form.
    m_steps.push_back(step);
    if (m_options.jsonl) {
        QJsonObject event = StepObject(step);
        event[QStringLiteral("event")] = QStringLiteral("step");
        Emit(event);
    }
}

void Report::Print(const QString &text)
{
    if (!Human())
        return;
    WriteOut(text.toUtf8(), false);
}

void Report::PrintLines(const QString &lines)
{
    if (!Human())
        return;
    QByteArray bytes = lines.toUtf8();
    // Only CR LF pairs change; a lone CR stays.
    bytes.replace("\r\n", "\n");
    WriteOut(bytes, false);
}

void Report::Message(const QString &text)
{
    // Flushing stdout first keeps human text already printed ahead of the message when both reach
    // one terminal. The stderr write is not checked, so a message never counts as a failed output.
    std::fflush(stdout);
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

int Report::Finish(int exitCode, const QString &error, const QString &detail)
{
    // Only a passing run becomes kExitFile: a code that already tells of a failure stays.
    auto outputFailed = [&exitCode] {
        if (exitCode == kExitPassed)
            exitCode = kExitFile;
    };
    // Extra outputs finish first, so a trace that came out short already counts when the JUnit
    // verdict is chosen: a run ending with kExitPassed whose trace hit a full disk reports
    // kExitFile.
    for (auto &[name, finish] : m_outputs) {
        if (const QString why = finish(); !why.isEmpty()) {
            OutputFailed(QStringLiteral("%1: %2").arg(name, why));
            outputFailed();
        }
    }
    // What went wrong on stdout so far (a --jsonl reader that left) shows in the JUnit report too.
    if (m_stdoutFailed)
        outputFailed();
    Verdict verdict = VerdictOfExit(exitCode);
    if (!m_options.junitFile.isEmpty() && !WriteJunit(verdict, error)) {
        OutputFailed(QStringLiteral("the JUnit report %1").arg(m_options.junitFile));
        outputFailed();
        // Recomputed because outputFailed may just have turned a pass into kExitFile; the JUnit
        // file cannot show its own failure.
        verdict = VerdictOfExit(exitCode);
    }
    QJsonObject summary;
    summary[QStringLiteral("verdict")] = VerdictName(verdict);
    summary[QStringLiteral("exit_code")] = exitCode;
    summary[QStringLiteral("error")] = error.isEmpty() ? QJsonValue() : QJsonValue(error);
    summary[QStringLiteral("detail")] = detail.isEmpty() ? QJsonValue() : QJsonValue(detail);
    summary[QStringLiteral("seconds")] = double(m_clock.nsecsElapsed()) / 1e9;
    // JSON lines come before --json: with both set, only the line events are written.
    if (m_options.jsonl) {
        QJsonObject event = summary;
        event[QStringLiteral("event")] = QStringLiteral("summary");
        Emit(event);
        if (m_options.worker) {
            // The run over several units gets this unit's whole object and JUnit suite from here.
            QJsonObject result;
            result[QStringLiteral("event")] = QStringLiteral("result");
            result[QStringLiteral("object")] = Stamp(WholeObject(summary));
            result[QStringLiteral("junit")] = QString::fromUtf8(JunitSuite(verdict, error));
            Emit(result);
        }
    } else if (m_options.json) {
        WriteJsonObject(Stamp(WholeObject(summary)));
    }
    // A last flush that fails goes through WriteOut with no bytes, which records the failure and
    // says it on stderr.
    if (!m_stdoutFailed && std::fflush(stdout) != 0)
        WriteOut(QByteArray(), true);
    // A stdout failure in the summary or the object still changes the code, though the JUnit file
    // is already written.
    if (m_stdoutFailed)
        outputFailed();
    return exitCode;
}

void Report::WriteJsonObject(const QJsonObject &all)
{
    // Replaces the empty list WholeObject put under "blocks", since only a worker fills m_blocks.
    QJsonObject withPlaceholder = all;
    withPlaceholder[QStringLiteral("blocks")] = QString::fromLatin1(kBlocksPlaceholder);
    const QByteArray text = QJsonDocument(withPlaceholder).toJson(QJsonDocument::Indented).trimmed();
    // The placeholder as the JSON text spells it, quotes and escapes included, got by serializing
    // a one-element array and cutting off its brackets.
    const QByteArray placeholder = QJsonDocument(QJsonArray{QString::fromLatin1(kBlocksPlaceholder)})
                                       .toJson(QJsonDocument::Compact)
                                       .mid(1)
                                       .chopped(1);
    const qsizetype at = text.indexOf(placeholder);
    if (at < 0) {
        WriteOut(text + '\n', true);
        return;
    }
    // Everything before the placeholder goes out first, then the list record by record.
    WriteOut(text.left(at) + "[", false);
    // The records as they were kept, each on its own line inside the list.
    QByteArray chunk;
    bool first = true;
    auto emitLine = [&](QByteArrayView line) {
        // Eight spaces is the depth of an element in a top-level key's list in Indented output, so
        // the streamed lines match the rest.
        chunk += first ? "\n        " : ",\n        ";
        chunk += line;
        first = false;
        // Written in pieces of about 64 KiB so the output text is never held whole.
        if (chunk.size() > 64 * 1024) {
            WriteOut(chunk, false);
            chunk.clear();
        }
    };
    if (m_blockFile) {
        // Buffered writes must reach the file before it is read back from the start.
        m_blockFile->flush();
        m_blockFile->seek(0);
        while (!m_blockFile->atEnd()) {
            QByteArray line = m_blockFile->readLine();
            if (line.endsWith('\n'))
                line.chop(1);
            if (!line.isEmpty())
                emitLine(line);
        }
    } else {
        // Splits the memory copy at each newline; the empty rest after the final newline ends the
        // loop.
        for (QByteArrayView rest(m_blockMemory); !rest.isEmpty();) {
            const qsizetype end = rest.indexOf('\n');
            emitLine(rest.first(end < 0 ? rest.size() : end));
            rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        }
    }
    // No record gives "[]"; otherwise the list closes on its own line at the key's indent.
    chunk += first ? "]" : "\n    ]";
    chunk += text.mid(at + placeholder.size());
    chunk += '\n';
    WriteOut(chunk, true);
}

QJsonObject Report::WholeObject(const QJsonObject &summary) const
{
    // Data keys are laid over the summary and the fixed keys over both, so on a clash the later
    // one wins.
    QJsonObject all = summary;
    for (auto it = m_data.begin(); it != m_data.end(); ++it)
        all[it.key()] = it.value();
    all[QStringLiteral("tool")] = QStringLiteral("rozizuv-cli");
    all[QStringLiteral("version")] = QStringLiteral(ROZ_VERSION);
    all[QStringLiteral("command")] = m_options.commandName;
    all[QStringLiteral("interface")] = m_interface.isEmpty() ? QJsonValue() : QJsonValue(m_interface);
    QJsonArray steps;
    for (const Step &s : m_steps)
        steps.append(StepObject(s));
    all[QStringLiteral("steps")] = steps;
    // Filled only in worker mode; with --json this empty list is replaced by the streamed records.
    all[QStringLiteral("blocks")] = m_blocks;
    return all;
}

void Report::Progress(const QString &phase, int percent)
{
    if (!m_options.jsonl)
        return;
    QJsonObject event;
    event[QStringLiteral("event")] = QStringLiteral("progress");
    event[QStringLiteral("phase")] = phase;
    event[QStringLiteral("percent")] = percent;
    Emit(event);
}

QString Report::UnitLabel() const
{
    // Only a unit of a run over several carries its name into the JUnit names: a dashboard that shows
    // names only must tell the units apart.
    if (!m_options.worker)
        return QString();
    // Order of preference: the given dut id, then the connected target with its serial, such as
    // "usb:5 serial 5", then the target as named on the command line.
    if (!m_options.dutId.isEmpty())
        return m_options.dutId;
    const QString target = m_interface.value(QStringLiteral("target")).toString();
    const QString serial = m_interface.value(QStringLiteral("serial_number")).toString();
    if (target.isEmpty()) // never connected: the unit as it was named
        return TargetOfSelector({m_options.selector, m_options.selectorValue});
    return serial.isEmpty() ? target : QStringLiteral("%1 serial %2").arg(target, serial);
}

bool Report::WriteJunit(Verdict verdict, const QString &error)
{
    // Built in memory and written whole: a full disk keeps the last report.
    QBuffer file;
    // The document lives only in the buffer until WriteFileWhole takes it; an XML writer error
    // stops it before the file is touched.
    file.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    WriteSuite(xml, verdict, error);
    xml.writeEndElement(); // testsuites
    xml.writeEndDocument();
    return !xml.hasError() && WriteFileWhole(m_options.junitFile, file.data()).ok();
}

QByteArray Report::JunitSuite(Verdict verdict, const QString &error) const
{
    // The suite alone, without the document header and the testsuites element, so the run over
    // several units can put many under one root.
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    WriteSuite(xml, verdict, error);
    return file.data();
}

void Report::WriteSuite(QXmlStreamWriter &xml, Verdict verdict, const QString &error) const
{
    const QString unit = UnitLabel();
    // The unit tag goes on the suite name and on every case name alike.
    const QString tag = unit.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(unit);
    const QString suite = QStringLiteral("rozizuv-cli.") + m_options.commandName + tag;
    int failures = 0, errors = 0;
    double seconds = 0;
    for (const Step &s : m_steps) {
        // Interrupted steps count as errors, not failures; the suite's time sums the steps'
        // seconds, not the report's clock.
        failures += s.verdict == Verdict::Failed;
        errors += s.verdict == Verdict::Error || s.verdict == Verdict::Interrupted;
        seconds += s.seconds;
    }
    // A run that ended before any step (usage, no interface) still shows as one failed case.
    const bool bare = m_steps.empty() && verdict != Verdict::Passed;

    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), XmlSafeText(suite));
    // A bare run counts as one test and one more error: a usage error before any step gives
    // tests=1 and errors=1.
    xml.writeAttribute(QStringLiteral("tests"), QString::number(bare ? 1 : m_steps.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors + (bare ? 1 : 0)));
    xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    xml.writeAttribute(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));

    xml.writeStartElement(QStringLiteral("properties"));
    auto property = [&xml](const QString &name, const QString &value) {
        xml.writeStartElement(QStringLiteral("property"));
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("value"), XmlSafeText(value));
        xml.writeEndElement();
    };
    property(QStringLiteral("tool.version"), QStringLiteral(ROZ_VERSION));
    if (!m_options.dutId.isEmpty())
        property(QStringLiteral("dut_id"), m_options.dutId);
    // Each interface key becomes a property named interface.KEY, its value turned into text.
    for (auto it = m_interface.begin(); it != m_interface.end(); ++it)
        property(QStringLiteral("interface.") + it.key(), it.value().toVariant().toString());
    xml.writeEndElement(); // properties

    auto testcase = [&](const QString &name, Verdict v, const QString &message, const QString &out, double t) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), XmlSafeText(suite));
        xml.writeAttribute(QStringLiteral("name"), XmlSafeText(name));
        xml.writeAttribute(QStringLiteral("time"), QString::number(t, 'f', 3));
        if (v != Verdict::Passed) {
            xml.writeStartElement(v == Verdict::Failed ? QStringLiteral("failure") : QStringLiteral("error"));
            // An empty message falls back to the verdict's name in the attribute, while the
            // element's text stays empty.
            xml.writeAttribute(QStringLiteral("message"), message.isEmpty() ? VerdictName(v) : XmlSafeText(message));
            xml.writeAttribute(QStringLiteral("type"), VerdictName(v));
            xml.writeCharacters(XmlSafeText(message));
            xml.writeEndElement();
        }
        if (!out.isEmpty())
            xml.writeTextElement(QStringLiteral("system-out"), XmlSafeText(out));
        xml.writeEndElement();
    };
    for (const Step &s : m_steps)
        testcase(s.name + tag, s.verdict, s.message, s.transcript, s.seconds);
    // The single case carries the run's verdict and error, named after the command or "run" when
    // it has none, with no output and zero time.
    if (bare)
        testcase((m_options.commandName.isEmpty() ? QStringLiteral("run") : m_options.commandName) + tag, verdict,
                 error, QString(), 0);
    xml.writeEndElement(); // testsuite
}
