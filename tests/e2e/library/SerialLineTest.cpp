// A serial line damages, loses and delays bytes. The library finds the next frame after any damage,
// waits as long as the bytes take on the wire, and asks again for a lost acknowledgement.
#include "tests/e2e/library/LibraryFixture.h"

#include <cstring>
#include <filesystem>

namespace {

const uint8_t kEcho[] = {0x03, 0x22, 0x01, 0x02};
// The line's inter-byte silence plus a loaded machine's scheduling: the bound for "answered promptly".
constexpr int kPromptMs = 20 + 600;

KocResult Echo(KocHandle h)
{
    ReplyRecord reply;
    const KocResult r = koc_Send(h, &reply, kEcho, 0, 1, 0);
    if (r == KOC_OK && (reply.count != 3 || reply.data[0] != 0x22))
        return -1;
    return r;
}

TEST(SerialLine, TheLibraryIsBackInStepAfterDamageFromTheDevice)
{
    // Frame 2 is the answer to the first send: damaged one way or another on its way back.
    struct Case {
        const char *fault;
        KocResult first;
    };
    const std::vector<Case> cases = {
        {"--damage-length", KOC_ERR_TIMEOUT}, // the header fails its check: the frame is lost whole
        {"--damage-frame", KOC_ERR_CHECKSUM},
        {"--noise-before", KOC_OK}, // noise before a frame is skipped
        {"--truncate-frame", KOC_ERR_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Connected device(Link::Serial, {c.fault, "2"});
        ASSERT_TRUE(device.Start());
        ASSERT_EQ(koc_SetSerialTimeout(device.handle, 300), KOC_OK);
        EXPECT_EQ(Echo(device.handle), c.first);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Echo(device.handle), KOC_OK);
        EXPECT_LT(MillisecondsSince(start), kPromptMs) << "the next request waited for the damaged frame";
        EXPECT_EQ(Echo(device.handle), KOC_OK);
    }
}

TEST(SerialLine, APacedLineCarriesALongSendAndADownloadWithinTheDefaultTimeOut)
{
    // 115200 baud: a 4096-byte send takes 0.36 s each way, the 64 KiB download about 6 s on the wire.
    Connected device(Link::Serial, {"--baud", "115200"});
    ASSERT_TRUE(device.Start());
    std::vector<uint8_t> block(3 + 4096);
    block[1] = 0x10;
    for (size_t i = 3; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0x20 + i % 91);
    ReplyRecord reply;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(koc_Send(device.handle, &reply, block.data(), 0, 1, 0), KOC_OK);
    EXPECT_GE(MillisecondsSince(start), 700) << "the line is not paced";
    EXPECT_EQ(reply.count, 4096);
    EXPECT_EQ(std::memcmp(reply.data, block.data() + 3, 4096), 0);

    TempFolder folder;
    std::string content(64 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + 5);
    const std::string file = folder.Write("paced.ram", content);
    ProgressLog log;
    start = std::chrono::steady_clock::now();
    ASSERT_EQ(static_cast<int16_t>(koc_DownloadBinary(device.handle, &ProgressLog::Callback, &log, file.c_str())),
              KOC_OK);
    EXPECT_GE(MillisecondsSince(start), 5500);
    EXPECT_TRUE(log.Has(KOC_PROGRESS_DOWNLOAD, 100));
    EXPECT_LE(log.LongestGap().count(), 50 + 100) << "status 7 comes at least every 50 ms";
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    EXPECT_STREQ(info.firmwareName, "paced.ram");
}

class LostAcknowledgement : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, LostAcknowledgement, KORCOMM_TEST_LINKS, LinkParamName);

TEST_P(LostAcknowledgement, CostsOneQuestionNotATimeOut)
{
    // The last acknowledgement of a short file, and one in the middle of a long one.
    const std::vector<std::pair<size_t, const char *>> cases = {{3000, "1"}, {200 * 1024, "2"}};
    for (const auto &[size, which] : cases) {
        SCOPED_TRACE(size);
        Connected device(GetParam(), {"--drop-ack", which});
        ASSERT_TRUE(device.Start());
        constexpr int kTimeoutMs = 6000;
        ASSERT_EQ(koc_SetSerialTimeout(device.handle, kTimeoutMs), KOC_OK);
        TempFolder folder;
        std::string content(size, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + 1);
        const std::string file = folder.Write("ack.ram", content);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<int16_t>(koc_DownloadBinary(device.handle, nullptr, nullptr, file.c_str())), KOC_OK);
        EXPECT_LT(MillisecondsSince(start), kTimeoutMs / 2) << "the lost acknowledgement was waited out";
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
        EXPECT_STREQ(info.firmwareName, "ack.ram");
    }
}

} // namespace

