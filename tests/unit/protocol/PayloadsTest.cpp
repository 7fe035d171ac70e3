/*
 * Checks the protocol payload codecs in tests/unit/protocol. Each Build function's output must
 * parse back through its Parse counterpart into the same field values, and every parser must
 * refuse a buffer that is cut short or carries one byte too many. Further cases check that a send
 * reply's count matches its length, the bounds a download-begin reply puts on window and chunk
 * size, and both block forms SendBlockData accepts.
 */
#include "korcomm/protocol/Payloads.h"

#include <gtest/gtest.h>

using namespace korcomm::protocol;

TEST(Payloads, RoundTripEveryMessage)
{
    // 3000000000 is above the largest signed 32-bit value and 65536 needs more than 16 bits, so
    // both must come back unchanged through the unsigned fields.
    HelloReply hello{1, 3000000000u, 65536};
    HelloReply hello2;
    ASSERT_TRUE(ParseHelloReply(BuildHelloReply(hello), hello2));
    EXPECT_EQ(hello2.serialNumber, 3000000000u);
    EXPECT_EQ(hello2.maxPayload, 65536u);

    DownloadBegin begin{2, 4, 123456, "fw.xml"};
    DownloadBegin begin2;
    ASSERT_TRUE(ParseDownloadBegin(BuildDownloadBegin(begin), begin2));
    EXPECT_EQ(begin2.kind, 2);
    EXPECT_EQ(begin2.target, 4);
    EXPECT_EQ(begin2.totalSize, 123456u);
    EXPECT_EQ(begin2.name, "fw.xml");

    const std::vector<uint8_t> data = {1, 2, 3};
    SendReply reply;
    // The two trailing arguments become the reply's two trailer bytes, checked below as trailer[0]
    // and trailer[1].
    const auto replyBytes = BuildSendReply(data, 0x40, 0x01);
    ASSERT_TRUE(ParseSendReply(replyBytes, reply));
    EXPECT_TRUE(std::equal(reply.data.begin(), reply.data.end(), data.begin(), data.end()));
    EXPECT_EQ(reply.trailer[0], 0x40);
    EXPECT_EQ(reply.trailer[1], 0x01);

    std::vector<uint8_t> chunk;
    // The chunk buffer starts empty, so after the append its size must be exactly the header plus
    // the three data bytes, as the last check below asserts.
    AppendDownloadChunk(chunk, 65532, kChunkAcknowledge, data);
    DownloadChunk chunk2;
    ASSERT_TRUE(ParseDownloadChunk(chunk, chunk2));
    EXPECT_EQ(chunk2.offset, 65532u);
    EXPECT_EQ(chunk2.flags, kChunkAcknowledge);
    EXPECT_EQ(chunk2.data.size(), 3u);
    EXPECT_EQ(chunk.size(), kChunkHeaderSize + 3);

    // 0xCAFEBABE has its top bit set, so a parser that read the value as signed would not compare
    // equal to the unsigned literal.
    SetParameter set{0x1234, 0xCAFEBABE}, set2;
    ASSERT_TRUE(ParseSetParameter(BuildSetParameter(set), set2));
    EXPECT_EQ(set2.id, 0x1234);
    EXPECT_EQ(set2.value, 0xCAFEBABEu);

    int32_t code = 0;
    ASSERT_TRUE(ParseError(BuildError(10013), code));
    EXPECT_EQ(code, 10013);

    ScanAnswer scan{4711, 7501}, scan2;
    ASSERT_TRUE(ParseScanAnswer(BuildScanAnswer(scan), scan2));
    EXPECT_EQ(scan2.serialNumber, 4711u);
    EXPECT_EQ(scan2.tcpPort, 7501);
}

TEST(Payloads, RefuseEveryTruncationAndEveryExtraByte)
{
    // Each message is built with default or small values; only the byte length matters for the
    // cuts below.
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> messages = {
        {"hello", BuildHelloReply({})},
        {"begin", BuildDownloadBegin({1, 0, 10, "a.ram"})},
        {"beginReply", BuildDownloadBeginReply({})},
        {"send", BuildSendReply(std::vector<uint8_t>{9, 9}, 0, 0)},
        {"progress", BuildProgress({2, 50})},
        {"set", BuildSetParameter({1, 2})},
        {"scan", BuildScanAnswer({1, 2})},
    };
    for (const auto &[name, bytes] : messages) {
        // cut runs from 0 to size + 1: every cut below size is a truncation, cut == size is the
        // whole message, and cut == size + 1 is the whole message plus one appended zero byte.
        for (size_t cut = 0; cut <= bytes.size() + 1; ++cut) {
            // std::min keeps the copy inside the buffer when cut is size + 1; the extra byte is
            // pushed separately.
            std::vector<uint8_t> p(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(cut, bytes.size())));
            if (cut > bytes.size())
                p.push_back(0);
            const bool whole = cut == bytes.size();
            // A fresh output object of every type is made on each pass, so no parse can see values
            // left by an earlier one.
            HelloReply h;
            DownloadBegin b;
            DownloadBeginReply br;
            SendReply s;
            Progress pr;
            SetParameter sp;
            ScanAnswer sa;
            bool ok = false;
            // name is a const char pointer, so it is turned into a std::string for the comparisons
            // to compare text rather than addresses.
            const std::string n = name;
            if (n == "hello")
                ok = ParseHelloReply(p, h);
            if (n == "begin")
                ok = ParseDownloadBegin(p, b);
            if (n == "beginReply")
                ok = ParseDownloadBeginReply(p, br);
            if (n == "send")
                ok = ParseSendReply(p, s);
            if (n == "progress")
                ok = ParseProgress(p, pr);
            if (n == "set")
                ok = ParseSetParameter(p, sp);
            if (n == "scan")
                ok = ParseScanAnswer(p, sa);
            EXPECT_EQ(ok, whole) << name << " cut at " << cut;
        }
    }
}

