// The emulator's answers as a technician meets them through the library:
// downloads that change what the interface reports, module blocks, the ring
// buffer with its sequence byte, identity options, and bytes from a hostile peer.
#include "tests/e2e/emulator/Helpers.h"
#include "tests/support/EmulatorTesting.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Each case here runs once per link. The Device is built from the link parameter when the fixture
// is constructed, and SetUp connects it before the test body runs.
class EmulatorOverLink : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { ASSERT_TRUE(device.Connect()); }
    KocHandle h() const { return device.handle; }
    // Reads the interface info afresh on each call; a failed read is recorded but still returns
    // whatever name the zeroed struct holds.
    std::string FirmwareName()
    {
        InterfaceInfo info{};
        EXPECT_EQ(koc_GetInterfaceInfo(h(), &info) & 0xFF, 1);
        return info.firmwareName;
    }
    Device device{GetParam()};
};

// Instantiates every case for TCP, the serial line and the USB bus.
INSTANTIATE_TEST_SUITE_P(Links, EmulatorOverLink, ::testing::Values(Link::Tcp, Link::Serial, Link::Usb), LinkParamName);

// A unique folder under /tmp that is removed with its contents when the object goes out of scope.
// path is empty if mkdtemp failed.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vuplus-e2e-XXXXXX";
        path = ::mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Writes the content in binary mode so that bytes such as CR LF arrive unchanged. Returns the
    // full path for the library calls.
    std::string Write(const std::string &name, const std::string &content) const
    {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string path;
};

// The progress callback every download here is given; it returns 0 on each call.
int32_t Progress(ProgressInfo *)
{
    return 0;
}

TEST_P(EmulatorOverLink, AConfigurationInFlashRenamesTheFirmwareOneInRamDoesNot)
{
    TempDir dir;
    const std::string xml = "<?xml version=\"1.0\"?><kdx><block id=\"1\">00 11</block></kdx>";
    const std::string ram = dir.Write("ram_conf.xml", xml);
    const std::string flash = dir.Write("FLASH_CONF.kxh", xml);
    const std::string before = FirmwareName();

    // Only the low 16 bits of the download result are compared with KOC_OK.
    ASSERT_EQ(static_cast<int16_t>(koc_DownloadXml(h(), &Progress, nullptr, ram.c_str(), KOC_XML_RAM)), KOC_OK);
    EXPECT_EQ(FirmwareName(), before);
    ASSERT_EQ(static_cast<int16_t>(koc_DownloadXml(h(), &Progress, nullptr, flash.c_str(), KOC_XML_FLASH)), KOC_OK);
    // The same XML is used for both downloads, so only the target decides whether the name
    // changes.
    EXPECT_EQ(FirmwareName(), "FLASH_CONF.kxh"); // the base name, not the path
}

TEST_P(EmulatorOverLink, ARenamedFirmwareOutlivesTheConnection)
{
    TempDir dir;
    const std::string file = dir.Write("VUPLUS_NEU.040", std::string(5000, '\x5A'));
    ASSERT_EQ(static_cast<int16_t>(koc_DownloadBinary(h(), &Progress, nullptr, file.c_str())), KOC_OK);
    // The handle is zeroed after CommOff so that Connect opens a fresh connection and the Device
    // destructor does not close the old one again.
    koc_CommOff(device.handle);
    device.handle = 0;
    ASSERT_TRUE(device.Connect());
    EXPECT_EQ(FirmwareName(), "VUPLUS_NEU.040");
}

// Module blocks exactly as the Sonderbefehle page cuts a file: 4089 bytes a piece.
std::vector<Bytes> ModuleBlocks(const Bytes &file)
{
    std::vector<Bytes> blocks;
    size_t at = 0;
    // Bit 1 marks the first block and bit 2 marks the last. The last block is the first one
    // shorter than 4089 bytes. For 10000 bytes this gives pieces of 4089, 4089 and 1822 with flags
    // 1, 0 and 2. A file of exactly 4089 bytes ends with an empty block flagged 2, and an empty
    // file gives one block flagged 3.
    uint8_t flags = 1;
    for (;;) {
        const size_t n = std::min<size_t>(4089, file.size() - at);
        Bytes data{0xF0, 0x00, 0x54, static_cast<uint8_t>(flags | (n < 4089 ? 2 : 0))};
        data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + n));
        // Each piece travels as a long block whose length includes the four header bytes, for
        // example 4093 for a full piece.
        blocks.push_back(LongBlock(data));
        at += n;
        flags = 0;
        if (n < 4089)
            return blocks;
    }
}