namespace {

TEST(SerialLine, ClosingFromTheCallbackWhileAWriteWaitsForTheLine)
{
    Connected device(Link::Serial, {"--baud", "115200"});
    ASSERT_TRUE(device.Start());
    TempFolder folder;
    const std::string file = folder.Write("close.ram", std::string(64 * 1024, 'c'));
    ProgressLog log;
    int ticks = 0;
    KocHandle handle = device.handle;
    log.during = [&](const ProgressInfo &info) {
        // Well into the transfer, while chunks wait for the line to drain.
        if (info.status == KOC_PROGRESS_PROCESS_EVENTS && ++ticks == 10 && handle != 0) {
            EXPECT_EQ(koc_CommOff(handle), KOC_OK);
            handle = 0;
        }
    };
    const int32_t r = koc_DownloadBinary(device.handle, &ProgressLog::Callback, &log, file.c_str());
    EXPECT_EQ(static_cast<int16_t>(r), KOC_ERR_CONNECTION_LOST);
    device.handle = 0;
    // The line is usable for the next connection.
    const ConnectionRecord record = device.Record();
    KocHandle again = 0;
    ASSERT_EQ(koc_CommOn(&again, 0, &record), KOC_OK);
    EXPECT_EQ(Echo(again), KOC_OK);
    koc_CommOff(again);
}

} // namespace

namespace {

class SlowDevice : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, SlowDevice, KORCOMM_TEST_LINKS, LinkParamName);

TEST_P(SlowDevice, AcknowledgementsLaterThanTheQuestionStillEndInASoundDownload)
{
    // Every answer comes 300 ms late: the library asks where the device stands before the
    // acknowledgements arrive, and the answers to its questions trail behind the last one.
    Connected device(GetParam(), {"--delay-ms", "300"});
    ASSERT_TRUE(device.Start());
    TempFolder folder;
    std::string content(100 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 3 + 11);
    const std::string file = folder.Write("slow.ram", content);
    EXPECT_EQ(static_cast<int16_t>(koc_DownloadBinary(device.handle, nullptr, nullptr, file.c_str())), KOC_OK);
    EXPECT_EQ(Echo(device.handle), KOC_OK);
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    EXPECT_STREQ(info.firmwareName, "slow.ram");
}

} // namespace

namespace {

// A connection closed in the middle of a transfer leaves the device still sending on the line.
// The next greeting meets that traffic; it is asked again while the line is busy and unanswered,
// so every new connection comes up within the time-out.
TEST(SerialLine, TheGreetingAfterAnAbandonedTransferComesThrough)
{
    Connected device(Link::Serial, {"--baud", "115200"});
    ASSERT_TRUE(device.Start());
    TempFolder folder;
    const std::string file = folder.Write("abandoned.ram", std::string(256 * 1024, 'a'));
    const ConnectionRecord record = device.Record();
    KocHandle handle = device.handle;
    device.handle = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ProgressLog log;
        int ticks = 0;
        KocHandle open = handle;
        // A different moment of the transfer each round: the stale frame breaks off anywhere.
        log.during = [&](const ProgressInfo &info) {
            if (info.status == KOC_PROGRESS_PROCESS_EVENTS && ++ticks == 3 + 2 * round && open != 0) {
                koc_CommOff(open);
                open = 0;
            }
        };
        koc_DownloadBinary(handle, &ProgressLog::Callback, &log, file.c_str());
        if (open != 0)
            koc_CommOff(open);
        handle = 0;
        ASSERT_EQ(koc_CommOn(&handle, 0, &record), KOC_OK);
        EXPECT_EQ(Echo(handle), KOC_OK);
    }
    koc_CommOff(handle);
}

} // namespace
