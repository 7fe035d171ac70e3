// One set of library cases, run against vuplus-emu over TCP, over a pty (COM3) and over the
// emulated USB bus.
#include "tests/e2e/library/LibraryFixture.h"

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

class LibraryOverLink : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { ASSERT_TRUE(m_device.Start()); }
    KocHandle h() const { return m_device.handle; }
    Connected m_device{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Links, LibraryOverLink, KORCOMM_TEST_LINKS, LinkParamName);

TEST_P(LibraryOverLink, ReadsTheIdentityAndHardwareOptions)
{
    InterfaceInfo info;
    // Filling the record with 0xCC means a field the library leaves unwritten shows up as garbage,
    // not as zeros that happen to pass.
    std::memset(&info, 0xCC, sizeof info);
    // Only the low byte of the result is compared, so any higher bits the call sets do not fail
    // the case.
    ASSERT_EQ(koc_GetInterfaceInfo(h(), &info) & 0xFF, 1);
    EXPECT_STREQ(info.serialNumber, "4711");
    EXPECT_NE(info.firmwareName[0], '\0');

    // The one spare word after the count is a guard. It is filled with 0xAB before each call, and
    // it must still read 0xABABABAB afterwards.
    uint32_t words[KOC_HARDWARE_OPTION_WORDS + 1];
    std::memset(words, 0xAB, sizeof words);
    EXPECT_EQ(koc_GetHardwareOptions(h(), KOC_HARDWARE_OPTION_WORDS, words), KOC_OK);
    EXPECT_EQ(words[KOC_HARDWARE_OPTION_WORDS], 0xABABABABu) << "wrote past the eleven words";
    std::memset(words, 0xAB, sizeof words);
    // Asking for 2 words checks that the count argument bounds the write, not the full option
    // size; words[2] is the first guard word here.
    EXPECT_EQ(koc_GetHardwareOptions(h(), 2, words), KOC_OK);
    EXPECT_EQ(words[2], 0xABABABABu) << "wrote more words than asked for";
}

TEST_P(LibraryOverLink, SendsShortAndLongBlocks)
{
    ReplyRecord reply;
    // In the short form the first byte is the number of bytes that follow, here 2: the command
    // 0x40 and one data byte.
    const uint8_t shortBlock[] = {0x02, 0x40, 0x00};
    // Filling with 0xEE lets the loop below tell zeros the library wrote apart from bytes it never
    // touched.
    std::memset(&reply, 0xEE, sizeof reply);
    ASSERT_EQ(koc_Send(h(), &reply, shortBlock, 0, 1, 0), KOC_OK);
    EXPECT_GE(reply.count, 0);
    EXPECT_LE(reply.count, KOC_REPLY_DATA_MAX);
    EXPECT_EQ(reply.trailer[0], 0x40) << "trailer 0 carries the command byte";
    for (size_t i = static_cast<size_t>(reply.count); i < KOC_REPLY_DATA_MAX; ++i)
        ASSERT_EQ(reply.data[i], 0) << "the record is zeroed before it is filled";

    // In the long form a leading 0x00 is followed by a two-byte count, high byte first. Here
    // 0x0002 carries the same two bytes as the short block.
    const uint8_t longBlock[] = {0x00, 0x00, 0x02, 0x40, 0x01};
    ASSERT_EQ(koc_Send(h(), &reply, longBlock, 0, 1, 0), KOC_OK);
    EXPECT_EQ(reply.trailer[0], 0x40);

    // The largest long block there is.
    std::vector<uint8_t> big(3 + 4096, 0x00);
    // With big[2] left at 0x00 the count reads 0x1000 = 4096. That fits the 3 + 4096 bytes, and it
    // is one less than the 4097 that RefusesMalformedBlocksBeforeSending expects to be refused.
    big[1] = 0x10;
    big[3] = 0x70; // "Clear Ringbuffer" with a long tail
    EXPECT_EQ(koc_Send(h(), &reply, big.data(), 0, 1, 0), KOC_OK);
    EXPECT_EQ(reply.trailer[0], 0x70);
}

