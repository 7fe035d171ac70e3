#include "core/MacroRunner.h"

#include "korcomm/hex/HexBytes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kBlockDataMax = KOC_SHORT_BLOCK_MAX;

QString NotLoadedText()
{
    return QString::fromLatin1(kMacroNotLoadedText);
}

const QString kLineEnd = QStringLiteral("\r\n");

// The two log lines of one reply, each ended by CR LF, written over `lines`:
// the head with the reply number and the two trailer bytes, then the data in
// hex, then the data as characters (printable characters other than the blank,
// else '.'). `lines` keeps its storage from reply to reply.
void FormatReplyLines(QString &lines, long replyNumber, const ReplyRecord &reply)
{
    static const char kHex[] = "0123456789abcdef";
    // "[<n>]> tt tt - ", as "[%ld]> %02x %02x - " gives it.
    char head[40];
    char digits[24];
    int n = 0;
    unsigned long magnitude = replyNumber < 0 ? 0ul - (unsigned long)replyNumber : (unsigned long)replyNumber;
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int h = 0;
    head[h++] = '[';
    if (replyNumber < 0)
        head[h++] = '-';
    while (n > 0)
        head[h++] = digits[--n];
    for (const char c : {']', '>', ' '})
        head[h++] = c;
    for (int t = 0; t < 2; ++t) {
        head[h++] = kHex[reply.trailer[t] >> 4];
        head[h++] = kHex[reply.trailer[t] & 15];
        head[h++] = ' ';
    }
    head[h++] = '-';
    head[h++] = ' ';
    // A count beyond the data area is read only up to the data area's end.
    const int count = std::clamp(reply.count, 0, int32_t(KOC_REPLY_DATA_MAX));

    lines.resize(2 * h + 4 * count + 4);
    char16_t *p = reinterpret_cast<char16_t *>(lines.data());
    p = std::copy(head, head + h, p);
    for (int i = 0; i < count; ++i) {
        const uint8_t b = reply.data[i];
        *p++ = char16_t(kHex[b >> 4]);
        *p++ = char16_t(kHex[b & 15]);
        *p++ = u' ';
    }
    *p++ = u'\r';
    *p++ = u'\n';
    p = std::copy(head, head + h, p);
    for (int i = 0; i < count; ++i) {
        const uint8_t b = reply.data[i];
        *p++ = (b >= 33 && b <= 126) ? char16_t(b) : u'.';
    }
    *p++ = u'\r';
    *p++ = u'\n';
}

MacroIndicator ChooseIndicator(KocHandle handle, int blocksSent, bool failureSeen, int32_t lastResult)
{
    if (handle == 0)
        return MacroIndicator::NoInterface;
    // Green says that blocks went out and came back; a run of nothing has no verdict.
    if (blocksSent == 0 && !failureSeen)
        return MacroIndicator::None;
    // A run whose last block went unanswered has lost the module behind the
    // interface; that says more than "fehlerhaft".
    if (lastResult == KOC_ERR_TIMEOUT)
        return MacroIndicator::NoModule;
    return failureSeen ? MacroIndicator::Failed : MacroIndicator::Ok;
}

class Run {
public:
    Run(MacroRunView &view, MacroRunSummary &summary) : m_view(view), m_summary(summary) { }

    // Cuts the prepared text into lines and sends each line's block. CR LF
    // ends a line, and so does a lone LF: on this platform every editor
    // writes LF alone, and a file of such lines is meant as lines, not as
    // one block. The editor starts a new line at both, so both count the
    // editor line of a block; a lone CR ends a line the editor shows inside
    // its line, and does not.
    void SendLines(const QString &prepared)
    {
        const qsizetype finalLf = prepared.size() - 1;
        bool inComment = false;
        for (qsizetype pos = 0; pos < finalLf; ++pos) {
            const char16_t c = prepared[pos].unicode();
            if (c == u'\r' || c == u'\n') {
                if (m_view.StopRequested())
                    return;
                SendLine();
                m_line.clear();
                inComment = false;
                if (c == u'\n') {
                    ++m_editorLine;
                } else if (prepared[pos + 1] == QLatin1Char('\n')) {
                    ++pos;
                    ++m_editorLine;
                }
            } else if (inComment) {
                continue;
            } else if (c == u'#') {
                inComment = true;
            } else {
                // ParseHexBytes reads up to a NUL; every character outside
                // ASCII is a separator anyway.
                m_line.push_back(c != 0 && c < 128 ? char(c) : ' ');
            }
        }
    }

