// macro FILE: the Makro page's language and verdict through the same runner, with every block
// reported and the transcript kept whole (the page clears its log at the first failure; a rack
// wants to see what led up to it).
#include "cli/Commands.h"

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "core/MacroFile.h"
#include "core/MacroRunner.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// Gives each indicator a fixed lowercase key for the JSON "indicator" field, which scripts can
// compare without depending on the translated indicator text; the empty text after the switch is
// reached only for a value outside the listed enumerators.
QString IndicatorKey(MacroIndicator indicator)
{
    switch (indicator) {
    case MacroIndicator::Ok:
        return QStringLiteral("ok");
    case MacroIndicator::Failed:
        return QStringLiteral("failed");
    case MacroIndicator::NoInterface:
        return QStringLiteral("no_interface");
    case MacroIndicator::NoModule:
        return QStringLiteral("no_module");
    case MacroIndicator::None:
        return QStringLiteral("none");
    }
    return QString();
}

// Stands in for the Makro page while the shared runner drives the run. Text meant for the page
// goes to the human report and, when kept, the transcript; each finished block becomes a record;
// the error text and indicator are only stored. RunMacro reads the public fields once the runner
// has returned.
class CommandLineMacroView : public MacroRunView {
public:
    // The line count is clamped to at least 1 because BlockDone divides by it: a prepared text
    // without any '\r' would otherwise divide by zero.
    CommandLineMacroView(CommandContext &context, int lines) : m_c(context), m_lines(lines > 0 ? lines : 1)
    {
        // Per-block JSON records are written only when the report is not for a human reader; the
        // human form prints the result lines instead.
        m_detailed = !m_c.report.Human();
        // Only the JUnit report shows the transcript as a whole; the other forms stream it.
        m_keepTranscript = !m_c.options.junitFile.isEmpty();
    }

    // The runner exchanges blocks over the session the command already opened; the view never
    // connects or closes anything itself.
    KocHandle ConnectionHandle() override { return m_c.session.handle(); }
    // Empty because there is no page to refresh. ClearResultText in particular must stay empty, or
    // the transcript would lose what came before the failure.
    void SetMacroText(const QString &) override { }
    void ClearResultText() override { }
    // The same lines may go both ways: into the JUnit transcript and onto the human output.
    void AppendResultText(const QString &lines) override
    {
        if (m_keepTranscript)
            m_transcript += lines;
        if (m_c.report.Human())
            m_c.report.PrintLines(lines);
    }
    // Only the last error text given is kept; RunMacro prints it and uses it as the step's
    // message.
    void ShowErrorText(const QString &text) override { m_errorText = text; }
    void Refresh() override { }
    void ShowIndicator(MacroIndicator indicator) override { m_indicator = indicator; }

    // Called once for each block the runner sends. A failed block adds a result line to the
    // transcript and human output. Results that mean the link itself broke mark m_linkLost, which
    // turns the verdict into a device error (exit 5) instead of a failed verdict (exit 1). The
    // first failing source line is kept for the JSON; zero serves as "not yet set".
    void BlockDone(const MacroBlock &block) override
    {
        if (block.result != KOC_OK) {
            if (block.result == KOC_ERR_CONNECTION_LOST || block.result == KOC_ERR_NOT_CONNECTED ||
                block.result == KOC_ERR_WRITE || block.result == KOC_ERR_READ)
                m_linkLost = true;
            if (m_firstFailedSourceLine == 0)
                m_firstFailedSourceLine = block.sourceLine;
            const QString line = QStringLiteral("Fehler in Zeile %1 (Block %2): %3\r\n")
                                     .arg(block.sourceLine)
                                     .arg(block.blockNumber)
                                     .arg(ResultWithText(block.result));
            if (m_keepTranscript)
                m_transcript += line;
            if (m_c.report.Human())
                m_c.report.PrintLines(line);
        }
        if (m_detailed) {
            QJsonObject record;
            // Its own number, also after a failure (the page's block number stays on a failed
            // block's number for the next one).
            record[QStringLiteral("line")] = block.sequence;
            record[QStringLiteral("source_line")] = block.sourceLine;
            record[QStringLiteral("request")] = HexText(block.data, block.count);
            // Reply bytes are reported only for a block the interface answered, either accepted or
            // refused. For any other result the count is not used and the reply is empty. The
            // bound keeps HexText inside the reply buffer, so a negative count becomes 0.
            const bool answered = block.result == KOC_OK || block.result == kMacroBlockRefused;
            const int count = answered ? qBound(0, int(block.reply->count), int(KOC_REPLY_DATA_MAX)) : 0;
            record[QStringLiteral("reply")] = HexText(block.reply->data, count);
            // The two trailer bytes are written for every block, answered or not.
            record[QStringLiteral("trailer")] = HexText(block.reply->trailer, 2);
            record[QStringLiteral("result")] = block.result;
            record[QStringLiteral("result_text")] = ResultText(block.result);
            record[QStringLiteral("ms")] = block.milliseconds;
            m_c.report.Block(record);
        }
        // By the text's lines, so that comments and blank lines count and the run ends at 100 %.
        m_c.progress.Update(QStringLiteral("Makro"), int(qint64(block.sourceLine) * 100 / m_lines));
    }
    // Polled by the runner, so Ctrl-C or SIGTERM stops the macro between blocks and the reports
    // still get written.
    bool StopRequested() override { return Interrupted(); }
    // With --refused-fails, a block the interface refused (kMacroBlockRefused) counts as a failure
    // of the macro.
    bool RefusedBlockFails() override { return m_c.options.refusedFails; }

