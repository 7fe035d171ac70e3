// The run: the reply log, the first failure, the indicator, and what the page
// is asked to show when.
#include "core/MacroRunner.h"
#include "tests/support/FakeKorComm.h"
#include "tests/unit/macro/RecordingView.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Each test starts from a reset fake library, scripts send results and replies through it, then
// reads back the recorded calls and what the view was asked to show.
class MacroRun : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }

    // Gives the return values of successive koc_Send calls, first to last.
    void ScriptSends(std::initializer_list<int32_t> results) { fake::Get().results["koc_Send"] = results; }
    // t0 and t1 are the two bytes heading each log line of that reply, as 0x00 0x12 gives "[1]> 00
    // 12 - ".
    void QueueReply(const std::vector<uint8_t> &data, uint8_t t0 = 0, uint8_t t1 = 0)
    {
        fake::Get().replies.push_back(fake::MakeReply(data, t0, t1));
    }
    size_t Sends() const { return fake::Get().CallsOf("koc_Send").size(); }

    RecordingView view;
};

TEST_F(MacroRun, LogsEachReplyAsAHexLineAndACharacterLine)
{
    QueueReply({0x41, 0x42, 0x20}, 0x00, 0x12);
    QueueReply({0x20, 0x7f, 0x00, 0xff}, 0xab, 0x01);
    const MacroRunSummary summary = RunMacro("10\r\n20\r\n", 1, view);
    // Each reply logs a hex line with a space after every byte, then a character line in which
    // 0x20, 0x7f, 0x00 and 0xff all show as a dot, so 0x41 0x42 0x20 reads "AB.".
    EXPECT_EQ(view.shownResult,
              "[1]> 00 12 - 41 42 20 \r\n"
              "[1]> 00 12 - AB.\r\n"
              "[2]> ab 01 - 20 7f 00 ff \r\n"
              "[2]> ab 01 - ....\r\n");
    EXPECT_EQ(view.refreshes, 2);
    EXPECT_EQ(view.indicator, MacroIndicator::Ok);
    EXPECT_FALSE(view.errorVisible);
    EXPECT_EQ(summary.replies, 2);
    // 0 means no block failed; block numbers start at 1.
    EXPECT_EQ(summary.firstFailedBlock, 0);
}

TEST_F(MacroRun, ReplyCountsOutsideTheDataAreaAreBounded)
{
    ReplyRecord none = fake::MakeReply({}, 1, 2);
    // A negative count logs no data bytes and one past KOC_REPLY_DATA_MAX logs exactly
    // KOC_REPLY_DATA_MAX, so the log stays inside the record's data area.
    none.count = -5;
    ReplyRecord huge = fake::MakeReply(std::vector<uint8_t>(KOC_REPLY_DATA_MAX, 0x31), 3, 4);
    huge.count = 100000;
    fake::Get().replies = {none, huge};
    RunMacro("10\r\n20\r\n", 1, view);
    const QStringList lines = view.shownResult.split("\r\n");
    ASSERT_EQ(lines.size(), 5); // four lines and the empty rest after the last CR LF
    EXPECT_EQ(lines[0], "[1]> 01 02 - ");
    EXPECT_EQ(lines[1], "[1]> 01 02 - ");
    const QString head = "[2]> 03 04 - ";
    EXPECT_EQ(lines[2], head + QString("31 ").repeated(KOC_REPLY_DATA_MAX));
    EXPECT_EQ(lines[3], head + QString("1").repeated(KOC_REPLY_DATA_MAX));
}

TEST_F(MacroRun, ReplyNumbersOfSeveralDigitsHeadTheirLines)
{
    for (int i = 0; i < 120; ++i)
        QueueReply({uint8_t(i)}, 0xf0, 0x0f);
    RunMacro(QString("10\r\n").repeated(120), 1, view);
    const QStringList lines = view.shownResult.split("\r\n");
    // Two lines per reply plus the empty rest: 2*120+1 = 241. Reply n sits at indexes 2n-2 and
    // 2n-1, so reply 10, carrying 0x09, is at 18 and 19.
    ASSERT_EQ(lines.size(), 241);
    EXPECT_EQ(lines[0], "[1]> f0 0f - 00 ");
    EXPECT_EQ(lines[18], "[10]> f0 0f - 09 ");
    EXPECT_EQ(lines[19], "[10]> f0 0f - .");
    EXPECT_EQ(lines[238], "[120]> f0 0f - 77 ");
    EXPECT_EQ(lines[239], "[120]> f0 0f - w");
}