TEST_P(LibraryOverLink, RewritesEveryByteOfTheRecordWithTheReplyOrZeros)
{
    // Echoed blocks of the sizes at each form's edges: the record holds the reply and nothing of what
    // the caller's memory held before, in every field.
    for (size_t n : {size_t(1), size_t(255), size_t(256), size_t(4096)}) {
        // Up to 255 the one-byte short form is used, and from 256 the long form. For example, 256
        // gives {0x00, 0x01, 0x00} and 4096 gives {0x00, 0x10, 0x00}, so 255 and 256 sit on each
        // side of the switch.
        std::vector<uint8_t> block;
        if (n <= 255)
            block = {static_cast<uint8_t>(n)};
        else
            block = {0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
        const size_t at = block.size();
        block.resize(at + n);
        for (size_t i = 0; i < n; ++i)
            block[at + i] = static_cast<uint8_t>(i == 0 ? 0x22 : i * 5 + 1);
        ReplyRecord reply;
        std::memset(&reply, 0xEE, sizeof reply);
        ASSERT_EQ(koc_Send(h(), &reply, block.data(), 0, 1, 0), KOC_OK) << n;
        // The full reply is kept so that the not-connected call below can be checked against a
        // record that held data, not one the failed send had already cleared.
        const ReplyRecord before = reply;
        EXPECT_EQ(reply.count, static_cast<int32_t>(n));
        for (uint8_t b : reply.header)
            ASSERT_EQ(b, 0) << n;
        ASSERT_EQ(std::memcmp(reply.data, block.data() + at, n), 0) << n;
        for (size_t i = n; i < KOC_REPLY_DATA_MAX; ++i)
            ASSERT_EQ(reply.data[i], 0) << n << " at " << i;
        EXPECT_EQ(reply.trailer[0], 0x22);
        EXPECT_EQ(reply.trailer[1], 0x00);
        EXPECT_EQ(reply.reserved4110[0], 0);
        EXPECT_EQ(reply.reserved4110[1], 0);
        // A failed send leaves the record empty, whatever a reply before left in it.
        const uint8_t tooLong[] = {0x00, 0x10, 0x01};
        // {0x00, 0x10, 0x01} claims 0x1001 = 4097 bytes, one past the largest long block, and has
        // no payload at all. It must be refused on its count alone.
        EXPECT_EQ(koc_Send(h(), &reply, tooLong, 0, 1, 0), KOC_ERR_BAD_LENGTH);
        const ReplyRecord empty{};
        EXPECT_EQ(std::memcmp(&reply, &empty, sizeof reply), 0) << n;
        reply = before;
        // 0xFFFF is a handle this case never opened. The record was refilled from before, so the
        // compare shows that this failure path clears it too.
        EXPECT_EQ(koc_Send(0xFFFF, &reply, block.data(), 0, 1, 0), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(std::memcmp(&reply, &empty, sizeof reply), 0) << n;
    }
}

TEST_P(LibraryOverLink, RefusesMalformedBlocksBeforeSending)
{
    // The 0x40 filler makes the block as long as its count claims. This way only the count, 0x00
    // 0x10 0x01 = 4097, can be the reason for the refusal.
    std::vector<uint8_t> long4097(3 + 4097, 0x40);
    long4097[0] = 0x00;
    long4097[1] = 0x10;
    long4097[2] = 0x01;
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> cases = {
        {"long form with count 0", {0x00, 0x00, 0x00}},
        {"long form with count 4097", long4097},
    };
    for (const auto &[what, block] : cases) {
        ReplyRecord reply;
        EXPECT_EQ(koc_Send(h(), &reply, block.data(), 0, 1, 0), KOC_ERR_BAD_LENGTH) << what;
        // reply is not initialized here, so a count of 0 shows that the library wrote the record
        // even on the refusal path.
        EXPECT_EQ(reply.count, 0) << what;
    }
    // The connection is still good.
    ReplyRecord reply;
    // A one-byte short block. KOC_OK shows that the refused blocks sent nothing that left the link
    // out of step.
    const uint8_t block[] = {0x01, 0x70};
    EXPECT_EQ(koc_Send(h(), &reply, block, 0, 1, 0), KOC_OK);
}

TEST_P(LibraryOverLink, ReadsTheLicenceInTwoSteps)
{
    uint32_t length = 0;
    // With capacity 0 and no buffer, the call only reports the length. The next calls show that
    // this length excludes the terminating NUL.
    ASSERT_EQ(koc_GetLicenceInformation(h(), &length, 0, nullptr), KOC_OK);
    ASSERT_GT(length, 0u);
    // Two extra bytes filled with '#': one for the NUL, and one guard that must still be '#' after
    // the successful read.
    std::vector<char> buffer(length + 2, '#');
    EXPECT_EQ(koc_GetLicenceInformation(h(), &length, length, buffer.data()), KOC_ERR_BAD_LENGTH)
        << "no room for the NUL";
    EXPECT_EQ(buffer[0], '#') << "a short buffer is left alone";
    // A capacity of length + 1 fits the text and its NUL. buffer[length] is the NUL and
    // buffer[length + 1] the untouched guard.
    ASSERT_EQ(koc_GetLicenceInformation(h(), &length, length + 1, buffer.data()), KOC_OK);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(buffer[length + 1], '#');
    EXPECT_NE(std::string(buffer.data()).find("4711"), std::string::npos);
}

TEST_P(LibraryOverLink, DownloadsABinaryFileAndReportsProgress)
{
    TempFolder folder;
    // 300 KiB + 17 is an odd size, so no power-of-two chunking divides it evenly. The bytes follow
    // i*31+7 cut to a byte, so misplaced data would differ.
    std::string content(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + 7);
    folder.Write("fw_test.ram", content);
    const auto old = std::filesystem::current_path();
    // The download gets a bare name inside the switched working directory, so the reported file
    // name is exactly "fw_test.ram". The old directory is restored before any ASSERT could leave
    // the process in the temporary folder.
    std::filesystem::current_path(folder.path());
    ProgressLog log;
    const int32_t r = koc_DownloadBinary(h(), &ProgressLog::Callback, &log, "fw_test.ram");
    std::filesystem::current_path(old);

    // The result is compared as int16_t, so only its low 16 bits count.
    ASSERT_EQ(static_cast<int16_t>(r), KOC_OK);
    // Statuses() drops the KOC_PROGRESS_PROCESS_EVENTS ticks, so front and back are the first and
    // last real statuses.
    const auto statuses = log.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), KOC_PROGRESS_FILE_NAME);
    EXPECT_EQ(log.entries.front().text, "fw_test.ram");
    EXPECT_EQ(statuses.back(), KOC_PROGRESS_DONE);
    EXPECT_TRUE(log.Has(KOC_PROGRESS_DOWNLOAD, 100));
    EXPECT_TRUE(log.Has(KOC_PROGRESS_PROGRAMMING, 100));
    for (const auto &e : log.entries) {
        if (e.status == KOC_PROGRESS_DOWNLOAD || e.status == KOC_PROGRESS_PROGRAMMING) {
            EXPECT_TRUE(e.value >= 0 && e.value <= 100);
        }
    }
    // LongestGap looks at every entry, ticks included, and the bound allows 100 ms beyond the 50
    // ms period.
    EXPECT_LE(log.LongestGap().count(), 50 + 100) << "status 7 comes at least every 50 ms";

    // The interface now runs the downloaded firmware.
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(h(), &info) & 0xFF, 1);
    EXPECT_STREQ(info.firmwareName, "fw_test.ram");
}

