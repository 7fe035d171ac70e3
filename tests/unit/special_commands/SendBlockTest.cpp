/*
 * Checks how ComposeSendBlock turns a text of hex pairs into a counted block, and how
 * SendSpecialCommand builds fixed blocks, hands them to the fake koc_Send and keeps a sequence
 * byte for the ring-buffer reads. As the expected bytes show, a short block is one count byte then
 * the data, and a long block is a zero byte, a two-byte big-endian count, then the data. The
 * fixture resets the fake and the sequence before each case, so every case starts at sequence 0.
 */
#include "core/SendBlock.h"

#include "tests/support/FakeKorComm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Composes into a fresh zeroed buffer and keeps only the first blockSize bytes. The status check
// carries the input text, so a failure names the line that caused it.
std::vector<uint8_t> Compose(const std::string &text, BlockForm form, ComposeStatus expected = ComposeStatus::Ok)
{
    SendBlockBuffer block{};
    const ComposedBlock c = ComposeSendBlock(block, text.c_str(), form);
    EXPECT_EQ(c.status, expected) << text;
    return std::vector<uint8_t>(block.begin(), block.begin() + c.blockSize);
}

// Writes i as the two hex digits of its low byte. Counts above 256 therefore start again at "00":
// Pairs(300) gives 0..255 then 0..43, the same bytes that uint8_t(i) gives in Bytes(300).
std::string Pairs(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        static const char kDigits[] = "0123456789abcdef";
        text += kDigits[(i >> 4) & 15];
        text += kDigits[i & 15];
        text += ' ';
    }
    return text;
}

std::vector<uint8_t> Bytes(int count)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(uint8_t(i));
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> head, const std::vector<uint8_t> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

TEST(ComposeSendBlock, ShortAndLongForms)
{
    // Short form: count byte 2. Long form: 00, then 00 02 as the count.
    EXPECT_EQ(Compose("40 01", BlockForm::Short), (std::vector<uint8_t>{0x02, 0x40, 0x01}));
    EXPECT_EQ(Compose("40 01", BlockForm::Long), (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x40, 0x01}));
    // The largest short block still has a count byte of its own.
    EXPECT_EQ(Compose(Pairs(255), BlockForm::Short), Concat({0xFF}, Bytes(255)));
    // 300 = 0x012C, so the long header is 00 01 2C.
    EXPECT_EQ(Compose(Pairs(300), BlockForm::Long), Concat({0x00, 0x01, 0x2C}, Bytes(300)));
    // A line longer than a block is cut at 4096 bytes.
    EXPECT_EQ(Compose(Pairs(5000), BlockForm::Long), Concat({0x00, 0x10, 0x00}, Bytes(4096)));
}

TEST(ComposeSendBlock, NothingToSend)
{
    // None of these texts holds a hex pair to take, so both forms report Empty.
    for (const char *text : {"", "   ", "xyz, ;"}) {
        Compose(text, BlockForm::Short, ComposeStatus::Empty);
        Compose(text, BlockForm::Long, ComposeStatus::Empty);
    }
    // 256 bytes would give the count byte 0x00, the long-block marker.
    for (int count : {256, 300, 5000})
        Compose(Pairs(count), BlockForm::Short, ComposeStatus::TooLongForShort);
}

class SpecialCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        ResetRingBufferSequence();
    }

    // Queues result as the fake's next koc_Send return and sends on handle 7. It then checks that
    // the call's first argument is that handle and that its arguments from the fourth on are 0, 1,
    // 0, and returns the block the fake received.
    std::vector<uint8_t> Send(SpecialCommand command, KocResult result = 0)
    {
        fake::Get().results["koc_Send"].push_back(result);
        ReplyRecord reply;
        EXPECT_EQ(SendSpecialCommand(7, command, reply), result);
        const auto calls = fake::Get().CallsOf("koc_Send");
        EXPECT_EQ(calls.back().args[0], 7);
        EXPECT_EQ((std::vector<int64_t>(calls.back().args.begin() + 3, calls.back().args.end())),
                  (std::vector<int64_t>{0, 1, 0}));
        return calls.back().block;
    }
};

