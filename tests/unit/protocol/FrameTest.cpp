/*
 * Checks the frame format end to end. EncodeFrame, or StartFrame followed by SealFrame, writes 12
 * header bytes and their CRC, then the payload and the payload's CRC. FrameDecoder::Feed takes
 * such a stream in pieces of any size and reports one event per call (Frame, NeedMore, Damaged,
 * ProtocolError or OldVersion), along with how many bytes it used. Stream-mode decoders refuse a
 * bad header outright, while Line-mode decoders resynchronise: they use pending() and zero-byte
 * Feeds to search bytes they already hold, and DropPartial when the line falls silent. Crc32 and
 * Crc32Combine are measured against a plain table-driven reference.
 */
#include "korcomm/protocol/Frame.h"
#include "tests/unit/protocol/FeedInPieces.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <cstring>
#include <random>
#include <string>

using namespace korcomm::protocol;
using Result = FrameDecoder::Result;

namespace {

std::vector<uint8_t> Bytes(const std::string &s)
{
    // Each char keeps its byte value, so escapes like "\x40\x01" give exactly those two bytes.
    return {s.begin(), s.end()};
}

// Feeds all bytes in pieces of `piece` and collects every event the decoder reports.
std::vector<Result> FeedInPieces(FrameDecoder &d, const std::vector<uint8_t> &in, size_t piece,
                                 std::vector<Frame> *frames = nullptr)
{
    std::vector<Result> events;
    ::FeedInPieces(d, in, piece, [&](Result r) {
        events.push_back(r);
        if (r == Result::Frame && frames)
            frames->push_back(d.frame());
        // Returning false ends the feeding at a ProtocolError, since the decoder takes no further
        // bytes after one.
        return r != Result::ProtocolError;
    });
    return events;
}

} // namespace

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    // Little-endian read; the top byte is widened to uint32_t before its shift by 24, because a
    // byte promoted to int and shifted into bit 31 would overflow int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(FrameEncoder, LaysOutHeaderWithItsOwnCrcThenPayloadAndItsCrc)
{
    const auto frame = EncodeFrame(kSend, 0x01020304, Bytes("\x40\x01"));
    // 'K', 'C', version 2, type kSend (0x10), request 0x01020304 with its lowest byte first,
    // payload length 2.
    const std::vector<uint8_t> header = {0x4B, 0x43, 2, 0x10, 4, 3, 2, 1, 2, 0, 0, 0};
    // 22 bytes = 12 header bytes + 4 header CRC + 2 payload + 4 payload CRC.
    ASSERT_EQ(frame.size(), 22u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin()));
    EXPECT_EQ(U32At(frame, 12), Crc32(std::span(frame).first(12)));
    EXPECT_EQ(frame[16], 0x40);
    EXPECT_EQ(frame[17], 0x01);
    EXPECT_EQ(U32At(frame, 18), Crc32(std::span(frame).subspan(16, 2)));
    // No payload: its CRC is the CRC of nothing.
    const auto empty = EncodeFrame(kHello, 1, {});
    // kFrameOverhead is what an empty frame takes: the 16-byte header with its CRC, plus a 4-byte
    // payload CRC.
    ASSERT_EQ(empty.size(), kFrameOverhead);
    EXPECT_EQ(U32At(empty, 16), 0u);
}

TEST(FrameEncoder, InPlaceEncodingGivesTheSameBytes)
{
    std::vector<uint8_t> out = {0xAA}; // appended behind what is there
    // StartFrame appends a header for a 3-byte payload and returns where the payload goes, here 1
    // + 16 = 17, behind the existing 0xAA.
    const size_t at = StartFrame(out, kDownloadChunk, 9, 3);
    std::memcpy(out.data() + at, "abc", 3);
    // Once the payload is written in place, SealFrame completes the frame, which must then match
    // EncodeFrame byte for byte.
    SealFrame(out, at);
    std::vector<uint8_t> expected = {0xAA};
    EncodeFrame(expected, kDownloadChunk, 9, Bytes("abc"));
    EXPECT_EQ(out, expected);
}

