// The emulator misbehaves on purpose: every call must come back within its time-out (plus a margin
// for a loaded machine) with a code that names what happened, the records stay within bounds, and
// the library can connect again afterwards.
#include "tests/e2e/library/LibraryFixture.h"

#include <cstring>

namespace {

constexpr int kTimeoutMs = 400;
constexpr int kMarginMs = 1500;
const uint8_t kRingRequest[] = {0x02, 0x40, 0x00};

class FaultOverLink : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, FaultOverLink, KORCOMM_TEST_LINKS, LinkParamName);

class SocketFaultOverLink : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, SocketFaultOverLink, KORCOMM_TEST_STREAM_LINKS, LinkParamName);

// Connects to a well-behaved emulator: the library has recovered from whatever came before.
void ExpectAFreshConnectionWorks(Link link)
{
    Connected good(link);
    ASSERT_TRUE(good.Start());
    ReplyRecord reply;
    EXPECT_EQ(koc_Send(good.handle, &reply, kRingRequest, 0, 1, 0), KOC_OK);
}

TEST_P(FaultOverLink, AStalledPeerEndsInATimeout)
{
    // The device stops answering one command; the call gives up after the connection's time-out.
    Connected device(GetParam(), {"--ignore-command", "40"});
    ASSERT_TRUE(device.Start());
    ASSERT_EQ(koc_SetSerialTimeout(device.handle, kTimeoutMs), KOC_OK);
    ReplyRecord reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_TIMEOUT);
    const auto elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, kTimeoutMs - 50);
    EXPECT_LT(elapsed, kTimeoutMs + kMarginMs);
    EXPECT_EQ(reply.count, 0);
    // Other commands on the same connection are answered as before.
    const uint8_t clear[] = {0x01, 0x70};
    EXPECT_EQ(koc_Send(device.handle, &reply, clear, 0, 1, 0), KOC_OK);
    EXPECT_EQ(reply.trailer[0], 0x70);
}

TEST_P(FaultOverLink, ALateReplyIsNotTakenForTheNextOne)
{
    // Late even for a serial link, whose waits add the wire time of a request and its largest reply.
    Connected device(GetParam(), {"--delay-ms", "800"});
    ASSERT_TRUE(device.Start());
    ASSERT_EQ(koc_SetSerialTimeout(device.handle, 150), KOC_OK);
    ReplyRecord reply;
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_TIMEOUT);
    ASSERT_EQ(koc_SetSerialTimeout(device.handle, 3000), KOC_OK);
    const uint8_t clear[] = {0x01, 0x70};
    ASSERT_EQ(koc_Send(device.handle, &reply, clear, 0, 1, 0), KOC_OK);
    EXPECT_EQ(reply.trailer[0], 0x70) << "the reply to the abandoned request was taken instead";
}

TEST_P(SocketFaultOverLink, APeerClosingAtAnyByteGivesConnectionLost)
{
    // The HELLO reply is 32 bytes; a ring-buffer reply follows it. Cut the link inside and between both.
    for (int cut : {1, 2, 3, 11, 12, 15, 16, 17, 20, 31, 32, 33, 44, 48, 49, 54}) {
        SCOPED_TRACE(cut);
        Connected device(GetParam(), {"--drop-after-bytes", std::to_string(cut)});
        ASSERT_TRUE(device.Start(false));
        const ConnectionRecord record = device.Record();
        auto start = std::chrono::steady_clock::now();
        KocHandle h = 0;
        const KocResult on = koc_CommOn(&h, 0, &record);
        EXPECT_LT(MillisecondsSince(start), 2000 + kMarginMs);
        if (cut < 32) {
            EXPECT_EQ(on, KOC_ERR_CONNECTION_LOST);
            EXPECT_EQ(h, 0u);
            continue;
        }
        ASSERT_EQ(on, KOC_OK);
        ReplyRecord reply;
        std::memset(&reply, 0x77, sizeof reply);
        start = std::chrono::steady_clock::now();
        const KocResult r = koc_Send(h, &reply, kRingRequest, 0, 1, 0);
        EXPECT_LT(MillisecondsSince(start), 2000 + kMarginMs);
        if (r != KOC_OK) {
            EXPECT_EQ(r, KOC_ERR_CONNECTION_LOST);
            EXPECT_GE(reply.count, 0);
            EXPECT_LE(reply.count, KOC_REPLY_DATA_MAX);
            // Every later call on the handle says so too, and closing it is safe.
            EXPECT_EQ(koc_Send(h, &reply, kRingRequest, 0, 1, 0), KOC_ERR_CONNECTION_LOST);
            InterfaceInfo info;
            EXPECT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 0);
        }
        EXPECT_EQ(koc_CommOff(h), KOC_OK);
    }
    ExpectAFreshConnectionWorks(GetParam());
}