TEST_F(SpecialCommandTest, FixedBlocks)
{
    // Each fixed command is a one-byte payload behind the short count 1.
    EXPECT_EQ(Send(SpecialCommand::ClearRingbuffer), (std::vector<uint8_t>{0x01, 0x70}));
    EXPECT_EQ(Send(SpecialCommand::ResetVu), (std::vector<uint8_t>{0x01, 0x15}));
    EXPECT_EQ(Send(SpecialCommand::RestartVu), (std::vector<uint8_t>{0x01, 0x14}));
    EXPECT_EQ(Send(SpecialCommand::EmergencyReset), (std::vector<uint8_t>{0x01, 0x16}));
    ReplyRecord reply;
    // These two return 0 without reaching koc_Send, which is why only the four commands above are
    // counted.
    EXPECT_EQ(SendSpecialCommand(7, SpecialCommand::ClearTextfeld, reply), 0);
    EXPECT_EQ(SendSpecialCommand(7, SpecialCommand::DownloadModule, reply), 0);
    EXPECT_EQ(fake::Get().CallsOf("koc_Send").size(), 4u);
}

TEST_F(SpecialCommandTest, SequenceByteAdvancesWhateverTheResult)
{
    // GetRingbuffer sends 40 and the sequence byte, and GetRingbufferEx sends 47, the sequence,
    // then 04 00. The byte goes 0, 1, 2, 3 even where the send times out or fails, which leaves
    // the counter at 4.
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer), (std::vector<uint8_t>{0x02, 0x40, 0x00}));
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer, KOC_ERR_TIMEOUT), (std::vector<uint8_t>{0x02, 0x40, 0x01}));
    EXPECT_EQ(Send(SpecialCommand::GetRingbufferEx), (std::vector<uint8_t>{0x04, 0x47, 0x02, 0x04, 0x00}));
    EXPECT_EQ(Send(SpecialCommand::GetRingbufferEx, KOC_ERR_NOT_CONNECTED),
              (std::vector<uint8_t>{0x04, 0x47, 0x03, 0x04, 0x00}));
    EXPECT_EQ(RingBufferSequence(), 4);
    // Commands other than the reads leave it alone.
    Send(SpecialCommand::ResetVu);
    Send(SpecialCommand::EmergencyReset, KOC_ERR_TIMEOUT);
    EXPECT_EQ(RingBufferSequence(), 4);
}

TEST_F(SpecialCommandTest, OnlyASuccessfulClearResetsTheSequence)
{
    Send(SpecialCommand::GetRingbuffer);
    Send(SpecialCommand::GetRingbuffer);
    // A clear that fails leaves the counter at 2, so the next read still sends 02.
    Send(SpecialCommand::ClearRingbuffer, KOC_ERR_TIMEOUT);
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer), (std::vector<uint8_t>{0x02, 0x40, 0x02}));
    Send(SpecialCommand::ClearRingbuffer);
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer), (std::vector<uint8_t>{0x02, 0x40, 0x00}));
}

TEST_F(SpecialCommandTest, SequenceByteWrapsAfter256Requests)
{
    // The 255 reads take the byte from 0 to 254, the 256th sends FF, and the counter wraps to 0.
    for (int i = 0; i < 255; ++i)
        Send(i % 2 ? SpecialCommand::GetRingbufferEx : SpecialCommand::GetRingbuffer);
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer), (std::vector<uint8_t>{0x02, 0x40, 0xFF}));
    EXPECT_EQ(RingBufferSequence(), 0);
    EXPECT_EQ(Send(SpecialCommand::GetRingbuffer), (std::vector<uint8_t>{0x02, 0x40, 0x00}));
}

TEST_F(SpecialCommandTest, ReplyIsZeroedBeforeTheSend)
{
    // The fake returns -1 if any byte of the reply is nonzero. Because the record is filled with
    // AB first, a result of 0 shows that SendSpecialCommand cleared the whole record before
    // calling koc_Send.
    fake::Get().onSend = [](ReplyRecord *reply, const uint8_t *) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(reply);
        for (size_t i = 0; i < sizeof(ReplyRecord); ++i)
            if (bytes[i] != 0)
                return KocResult(-1);
        return KocResult(0);
    };
    ReplyRecord reply;
    std::memset(&reply, 0xAB, sizeof reply);
    EXPECT_EQ(SendSpecialCommand(7, SpecialCommand::GetRingbuffer, reply), 0);
}