TEST(FrameEncoder, RefusesAnOversizedPayload)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> big(kMaxPayload + 1);
    EXPECT_FALSE(EncodeFrame(out, kSend, 1, big));
    // A refused payload leaves the output vector untouched.
    EXPECT_TRUE(out.empty());
    big.pop_back();
    EXPECT_TRUE(EncodeFrame(out, kSend, 1, big));
    // The largest allowed payload fills exactly kMaxFrame bytes.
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

    // Pieces of 11, 12 and 13 bytes end just before, inside and after the 12 header bytes, and
    // 4096 splits the 5000-byte payload.
    for (size_t piece : {size_t(1), size_t(3), size_t(11), size_t(12), size_t(13), size_t(4096), stream.size()}) {
        FrameDecoder d;
        std::vector<Frame> frames;
        const auto events = FeedInPieces(d, stream, piece, &frames);
        ASSERT_EQ(events, std::vector<Result>(3, Result::Frame)) << "piece " << piece;
        EXPECT_EQ(frames[0].type, kHello);
        EXPECT_EQ(frames[0].request, 1u);
        EXPECT_EQ(frames[0].payload, Bytes("\x01\x01\x00\x00"));
        // ReplyType(kSend) comes out as 0x90.
        EXPECT_EQ(frames[1].type, 0x90);
        EXPECT_TRUE(frames[1].payload.empty());
        EXPECT_EQ(frames[2].request, 0xFFFFFFFFu);
        EXPECT_EQ(frames[2].payload, large);
        // After the last frame nothing partial is held.
        EXPECT_FALSE(d.midFrame());
    }
}

TEST(FrameDecoder, ReportsADamagedFrameAndStaysInStep)
{
    std::vector<uint8_t> stream = EncodeFrame(kSend, 1, Bytes("abc"));
    const size_t firstSize = stream.size();
    EncodeFrame(stream, kSend, 2, Bytes("def"));
    // Every single-bit flip in the payload or in its CRC.
    for (size_t byte = kHeaderSize; byte < firstSize; ++byte) {
        auto damaged = stream;
        damaged[byte] ^= 0x10;
        FrameDecoder d;
        std::vector<Frame> frames;
        // The header checked out, so the whole damaged frame is skipped by its length, and frame 2
        // is still decoded.
        EXPECT_EQ(FeedInPieces(d, damaged, 5, &frames), (std::vector<Result>{Result::Damaged, Result::Frame}))
            << "byte " << byte;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].request, 2u);
    }
    // A flipped type, request number or length is caught by the header CRC before any payload is awaited.
    for (size_t byte : {size_t(3), size_t(4), size_t(9), size_t(13)}) {
        auto damaged = stream;
        damaged[byte] ^= 1;
        FrameDecoder d;
        size_t used = 0;
        // The error comes as soon as the 16th header byte arrives, without waiting for any
        // payload.
        EXPECT_EQ(d.Feed(damaged.data(), kHeaderSize, &used), Result::ProtocolError) << "byte " << byte;
    }
}

TEST(FrameDecoder, RefusesAnOversizedLengthBeforeAnyPayload)
{
    // A header claiming exactly kMaxPayload is accepted and waits for its body, so NeedMore is
    // returned.
    const std::vector<std::pair<uint32_t, Result>> cases = {{kMaxPayload, Result::NeedMore},
                                                            {kMaxPayload + 1, Result::ProtocolError},
                                                            {0x7FFFFFFF, Result::ProtocolError},
                                                            {0xFFFFFFFF, Result::ProtocolError}};
    for (const auto &[length, expected] : cases) {
        std::vector<uint8_t> header = {0x4B, 0x43, kVersion, 0x90, 1, 0, 0, 0};
        // The length goes in bytes 8 to 11, lowest byte first.
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(length >> (8 * i)));
        // Pads 4 zero bytes where the header CRC goes, bytes 12 to 15, which ResealHeader then
        // fills in.
        header.resize(kHeaderSize);
        ResealHeader(header.data()); // a header that checks out: only the bound stops it
        FrameDecoder d;
        size_t used = 0;
        EXPECT_EQ(d.Feed(header.data(), header.size(), &used), expected) << length;
        if (expected == Result::ProtocolError) {
            EXPECT_TRUE(d.failed());
            // It takes nothing more until reset, so no later byte can be misread as a frame.
            const auto good = EncodeFrame(kHello, 1, {});
            EXPECT_EQ(d.Feed(good.data(), good.size(), &used), Result::ProtocolError);
            // A failed decoder uses no bytes at all.
            EXPECT_EQ(used, 0u);
            d.Reset();
            EXPECT_EQ(d.Feed(good.data(), good.size(), &used), Result::Frame);
        }
    }
}