TEST_P(LibraryOverLink, ReportsAMissingFile)
{
    ProgressLog log;
    const int32_t r = koc_DownloadBinary(h(), &ProgressLog::Callback, &log, "/nonexistent/none.ram");
    EXPECT_EQ(static_cast<int16_t>(r), KOC_ERR_FILE_NOT_FOUND);
    // Exactly one non-tick status is allowed: no file name, done or failed status may come before
    // or after the missing-file report.
    ASSERT_EQ(log.Statuses(), std::vector<int32_t>{KOC_PROGRESS_FILE_MISSING});
    EXPECT_EQ(log.entries.front().text, "/nonexistent/none.ram");
}

TEST_P(LibraryOverLink, ChecksXmlFilesBeforeSending)
{
    TempFolder folder;
    const std::string good =
        folder.Write("good.xml", "<?xml version=\"1.0\"?><kdx><block id=\"1\">00 11</block></kdx>");
    // bad.xml leaves its <block> unclosed and is refused whatever the target. good.xml passes on
    // each of the three valid targets.
    const std::string bad = folder.Write("bad.xml", "<kdx><block></kdx>");
    struct Case {
        std::string file;
        int32_t target;
        int32_t expected;
    };
    // Targets 0 and 3 lie outside the accepted ones. Each case also checks that the last status is
    // DONE on success and FAILED otherwise, even when only the target was wrong.
    const std::vector<Case> cases = {
        {bad, KOC_XML_FLASH, KOC_ERR_XML_MALFORMED},
        {good, 3, KOC_ERR_XML_TARGET},
        {good, 0, KOC_ERR_XML_TARGET},
        {good, KOC_XML_RAM, KOC_OK},
        {good, KOC_XML_FLASH, KOC_OK},
        {good, KOC_XML_COCPU, KOC_OK},
    };
    for (const auto &c : cases) {
        ProgressLog log;
        const int32_t r = koc_DownloadXml(h(), &ProgressLog::Callback, &log, c.file.c_str(), c.target);
        EXPECT_EQ(static_cast<int16_t>(r), c.expected) << c.file << " target " << c.target;
        ASSERT_FALSE(log.Statuses().empty());
        EXPECT_EQ(log.Statuses().back(), c.expected == KOC_OK ? KOC_PROGRESS_DONE : KOC_PROGRESS_FAILED);
    }
}

