#include "Frame.h"

#include <gtest/gtest.h>

#include <string>

using namespace korcomm::protocol;
using Result = FrameDecoder::Result;

namespace {

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

// Feeds all bytes in pieces of `piece` and collects every event the decoder reports.
std::vector<Result> FeedInPieces(FrameDecoder &d, const std::vector<uint8_t> &in, size_t piece,
                                 std::vector<Frame> *frames = nullptr)
{
    std::vector<Result> events;
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t n = std::min(piece, in.size() - pos);
        size_t used = 0;
        const Result r = d.Feed(in.data() + pos, n, &used);
        pos += used;
        if (r != Result::NeedMore) {
            events.push_back(r);
            if (r == Result::Frame && frames)
                frames->push_back(d.frame());
            if (r == Result::ProtocolError)
                break;
        } else {
            EXPECT_EQ(used, n) << "NeedMore must take every byte";
        }
    }
    return events;
}

} // namespace

TEST(Crc32, MatchesTheStandardCheckValue)
{
    const auto check = Bytes("123456789");
    EXPECT_EQ(Crc32(check), 0xCBF43926u);
    // Chained over two halves it gives the same value as over the whole.
    EXPECT_EQ(Crc32(std::span(check).subspan(4), Crc32(std::span(check).first(4))), 0xCBF43926u);
}

TEST(FrameEncoder, LaysOutHeaderPayloadAndCrc)
{
    const auto frame = EncodeFrame(kSend, 0x01020304, Bytes("\x40\x01"));
    const std::vector<uint8_t> header = {0x4B, 0x43, 1, 0x10, 4, 3, 2, 1, 2, 0, 0, 0, 0x40, 0x01};
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin()));
    const uint32_t crc = Crc32(std::span(frame).first(14));
    EXPECT_EQ(frame[14] | frame[15] << 8 | frame[16] << 16 | uint32_t(frame[17]) << 24, crc);
}

TEST(FrameEncoder, RefusesAnOversizedPayload)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> big(kMaxPayload + 1);
    EXPECT_FALSE(EncodeFrame(out, kSend, 1, big));
    EXPECT_TRUE(out.empty());
    big.pop_back();
    EXPECT_TRUE(EncodeFrame(out, kSend, 1, big));
    EXPECT_EQ(out.size(), kMaxFrame);
}

TEST(FrameDecoder, DecodesFramesSplitAtAnyPoint)
{
    std::vector<uint8_t> stream;
    EncodeFrame(stream, kHello, 1, Bytes("\x01\x01\x00\x00"));
    EncodeFrame(stream, ReplyType(kSend), 2, {});
    std::vector<uint8_t> large(5000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    EncodeFrame(stream, kDownloadChunk, 0xFFFFFFFF, large);

    for (size_t piece : {size_t(1), size_t(3), size_t(11), size_t(12), size_t(13), size_t(4096), stream.size()}) {
        FrameDecoder d;
        std::vector<Frame> frames;
        const auto events = FeedInPieces(d, stream, piece, &frames);
        ASSERT_EQ(events, std::vector<Result>(3, Result::Frame)) << "piece " << piece;
        EXPECT_EQ(frames[0].type, kHello);
        EXPECT_EQ(frames[0].request, 1u);
        EXPECT_EQ(frames[0].payload, Bytes("\x01\x01\x00\x00"));
        EXPECT_EQ(frames[1].type, 0x90);
        EXPECT_TRUE(frames[1].payload.empty());
        EXPECT_EQ(frames[2].request, 0xFFFFFFFFu);
        EXPECT_EQ(frames[2].payload, large);
        EXPECT_FALSE(d.midFrame());
    }
}

TEST(FrameDecoder, ReportsADamagedFrameAndStaysInStep)
{
    std::vector<uint8_t> stream = EncodeFrame(kSend, 1, Bytes("abc"));
    const size_t firstSize = stream.size();
    EncodeFrame(stream, kSend, 2, Bytes("def"));
    // Every single-bit flip in the CRC-covered part after the length field, or in the CRC itself.
    for (size_t byte = kHeaderSize; byte < firstSize; ++byte) {
        auto damaged = stream;
        damaged[byte] ^= 0x10;
        FrameDecoder d;
        std::vector<Frame> frames;
        EXPECT_EQ(FeedInPieces(d, damaged, 5, &frames), (std::vector<Result>{Result::Damaged, Result::Frame}))
            << "byte " << byte;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].request, 2u);
    }
    // A flipped type or request number is caught by the CRC too.
    auto damaged = stream;
    damaged[4] ^= 1;
    FrameDecoder d;
    EXPECT_EQ(FeedInPieces(d, damaged, 64).front(), Result::Damaged);
}

TEST(FrameDecoder, RefusesAnOversizedLengthBeforeAnyPayload)
{
    const std::vector<std::pair<uint32_t, Result>> cases = {
        {kMaxPayload, Result::NeedMore}, {kMaxPayload + 1, Result::ProtocolError},
        {0x7FFFFFFF, Result::ProtocolError}, {0xFFFFFFFF, Result::ProtocolError}};
    for (const auto &[length, expected] : cases) {
        std::vector<uint8_t> header = {0x4B, 0x43, 1, 0x90, 1, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(length >> (8 * i)));
        FrameDecoder d;
        size_t used = 0;
        EXPECT_EQ(d.Feed(header.data(), header.size(), &used), expected) << length;
        if (expected == Result::ProtocolError) {
            EXPECT_TRUE(d.failed());
            // It takes nothing more until reset, so no later byte can be misread as a frame.
            const auto good = EncodeFrame(kHello, 1, {});
            EXPECT_EQ(d.Feed(good.data(), good.size(), &used), Result::ProtocolError);
            EXPECT_EQ(used, 0u);
            d.Reset();
            EXPECT_EQ(d.Feed(good.data(), good.size(), &used), Result::Frame);
        }
    }
}

TEST(FrameDecoder, RefusesWrongMagicOrVersionAtOnce)
{
    const std::vector<std::vector<uint8_t>> cases = {{0x00}, {0x4B, 0x44}, {0x4B, 0x43, 2}, {0x43, 0x4B, 1}};
    for (const auto &bytes : cases) {
        FrameDecoder d;
        size_t used = 0;
        EXPECT_EQ(d.Feed(bytes.data(), bytes.size(), &used), Result::ProtocolError);
        EXPECT_LE(used, bytes.size());
    }
}

TEST(FrameDecoder, StopsAtTheEndOfTheFirstFrame)
{
    std::vector<uint8_t> stream = EncodeFrame(kSend, 7, Bytes("x"));
    const size_t first = stream.size();
    EncodeFrame(stream, kSend, 8, Bytes("y"));
    FrameDecoder d;
    size_t used = 0;
    ASSERT_EQ(d.Feed(stream.data(), stream.size(), &used), Result::Frame);
    EXPECT_EQ(used, first);
    EXPECT_EQ(d.frame().request, 7u);
    ASSERT_EQ(d.Feed(stream.data() + used, stream.size() - used, &used), Result::Frame);
    EXPECT_EQ(d.frame().request, 8u);
}