TEST_P(EmulatorOverLink, AModuleIsAcknowledgedBlockByBlockAndSummedUpAtTheEnd)
{
    Bytes file(10000);
    uint32_t sum = 0;
    // Bytes are i*13+1 cut to 8 bits, and sum adds them in 32 bits for the checksum expected at
    // the end.
    for (size_t i = 0; i < file.size(); ++i)
        sum += file[i] = static_cast<uint8_t>(i * 13 + 1);
    const auto blocks = ModuleBlocks(file);
    ASSERT_EQ(blocks.size(), 3u);
    Answer last;
    for (size_t i = 0; i < blocks.size(); ++i) {
        last = Send(h(), blocks[i]);
        ASSERT_EQ(last.result, KOC_OK);
        EXPECT_EQ(last.trailer[0], 0xF0);
        EXPECT_EQ(last.trailer[1], 0x00);
        if (i + 1 < blocks.size()) {
            EXPECT_EQ(last.data, (Bytes{0xF0, 0x00, 0x54, 0x00}));
        }
    }
    // The final answer carries the total size 10000 as four big-endian bytes, 00 00 27 10,
    // followed by the low 16 bits of the sum, high byte first.
    EXPECT_EQ(last.data,
              (Bytes{0xF0, 0x00, 0x54, 0x00, 0x00, 0x00, 0x27, 0x10, static_cast<uint8_t>(sum >> 8),
                     static_cast<uint8_t>(sum)}));

    // A middle block with no first block before it is refused, and says why.
    const Answer stray = Send(h(), blocks[1]);
    ASSERT_EQ(stray.result, KOC_OK);
    EXPECT_EQ(stray.data, (Bytes{0xF0, 0x00, 0x54, 0x03}));
    EXPECT_EQ(stray.trailer[1], 0x01);
}

TEST_P(EmulatorOverLink, RingBufferAnswersCarryTheSequenceByteAndARepeatIsTheSameAnswer)
{
    // The simulated bus fills the buffer on its own; wait until it has something.
    Answer first;
    uint8_t sequence = 0;
    // Each attempt sends a new sequence byte, incremented after use. It retries until an answer
    // arrives whose third data byte is nonzero.
    ASSERT_TRUE(WaitFor([&] {
        first = Send(h(), ShortBlock({0x40, sequence++}));
        return first.result == KOC_OK && first.data.size() > 3 && first.data[2] > 0;
    }));
    // sequence is one past the byte of the successful attempt; both are 8-bit, so the value wraps
    // at 256.
    const uint8_t used = static_cast<uint8_t>(sequence - 1);
    EXPECT_EQ(first.data[0], used);
    EXPECT_EQ(first.trailer[0], 0x40);

    // Repeating the last sequence byte must return the very same data rather than advance the
    // buffer.
    const Answer again = Send(h(), ShortBlock({0x40, used}));
    EXPECT_EQ(again.data, first.data); // asked again: nothing lost, nothing new

    // Command 0x47 with the next sequence byte echoes that byte first, and its answer stays within
    // 1024 bytes.
    const Answer ex = Send(h(), ShortBlock({0x47, static_cast<uint8_t>(used + 1), 0x04, 0x00}));
    ASSERT_EQ(ex.result, KOC_OK);
    EXPECT_EQ(ex.data.at(0), static_cast<uint8_t>(used + 1));
    EXPECT_LE(ex.data.size(), 1024u);

    // The commands whose pages show "... OK" for an answer without data.
    for (uint8_t command : {0x70, 0x15, 0x14, 0x16}) {
        const Answer a = Send(h(), ShortBlock({command}));
        ASSERT_EQ(a.result, KOC_OK) << int(command);
        EXPECT_TRUE(a.data.empty()) << int(command);
        EXPECT_EQ(a.trailer[0], command);
    }
}

