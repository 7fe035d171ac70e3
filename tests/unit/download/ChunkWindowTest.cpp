/*
 * Checks ChunkWindow, which cuts a file into chunks, keeps up to two windows of them under way,
 * marks the chunk that ends a window or the file as asking for an acknowledgement, and moves its
 * sent (next) and acknowledged (acked) offsets as the device replies. A caller takes NextChunk,
 * reports it with ChunkSent, a request number and the chunk's CRC, numbers questions from the same
 * counter with QuestionSent, and checks Answers before Acknowledge. Acknowledge returns true when
 * it moved next back to resend lost bytes. The whole-file CRC must still come out right after such
 * a resend.
 */
#include "korcomm/lib/ChunkWindow.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using korcomm::ChunkWindow;
namespace kp = korcomm::protocol;

namespace {

// A file of ten 100-byte chunks, acknowledged every second chunk: four chunks may be under way.
constexpr uint64_t kTotal = 1000;
constexpr uint32_t kWindow = 2;
constexpr uint32_t kChunk = 100;

// Each byte depends on its offset (i * 7 + 3, cut to 8 bits), so a CRC built from chunks in the
// wrong place or order would not match.
std::vector<uint8_t> FileBytes()
{
    std::vector<uint8_t> bytes(kTotal);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Sends chunks while the window lets it, numbering requests from `request` on; returns the next number.
uint32_t SendAll(ChunkWindow &w, const std::vector<uint8_t> &file, uint32_t request)
{
    // After this loop, two windows are under way or the whole file has been sent.
    while (w.CanSend()) {
        const ChunkWindow::Chunk c = w.NextChunk();
        w.ChunkSent(request++, kp::Crc32(std::span<const uint8_t>(file.data() + c.offset, c.size)));
    }
    return request;
}

TEST(ChunkWindow, RunsTwoWindowsAheadAndAsksAtEachWindowsEndAndTheFilesEnd)
{
    const auto file = FileBytes();
    ChunkWindow w(kTotal, kWindow, kChunk);
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> flags;
    // ends[r] is where request r's chunk ends. Entry 0 is unused because requests count from 1, so
    // ends.size() is the next request number.
    std::vector<uint64_t> ends(1); // where each request's chunk ends; requests count from 1
    while (!w.done()) {
        while (w.CanSend()) {
            const ChunkWindow::Chunk c = w.NextChunk();
            offsets.push_back(c.offset);
            flags.push_back(c.flags);
            w.ChunkSent(static_cast<uint32_t>(ends.size()),
                        kp::Crc32(std::span<const uint8_t>(file.data() + c.offset, c.size)));
            ends.push_back(c.offset + c.size);
        }
        EXPECT_EQ(w.inFlight(), std::min<uint64_t>(4 * kChunk, kTotal - w.acked()));
        // The device acknowledges the first window under way, answering the chunk that ends it.
        const uint64_t upTo = std::min(w.acked() + kWindow * kChunk, kTotal);
        const auto answered = static_cast<uint32_t>(std::find(ends.begin(), ends.end(), upTo) - ends.begin());
        ASSERT_FALSE(w.Acknowledge(answered, false, static_cast<uint32_t>(upTo)));
    }
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
    const uint8_t a = kp::kChunkAcknowledge;
    // With a window of two chunks, every second chunk asks for an acknowledgement.
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, a, 0, a, 0, a, 0, a, 0, a}));
    ASSERT_TRUE(w.crcComplete());
    EXPECT_EQ(w.crc(), kp::Crc32(file));
}

TEST(ChunkWindow, AShortLastChunkIsSizedToTheFileAndAsksForAnAnswer)
{
    // 250 bytes in 100-byte chunks make chunks at 0, 100 and 200, the last one 50 bytes long.
    ChunkWindow w(250, 4, kChunk);
    std::vector<uint8_t> file(250, 0x5A);
    SendAll(w, file, 1);
    EXPECT_EQ(w.next(), 250u);
    ChunkWindow again(250, 4, kChunk);
    // ChunkSent alone moves the window on, so after two calls the next chunk starts at 200. It
    // asks for an answer although the four-chunk window is not full, because it ends the file. The
    // CRCs of 0 are never checked.
    again.ChunkSent(1, 0);
    again.ChunkSent(2, 0);
    const ChunkWindow::Chunk last = again.NextChunk();
    EXPECT_EQ(last.offset, 200u);
    EXPECT_EQ(last.size, 50u);
    EXPECT_EQ(last.flags, kp::kChunkAcknowledge);
}

TEST(ChunkWindow, BytesSentAgainAfterARewindCountOnceInTheCrc)
{
    const auto file = FileBytes();
    ChunkWindow w(kTotal, kWindow, kChunk);
    uint32_t request = SendAll(w, file, 1);
    // The second chunk was lost: its window's acknowledgement stops at the first.
    ASSERT_TRUE(w.Acknowledge(2, false, 100));
    while (!w.done()) {
        request = SendAll(w, file, request);
        w.Acknowledge(request - 1, false, static_cast<uint32_t>(w.next()));
    }
    ASSERT_TRUE(w.crcComplete());
    EXPECT_EQ(w.crc(), kp::Crc32(file));
}