TEST_F(MacroRun, SecondOfThreeFailsReportsBlockTwoAndKeepsTheThirdReply)
{
    // All three blocks are sent, but only the third reply is logged, and it is numbered [2].
    // Together with the emptied log in FirstFailsAndNoneAnswered, this means the first failure
    // clears the log and the block after a failure shows the failed block's number.
    ScriptSends({0, KOC_ERR_REJECTED, 0});
    QueueReply({0x01}, 0, 0);
    QueueReply({0x33}, 0, 0x12);
    const MacroRunSummary summary = RunMacro("10\r\n20\r\n30\r\n", 1, view);
    EXPECT_EQ(Sends(), 3u);
    EXPECT_TRUE(view.errorVisible);
    EXPECT_EQ(view.shownError, "Erster Fehler in Zeile: 2");
    EXPECT_EQ(view.shownResult, "[2]> 00 12 - 33 \r\n[2]> 00 12 - 3\r\n");
    EXPECT_EQ(view.indicator, MacroIndicator::Failed);
    EXPECT_EQ(summary.firstFailedBlock, 2);
}

// The first failure names the editor line of its block, the number the
// page's "Line: %d" shows there, whatever comments and blank lines precede it.
TEST_F(MacroRun, FirstFailureNamesTheEditorLine)
{
    // Line counts comments and blank lines, as the editor does; block counts every block the text
    // yields, sent or refused, so a lone CR gives a new block on the same line.
    const struct {
        const char *name;
        QString macro;
        std::initializer_list<int32_t> results;
        int line;
        int block;
    } cases[] = {
        {"comments and blank lines", "# header\r\n\r\n10\r\n# more\r\n\r\n20\r\n", {0, KOC_ERR_REJECTED}, 6, 2},
        {"first line", "10\r\n20\r\n", {KOC_ERR_REJECTED}, 1, 1},
        {"comment after the bytes", "10 # a\r\n  \r\n20 # b\r\n", {0, KOC_ERR_TIMEOUT}, 3, 2},
        // A lone LF starts a line, as the editor shows it; a lone CR does not.
        {"lone LF ends a line", "10\n11\r\n\r\n20\r\n", {0, KOC_ERR_REJECTED}, 2, 2},
        {"LF lines with comments", "# head\n10\n\n# c\n20\n", {0, KOC_ERR_TIMEOUT}, 5, 2},
        {"lone CR splits a block, not a line", "10\r11\r\n20\r\n", {0, KOC_ERR_REJECTED}, 1, 2},
        {"overlong line", "\r\n\r\n" + QString("ab").repeated(300) + "\r\n", {}, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass because one test runs several macros.
        fake::Reset();
        view = RecordingView{};
        ScriptSends(c.results);
        const MacroRunSummary summary = RunMacro(c.macro, 1, view);
        EXPECT_EQ(view.shownError, QString::asprintf("Erster Fehler in Zeile: %d", c.line));
        EXPECT_EQ(summary.firstFailedLine, c.line);
        EXPECT_EQ(summary.firstFailedBlock, c.block);
    }
}

// What a front that logs every block sees: each block its own sequence number, editor line and
// result, and the first failure's code kept although later blocks pass.
struct BlockLog : RecordingView {
    struct Done {
        int sequence, blockNumber, line;
        int32_t result;
    };
    std::vector<Done> blocks;
    // What the run gets when it asks whether a block the device refused counts as failed.
    bool refusedFails = false;
    void BlockDone(const MacroBlock &b) override
    {
        blocks.push_back({b.sequence, b.blockNumber, b.sourceLine, b.result});
    }
    bool RefusedBlockFails() override { return refusedFails; }
};

TEST_F(MacroRun, EveryBlockReportsItsOwnNumberLineAndResult)
{
    BlockLog log;
    ScriptSends({0, KOC_ERR_TIMEOUT, 0, 0});
    const MacroRunSummary summary = RunMacro("10\n# c\n20\n30\r\n40\n", 1, log);
    ASSERT_EQ(log.blocks.size(), 4u);
    const int lines[] = {1, 3, 4, 5};
    const int32_t results[] = {0, KOC_ERR_TIMEOUT, 0, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.blocks[i].sequence, int(i) + 1) << i;
        EXPECT_EQ(log.blocks[i].line, lines[i]) << i;
        EXPECT_EQ(log.blocks[i].result, results[i]) << i;
    }
    // The page's number stays on the failed block's number for the block after it.
    EXPECT_EQ(log.blocks[1].blockNumber, log.blocks[2].blockNumber);
    // The time-out from block 2 is kept although the last block returned 0.
    EXPECT_EQ(summary.firstFailedResult, KOC_ERR_TIMEOUT);
    EXPECT_EQ(summary.lastResult, 0);
    EXPECT_EQ(summary.indicator, MacroIndicator::Failed);
}