TEST(Payloads, SendReplyCountMustMatchItsLength)
{
    // The count sits in the first four bytes, lowest byte first, so setting p[0] to 11 makes it
    // claim 11 bytes while only 10 follow.
    auto p = BuildSendReply(std::vector<uint8_t>(10, 0xAA), 0, 0);
    SendReply reply;
    p[0] = 11; // claims one byte more than it carries
    EXPECT_FALSE(ParseSendReply(p, reply));
    p[0] = 0xFF;
    // With bytes 1 and 2 still zero, the count becomes 0xFF0000FF, that is 4278190335, far beyond
    // the buffer.
    p[3] = 0xFF; // a count near 4 GiB
    EXPECT_FALSE(ParseSendReply(p, reply));
    // A count above the record's 4096 is the library's to judge; the parser only checks consistency.
    EXPECT_TRUE(ParseSendReply(BuildSendReply(std::vector<uint8_t>(5000), 0, 0), reply));
    EXPECT_EQ(reply.data.size(), 5000u);
}

// Window and chunk size must each lie from 1 up to kWindowMax and kChunkDataMax inclusive; zero
// and one above the maximum are refused.
TEST(Payloads, DownloadBeginReplyBoundsWindowAndChunk)
{
    DownloadBeginReply r;
    EXPECT_FALSE(ParseDownloadBeginReply(BuildDownloadBeginReply({0, 1024}), r));
    EXPECT_FALSE(ParseDownloadBeginReply(BuildDownloadBeginReply({kWindowMax + 1, 1024}), r));
    EXPECT_FALSE(ParseDownloadBeginReply(BuildDownloadBeginReply({8, 0}), r));
    EXPECT_FALSE(ParseDownloadBeginReply(BuildDownloadBeginReply({8, kChunkDataMax + 1}), r));
    EXPECT_TRUE(ParseDownloadBeginReply(BuildDownloadBeginReply({kWindowMax, kChunkDataMax}), r));
}

// A block whose first byte is nonzero is the short form, with that byte as the count. A first byte
// of zero starts the long form, whose next two bytes are the count, high byte first. On success
// the span points at the data bytes only.
TEST(SendBlock, AcceptsBothFormsWithinTheirBounds)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> block;
        bool valid;
        size_t count;
    };
    // 00 10 00 is the long form with count 0x1000, that is 4096, followed by exactly that many
    // bytes.
    std::vector<uint8_t> long4096 = {0x00, 0x10, 0x00};
    long4096.resize(3 + 4096, 0x55);
    // 0x1001 is 4097, one past the largest long block, so it must be refused even though all its
    // bytes are present.
    std::vector<uint8_t> long4097 = {0x00, 0x10, 0x01};
    long4097.resize(3 + 4097, 0x55);
    // 0xFF is a short count of 255, and resizing to 256 supplies the one count byte plus 255 data
    // bytes.
    std::vector<uint8_t> short255 = {0xFF};
    short255.resize(256, 1);
    const std::vector<Case> cases = {
        {"short 02 40 01", {0x02, 0x40, 0x01}, true, 2},
        {"short 255", short255, true, 255},
        {"long 00 00 02 40 01", {0x00, 0x00, 0x02, 0x40, 0x01}, true, 2},
        {"long 4096", long4096, true, 4096},
        {"long 4097", long4097, false, 0},
        {"long count 0", {0x00, 0x00, 0x00}, false, 0},
        {"short truncated", {0x03, 0x01}, false, 0},
        {"long header truncated", {0x00, 0x01}, false, 0},
        {"empty", {}, false, 0},
    };
    for (const auto &c : cases) {
        std::span<const uint8_t> data;
        const bool ok = SendBlockData(c.block.data(), c.block.size(), data);
        EXPECT_EQ(ok, c.valid) << c.what;
        if (ok) {
            EXPECT_EQ(data.size(), c.count) << c.what;
        }
    }
    std::span<const uint8_t> data;
    // A null pointer must be refused even with a huge claimed size.
    EXPECT_FALSE(SendBlockData(nullptr, SIZE_MAX, data));
}