// One reply after a set-up: what it does to the window.
struct Step {
    // kSend sends while the window allows, kAsk sends a question that takes the next request
    // number, and kReply feeds one reply.
    enum Kind { kSend, kAsk, kReply } kind;
    uint32_t request = 0; // kReply: the request answered
    // kReply: true for an answer to a question (Status), false for a chunk's acknowledgement
    // (Ack).
    bool status = false;  // kReply: the answer to a question
    // kReply: the byte count the device says it has received.
    uint32_t received = 0;
    bool rewinds = false; // kReply: expected
};

struct AckCase {
    const char *name;
    std::vector<Step> steps;
    // Where next and acked must stand after all the steps.
    uint64_t next, acked;
};

Step Send()
{
    return {Step::kSend};
}
Step Ask()
{
    return {Step::kAsk};
}
Step Ack(uint32_t request, uint32_t received, bool rewinds = false)
{
    return {Step::kReply, request, false, received, rewinds};
}
Step Status(uint32_t request, uint32_t received, bool rewinds = false)
{
    return {Step::kReply, request, true, received, rewinds};
}

class ChunkWindowReplies : public testing::TestWithParam<AckCase> { };

// Chunks 1..4 cover 0-400 when sent first; a question takes the next request number.
const AckCase kAckCases[] = {
    {"WindowsEndAcknowledged", {Send(), Ack(2, 200)}, 400, 200},
    {"EverythingSentAcknowledged", {Send(), Ack(4, 400)}, 400, 400},
    {"ChunkAcknowledgedShortOfItsEndRewinds", {Send(), Ack(2, 100, true)}, 100, 100},
    {"StatusBelowWhatWasSentRewinds", {Send(), Ask(), Status(5, 300, true)}, 300, 300},
    {"StatusAtWhatWasSentKeepsGoing", {Send(), Ask(), Status(5, 400)}, 400, 400},
    {"ALossIsRewoundOnceForRepliesSentBeforeTheRewind",
     {Send(), Ask(), Ack(2, 100, true), Send(), Status(5, 100)},
     500,
     100},
    {"ALossAfterTheRewindRewindsAgain", {Send(), Ack(2, 100, true), Send(), Ack(6, 100, true)}, 100, 100},
    {"ACountBelowWhatWasAcknowledgedIsStale", {Send(), Ack(4, 400), Send(), Ask(), Status(9, 350)}, 800, 400},
    {"AnAcknowledgementNeverMovesBack", {Send(), Ack(4, 300, true), Ack(2, 200)}, 300, 300},
    {"AReplyToAChunkAlreadyAcknowledgedIsNoLoss", {Send(), Ack(4, 400), Send(), Ack(2, 200)}, 800, 400},
};

// Traced for ALossIsRewoundOnceForRepliesSentBeforeTheRewind: chunks 1-4 cover 0-400 and question
// 5 follows. The ack of request 2 at 100 rewinds to 100, and chunks 6-9 resend 100-500. The status
// of question 5, sent before the rewind, says 100; that is no new loss, so next stays 500.
TEST_P(ChunkWindowReplies, MoveTheWindowAsTheDeviceSays)
{
    const AckCase &c = GetParam();
    const auto file = FileBytes();
    ChunkWindow w(kTotal, kWindow, kChunk);
    uint32_t request = 1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        switch (s.kind) {
        case Step::kSend:
            request = SendAll(w, file, request);
            break;
        case Step::kAsk:
            w.QuestionSent(request++);
            break;
        case Step::kReply:
            // Every reply in the cases answers a request that was sent, so Answers must accept it
            // before Acknowledge sees it.
            ASSERT_TRUE(w.Answers(s.request)) << "step " << i;
            EXPECT_EQ(w.Acknowledge(s.request, s.status, s.received), s.rewinds) << "step " << i;
            break;
        }
    }
    EXPECT_EQ(w.next(), c.next);
    EXPECT_EQ(w.acked(), c.acked);
    // In every case acked must end at or below next.
    EXPECT_LE(w.acked(), w.next());
}

// Each case runs under its own name, so the names must keep to letters, digits and underscores, as
// test names require.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkWindowReplies, testing::ValuesIn(kAckCases),
                         [](const testing::TestParamInfo<AckCase> &info) { return std::string(info.param.name); });

// Requests 11-14 are chunks and 15 is a question. Answers accepts only those, not 10 before them
// nor 16, which was never sent.
TEST(ChunkWindow, AnswersOnlyTheRequestsItSent)
{
    const auto file = FileBytes();
    ChunkWindow w(kTotal, kWindow, kChunk);
    uint32_t request = SendAll(w, file, 11); // 11..14
    w.QuestionSent(request);                 // 15
    EXPECT_FALSE(w.Answers(10));
    EXPECT_TRUE(w.Answers(11));
    EXPECT_TRUE(w.Answers(15));
    EXPECT_FALSE(w.Answers(16));
}

} // namespace
