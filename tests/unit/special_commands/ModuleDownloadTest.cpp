/*
 * Tests SendModule, which reads a module through a ModuleReader and sends it in blocks through
 * koc_Send; the fake records each call. SetUp resets the fake, and every loop iteration resets it
 * again, so a test only sees its own calls. SentBlocks decodes the recorded blocks into length,
 * flags and piece, and checks the fixed header bytes along the way. The tests cover how a file is
 * split into blocks, the exact bytes of small modules, stopping on a failed send or a failed read,
 * and which reply is kept.
 */
#include "core/ModuleDownload.h"

#include "tests/support/FakeKorComm.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The i/251 term breaks the 256-byte period of i*7, so a piece sent from the wrong offset shows up
// as a mismatch.
std::vector<uint8_t> FileOf(size_t size)
{
    std::vector<uint8_t> file(size);
    for (size_t i = 0; i < size; ++i)
        file[i] = uint8_t(i * 7 + i / 251);
    return file;
}

// A reader over `file` that hands out at most `chunk` bytes a call, as a
// pipe or a slow file system may.
ModuleReader ReaderOf(const std::vector<uint8_t> &file, int64_t chunk = 1 << 20)
{
    // The position is shared so that every copy of the returned reader advances the same cursor;
    // the file is captured by reference and must outlive the reader.
    auto pos = std::make_shared<size_t>(0);
    return [&file, pos, chunk](uint8_t *buffer, int64_t size) {
        // Gives the smallest of the request, the chunk and what is left, so 0 at the end; e.g.
        // 10000 bytes with chunk 1000 never hands out more than 1000 bytes a call.
        const int64_t n = std::min<int64_t>({size, chunk, int64_t(file.size() - *pos)});
        if (n > 0) // an empty file's data() may be null
            std::memcpy(buffer, file.data() + *pos, size_t(n));
        *pos += size_t(n);
        return n;
    };
}

// One sent block as SentBlocks decodes it.
struct Block {
    int length;
    uint8_t flags;
    std::vector<uint8_t> piece;
};

std::vector<Block> SentBlocks()
{
    std::vector<Block> out;
    for (const fake::Call &c : fake::Get().CallsOf("koc_Send")) {
        // Header layout checked here: byte 0 is zero, bytes 1-2 give the length high byte first,
        // bytes 3-5 are F0 00 54, byte 6 holds the flags and the data starts at byte 7.
        EXPECT_GE(c.block.size(), 7u);
        EXPECT_EQ(c.block[0], 0x00);
        EXPECT_EQ((std::vector<uint8_t>(c.block.begin() + 3, c.block.begin() + 6)),
                  (std::vector<uint8_t>{0xF0, 0x00, 0x54}));
        out.push_back({(c.block[1] << 8) | c.block[2], c.block[6], {c.block.begin() + 7, c.block.end()}});
    }
    return out;
}

class ModuleDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
};

} // namespace

TEST_F(ModuleDownloadTest, BlockSeriesBySize)
{
    const struct {
        size_t size;
        std::vector<int> pieces;
        std::vector<uint8_t> flags;
    } cases[] = {
        {0, {0}, {3}},
        {100, {100}, {3}},
        {4088, {4088}, {3}},
        {4089, {4089, 0}, {1, 2}},
        {10000, {4089, 4089, 1822}, {1, 0, 2}},
        {3 * 4089, {4089, 4089, 4089, 0}, {1, 0, 0, 2}},
    };
    for (const auto &c : cases) {
        // With 1000-byte reads a 4089-byte piece must be gathered from several reads, yet the
        // blocks must come out the same as with whole-file reads.
        for (int64_t chunk : {int64_t(1) << 20, int64_t(1000)}) {
            fake::Reset();
            const std::vector<uint8_t> file = FileOf(c.size);
            ReplyRecord reply;
            const ModuleOutcome outcome = SendModule(3, ReaderOf(file, chunk), reply);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_FALSE(outcome.readFailed);
            const std::vector<Block> blocks = SentBlocks();
            ASSERT_EQ(blocks.size(), c.pieces.size()) << c.size;
            std::vector<uint8_t> joined;
            for (size_t i = 0; i < blocks.size(); ++i) {
                // The length counts the piece plus 4: the three fixed bytes and the flag byte.
                EXPECT_EQ(blocks[i].length, c.pieces[i] + 4) << c.size << " block " << i;
                EXPECT_EQ(blocks[i].flags, c.flags[i]) << c.size << " block " << i;
                joined.insert(joined.end(), blocks[i].piece.begin(), blocks[i].piece.end());
            }
            EXPECT_EQ(joined, file) << c.size; // unchanged, byte for byte
            EXPECT_EQ(outcome.blocksSent, int(c.pieces.size()));
        }
    }
}