TEST_P(LibraryOverLink, RefusesADownloadStartedFromItsOwnCallback)
{
    TempFolder folder;
    const std::string file = folder.Write("a.ram", std::string(70000, 'x'));
    ProgressLog log;
    // inner stays -1 until the first callback, so the nested download and licence query run only
    // once, during the first progress report.
    int32_t inner = -1;
    log.during = [&](const ProgressInfo &) {
        if (inner == -1) {
            inner = koc_DownloadBinary(h(), nullptr, nullptr, file.c_str());
            uint32_t length = 0;
            // The link is in the middle of a transfer: other calls on it are refused, not interleaved.
            EXPECT_NE(koc_GetLicenceInformation(h(), &length, 0, nullptr), KOC_OK);
        }
    };
    // The outer download still ends with KOC_OK, so the refused inner calls did not disturb it.
    EXPECT_EQ(static_cast<int16_t>(koc_DownloadBinary(h(), &ProgressLog::Callback, &log, file.c_str())), KOC_OK);
    EXPECT_EQ(static_cast<int16_t>(inner), KOC_ERR_RECURSIVE_DOWNLOAD);
}

TEST_P(LibraryOverLink, SurvivesTheConnectionClosedFromItsCallback)
{
    TempFolder folder;
    const std::string file = folder.Write("b.ram", std::string(200000, 'y'));
    ProgressLog log;
    // The local copy lets the lambda close the handle only once and mark it done, while
    // m_device.handle stays set for the checks below.
    KocHandle handle = h();
    log.during = [&](const ProgressInfo &info) {
        // The close happens on the first KOC_PROGRESS_DOWNLOAD report, which is in the middle of
        // the running transfer.
        if (info.status == KOC_PROGRESS_DOWNLOAD && handle != 0) {
            EXPECT_EQ(koc_CommOff(handle), KOC_OK);
            handle = 0;
        }
    };
    const int32_t r = koc_DownloadBinary(h(), &ProgressLog::Callback, &log, file.c_str());
    EXPECT_EQ(static_cast<int16_t>(r), KOC_ERR_CONNECTION_LOST);
    // Once closed from the callback, the handle is unknown to the library, and a second close is
    // refused.
    EXPECT_EQ(koc_CommOff(h()), KOC_ERR_NOT_CONNECTED);
    // Zeroing the handle keeps Connected's destructor from calling koc_SetSerialTimeout and
    // koc_CommOff on a closed handle.
    m_device.handle = 0;
    // A new connection to the same device works.
    const ConnectionRecord record = m_device.Record();
    KocHandle again = 0;
    ASSERT_EQ(koc_CommOn(&again, 0, &record), KOC_OK);
    // again is closed here because Connected closes only its own handle.
    EXPECT_EQ(koc_CommOff(again), KOC_OK);
}

TEST_P(LibraryOverLink, ClearsTheUserFlash)
{
    ProgressLog log;
    ASSERT_EQ(koc_ClearUserFlash(h(), &ProgressLog::Callback, &log), KOC_OK);
    const auto statuses = log.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), KOC_PROGRESS_ERASE_START);
    EXPECT_TRUE(log.Has(KOC_PROGRESS_ERASE, 100));
}