TEST(EmulatorIdentity, CommandLineSetsWhatTheInterfaceReports)
{
    TempDir dir;
    const std::string licenceText = "Lizenz f\xFCr Pr\xFC"
                                    "fstand 7\r\nCAN LIN\r\n"; // cp1252 bytes
    const std::string licence = dir.Write("lizenz.bin", licenceText);
    // The serial 3000000000 must come back as the decimal text "3000000000", and the licence file
    // contains cp1252 bytes and CR LF.
    Device device(Link::Tcp,
                  {"--firmware", "SONDER.ram", "--bootloader", "0x00020013", "--bootloader-active", "--licence",
                   licence, "--date", "01.02.2025"},
                  3000000000u);
    ASSERT_TRUE(device.Connect());
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    EXPECT_STREQ(info.firmwareName, "SONDER.ram");
    EXPECT_STREQ(info.serialNumber, "3000000000");
    EXPECT_STREQ(info.date, "01.02.2025");
    // The bootloader version is split into two halves; high*65536+low rebuilds 0x00020013, with
    // high 2 and low 0x13.
    EXPECT_EQ(info.bootloaderHigh * 65536u + info.bootloaderLow, 0x00020013u);
    // Bit 0 of the flags is the one --bootloader-active is expected to set.
    EXPECT_EQ(info.flags & 1u, 1u);

    uint32_t length = 0;
    // A call with buffer size 0 and no buffer only reports the length. The second call is given
    // one byte more than that, and only the reported length is compared.
    ASSERT_EQ(koc_GetLicenceInformation(device.handle, &length, 0, nullptr), KOC_OK);
    ASSERT_EQ(length, licenceText.size());
    std::vector<char> buffer(length + 1, 'x');
    ASSERT_EQ(koc_GetLicenceInformation(device.handle, &length, length + 1, buffer.data()), KOC_OK);
    EXPECT_EQ(std::string(buffer.data(), length), licenceText);
}

TEST(EmulatorIdentity, AnEmptyLicenceFileMeansNoLicence)
{
    TempDir dir;
    Device device(Link::Tcp, {"--licence", dir.Write("leer.bin", "")});
    ASSERT_TRUE(device.Connect());
    // Preset to 99 so that a call which leaves the length untouched cannot pass as 0.
    uint32_t length = 99;
    ASSERT_EQ(koc_GetLicenceInformation(device.handle, &length, 0, nullptr), KOC_OK);
    EXPECT_EQ(length, 0u);
}

TEST(EmulatorIdentity, AnUnreadableLicenceStopsTheStartWithAReason)
{
    EmulatorOptions o;
    o.extraArgs = {"--licence", "/nonexistent/lizenz.bin"};
    EmulatorLauncher emu(o);
    std::string error;
    EXPECT_FALSE(emu.Start(&error));
    EXPECT_NE(error.find("/nonexistent/lizenz.bin"), std::string::npos) << error;
}

TEST(EmulatorIdentity, ALicenceFileThatCannotBeUsedIsABadArgument)
{
    TempDir dir;
    // (1 << 20) + 1 is 1048577 bytes, one byte over 1 MiB.
    const std::string big = dir.Write("gross.bin", std::string((1 << 20) + 1, 'L'));
    for (const std::string &file : {big, std::string("/nonexistent/lizenz.bin")}) {
        const std::string command =
            EmulatorLauncher::ExecutablePath() + " --tcp 127.0.0.1:0 --licence " + file + " >/dev/null 2>&1";
        // The shell discards output, so only the exit status is checked: it must be a normal exit
        // with code 2 for both the oversized and the missing file.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << file;
        EXPECT_EQ(WEXITSTATUS(status), 2) << file;
    }
}