TEST_F(MacroRun, ARefusedBlockFailsOnlyWhereTheFrontAsks)
{
    for (const bool refusedFails : {false, true}) {
        SCOPED_TRACE(refusedFails);
        fake::Reset();
        BlockLog log;
        log.refusedFails = refusedFails;
        QueueReply({0x10}, 0x10, 0x00);
        // A reply with kTrailerRefused as its second trailer byte is a refusal; only when
        // RefusedBlockFails answers true does it become kMacroBlockRefused and the first failure.
        QueueReply({}, 0x47, kTrailerRefused);
        QueueReply({0x30}, 0x30, 0x00);
        const MacroRunSummary summary = RunMacro("10\r\n47\r\n30\r\n", 1, log);
        ASSERT_EQ(log.blocks.size(), 3u);
        EXPECT_EQ(log.blocks[1].result, refusedFails ? kMacroBlockRefused : 0);
        EXPECT_EQ(summary.indicator, refusedFails ? MacroIndicator::Failed : MacroIndicator::Ok);
        EXPECT_EQ(summary.firstFailedLine, refusedFails ? 2 : 0);
        EXPECT_EQ(summary.firstFailedResult, refusedFails ? kMacroBlockRefused : 0);
    }
}

TEST_F(MacroRun, FirstFailsAndNoneAnsweredLeavesTheLogEmpty)
{
    ScriptSends({KOC_ERR_REJECTED, KOC_ERR_REJECTED, KOC_ERR_REJECTED});
    // Both logs start non-empty, so the empty result shows the first failure cleared them.
    view.resultText = view.shownResult = "old log\r\n";
    RunMacro("10\r\n20\r\n30\r\n", 1, view);
    EXPECT_EQ(Sends(), 3u);
    EXPECT_EQ(view.shownError, "Erster Fehler in Zeile: 1");
    EXPECT_EQ(view.shownResult, "");
    EXPECT_EQ(view.refreshes, 1); // later failures are not reported
    EXPECT_EQ(view.indicator, MacroIndicator::Failed);
}

TEST_F(MacroRun, OverlongLineFailsAsABlockAndTheRunGoesOn)
{
    QueueReply({0x55});
    const MacroRunSummary summary = RunMacro(QString("ab").repeated(300) + "\r\n10\r\n", 1, view);
    EXPECT_EQ(Sends(), 1u);
    EXPECT_EQ(view.shownError, "Erster Fehler in Zeile: 1");
    EXPECT_EQ(view.shownResult, "[1]> 00 00 - 55 \r\n[1]> 00 00 - U\r\n");
    EXPECT_EQ(view.indicator, MacroIndicator::Failed);
    EXPECT_EQ(summary.lastResult, 0);
}

// A run that sends nothing has no verdict: no green "Skript fehlerfrei".
TEST_F(MacroRun, ARunOfNothingShowsNoIndicatorAndSaysWhy)
{
    // Empty, only comments and blanks, and only non-hex letters: none of these yields a block, and
    // any stale log is replaced by the notice.
    for (const QString &macro : {QString(""), QString("# only\r\n\r\n   \r\n"), QString("xyz # no digits\r\n")}) {
        SCOPED_TRACE(macro.toStdString());
        view = RecordingView{};
        view.resultText = view.shownResult = "[1]> 00 00 - \r\n[1]> 00 00 - \r\n";
        const MacroRunSummary summary = RunMacro(macro, 1, view);
        EXPECT_EQ(Sends(), 0u);
        EXPECT_EQ(view.shownResult, "---> Kein Sendeblock im LIN Befehlsskript ! <---\r\n");
        EXPECT_EQ(view.indicator, MacroIndicator::None);
        EXPECT_EQ(summary.indicator, MacroIndicator::None);
        EXPECT_FALSE(view.errorVisible);
    }
}

// Nothing to run is said in the result field; the editor keeps the user's text.
TEST_F(MacroRun, NothingLoadedOrNoConnectionIsSaidInTheResultField)
{
    struct Case {
        int32_t loaded;
        KocHandle handle;
        const char *message;
        MacroIndicator indicator;
    };
    // Only loaded 1 with a non-zero handle runs. A zero handle gives NoInterface even when nothing
    // is loaded, and the no-macro message wins over the no-device one, as the 0,0 case shows.
    for (const Case c : {Case{0, 1, "---> Kein LIN Befehlsskript geladen ! <---", MacroIndicator::None},
                         Case{1, 0, "Please select device first!", MacroIndicator::NoInterface},
                         Case{0, 0, "---> Kein LIN Befehlsskript geladen ! <---", MacroIndicator::NoInterface},
                         Case{2, 1, "---> Kein LIN Befehlsskript geladen ! <---", MacroIndicator::None}}) {
        // Traces loaded*10+handle, so loaded 1 with handle 0 shows as 10.
        SCOPED_TRACE(c.loaded * 10 + int(c.handle));
        fake::Reset();
        view = RecordingView{};
        view.handle = c.handle;
        view.macroText = view.shownMacro = "10 20 # unsaved work";
        view.resultText = view.shownResult = "old\r\n";
        const MacroRunSummary summary = RunMacro("10 20 # unsaved work", c.loaded, view);
        EXPECT_FALSE(summary.ran);
        EXPECT_EQ(Sends(), 0u);
        EXPECT_EQ(view.macroText, "10 20 # unsaved work");
        EXPECT_EQ(view.shownMacro, "10 20 # unsaved work");
        EXPECT_EQ(view.shownResult, QString::fromLatin1(c.message) + "\r\n");
        EXPECT_EQ(view.refreshes, 1);
        EXPECT_EQ(view.indicator, c.indicator);
    }
}

