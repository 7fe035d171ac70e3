// The server's decisions that need no socket: the scan responder's answer, the USB bus folder it
// accepts, and the pacing of a serial line.
#include "emulator/server/LinePace.h"
#include "emulator/server/Server.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vuplus;
namespace kp = korcomm::protocol;
using Bytes = std::vector<uint8_t>;

// ScanAnswerFor answers only a whole, intact, version-2 scan frame with an empty payload and
// nothing after it. Its answer is a reply-type frame with the same request id, and it carries the
// given serial number and TCP port.
TEST(ScanResponder, AnswersOnlyOneEmptyScanFrame)
{
    const Bytes scan = kp::EncodeFrame(kp::kScan, 0xC0FFEE, {});
    Bytes withTail = scan;
    withTail.push_back(0);
    Bytes damaged = scan;
    damaged.back() ^= 1;
    // Built by hand with version byte 1 and a CRC over the header, appended lowest byte first.
    Bytes oldVersion{kp::kMagic0, kp::kMagic1, 1, kp::kScan, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t crc = kp::Crc32(oldVersion);
    for (int i = 0; i < 4; ++i)
        oldVersion.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    const struct {
        const char *what;
        Bytes datagram;
    } ignored[] = {
        {"another type", kp::EncodeFrame(kp::kHello, 1, kp::BuildHelloRequest({}))},
        {"a scan with a payload", kp::EncodeFrame(kp::kScan, 1, Bytes{0})},
        {"bytes behind the frame", withTail},
        {"a damaged frame", damaged},
        {"version-1 framing", oldVersion},
        {"half a frame", Bytes(scan.begin(), scan.begin() + 10)},
        {"nothing", {}},
    };
    for (const auto &c : ignored)
        EXPECT_TRUE(ScanAnswerFor(c.datagram.data(), c.datagram.size(), 4711, 7501).empty()) << c.what;

    const Bytes answer = ScanAnswerFor(scan.data(), scan.size(), 4711, 7501);
    kp::FrameDecoder decoder;
    size_t used = 0;
    ASSERT_EQ(decoder.Feed(answer.data(), answer.size(), &used), kp::FrameDecoder::Result::Frame);
    // The decoder uses the whole answer, so nothing trails the frame.
    EXPECT_EQ(used, answer.size());
    EXPECT_EQ(decoder.frame().type, kp::ReplyType(kp::kScan));
    EXPECT_EQ(decoder.frame().request, 0xC0FFEEu);
    kp::ScanAnswer parsed;
    ASSERT_TRUE(kp::ParseScanAnswer(decoder.frame().payload, parsed));
    EXPECT_EQ(parsed.serialNumber, 4711u);
    EXPECT_EQ(parsed.tcpPort, 7501);
}

// mkdtemp fills in the pattern; on failure the path stays empty, which the tests check, and the
// folder is removed with everything in it on destruction.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vuplus-unit-XXXXXX";
        path = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

TEST(UsbBusFolder, OnlyAFolderNoOtherUserMayWriteToHoldsTheBus)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const struct {
        mode_t mode;
        bool usable;
    } modes[] = {{0700, true}, {0755, true}, {0750, true}, {0770, false}, {0777, false}, {01777, false}};
    for (const auto &m : modes) {
        ASSERT_EQ(::chmod(dir.path.c_str(), m.mode), 0);
        const std::string problem = UsbDirectoryProblem(dir.path);
        EXPECT_EQ(problem.empty(), m.usable) << std::oct << m.mode << ": " << problem;
        if (!m.usable) {
            EXPECT_NE(problem.find(dir.path), std::string::npos) << "the message names the folder";
        }
    }
    const std::string file = dir.path + "/plain";
    std::ofstream(file) << "x";
    // A plain file and a missing path are refused as well.
    EXPECT_FALSE(UsbDirectoryProblem(file).empty());
    EXPECT_FALSE(UsbDirectoryProblem(dir.path + "/missing").empty());
}

TEST(UsbBusFolder, AFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir dir;
    // uid and gid 65534 give the folder to a user other than the test's root user.
    ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
    const std::string problem = UsbDirectoryProblem(dir.path);
    EXPECT_NE(problem.find("another user"), std::string::npos) << problem;
}

TEST(LinePace, BytesCrossAtTheLineRate)
{
    // 9600 baud, ten bits a byte: 960 bytes a second, one every 1041.67 us.
    LinePace pace(9600);
    EXPECT_EQ(pace.Allowance(5'000'000), 0u) << "nothing crosses an idle line";
    pace.Start(1'000'000);
    const struct {
        uint64_t atUs;
        size_t allowed;
    } steps[] = {{1'000'000, 0}, {1'001'041, 0}, {1'001'042, 1}, {1'010'417, 10}, {2'000'000, 960}, {999'999, 0}};
    for (const auto &s : steps)
        EXPECT_EQ(pace.Allowance(s.atUs), s.allowed) << s.atUs;
    pace.Carried(8);
    // At 1'010'417, 10 bytes have crossed and 8 were carried, which leaves 2.
    EXPECT_EQ(pace.Allowance(1'010'417), 2u) << "what was carried is taken off";
    // Two more beyond the 8 carried means byte 10, which crosses at 10416.7 us and is rounded up
    // to 10417.
    EXPECT_EQ(pace.DueUs(2), 1'000'000u + 10'417u) << "when two more will have crossed (rounded up)";
    pace.Start(3'000'000);
    EXPECT_EQ(pace.Allowance(1'010'417), 2u) << "a burst under way keeps its start";
    pace.Stop();
    EXPECT_FALSE(pace.active());
    pace.Start(3'000'000);
    EXPECT_EQ(pace.Allowance(3'001'042), 1u) << "a new burst counts afresh";
}

TEST(LinePace, SilenceIsSixteenCharactersButAtLeastTwentyMs)
{
    const struct {
        uint32_t baud;
        uint64_t us;
    } cases[] = {{0, 20000}, {115200, 20000}, {9600, 20000}, {4800, 33333}, {300, 533333}, {4000000, 20000}};
    for (const auto &c : cases)
        EXPECT_EQ(LinePace::SilenceUs(c.baud), c.us) << c.baud;
}

} // namespace