TEST_P(SocketFaultOverLink, AnOversizedFrameDropsTheConnection)
{
    Connected device(GetParam(), {"--oversize-frame", "2"});
    ASSERT_TRUE(device.Start());
    ReplyRecord reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_TCP_LENGTH);
    EXPECT_LT(MillisecondsSince(start), 2000 + kMarginMs);
    EXPECT_EQ(reply.count, 0);
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_CONNECTION_LOST);
    EXPECT_EQ(koc_CommOff(device.handle), KOC_OK);
    device.handle = 0;
    // The emulator counts frames per connection: a new connection gets an honest HELLO reply.
    const ConnectionRecord record = device.Record();
    KocHandle again = 0;
    ASSERT_EQ(koc_CommOn(&again, 0, &record), KOC_OK);
    koc_CommOff(again);
}

TEST_P(SocketFaultOverLink, ADamagedFrameIsAChecksumErrorAndTheLinkStaysInStep)
{
    Connected device(GetParam(), {"--damage-frame", "2"});
    ASSERT_TRUE(device.Start());
    ReplyRecord reply;
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_CHECKSUM);
    EXPECT_EQ(reply.count, 0);
    const uint8_t clear[] = {0x01, 0x70};
    EXPECT_EQ(koc_Send(device.handle, &reply, clear, 0, 1, 0), KOC_OK);
    EXPECT_EQ(reply.trailer[0], 0x70);

    Connected hello(GetParam(), {"--damage-frame", "1"});
    ASSERT_TRUE(hello.Start(false));
    const ConnectionRecord record = hello.Record();
    KocHandle h = 0;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_CHECKSUM);
    EXPECT_EQ(h, 0u);
}

TEST_P(SocketFaultOverLink, AReplyToAnotherRequestIsRefused)
{
    Connected device(GetParam(), {"--wrong-request", "2"});
    ASSERT_TRUE(device.Start());
    ReplyRecord reply;
    EXPECT_EQ(koc_Send(device.handle, &reply, kRingRequest, 0, 1, 0), KOC_ERR_UNEXPECTED_BLOCK);
    EXPECT_EQ(reply.count, 0);
    const uint8_t clear[] = {0x01, 0x70};
    EXPECT_EQ(koc_Send(device.handle, &reply, clear, 0, 1, 0), KOC_OK);
}

TEST_P(SocketFaultOverLink, AReplyLongerThanTheRecordIsCut)
{
    const std::vector<std::pair<int, KocResult>> cases = {
        {4096, KOC_OK}, {4097, KOC_ERR_BAD_LENGTH}, {60000, KOC_ERR_BAD_LENGTH}};
    for (const auto &[count, expected] : cases) {
        Connected device(GetParam(), {"--reply-count", std::to_string(count)});
        ASSERT_TRUE(device.Start());
        struct {
            ReplyRecord reply;
            uint8_t guard[64];
        } area;
        std::memset(&area, 0x3C, sizeof area);
        EXPECT_EQ(koc_Send(device.handle, &area.reply, kRingRequest, 0, 1, 0), expected) << count;
        EXPECT_EQ(area.reply.count, 4096) << count;
        for (uint8_t g : area.guard)
            ASSERT_EQ(g, 0x3C) << "written past the ReplyRecord";
    }
}

} // namespace
