// Report.h - everything rozizuv-cli tells its caller: human text, JSON, JSON lines and JUnit.
//
// Commands report steps and blocks here and never print results themselves, so that every output
// form carries the same facts. JSON lines go out (flushed) as they happen; the JSON object and the
// JUnit file are written at the end, also after an interruption.
#pragma once

#include "cli/Options.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class QTemporaryFile;
class QXmlStreamWriter;

// Keys of the records are promised in the man page; "schema" changes when one changes meaning.
inline constexpr int kReportSchema = 1;

enum class Verdict { Passed, Failed, Error, Interrupted };
QString VerdictName(Verdict verdict);

struct Step {
    QString name;
    Verdict verdict = Verdict::Passed;
    int result = 0;  // the library's ResultCode, 0 when none applies
    QString message; // why it failed, in words
    double seconds = 0;
    QJsonObject extra;  // the step's own keys
    QString transcript; // JUnit <system-out>
};

class Report {
public:
    explicit Report(const Options &options);
    ~Report();

    bool Human() const { return !m_options.json && !m_options.jsonl; }

    // The interface the command runs on (kind, target, serial_number, firmware).
    void SetInterface(const QJsonObject &identity);
    // One exchanged block.
    void Block(const QJsonObject &block);
    // A command's result data under its own key ("identification", "interfaces", "macro" ...).
    void SetData(const QString &key, const QJsonValue &value);
    // A step that ended.
    void AddStep(const Step &step);
    // Human text on stdout (nothing in the machine forms); `flush` for a line that must show at once.
    void Print(const QString &text);
    // The same for lines that end in CR LF, as the macro log writes them: printed with LF.
    void PrintLines(const QString &lines);
    // How far a long job is (JSON lines only: the run over several units shows it per unit).
    void Progress(const QString &phase, int percent);
    // A message to the technician on stderr, whatever the output form.
    static void Message(const QString &text);

    // Another output the user asked for (--log): `finish` closes it and says why it is incomplete
    // (empty when it is whole). Called by Finish before the reports are written.
    void AddOutput(const QString &name, std::function<QString()> finish);

    // Writes the summary, the JSON object and the JUnit file; returns the exit code, which
    // becomes kExitFile when an output asked for (standard output, the JUnit file, the trace)
    // could not be written whole (and nothing else failed).
    int Finish(int exitCode, const QString &error = QString(), const QString &detail = QString());

private:
    void Emit(QJsonObject event);
    QJsonObject Stamp(QJsonObject record) const;
    bool WriteJunit(Verdict verdict, const QString &error);
    // The object of --json, and one <testsuite> of the JUnit report.
    QJsonObject WholeObject(const QJsonObject &summary) const;
    QByteArray JunitSuite(Verdict verdict, const QString &error) const;
    void WriteSuite(QXmlStreamWriter &xml, Verdict verdict, const QString &error) const;
    // The unit's name in a run over several units (empty otherwise).
    QString UnitLabel() const;
    void WriteOut(const QByteArray &bytes, bool flush);
    // The --json object, its blocks streamed from where they waited.
    void WriteJsonObject(const QJsonObject &all);
    // An output could not be written: said on stderr once, and the exit code follows.
    void OutputFailed(const QString &what);

    const Options &m_options;
    QElapsedTimer m_clock;
    QJsonObject m_interface;
    QJsonObject m_data;
    QJsonArray m_blocks; // a unit of a run over several: its whole object goes to the run
    // --json: the block records, compact, one a line. A long macro has hundreds of thousands; they
    // wait in an unlinked file, not in memory, until the object is written at the end.
    std::unique_ptr<QTemporaryFile> m_blockFile;
    QByteArray m_blockMemory; // only when no temporary file could be made
    qint64 m_blockCount = 0;
    std::vector<Step> m_steps;
    std::vector<std::pair<QString, std::function<QString()>>> m_outputs;
    bool m_stdoutFailed = false;
    QStringList m_failedOutputs;
};

// A byte string as the logs write it: "0a 1b 2c".
QString HexText(const uint8_t *bytes, int count);

// `text` as XML 1.0 can carry it: characters it has no form for (control characters other than
// tab, LF and CR; lone surrogates; U+FFFE, U+FFFF) are written as "\xNN" / "\uNNNN".
QString XmlSafeText(const QString &text);