TEST(FrameDecoder, RefusesWrongMagicOrVersionAtOnce)
{
    // Cases: a wrong first byte, a wrong second byte, version 3, version 1, and the two magic
    // bytes swapped.
    const std::vector<std::vector<uint8_t>> cases = {
        {0x00}, {0x4B, 0x44}, {0x4B, 0x43, 3}, {0x4B, 0x43, 1}, {0x43, 0x4B, 2}};
    for (const auto &bytes : cases) {
        FrameDecoder d;
        size_t used = 0;
        EXPECT_EQ(d.Feed(bytes.data(), bytes.size(), &used), Result::ProtocolError);
        // Refusal may come at the first wrong byte, before all the given bytes are used.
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
    // Feed stops at a frame's last byte, so the caller passes the rest on in the next call.
    EXPECT_EQ(used, first);
    EXPECT_EQ(d.frame().request, 7u);
    ASSERT_EQ(d.Feed(stream.data() + used, stream.size() - used, &used), Result::Frame);
    EXPECT_EQ(d.frame().request, 8u);
}

// ---- CRC-32 ----

namespace {

// The table-driven CRC-32 the protocol used before the carry-less-multiply one: the reference.
uint32_t TableCrc32(std::span<const uint8_t> bytes, uint32_t crc = 0)
{
    // Built once, on the first call, because a static local is initialised only once.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The CRC is inverted before and after, so passing an earlier result as crc continues that CRC
    // over further bytes.
    crc = ~crc;
    for (uint8_t b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace

TEST(Crc32, MatchesTheKnownVectors)
{
    const std::vector<std::pair<std::string, uint32_t>> vectors = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"message digest", 0x20159D7Fu},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const auto &[text, crc] : vectors)
        EXPECT_EQ(Crc32(Bytes(text)), crc) << '"' << text << '"';
    // Chained over two halves it gives the same value as over the whole.
    const auto check = Bytes("123456789");
    // The last five bytes are seeded with the CRC of the first four and must give the CRC of all
    // nine.
    EXPECT_EQ(Crc32(std::span(check).subspan(4), Crc32(std::span(check).first(4))), 0xCBF43926u);
}

TEST(Crc32, AgreesWithTheTableImplementationOnEveryLengthAndAlignment)
{
    // A fixed seed makes every run test the same bytes.
    std::mt19937 random(20240318);
    std::vector<uint8_t> buffer(4096 + 64);
    for (auto &b : buffer)
        b = static_cast<uint8_t>(random());
    for (size_t length = 0; length <= 4096; ++length) {
        // The start moves too, so unaligned heads and tails of every size are covered.
        const size_t start = length % 61;
        const std::span<const uint8_t> piece(buffer.data() + start, length);
        ASSERT_EQ(Crc32(piece), TableCrc32(piece)) << "length " << length;
    }
    // Chained from an arbitrary earlier value.
    EXPECT_EQ(Crc32(std::span(buffer).subspan(100, 1000), 0x12345678u),
              TableCrc32(std::span(buffer).subspan(100, 1000), 0x12345678u));
}

TEST(Crc32, AgreesWithTheTableImplementationOnLargeBuffers)
{
    std::mt19937 random(4711);
    // 65536 + 4 + 3 leaves a short tail; the last size is 8 MiB plus 13 bytes.
    for (size_t size : {size_t(65536), size_t(65536 + 4 + 3), size_t(1) << 20, (size_t(8) << 20) + 13}) {
        std::vector<uint8_t> buffer(size);
        for (auto &b : buffer)
            b = static_cast<uint8_t>(random());
        EXPECT_EQ(Crc32(buffer), TableCrc32(buffer)) << size;
        // A running CRC over chunks equals the CRC of the whole, as downloads keep it.
        uint32_t running = 0;
        for (size_t at = 0; at < size; at += 32768)
            running = Crc32(std::span(buffer).subspan(at, std::min<size_t>(32768, size - at)), running);
        EXPECT_EQ(running, TableCrc32(buffer)) << size;
    }
}

TEST(Crc32, CombinesAndSplitsTheCrcsOfTwoParts)
{
    std::mt19937 random(1509);
    std::vector<uint8_t> buffer(70000);
    for (auto &b : buffer)
        b = static_cast<uint8_t>(random());
    const std::span<const uint8_t> all(buffer);
    // Splits of every kind: empty parts, single bytes, a chunk header before a chunk, lengths in a row
    // and alternating (the shift of the last length is kept).
    const std::pair<size_t, size_t> cases[] = {{0, 0},     {0, 1},     {1, 0},     {1, 1},        {8, 32768},
                                               {8, 32768}, {8, 65528}, {3, 4093},  {65536, 4464}, {8, 32768},
                                               {70000, 0}, {0, 70000}, {12345, 1}, {1, 69999}};
    for (const auto &[a, b] : cases) {
        // a + b never exceeds 70000, the buffer size, as in {65536, 4464}.
        const auto first = all.subspan(0, a), second = all.subspan(a, b), both = all.subspan(0, a + b);
        // Crc32Combine takes the first part's CRC, the second part's CRC and the second part's
        // length, and gives the CRC of both parts joined.
        EXPECT_EQ(Crc32Combine(Crc32(first), Crc32(second), b), TableCrc32(both)) << a << "+" << b;
        // The CRC of the second part alone, from the CRC of the whole and of the first part.
        EXPECT_EQ(Crc32Combine(Crc32(first), Crc32(both), b), TableCrc32(second)) << a << "+" << b;
    }
}

TEST(FrameDecoder, GivesThePayloadCrcOfTheFrameDecoded)
{
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto wire = EncodeFrame(kDownloadChunk, 7, payload);
    FrameDecoder d;
    size_t used = 0;
    ASSERT_EQ(d.Feed(wire.data(), wire.size(), &used), Result::Frame);
    // payloadCrc() is the CRC of the payload alone, header excluded.
    EXPECT_EQ(d.payloadCrc(), TableCrc32(payload));
}

// ---- serial lines: resynchronisation ----

namespace {

struct LineRun {
    std::vector<uint32_t> requests; // of the frames decoded, in order
    // Count of Damaged events.
    int damaged = 0;
};

LineRun FeedLine(const std::vector<uint8_t> &stream, size_t piece)
{
    FrameDecoder d(FrameDecoder::Mode::Line);
    LineRun run;
    size_t pos = 0;
    for (;;) {
        const size_t n = std::min(piece, stream.size() - pos);
        size_t used = 0;
        const Result r = d.Feed(stream.data() + pos, n, &used);
        pos += used;
        if (r == Result::Frame)
            run.requests.push_back(d.frame().request);
        if (r == Result::Damaged)
            ++run.damaged;
        // Line mode resynchronises instead of failing, so ProtocolError counts as an error here.
        EXPECT_NE(r, Result::ProtocolError) << "a line never gives up";
        // Stops only when all input is used and the decoder holds nothing left to search; until
        // then it keeps calling Feed, with zero bytes if need be.
        if (r == Result::NeedMore && pos == stream.size() && !d.pending())
            break;
    }
    return run;
}

} // namespace

TEST(LineDecoder, FindsTheNextFrameAfterAnyDamage)
{
    // The payload contains 'K', 'C' and "KC", so a search for the magic meets false starts inside
    // bodies.
    const auto good = [](uint32_t request) { return EncodeFrame(kSend, request, Bytes("payload with K C in it KC")); };
    // `s`, then a good frame for each of `requests`.
    const auto followedBy = [&](std::vector<uint8_t> s, std::initializer_list<uint32_t> requests) {
        for (uint32_t r : requests) {
            const auto f = good(r);
            s.insert(s.end(), f.begin(), f.end());
        }
        return s;
    };
    struct Case {
        const char *what;
        std::function<std::vector<uint8_t>()> make;
        std::vector<uint32_t> requests;
        int damaged;
    };
    const std::vector<Case> cases = {
        {"garbage before a frame",
         [&] {
             // Contains 'K', 'C', 2, a false header start whose header CRC fails; garbage is not
             // counted as Damaged.
             std::vector<uint8_t> s = {0x00, 'K', 0xFF, 'K', 'C', 0x02, 0x7E, 'K'};
             return followedBy(s, {1});
         },
         {1},
         0},
        {"a damaged length within bounds",
         [&] {
             auto s = good(1);
             // The payload length is 25 (0x19), so the length becomes 0xEA19 = 59929; the header
             // CRC fails, so no body is awaited and no Damaged is counted.
             s[9] = 0xEA; // 60,000-odd bytes claimed
             return followedBy(s, {2});
         },
         {2},
         0},
        {"a damaged payload",
         [&] {
             auto s = good(1);
             s[kHeaderSize + 3] ^= 0x40;
             return followedBy(s, {2});
         },
         {2},
         1},
        {"bytes lost inside a frame: the next begins inside the body taken for it",
         [&] {
             auto s = good(1);
             // With 6 bytes gone, the 29 bytes taken as frame 1's payload and CRC reach 6 bytes
             // into frame 2; its CRC fails, and frame 2 is then found in the held copy.
             s.erase(s.begin() + kHeaderSize + 2, s.begin() + kHeaderSize + 8);
             return followedBy(s, {2, 3});
         },
         {2, 3},
         1},
        {"one byte lost: the next frame starts in the last byte of the payload CRC taken for this one",
         [&] {
             auto s = good(1);
             // Case with a single byte lost from frame 1's payload.
             s.erase(s.begin() + kHeaderSize + 5);
             return followedBy(s, {2, 3});
         },
         {2, 3},
         1},
        {"half a header",
         [&] {
             auto s = good(1);
             // Only the first 7 bytes of a header arrive.
             s.resize(7);
             return followedBy(s, {2});
         },
         {2},
         0},
        {"a frame of the old version",
         [&] {
             // A version-1 header is no frame to this decoder; it is skipped without a Damaged
             // event.
             std::vector<uint8_t> s = {'K', 'C', 1, kSend, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             return followedBy(s, {2});
         },
         {2},
         0},
    };
    for (const auto &c : cases) {
        const auto stream = c.make();
        // Pieces of 1, 5 and 16 bytes, and the whole stream at once.
        for (size_t piece : {size_t(1), size_t(5), size_t(16), stream.size()}) {
            const LineRun run = FeedLine(stream, piece);
            EXPECT_EQ(run.requests, c.requests) << c.what << ", piece " << piece;
            EXPECT_EQ(run.damaged, c.damaged) << c.what << ", piece " << piece;
        }
    }
}

TEST(LineDecoder, DropsAPartialFrameWhenTheLineFallsSilent)
{
    const auto frame = EncodeFrame(kSend, 1, Bytes("abcdef"));
    FrameDecoder d(FrameDecoder::Mode::Line);
    size_t used = 0;
    ASSERT_EQ(d.Feed(frame.data(), kHeaderSize + 2, &used), Result::NeedMore);
    EXPECT_TRUE(d.midFrame());
    // The frame is 16 + 6 + 4 = 26 bytes, and 18 have arrived, so 8 remain.
    EXPECT_EQ(d.bodyRemaining(), frame.size() - kHeaderSize - 2);
    d.DropPartial();
    EXPECT_FALSE(d.midFrame());
    // After the drop, the same frame fed from its start decodes whole.
    ASSERT_EQ(d.Feed(frame.data(), frame.size(), &used), Result::Frame);
    EXPECT_EQ(d.frame().payload, Bytes("abcdef"));
}

TEST(FrameDecoder, AnOldVersionFrameIsSkippedWholeWhenTheDeviceAnswersIt)
{
    std::vector<uint8_t> old = {'K', 'C', 1, kHello, 7, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    const auto next = EncodeFrame(kHello, 8, Bytes("\x02\x02\x00\x00"));
    old.insert(old.end(), next.begin(), next.end());
    // Built with true as the second argument, as a device's decoder is, unlike the library's one
    // below.
    FrameDecoder device(FrameDecoder::Mode::Stream, true);
    size_t used = 0;
    ASSERT_EQ(device.Feed(old.data(), old.size(), &used), Result::OldVersion);
    EXPECT_EQ(device.frame().request, 7u);
    // 20 = 12 header bytes + 4 payload bytes + 4 CRC bytes, so the next frame starts at once.
    EXPECT_EQ(used, 20u);
    ASSERT_EQ(device.Feed(old.data() + used, old.size() - used, &used), Result::Frame);
    // The library never reads the old format: to it this is a bad header.
    FrameDecoder library;
    EXPECT_EQ(library.Feed(old.data(), old.size(), &used), Result::ProtocolError);
}

namespace {

// A version-1 frame: 12-byte header, payload, one CRC over both.
std::vector<uint8_t> OldFrame(uint32_t request, const std::vector<uint8_t> &payload, bool goodCrc = true)
{
    // Version 1 has no header CRC; the request and length follow the type, lowest byte first.
    std::vector<uint8_t> f = {'K', 'C', kOldVersion, kHello};
    for (uint32_t v : {request, static_cast<uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    // With goodCrc false, the lowest bit of the CRC is flipped, so the check fails.
    const uint32_t crc = Crc32(f) ^ (goodCrc ? 0u : 1u);
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return f;
}

// What a device's line decoder reports for a stream fed in pieces: each frame's and each
// old-version frame's request number, in order ("old 7" for the latter).
std::vector<std::string> DeviceLineEvents(const std::vector<uint8_t> &stream, size_t piece)
{
    // A Line-mode decoder built with true, as in the stream-mode device test above.
    FrameDecoder d(FrameDecoder::Mode::Line, true);
    std::vector<std::string> events;
    size_t pos = 0;
    for (;;) {
        size_t used = 0;
        const Result r = d.Feed(stream.data() + pos, std::min(piece, stream.size() - pos), &used);
        pos += used;
        if (r == Result::Frame)
            events.push_back(std::to_string(d.frame().request));
        if (r == Result::OldVersion)
            events.push_back("old " + std::to_string(d.frame().request));
        // Same stop rule as FeedLine.
        if (r == Result::NeedMore && pos == stream.size() && !d.pending())
            break;
    }
    return events;
}

} // namespace

TEST(LineDecoder, AVersionOneHeaderIsTrustedForNothingButAWholeCheckedFrameIsAnswered)
{
    const auto request = EncodeFrame(kSend, 6, Bytes("ok"));
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> s;
        for (const auto &p : parts)
            s.insert(s.end(), p.begin(), p.end());
        return s;
    };
    // A header that claims 60000 bytes: taken at its word, it would swallow the request behind it.
    std::vector<uint8_t> claim = OldFrame(7, {});
    // Bytes 8 and 9 make the length 0xEA60 = 60000.
    claim[8] = 0x60, claim[9] = 0xEA;
    // Keeps only the 12 header bytes of the version-1 frame.
    claim.resize(kOldHeaderSize);
    // A version-1 frame inside a version-2 payload is that payload, not a frame.
    const auto carrier = EncodeFrame(kSend, 9, OldFrame(8, {1, 1, 0, 0}));
    const struct {
        const char *what;
        std::vector<uint8_t> stream;
        std::vector<std::string> events;
    } cases[] = {
        {"a long claim, then a request", join({claim, request}), {"6"}},
        {"a long claim, a request, then a whole version-1 frame",
         join({claim, request, OldFrame(7, {1, 1, 0, 0})}),
         {"6", "old 7"}},
        {"a whole, checked version-1 frame, then a request",
         join({OldFrame(7, {1, 1, 0, 0}), request}),
         {"old 7", "6"}},
        {"a version-1 frame whose CRC fails", join({OldFrame(7, {1, 1, 0, 0}, false), request}), {"6"}},
        {"noise with a false start before a version-1 frame",
         join({{'K', 'C', 2, 'K'}, OldFrame(7, {}), request}),
         {"old 7", "6"}},
        {"a version-1 frame carried in a request's payload", join({carrier, request}), {"9", "6"}},
    };
    for (const auto &c : cases) {
        // Every case must give the same events for pieces of 1, 3 and 16 bytes, and for the whole
        // stream at once.
        for (size_t piece : {size_t(1), size_t(3), size_t(16), c.stream.size()})
            EXPECT_EQ(DeviceLineEvents(c.stream, piece), c.events) << c.what << ", piece " << piece;
    }
}

TEST(LineDecoder, ARequestInsideAPartialFrameDroppedOnSilenceIsFound)
{
    // The first frame lost most of its payload; the next arrived whole inside what was taken for it.
    auto stream = EncodeFrame(kSend, 1, std::vector<uint8_t>(1000, 0x11));
    // Keeps the header and 10 of the 1004 body bytes (1000 of payload, 4 of CRC).
    stream.resize(kHeaderSize + 10);
    const auto whole = EncodeFrame(kSend, 2, Bytes("abc"));
    stream.insert(stream.end(), whole.begin(), whole.end());
    FrameDecoder d(FrameDecoder::Mode::Line);
    size_t used = 0;
    // Frame 2's 23 bytes are taken as part of frame 1's body, which then holds 33 of its 1004
    // bytes, so the decoder still waits.
    ASSERT_EQ(d.Feed(stream.data(), stream.size(), &used), Result::NeedMore);
    ASSERT_TRUE(d.midFrame());
    d.DropPartial();
    // The dropped body's bytes are kept, to be searched for a frame.
    ASSERT_TRUE(d.pending());
    // A zero-byte Feed searches the held bytes and finds frame 2 whole among them.
    ASSERT_EQ(d.Feed(stream.data(), 0, &used), Result::Frame);
    EXPECT_EQ(d.frame().request, 2u);
    EXPECT_EQ(d.frame().payload, Bytes("abc"));
    EXPECT_EQ(d.Feed(stream.data(), 0, &used), Result::NeedMore);
    // The held bytes are used up, so the caller can wait for new input.
    EXPECT_FALSE(d.pending());
    // A partial header goes too; the bytes after its first are searched, and a frame behind them is whole.
    const auto next = EncodeFrame(kSend, 3, Bytes("x"));
    // Nine bytes of a header, not enough to check it.
    ASSERT_EQ(d.Feed(next.data(), 9, &used), Result::NeedMore);
    d.DropPartial();
    EXPECT_EQ(d.Feed(next.data(), 0, &used), Result::NeedMore);
    // No stale bytes remain to swallow the frame, so it decodes from its first byte.
    ASSERT_EQ(d.Feed(next.data(), next.size(), &used), Result::Frame);
    EXPECT_EQ(d.frame().request, 3u);
}

TEST(LineDecoder, AResyncOntoAnOldVersionHeaderKeepsTheBytesBehindIt)
{
    // A bad header whose fourth byte starts an old-version frame: after the resync more than that
    // frame's 12-byte header is already held.
    std::vector<uint8_t> stream = {'K', 'C', 2};
    const auto old = OldFrame(5, {});
    stream.insert(stream.end(), old.begin(), old.end());
    const auto next = EncodeFrame(kSend, 6, Bytes("ok"));
    stream.insert(stream.end(), next.begin(), next.end());
    for (size_t piece : {size_t(1), size_t(3), stream.size()}) {
        // The old frame is found, and the request after it is not lost.
        EXPECT_EQ(DeviceLineEvents(stream, piece), (std::vector<std::string>{"old 5", "6"})) << "piece " << piece;
    }
}