    // A reference: the view must not outlive the CommandContext that RunMacro is given.
    CommandContext &m_c;
    int m_lines;
    bool m_detailed = false;
    bool m_keepTranscript = false;
    bool m_linkLost = false;
    int m_firstFailedSourceLine = 0;
    QString m_transcript;
    QString m_errorText;
    MacroIndicator m_indicator = MacroIndicator::None;
};

} // namespace

// Loads the file, runs it through the shared runner with the view above, and copies the summary
// into the step and the report's "macro" data. It then picks the exit code: 130 when interrupted,
// 5 when the link was lost, 1 when the indicator is not Ok, else 0. A file that cannot be used
// ends with exit 6 before any block is sent.
int RunMacro(CommandContext &c)
{
    const QString file = c.options.arguments.value(0);
    Step step;
    step.name = QStringLiteral("macro ") + QFileInfo(file).fileName();
    step.extra[QStringLiteral("file")] = file;
    const std::optional<LoadedMacro> macro = LoadMacroFile(file);
    // A file that was read but has a loaded flag other than 1 is reported as empty; a file that
    // could not be read at all gets the other message. Both return exit 6 without touching the
    // interface.
    if (!macro || macro->loadedFlag != 1) {
        step.verdict = Verdict::Error;
        step.message = c.error = macro ? QStringLiteral("%1 is empty: %2").arg(file, QLatin1String(kMacroNotLoadedText))
                                       : QStringLiteral("%1: cannot be read").arg(file);
        c.report.AddStep(step);
        return kExitFile;
    }
    QElapsedTimer clock;
    clock.start();
    // The progress denominator is the number of '\r' characters in the prepared text, so it covers
    // blank and comment lines too.
    CommandLineMacroView view(c, int(PrepareMacroText(macro->text).count(QLatin1Char('\r'))));
    // This is the runner's own RunMacro (text, flag, view), not a recursive call: the parameters
    // differ.
    const MacroRunSummary summary = RunMacro(macro->text, macro->loadedFlag, view);
    c.progress.Done();
    // Nanoseconds to seconds: 1 500 000 000 ns gives 1.5.
    step.seconds = double(clock.nsecsElapsed()) / 1e9;
    // The first failure is the one the verdict names; a later good block does not undo it.
    step.result = summary.firstFailedResult ? summary.firstFailedResult : summary.lastResult;
    // Empty unless --junit was given, because only then does the view keep it.
    step.transcript = view.m_transcript;

    QJsonObject result;
    result[QStringLiteral("file")] = file;
    result[QStringLiteral("indicator")] = IndicatorKey(summary.indicator);
    result[QStringLiteral("indicator_text")] = MacroIndicatorText(int(summary.indicator));
    result[QStringLiteral("blocks_sent")] = summary.blocksSent;
    result[QStringLiteral("replies")] = summary.replies;
    // Zero means "no failure" and is written as JSON null rather than 0, so consumers can test for
    // presence.
    result[QStringLiteral("first_failed_line")] =
        summary.firstFailedLine ? QJsonValue(summary.firstFailedLine) : QJsonValue();
    result[QStringLiteral("first_failed_source_line")] =
        view.m_firstFailedSourceLine ? QJsonValue(view.m_firstFailedSourceLine) : QJsonValue();
    result[QStringLiteral("error_text")] = view.m_errorText.isEmpty() ? QJsonValue() : QJsonValue(view.m_errorText);
    result[QStringLiteral("last_result")] = summary.lastResult;
    result[QStringLiteral("first_failed_result")] =
        summary.firstFailedResult ? QJsonValue(summary.firstFailedResult) : QJsonValue();
    // The same fields are also copied into the step's extra, so per-step records carry them
    // alongside the report's "macro" object.
    for (auto it = result.begin(); it != result.end(); ++it)
        step.extra[it.key()] = it.value();
    c.report.SetData(QStringLiteral("macro"), result);

    // Checked before the verdict: an interrupted run always ends as interrupted, even when earlier
    // blocks had failed.
    if (Interrupted()) {
        step.verdict = Verdict::Interrupted;
        step.message = QStringLiteral("interrupted after %1 blocks").arg(summary.blocksSent);
        c.report.AddStep(step);
        return kExitInterrupted;
    }
    // A macro without a block tests nothing: it has no indicator, and it does not pass.
    const QString verdictText = summary.indicator == MacroIndicator::None ? QString::fromLatin1(kMacroNothingToSendText)
                                                                          : MacroIndicatorText(int(summary.indicator));
    c.report.Print(verdictText + QLatin1Char('\n'));
    if (!view.m_errorText.isEmpty())
        c.report.Print(view.m_errorText + QLatin1Char('\n'));
    int code = kExitPassed;
    // Link loss outranks the indicator: a run that lost the connection is an Error with exit 5
    // even if its indicator also reads Failed.
    if (view.m_linkLost) {
        step.verdict = Verdict::Error;
        code = kExitDevice;
    } else if (summary.indicator != MacroIndicator::Ok) {
        step.verdict = Verdict::Failed;
        code = kExitVerdictFailed;
    }
    if (code != kExitPassed) {
        // The message is the error text, or else the verdict text, then the first failing result
        // and, after a lost link, the last result. An example shape: "<verdict>: <first result>
        // (connection lost: <last result>)".
        step.message = view.m_errorText.isEmpty() ? verdictText : view.m_errorText;
        // The page's line alone does not say what went wrong there.
        if (summary.firstFailedResult != 0)
            step.message += QStringLiteral(": %1").arg(ResultWithText(summary.firstFailedResult));
        if (view.m_linkLost)
            step.message += QStringLiteral(" (connection lost: %1)").arg(ResultWithText(summary.lastResult));
        c.error = step.message;
    }
    c.report.AddStep(step);
    return code;
}
