#include "korcomm/protocol/Frame.h"
#include "tests/unit/protocol/FeedInPieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korcomm::protocol;
using Result = FrameDecoder::Result;

namespace {

bool Inside(const uint8_t *p, const std::vector<uint8_t> &buffer)
{
    return p >= buffer.data() && p < buffer.data() + buffer.size();
}

struct Decoded {
    std::vector<uint8_t> payload;
    bool inInput; // the payload was handed over where it lay in the input
    bool frameEmpty;
};

// Feeds `in` in pieces of `piece` bytes and records each frame's payload and where it lay.
std::vector<Decoded> FeedInPlace(FrameDecoder &d, const std::vector<uint8_t> &in, size_t piece)
{
    std::vector<Decoded> out;
    FeedInPieces(d, in, piece, [&](Result r) {
        if (r != Result::Frame) {
            ADD_FAILURE() << "unexpected result " << int(r);
            return false;
        }
        const auto p = d.payload();
        out.push_back({{p.begin(), p.end()}, !p.empty() && Inside(p.data(), in), d.frame().payload.empty()});
        return true;
    });
    return out;
}

std::vector<uint8_t> Pattern(size_t n, int seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

} // namespace

TEST(FrameDecoderInPlace, HandsOverABodyThatLiesWholeInOneFeedAndCopiesOneThatCameInPieces)
{
    const std::vector<std::vector<uint8_t>> payloads = {Pattern(4, 1), {}, Pattern(5000, 2), Pattern(4096, 3)};
    std::vector<uint8_t> stream;
    std::vector<size_t> bodyStart;
    for (size_t i = 0; i < payloads.size(); ++i) {
        bodyStart.push_back(stream.size() + kHeaderSize);
        EncodeFrame(stream, kSend, static_cast<uint32_t>(i + 1), payloads[i]);
    }
    // A body lies whole in a Feed when the piece that reaches it holds all of it from its first byte.
    struct Case {
        size_t piece;
        std::vector<bool> inPlace; // per frame with a payload
    };
    const Case cases[] = {
        {1, {false, false, false, false}},
        {13, {true, false, false, false}},
        {4096, {true, false, false, false}},
        {64 * 1024, {true, false, true, true}},
    };
    for (const Case &c : cases) {
        FrameDecoder d;
        d.SetInPlace(true);
        const auto decoded = FeedInPlace(d, stream, c.piece);
        ASSERT_EQ(decoded.size(), payloads.size()) << "piece " << c.piece;
        for (size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_EQ(decoded[i].payload, payloads[i]) << "piece " << c.piece << ", frame " << i;
            if (payloads[i].empty())
                continue;
            EXPECT_EQ(decoded[i].inInput, c.inPlace[i]) << "piece " << c.piece << ", frame " << i;
            // A payload read in place is not also in frame(): nobody may read a stale one there.
            EXPECT_EQ(decoded[i].frameEmpty, c.inPlace[i]) << "piece " << c.piece << ", frame " << i;
        }
    }
}

TEST(FrameDecoderInPlace, ReportsADamagedBodyReadInPlaceAndStaysInStep)
{
    std::vector<uint8_t> stream = EncodeFrame(kSend, 1, Pattern(300, 4));
    stream[kHeaderSize + 10] ^= 0x20;
    const std::vector<uint8_t> good = Pattern(20, 5);
    EncodeFrame(stream, kSend, 2, good);
    FrameDecoder d;
    d.SetInPlace(true);
    size_t used = 0;
    ASSERT_EQ(d.Feed(stream.data(), stream.size(), &used), Result::Damaged);
    size_t more = 0;
    ASSERT_EQ(d.Feed(stream.data() + used, stream.size() - used, &more), Result::Frame);
    EXPECT_EQ(d.frame().request, 2u);
    EXPECT_EQ(std::vector<uint8_t>(d.payload().begin(), d.payload().end()), good);
}

TEST(FrameDecoderInPlace, TakePayloadCopiesFromTheInputAndSwapsAnOwnedBody)
{
    const std::vector<uint8_t> first = Pattern(600, 6), second = Pattern(700, 7);
    std::vector<uint8_t> stream = EncodeFrame(kSend, 1, first);
    const size_t firstSize = stream.size();
    EncodeFrame(stream, kSend, 2, second);
    FrameDecoder d;
    d.SetInPlace(true);
    std::vector<uint8_t> kept;
    size_t used = 0;
    ASSERT_EQ(d.Feed(stream.data(), firstSize, &used), Result::Frame);
    d.TakePayload(kept);
    EXPECT_EQ(kept, first);
    EXPECT_FALSE(Inside(kept.data(), stream));
    // The second frame in two pieces: its body is the decoder's own, and moves over whole.
    ASSERT_EQ(d.Feed(stream.data() + firstSize, 100, &used), Result::NeedMore);
    ASSERT_EQ(d.Feed(stream.data() + firstSize + 100, stream.size() - firstSize - 100, &used), Result::Frame);
    const uint8_t *owned = d.payload().data();
    d.TakePayload(kept);
    EXPECT_EQ(kept, second);
    EXPECT_EQ(kept.data(), owned);
}

TEST(FrameDecoderInPlace, ALineDecoderAlwaysCopies)
{
    // A damaged frame on a line is searched again from the decoder's own copy of it.
    const std::vector<uint8_t> payload = Pattern(100, 8);
    const std::vector<uint8_t> stream = EncodeFrame(kSend, 1, payload);
    FrameDecoder d(FrameDecoder::Mode::Line);
    d.SetInPlace(true);
    const auto decoded = FeedInPlace(d, stream, stream.size());
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].payload, payload);
    EXPECT_FALSE(decoded[0].inInput);
}