    bool failureSeen() const { return m_failureSeen; }

private:
    void SendLine()
    {
        // One byte more than a block holds tells an overlong line from a full one.
        uint8_t bytes[kBlockDataMax + 1];
        const int count = ParseHexBytes(bytes, m_line.c_str(), kBlockDataMax + 1);
        if (count == 0)
            return;

        int32_t result;
        std::memset(&m_reply, 0, sizeof m_reply);
        MacroBlock done;
        done.blockNumber = m_blockNumber;
        done.sequence = ++m_sequence;
        done.sourceLine = m_editorLine;
        done.data = bytes;
        done.count = count;
        done.reply = &m_reply;
        if (count > kBlockDataMax) {
            result = kMacroLineTooLong;
        } else {
            uint8_t block[1 + kBlockDataMax];
            block[0] = uint8_t(count);
            std::memcpy(block + 1, bytes, size_t(count));
            ++m_summary.blocksSent;
            const auto start = std::chrono::steady_clock::now();
            result = koc_Send(m_view.ConnectionHandle(), &m_reply, block, 0, 1, 0);
            done.milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (result == 0 && m_reply.trailer[1] == kTrailerRefused && m_view.RefusedBlockFails())
                result = kMacroBlockRefused;
        }
        m_summary.lastResult = result;
        done.result = result;
        m_view.BlockDone(done);

        if (result == 0) {
            ++m_summary.replies;
            FormatReplyLines(m_lines, long(m_summary.replies), m_reply);
            m_view.AppendResultText(m_lines);
            m_view.Refresh();
            ++m_blockNumber;
            return;
        }
        // Only the first failure is reported, by the editor line the block
        // stands in ("Line: %d" of that line), so comments and blank lines
        // do not send the user to the wrong line.
        if (!m_failureSeen) {
            m_summary.firstFailedBlock = m_blockNumber;
            m_summary.firstFailedLine = m_editorLine;
            m_summary.firstFailedResult = result;
            m_view.ShowErrorText(QString::asprintf("Erster Fehler in Zeile: %d", m_editorLine));
            m_view.ClearResultText();
            m_view.Refresh();
        }
        m_failureSeen = true;
    }

    MacroRunView &m_view;
    MacroRunSummary &m_summary;
    std::string m_line;
    QString m_lines; // the log lines of the last reply
    ReplyRecord m_reply{};
    int m_blockNumber = 1;
    int m_sequence = 0;
    int m_editorLine = 1; // counts CR LF pairs and lone LFs, as the editor counts its lines
    bool m_failureSeen = false;
};

} // namespace

QString PrepareMacroText(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == QLatin1Char('\r') || text[end - 1] == QLatin1Char('\n')))
        --end;
    QString prepared = text.left(end);
    prepared.append(QLatin1String("\r\n"));
    return prepared;
}

MacroRunSummary RunMacro(const QString &macroText, int32_t loadedFlag, MacroRunView &view)
{
    MacroRunSummary summary;
    // The run works on a prepared copy; the editor keeps its text as typed,
    // with its undo history.
    const QString prepared = PrepareMacroText(macroText);
    view.ClearResultText();

    // The message itself, in an editor that an earlier version of the page
    // filled with it, is not a macro: parsed, its letters a to f would go
    // out as a block.
    const bool notLoaded = loadedFlag != 1 || prepared == NotLoadedText() + kLineEnd;
    bool failureSeen = false;
    if (notLoaded || view.ConnectionHandle() == 0) {
        // Said in the result field, never in the editor: the macro there may
        // be the user's unsaved work.
        view.AppendResultText(QString::fromLatin1(notLoaded ? kMacroNotLoadedText : kMacroNoConnectionText) + kLineEnd);
        view.Refresh();
    } else {
        summary.ran = true;
        Run run(view, summary);
        run.SendLines(prepared);
        failureSeen = run.failureSeen();
        if (summary.blocksSent == 0 && !failureSeen) {
            view.AppendResultText(QString::fromLatin1(kMacroNothingToSendText) + kLineEnd);
            view.Refresh();
        }
    }
    // Read afresh: the indicator tells the state the run ends in.
    summary.indicator = ChooseIndicator(view.ConnectionHandle(), summary.blocksSent, failureSeen, summary.lastResult);
    view.ShowIndicator(summary.indicator);
    return summary;
}