TEST_F(ModuleDownloadTest, ExactBytesOfSmallModules)
{
    ReplyRecord reply;
    const std::vector<uint8_t> empty;
    // An empty module still sends one block: length 4, flags 3, no data.
    SendModule(3, ReaderOf(empty), reply);
    EXPECT_EQ(fake::Get().CallsOf("koc_Send").at(0).block,
              (std::vector<uint8_t>{0x00, 0x00, 0x04, 0xF0, 0x00, 0x54, 0x03}));

    fake::Reset();
    const std::vector<uint8_t> file = FileOf(100);
    SendModule(3, ReaderOf(file), reply);
    // 0x68 = 104 = 100 bytes of data + 4.
    std::vector<uint8_t> expected{0x00, 0x00, 0x68, 0xF0, 0x00, 0x54, 0x03};
    expected.insert(expected.end(), file.begin(), file.end());
    const fake::Call call = fake::Get().CallsOf("koc_Send").at(0);
    EXPECT_EQ(call.block, expected);
    // These are the argument values the fake recorded for the send; the first one is the 3 passed
    // to SendModule.
    EXPECT_EQ((std::vector<int64_t>(call.args.begin(), call.args.end())), (std::vector<int64_t>{3, 1, 1, 0, 1, 0}));
}

TEST_F(ModuleDownloadTest, StopsAtTheFirstFailingBlock)
{
    // The first send returns 0 and the second times out; the failing block is still counted in
    // blocksSent, which makes 2.
    fake::Get().results["koc_Send"] = {0, KOC_ERR_TIMEOUT};
    const std::vector<uint8_t> file = FileOf(10000);
    ReplyRecord reply;
    const ModuleOutcome outcome = SendModule(3, ReaderOf(file), reply);
    EXPECT_EQ(outcome.result, KOC_ERR_TIMEOUT);
    EXPECT_EQ(outcome.blocksSent, 2);
    const std::vector<Block> blocks = SentBlocks();
    ASSERT_EQ(blocks.size(), 2u); // no block with the last-block flag follows
    EXPECT_EQ(blocks[0].flags, 1);
    EXPECT_EQ(blocks[1].flags, 0);
}

TEST_F(ModuleDownloadTest, ReplyOfTheLastBlock)
{
    // A 5000-byte file goes out in two blocks, and only the reply to the last one is left in the
    // record.
    fake::Get().replies = {fake::MakeReply({0x11}), fake::MakeReply({0x22, 0x33})};
    const std::vector<uint8_t> file = FileOf(5000);
    ReplyRecord reply;
    EXPECT_EQ(SendModule(3, ReaderOf(file), reply).result, 0);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.data[0], 0x22);
}

TEST_F(ModuleDownloadTest, ReadErrorSendsNoLastBlock)
{
    const std::vector<uint8_t> file = FileOf(10000);
    int calls = 0;
    // The first call fills the whole request and every later call returns -1, so only the first
    // block (flags 1) goes out and no last block follows.
    ModuleReader failing = [&](uint8_t *buffer, int64_t size) -> int64_t {
        if (++calls > 1)
            return -1;
        std::memcpy(buffer, file.data(), size_t(size));
        return size;
    };
    ReplyRecord reply;
    const ModuleOutcome outcome = SendModule(3, failing, reply);
    EXPECT_TRUE(outcome.readFailed);
    const std::vector<Block> blocks = SentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].flags, 1);
}