struct ScriptLog {
    std::vector<ScriptEvent> events;
    std::vector<std::string> texts;
    // texts keeps its own copy of each event's text, with null stored as "", so texts[i] lines up
    // with events[i]. The checks after the run never read through the pointer in the copied event.
    static void Callback(ScriptEvent *e, void *user)
    {
        auto *self = static_cast<ScriptLog *>(user);
        self->events.push_back(*e);
        self->texts.push_back(e->text ? e->text : "");
    }
};

TEST_P(LibraryOverLink, RunsAParameterScript)
{
    ScriptLog log;
    int32_t line = -1;
    // Four commands, each on a CRLF-ended line. Parameter 0x0010 is set to 1234 and read back,
    // which gives the VALUE event checked below.
    const char *script = "SETPARAM 0x0010 1234\r\nGETPARAM 0x0010\r\nSEND 40 00\r\nPRINT fertig\r\n";
    ASSERT_EQ(koc_RunScript(h(), script, &ScriptLog::Callback, &log, &line), KOC_OK);
    // After a successful run the line is 0. In the failing run below it names the line that
    // failed, counting from 1.
    EXPECT_EQ(line, 0);
    bool sawValue = false, sawReply = false;
    for (size_t i = 0; i < log.events.size(); ++i) {
        if (log.events[i].kind == KOC_SCRIPT_EVENT_VALUE) {
            sawValue = true;
            EXPECT_EQ(log.texts[i], "param 0x0010 = 1234");
        }
        if (log.events[i].kind == KOC_SCRIPT_EVENT_REPLY)
            sawReply = true;
    }
    EXPECT_TRUE(sawValue);
    EXPECT_TRUE(sawReply);

    // A device error ends the run on its line: the serial number is read-only.
    log = {};
    const int32_t r = koc_RunScript(h(), "PRINT a\nSETPARAM 1 5\n", &ScriptLog::Callback, &log, &line);
    EXPECT_NE(r, KOC_OK);
    EXPECT_EQ(line, 2);
}

} // namespace

namespace {

// The congestion control of this process's TCP connection to `port`; empty when there is none.
std::string CongestionControlTo(uint16_t port)
{
    // Tries descriptors 0 to 1023 of this process. getpeername fails on anything that is not a
    // connected socket, so only sockets with an IPv4 peer on the given port are asked for their
    // control.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.ss_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in &>(peer).sin_port) != port)
            continue;
        // Room for a 31-character name plus its NUL; the zero fill keeps a shorter name
        // terminated.
        char name[32] = {};
        socklen_t size = sizeof name;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &size) == 0)
            return name;
    }
    return {};
}

std::string SystemCongestionControl()
{
    // Reads the system default from /proc. If the file cannot be read, the name stays empty.
    std::ifstream f("/proc/sys/net/ipv4/tcp_congestion_control");
    std::string name;
    f >> name;
    return name;
}

// A download's windows are its own flow control: the connection asks for Reno unless the setting names
// another control or, empty, keeps the system's; a name the system refuses leaves the system's too.
TEST(TcpLink, AsksForTheCongestionControlOfTheSetting)
{
    struct Case {
        const char *setting; // nullptr: not set
        std::string expected;
    };
    // When unset, Reno is expected. An empty or unknown name expects the connection to keep the
    // system default.
    const Case cases[] = {
        {nullptr, "reno"},
        {"", SystemCongestionControl()},
        {"no-such-control", SystemCongestionControl()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(not set)");
        // The variable is set or cleared before the device connects, one case at a time.
        if (c.setting)
            ::setenv("KORCOMM_TCP_CONGESTION", c.setting, 1);
        else
            ::unsetenv("KORCOMM_TCP_CONGESTION");
        Connected device(Link::Tcp);
        ASSERT_TRUE(device.Start());
        // The socket is found by the emulator's TCP port, as the peer of the connection the
        // library opened.
        EXPECT_EQ(CongestionControlTo(device.emu().tcpPort()), c.expected);
    }
    ::unsetenv("KORCOMM_TCP_CONGESTION");
}

} // namespace
