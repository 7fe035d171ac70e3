// The macro language: which blocks a macro text sends, byte for byte, as the
// device library receives them.
#include "core/MacroRunner.h"
#include "tests/support/FakeKorComm.h"
#include "tests/unit/macro/RecordingView.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// One case of the suite: the test name, the macro text, and the blocks it must send in order, each
// holding its count byte and then that many data bytes.
struct LanguageCase {
    const char *name;
    QString macro;
    std::vector<Bytes> blocks; // count byte first
};

// Gathers the data block of every recorded koc_Send call, in the order CallsOf returns them, so a
// whole run is compared in one assertion.
std::vector<Bytes> SentBlocks()
{
    std::vector<Bytes> blocks;
    for (const fake::Call &call : fake::Get().CallsOf("koc_Send"))
        blocks.push_back(call.block);
    return blocks;
}

QString Repeat(const char *piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += QLatin1String(piece);
    return out;
}

// CountedBlock(255, 0xaa) gives 256 bytes, 0xff and then 255 times 0xaa; count must stay within
// 0..255 for the first byte to hold it.
Bytes CountedBlock(int count, uint8_t value)
{
    Bytes block(size_t(count) + 1, value);
    block[0] = uint8_t(count);
    return block;
}

class MacroLanguage : public ::testing::TestWithParam<LanguageCase> {
protected:
    // Clears the fake library's recorded calls and scripted replies so no case sees another's.
    void SetUp() override { fake::Reset(); }
};

TEST_P(MacroLanguage, SendsTheBlocksOfItsLines)
{
    RecordingView view;
    // The 1 is the loaded flag; the run tests show that 0 and 2 refuse to run.
    RunMacro(GetParam().macro, 1, view);
    EXPECT_EQ(SentBlocks(), GetParam().blocks);
}