TEST(EmulatorIdentity, ALicenceThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    TempDir dir;
    const std::string fifo = dir.path + "/lizenz.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a directory and a device file must each be refused with exit code 2, naming the path
    // and before "ready" is printed. Since opening a FIFO for reading waits for a writer,
    // run.ended checks that no such wait happens.
    for (const std::string &file : {fifo, dir.path, std::string("/dev/zero")}) {
        const EmulatorRun run = RunEmulatorToEnd({"--tcp", "127.0.0.1:0", "--licence", file});
        ASSERT_TRUE(run.ended) << file << ": still waiting before ready";
        EXPECT_EQ(run.exitCode, 2) << file << "\n" << run.output;
        EXPECT_NE(run.output.find(file), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ready"), std::string::npos) << run.output;
    }
}

TEST(EmulatorExit, EveryStopSignalEndsItCleanlyWithZero)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        bool sent = false;
        const EmulatorRun run =
            RunEmulatorToEnd({"--tcp", "127.0.0.1:0"}, 5000, [&](pid_t pid, const std::string &output) {
                if (!sent && output.find("ready\n") != std::string::npos)
                    sent = ::kill(pid, signal) == 0;
            });
        ASSERT_TRUE(sent) << signal << ": never ready\n" << run.output;
        ASSERT_TRUE(run.ended) << signal;
        EXPECT_EQ(run.exitCode, 0) << signal << "\n" << run.output;
    }
}

// ---- bytes from a hostile peer ----

int ConnectRaw(const EmulatorLauncher &emu, Link link)
{
    // TCP goes to the loopback address on the emulator's port; every other link connects to the
    // emulator's USB socket path.
    if (link == Link::Tcp) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(emu.tcpPort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return -1;
        return fd;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one less than the buffer keeps the final zero from the zero-initialised
    // address.
    std::strncpy(a.sun_path, emu.usbSocket().c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    return fd;
}

// Raw sockets only: the serial line is tested separately below.
class HostilePeer : public ::testing::TestWithParam<Link> { };
INSTANTIATE_TEST_SUITE_P(Sockets, HostilePeer, ::testing::Values(Link::Tcp, Link::Usb), LinkParamName);

TEST_P(HostilePeer, ABadFrameDropsThatClientOnly)
{
    Device device(GetParam());
    ASSERT_TRUE(device.Connect());
    // Twelve bytes starting like a frame header and ending in four 0xFF bytes.
    const Bytes oversized{0x4B, 0x43, 0x01, 0x10, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes noise{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'};
    for (const Bytes &bytes : {oversized, noise}) {
        const int fd = ConnectRaw(device.emu(), GetParam());
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // Each bad client must be closed by the emulator.
        EXPECT_TRUE(ClosedByPeer(fd));
        ::close(fd);
    }
    // The process and the connection that was open all along are unharmed.
    EXPECT_TRUE(device.emu().Running());
    // Command 0x22 is answered with its own bytes, which shows that the earlier connection still
    // works.
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x01})).data, (Bytes{0x22, 0x01}));
    KocHandle second = 0;
    const ConnectionRecord r = device.Record();
    ASSERT_EQ(koc_CommOn(&second, 0, &r), KOC_OK);
    koc_CommOff(second);
}

TEST(SerialLine, NoiseOnTheLineDoesNotKeepTheNextUserOut)
{
    Device device(Link::Serial);
    ASSERT_TRUE(Started(device.emu()));
    {
        const int fd = ::open(device.emu().ptyPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // Raw mode keeps the terminal layer from translating or holding back the junk bytes.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        // Line noise, then the start of a frame that never ends, then half a greeting.
        const Bytes junk{0x00, 0xFF, 0x4B, 0x43, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x4B};
        ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        ::tcdrain(fd);
        ::close(fd);
    }
    // A full connect after the junk shows the emulator found its way back to frame boundaries.
    ASSERT_TRUE(device.Connect());
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x02})).data, (Bytes{0x22, 0x02}));
    EXPECT_TRUE(device.emu().Running());
}

} // namespace
