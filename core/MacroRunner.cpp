#include "MacroRunner.h"

#include "HexBytes.h"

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

// The two log lines of one reply, each ended by CR LF: the head with the
// reply number and the two trailer bytes, then the data in hex, then the
// data as characters (printable characters other than the blank, else '.').
QString FormatReplyLines(long replyNumber, const ReplyRecord &reply)
{
    static const char kHex[] = "0123456789abcdef";
    char head[64];
    std::snprintf(head, sizeof head, "[%ld]> %02x %02x - ", replyNumber, unsigned(reply.trailer[0]),
                  unsigned(reply.trailer[1]));
    // A count beyond the data area is read only up to the data area's end.
    const int count = std::clamp(reply.count, 0, int32_t(KOC_REPLY_DATA_MAX));

    std::string lines;
    lines.reserve(2 * sizeof head + size_t(count) * 4 + 4);
    lines += head;
    for (int i = 0; i < count; ++i) {
        const uint8_t b = reply.data[i];
        lines += kHex[b >> 4];
        lines += kHex[b & 15];
        lines += ' ';
    }
    lines += "\r\n";
    lines += head;
    for (int i = 0; i < count; ++i) {
        const uint8_t b = reply.data[i];
        lines += (b >= 33 && b <= 126) ? char(b) : '.';
    }
    lines += "\r\n";
    return QString::fromLatin1(lines.data(), qsizetype(lines.size()));
}

MacroIndicator ChooseIndicator(KocHandle handle, bool failureSeen, int32_t lastResult)
{
    if (handle == 0)
        return MacroIndicator::NoInterface;
    // A run whose last block went unanswered has lost the module behind the
    // interface; that says more than "fehlerhaft".
    if (lastResult == KOC_ERR_TIMEOUT)
        return MacroIndicator::NoModule;
    return failureSeen ? MacroIndicator::Failed : MacroIndicator::Ok;
}

class Run {
public:
    Run(MacroRunView &view, MacroRunSummary &summary) : m_view(view), m_summary(summary) {}

    // Cuts the prepared text into lines and sends each line's block. Only
    // CR ends a line (with the LF after it); a lone LF is a separator.
    void SendLines(const QString &prepared)
    {
        const qsizetype finalLf = prepared.size() - 1;
        bool inComment = false;
        for (qsizetype pos = 0; pos < finalLf; ++pos) {
            const char16_t c = prepared[pos].unicode();
            if (c == u'\r') {
                if (m_view.StopRequested())
                    return;
                SendLine();
                m_line.clear();
                ++m_sourceLine;
                inComment = false;
                if (prepared[pos + 1] == QLatin1Char('\n'))
                    ++pos;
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
        done.sourceLine = m_sourceLine;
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
            done.milliseconds
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        m_summary.lastResult = result;
        done.result = result;
        m_view.BlockDone(done);

        if (result == 0) {
            ++m_summary.replies;
            m_view.AppendResultText(FormatReplyLines(long(m_summary.replies), m_reply));
            m_view.Refresh();
            ++m_blockNumber;
            return;
        }
        // Only the first failure is reported; the block number stays, so it
        // names the block among those sent, not the editor's line.
        if (!m_failureSeen) {
            m_summary.firstFailedBlock = m_blockNumber;
            m_view.ShowErrorText(QString::asprintf("Erster Fehler in Zeile: %d", m_blockNumber));
            m_view.ClearResultText();
            m_view.Refresh();
        }
        m_failureSeen = true;
    }

    MacroRunView &m_view;
    MacroRunSummary &m_summary;
    std::string m_line;
    ReplyRecord m_reply{};
    int m_blockNumber = 1;
    int m_sourceLine = 1;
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
    const QString prepared = PrepareMacroText(macroText);
    if (prepared != macroText)
        view.SetMacroText(prepared);
    view.ClearResultText();

    // The message itself, left in the editor by an earlier run, is not a
    // macro: parsed, its letters a to f would go out as a block.
    const bool nothingToRun = loadedFlag != 1 || view.ConnectionHandle() == 0
                              || prepared == NotLoadedText() + QLatin1String("\r\n");
    bool failureSeen = false;
    if (nothingToRun) {
        view.SetMacroText(NotLoadedText());
        view.Refresh();
    } else {
        summary.ran = true;
        Run run(view, summary);
        run.SendLines(prepared);
        failureSeen = run.failureSeen();
    }
    // Read afresh: the indicator tells the state the run ends in.
    summary.indicator = ChooseIndicator(view.ConnectionHandle(), failureSeen, summary.lastResult);
    view.ShowIndicator(summary.indicator);
    return summary;
}