TEST_F(MacroRun, TheMessageAsAMacroIsNeverSent)
{
    // Its letters include hex digits ("Befehlsskript" would give be fe).
    RunMacro("---> Kein LIN Befehlsskript geladen ! <---", 1, view);
    // The run recognises the notice text itself and shows it again instead of parsing it.
    EXPECT_EQ(Sends(), 0u);
    EXPECT_EQ(view.shownResult, "---> Kein LIN Befehlsskript geladen ! <---\r\n");
}

TEST_F(MacroRun, ALaterRunWithoutFailureLeavesTheOldError)
{
    ScriptSends({KOC_ERR_REJECTED});
    RunMacro("10\r\n", 1, view);
    ASSERT_TRUE(view.errorVisible);
    RunMacro("10\r\n", 1, view);
    // A passing run leaves the earlier error shown, while its indicator turns Ok.
    EXPECT_TRUE(view.errorVisible);
    EXPECT_EQ(view.shownError, "Erster Fehler in Zeile: 1");
    EXPECT_EQ(view.indicator, MacroIndicator::Ok);
    ScriptSends({0, KOC_ERR_TIMEOUT});
    RunMacro("10\r\n20\r\n", 1, view);
    EXPECT_EQ(view.shownError, "Erster Fehler in Zeile: 2"); // a new first failure replaces it
}

TEST_F(MacroRun, IndicatorFollowsTheLastSendAndTheHandleReadAfresh)
{
    struct Case {
        const char *name;
        std::initializer_list<int32_t> results;
        bool dropHandle;
        MacroIndicator indicator;
    };
    // A last send that times out gives NoModule. Any other last failure, or an earlier failure
    // before later successes, gives Failed. A handle that reads 0 after the sends gives
    // NoInterface, ahead of NoModule.
    const Case cases[] = {
        {"all answered", {0, 0, 0}, false, MacroIndicator::Ok},
        {"last times out", {0, 0, KOC_ERR_TIMEOUT}, false, MacroIndicator::NoModule},
        {"all time out", {KOC_ERR_TIMEOUT, KOC_ERR_TIMEOUT, KOC_ERR_TIMEOUT}, false, MacroIndicator::NoModule},
        {"time-out then answered", {KOC_ERR_TIMEOUT, 0, 0}, false, MacroIndicator::Failed},
        {"last lost otherwise", {0, 0, KOC_ERR_CONNECTION_LOST}, false, MacroIndicator::Failed},
        {"handle gone during the run", {0, 0, KOC_ERR_TIMEOUT}, true, MacroIndicator::NoInterface},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        view = RecordingView{};
        ScriptSends(c.results);
        if (c.dropHandle) {
            // Zeroes the view's handle during each send but still returns the scripted result, so
            // only a fresh read of the handle sees it gone.
            fake::Get().onSend = [this](ReplyRecord *, const uint8_t *) {
                view.handle = 0;
                return fake::Get().Next("koc_Send", 0);
            };
        }
        const MacroRunSummary summary = RunMacro("10\r\n20\r\n30\r\n", 1, view);
        EXPECT_EQ(view.indicator, c.indicator);
        EXPECT_EQ(summary.indicator, c.indicator);
    }
}

TEST_F(MacroRun, AnOverlongLastLineIsNoTimeOut)
{
    ScriptSends({KOC_ERR_TIMEOUT});
    // 512 digits make 256 bytes, one over the limit, so the refused line's kMacroLineTooLong is
    // the last result and the indicator is Failed rather than NoModule, even though the only send
    // timed out.
    const MacroRunSummary summary = RunMacro("10\r\n" + QString("12").repeated(256) + "\r\n", 1, view);
    EXPECT_EQ(summary.lastResult, kMacroLineTooLong);
    EXPECT_EQ(view.indicator, MacroIndicator::Failed);
}

} // namespace
