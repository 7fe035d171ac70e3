// Fuzzes the macro run: any macro text, against a koc_Send whose results,
// reply counts (negative and beyond the data area included), data and trailer
// bytes come from the input. Traps when a block is not a short SendBlock, when
// the run's summary disagrees with what the device saw, or when the view gets
// a malformed log or more than one error.
#include "core/MacroRunner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Steering bytes, taken one by one; zeros once they run out.
struct Control {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
};

Control g_control;
KocHandle g_handle = 0;
int g_sends = 0;
int g_successes = 0;
int32_t g_lastResult = 0;

class FuzzView : public MacroRunView {
public:
    KocHandle ConnectionHandle() override { return g_handle; }
    void SetMacroText(const QString &) override { }
    void ClearResultText() override { ++clears; }
    void AppendResultText(const QString &lines) override
    {
        // A run that sends nothing says why in one line of its own.
        if (lines == QLatin1String(kMacroNotLoadedText) + QLatin1String("\r\n") ||
            lines == QLatin1String(kMacroNoConnectionText) + QLatin1String("\r\n") ||
            lines == QLatin1String(kMacroNothingToSendText) + QLatin1String("\r\n")) {
            ++notes;
            return;
        }
        // Two lines, each ended by CR LF, nothing else carrying a line end.
        Check(lines.endsWith(QLatin1String("\r\n")));
        Check(lines.count(QLatin1String("\r\n")) == 2);
        Check(lines.count(QLatin1Char('\r')) == 2 && lines.count(QLatin1Char('\n')) == 2);
        // Three hex characters per byte at most, the data area at most.
        Check(lines.size() < 2 * 64 + 4 * KOC_REPLY_DATA_MAX + 4);
        ++appends;
    }
    void ShowErrorText(const QString &) override { ++errors; }
    void Refresh() override { }
    void ShowIndicator(MacroIndicator indicator) override
    {
        ++indicators;
        shown = indicator;
    }

    int clears = 0;
    int notes = 0;
    int appends = 0;
    int errors = 0;
    int indicators = 0;
    MacroIndicator shown = MacroIndicator::Ok;
};

} // namespace

extern "C" KocResult koc_Send(KocHandle handle, ReplyRecord *reply, const uint8_t *block, int32_t channel,
                              int32_t waitForReply, int32_t flags)
{
    Check(handle == g_handle && handle != 0);
    Check(channel == 0 && waitForReply == 1 && flags == 0);
    Check(reply != nullptr && block != nullptr);
    const size_t count = block[0];
    Check(count >= 1 && count <= KOC_SHORT_BLOCK_MAX);
    // Reads every byte the block says it holds: ASan traps if that is past the block.
    uint8_t copy[KOC_SHORT_BLOCK_MAX];
    std::memcpy(copy, block + 1, count);
    ++g_sends;

    const uint8_t how = g_control.Byte();
    int32_t result = 0;
    if (how >= 224) {
        // A failure: the timeout, or any code at all.
        result = how == 255 ? KOC_ERR_TIMEOUT : int32_t(uint32_t(g_control.Byte()) << 8 | g_control.Byte());
        if (result == 0)
            result = KOC_ERR_GENERAL;
    } else if (how >= 160) {
        // A count straight from the input: negative, far beyond the data area, or anything.
        reply->count = int32_t(uint32_t(g_control.Byte()) << 24 | uint32_t(g_control.Byte()) << 16 |
                               uint32_t(g_control.Byte()) << 8 | g_control.Byte());
        reply->data[0] = g_control.Byte();
        reply->data[KOC_REPLY_DATA_MAX - 1] = g_control.Byte();
    } else if (how >= 128) {
        reply->count = KOC_REPLY_DATA_MAX + g_control.Byte();
    } else {
        // An echo of the block.
        reply->count = int32_t(count);
        std::memcpy(reply->data, copy, count);
    }
    reply->trailer[0] = g_control.Byte();
    reply->trailer[1] = g_control.Byte();
    if (result == 0)
        ++g_successes;
    g_lastResult = result;
    return result;
}

static bool failedAny(const MacroRunSummary &summary)
{
    return summary.firstFailedBlock != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: how much of the input steers the device (in fours); second:
    // the connection and the loaded flag. The rest is the macro, as Latin-1.
    const size_t controlSize = std::min(size - 2, size_t(data[0]) * 4);
    g_control = Control{data + 2, controlSize, 0};
    g_handle = (data[1] & 7) == 0 ? 0 : KocHandle(data[1] & 7);
    const int32_t loaded = (data[1] & 8) ? int32_t(data[1] >> 4) : 1;
    g_sends = g_successes = 0;
    g_lastResult = 0;
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(data + 2 + controlSize), qsizetype(size - 2 - controlSize));

    FuzzView view;
    const MacroRunSummary summary = RunMacro(text, loaded, view);

    Check(view.indicators == 1 && view.shown == summary.indicator);
    Check(view.errors <= 1);
    Check(summary.blocksSent == g_sends);
    Check(summary.replies == g_successes && summary.replies == view.appends);
    Check(view.notes == ((!summary.ran || summary.blocksSent == 0) && !failedAny(summary) ? 1 : 0));
    if (!summary.ran) {
        Check(g_sends == 0);
        Check(loaded != 1 || g_handle == 0 || text.startsWith(QString::fromLatin1(kMacroNotLoadedText)));
    }
    const bool failed = summary.firstFailedBlock != 0;
    Check(failed == (view.errors == 1));
    if (failed)
        Check(summary.firstFailedBlock >= 1 && summary.firstFailedBlock <= summary.replies + 1);
    // Every LF ends an editor line, alone or after a CR; a lone CR ends a block but no editor line.
    if (failed)
        Check(summary.firstFailedLine >= 1 && summary.firstFailedLine <= text.count(QLatin1Char('\n')) + 1);
    if (g_sends > 0 && summary.lastResult != kMacroLineTooLong)
        Check(summary.lastResult == g_lastResult);
    if (g_handle == 0)
        Check(summary.indicator == MacroIndicator::NoInterface);
    else if (summary.ran && summary.lastResult == KOC_ERR_TIMEOUT)
        Check(summary.indicator == MacroIndicator::NoModule);
    else if (!summary.ran || (summary.blocksSent == 0 && !failed))
        Check(summary.indicator == MacroIndicator::None); // nothing sent: no verdict
    else
        Check(summary.indicator == (failed ? MacroIndicator::Failed : MacroIndicator::Ok));
    return 0;
}