// Digit runs split into pairs from the left and a last lone digit becomes one byte, so "ABC" gives
// 0xab, 0x0c behind count 2. Each instance is named after its name field, for example
// Lines/MacroLanguage.SendsTheBlocksOfItsLines/OddRun.
INSTANTIATE_TEST_SUITE_P(
    Lines, MacroLanguage,
    ::testing::Values(
        // the worked examples, one line each
        LanguageCase{"Blanks", "10 20 30\r\n", {{0x03, 0x10, 0x20, 0x30}}},
        LanguageCase{"MixedCaseAndComment", "1a2B3c  # set mode\r\n", {{0x03, 0x1a, 0x2b, 0x3c}}},
        LanguageCase{"ZeroBeforeX", "0x10\r\n", {{0x02, 0x00, 0x10}}},
        LanguageCase{"SingleDigits", "5 6\r\n", {{0x02, 0x05, 0x06}}},
        LanguageCase{"OddRun", "ABC\r\n", {{0x02, 0xab, 0x0c}}},
        LanguageCase{"CommaSemicolon", "10,20;30\r\n", {{0x03, 0x10, 0x20, 0x30}}},
        LanguageCase{"CommentOnly", "# comment only\r\n", {}},
        // runs of digits are cut into pairs from the left
        LanguageCase{"Pair", "56\r\n", {{0x01, 0x56}}}, LanguageCase{"PairAndDigit", "567\r\n", {{0x02, 0x56, 0x07}}},
        LanguageCase{"FiveDigits", "12345\r\n", {{0x03, 0x12, 0x34, 0x05}}},
        LanguageCase{"DigitAtLineEnd", "10 2\r\n", {{0x02, 0x10, 0x02}}},
        LanguageCase{"HashAfterDigits", "10#20\r\n", {{0x01, 0x10}}},
        LanguageCase{"DigitBeforeHash", "10 2#3\r\n", {{0x02, 0x10, 0x02}}},
        // characters outside ASCII separate like any other
        LanguageCase{"NonAsciiSeparates", QString::fromUtf8("1ä2 3€4\r\n"), {{0x04, 0x01, 0x02, 0x03, 0x04}}},
        LanguageCase{"TabAndMinus", "1\t-2\r\n", {{0x02, 0x01, 0x02}}},
        // line structure
        LanguageCase{"TwoLines", "10 20\r\n30\r\n", {{0x02, 0x10, 0x20}, {0x01, 0x30}}},
        LanguageCase{"NoFinalLineEnd", "10\r\n20", {{0x01, 0x10}, {0x01, 0x20}}},
        LanguageCase{"TrailingEmptyLines", "10\r\n\r\n\r\n\r\n", {{0x01, 0x10}}},
        LanguageCase{"EmptyAndBlankLinesInside", "10\r\n\r\n   \r\n# c\r\n20\r\n", {{0x01, 0x10}, {0x01, 0x20}}},
        // LF alone ends a line as CR LF does (files written on this platform)
        LanguageCase{"LfOnlyEndsALine", "10\n20\n30\n", {{0x01, 0x10}, {0x01, 0x20}, {0x01, 0x30}}},
        LanguageCase{"LfOnlyCommentEndsAtItsLine", "10\n# note\n20\n", {{0x01, 0x10}, {0x01, 0x20}}},
        LanguageCase{"LfOnlyLeadingComment",
                     "# ring buffer\n70\n40 00\n47 01 04 00\n",
                     {{0x01, 0x70}, {0x02, 0x40, 0x00}, {0x04, 0x47, 0x01, 0x04, 0x00}}},
        LanguageCase{"CrLfAndLfMixed", "10\r\n20\n\n30\r\n", {{0x01, 0x10}, {0x01, 0x20}, {0x01, 0x30}}},
        LanguageCase{"LoneCrEndsALine", "10\r20\r\n", {{0x01, 0x10}, {0x01, 0x20}}},
        LanguageCase{"CommentEndsAtItsLine", "10 # 20\r\n30\r\n", {{0x01, 0x10}, {0x01, 0x30}}},
        LanguageCase{"Empty", "", {}},
        // a block holds 255 bytes; a longer line is refused, not cut
        LanguageCase{"FullBlock", Repeat("aa ", 255) + "\r\n", {CountedBlock(255, 0xaa)}},
        LanguageCase{"OverlongLineNotSent", Repeat("bb", 256) + "\r\n01\r\n", {{0x01, 0x01}}},
        LanguageCase{"FarTooLongLine", Repeat("cc", 5000) + "\r\n", {}}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

// Each send must get handle 7 from the view and the same five further arguments, and its reply
// record must arrive all zero, even after the previous send filled it.
TEST(MacroLanguageCall, PassesHandleZeroedReplyAndTheFixedArguments)
{
    fake::Reset();
    RecordingView view;
    view.handle = 7;
    // Any non-zero byte in any send's record clears this, so one dirty record fails the test.
    bool replyWasZero = true;
    fake::Get().onSend = [&](ReplyRecord *reply, const uint8_t *) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(reply);
        for (size_t i = 0; i < sizeof(ReplyRecord); ++i)
            replyWasZero = replyWasZero && bytes[i] == 0;
        // Leave the record dirty: the next block must get a clean one again.
        *reply = fake::MakeReply({1, 2, 3}, 9, 9);
        reply->header[0] = 0xff;
        return 0;
    };
    RunMacro("10\r\n20\r\n", 1, view);
    const auto sends = fake::Get().CallsOf("koc_Send");
    ASSERT_EQ(sends.size(), 2u);
    for (const fake::Call &call : sends)
        EXPECT_EQ(call.args, (std::vector<int64_t>{7, 1, 1, 0, 1, 0}));
    EXPECT_TRUE(replyWasZero);
}

// Every trailing CR and LF, in any mix, is removed and one CR LF appended; line ends elsewhere,
// such as a leading CR LF or an inner lone LF, stay as they are.
TEST(MacroPreparation, RemovesLineEndsAtTheEndAndAddsOne)
{
    EXPECT_EQ(PrepareMacroText(""), "\r\n");
    EXPECT_EQ(PrepareMacroText("10"), "10\r\n");
    EXPECT_EQ(PrepareMacroText("10\r\n"), "10\r\n");
    EXPECT_EQ(PrepareMacroText("10\r\n\r\n\n\r"), "10\r\n");
    EXPECT_EQ(PrepareMacroText("10\n20\n"), "10\n20\r\n");
    EXPECT_EQ(PrepareMacroText("\r\n10"), "\r\n10\r\n");
}

// The run works on its own prepared copy: the view's text keeps its three line ends, and the
// trailing empty lines send no block.
TEST(MacroPreparation, TheRunLeavesTheEditorsTextAsTyped)
{
    fake::Reset();
    RecordingView view;
    view.macroText = "10\r\n\r\n\r\n";
    RunMacro(view.macroText, 1, view);
    EXPECT_EQ(view.macroText, "10\r\n\r\n\r\n");
    EXPECT_EQ(fake::Get().CallsOf("koc_Send").size(), 1u);
}

TEST(MacroSample, SendsTheRingBufferCommandsItDescribes)
{
    fake::Reset();
    QFile file(ROZ_SAMPLES_DIR "/makro_ringpuffer.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The sample must use CR LF and no tabs, so it exercises the file's own line format rather
    // than the LF and tab cases above.
    EXPECT_TRUE(bytes.contains("\r\n"));
    EXPECT_FALSE(bytes.contains('\t'));
    RecordingView view;
    // Latin-1 maps each byte to one character, so no byte of the file is lost before parsing.
    RunMacro(QString::fromLatin1(bytes), 1, view);
    EXPECT_EQ(SentBlocks(),
              (std::vector<Bytes>{
                  {0x01, 0x70}, {0x02, 0x40, 0x00}, {0x04, 0x47, 0x01, 0x04, 0x00}, {0x02, 0x40, 0x02}, {0x01, 0x70}}));
}

} // namespace
