// Several emulated interfaces on one emulated USB bus, as a workbench with
// three boxes plugged in.
#include "tests/e2e/emulator/Helpers.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/UsbRecord.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs one library USB scan and returns the serial numbers it found, sorted so that expectations
// do not depend on the order in which the scan lists devices. PrepareScan comes first and
// ReleaseScan comes only after every record has been read.
std::vector<uint32_t> ScanUsb()
{
    std::vector<uint32_t> serials;
    koc_PrepareScan();
    koc_ScanUSB(1);
    ConnectionRecord r{};
    // Reads records by index until the low byte of the result is zero. A bus with no devices
    // therefore gives an empty vector.
    for (int32_t i = 0; koc_GetScannedDevice(i, 0, &r) & 0xFF; ++i)
        serials.push_back(r.serialNumber);
    koc_ReleaseScan();
    std::sort(serials.begin(), serials.end());
    return serials;
}

// lstat does not follow the path, so a leftover socket file or a link counts as present by itself.
bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Options for an emulator on the emulated USB bus alone, with TCP off. An empty dir lets the
// launcher choose the folder, which usbDir() then reports so that later emulators can join the
// same bus.
EmulatorOptions OnBus(uint32_t serial, const std::string &dir)
{
    EmulatorOptions o;
    o.tcp = false;
    o.usb = true;
    o.serialNumber = serial;
    o.usbDir = dir;
    o.setEnvironment = dir.empty(); // the first sets KORCOMM_USB_DIR for the library
    return o;
}

// The serial 3000000000 is above 2147483647, the largest signed 32-bit value. It checks that
// serials are carried as unsigned all the way to the scan and to the interface info.
TEST(UsbBus, ThreeInterfacesShareOneDirectoryAndLeaveItWhenStopped)
{
    EmulatorLauncher first(OnBus(1, ""));
    ASSERT_TRUE(Started(first));
    // Every later emulator gets the folder chosen by the first one; that shared folder is what
    // makes them one bus.
    const std::string dir = first.usbDir();
    EmulatorLauncher second(OnBus(4711, dir));
    ASSERT_TRUE(Started(second));
    EmulatorLauncher third(OnBus(3000000000u, dir));
    ASSERT_TRUE(Started(third));

    EXPECT_EQ(ScanUsb(), (std::vector<uint32_t>{1, 4711, 3000000000u}));
    for (uint32_t serial : {1u, 4711u, 3000000000u}) {
        const ConnectionRecord r = UsbRecord(serial);
        KocHandle h = 0;
        // Each serial is opened by itself and checked against the serial the interface reports as
        // text, then closed before the next.
        ASSERT_EQ(koc_CommOn(&h, 0, &r), KOC_OK) << serial;
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
        EXPECT_EQ(std::to_string(serial), info.serialNumber);
        koc_CommOff(h);
    }

    // A second box with a number already on the bus is refused and harms nobody.
    EmulatorLauncher twin(OnBus(4711, dir));
    std::string error;
    // The duplicate must fail to start, and its error text must name the serial that is taken.
    EXPECT_FALSE(twin.Start(&error));
    EXPECT_NE(error.find("4711"), std::string::npos) << error;
    // The emulator already holding 4711 must still run after the refused attempt.
    EXPECT_TRUE(second.Running());

    second.Stop();
    // Stopping removes the socket file named after the serial from the shared folder, so the next
    // scan lists only the other two.
    EXPECT_FALSE(Exists(dir + "/4711"));
    EXPECT_EQ(ScanUsb(), (std::vector<uint32_t>{1, 3000000000u}));
}

TEST(UsbBus, ASocketLeftBehindIsReplacedAnythingElseIsLeftAlone)
{
    EmulatorLauncher keeper(OnBus(9, ""));
    ASSERT_TRUE(Started(keeper));
    const std::string dir = keeper.usbDir();

    // What a killed emulator leaves: a socket file nobody listens on.
    const std::string stale = dir + "/815";
    // Binding creates the socket file at the path; closing without unlinking leaves it with
    // nothing listening, as after a killed process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::close(fd);
    // An emulator with the same serial must replace that dead socket rather than refuse to start.
    EmulatorLauncher revived(OnBus(815, dir));
    ASSERT_TRUE(Started(revived));
    EXPECT_EQ(ScanUsb(), (std::vector<uint32_t>{9, 815}));
    revived.Stop();
    // Once stopped, the replaced socket file is removed like any other.
    EXPECT_FALSE(Exists(stale));

    // A plain file of that name is no device of ours: refuse rather than delete it.
    const std::string plain = dir + "/816";
    {
        // An ordinary empty file under a serial's name, which is not a socket.
        FILE *f = std::fopen(plain.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EmulatorLauncher blocked(OnBus(816, dir));
    std::string error;
    // The start is refused and the file survives; it is unlinked afterwards by the test itself.
    EXPECT_FALSE(blocked.Start(&error));
    EXPECT_TRUE(Exists(plain));
    ::unlink(plain.c_str());
}

TEST(UsbBus, AFolderOtherUsersMayWriteToIsRefusedByName)
{
    char pattern[] = "/tmp/korcomm-usb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // One folder is reused with three modes: writable by everyone, writable by everyone with the
    // sticky bit, and writable by the group. Each must end the emulator with exit code 1, name the
    // folder in its output, and leave no socket for 4711.
    for (mode_t mode : {mode_t(0777), mode_t(01777), mode_t(0770)}) {
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        const EmulatorRun run = RunEmulatorToEnd({"--usb", dir, "--serial-number", "4711"});
        ASSERT_TRUE(run.ended);
        // The mode is printed in octal so a failure shows which permission case it was.
        EXPECT_EQ(run.exitCode, 1) << std::oct << mode << "\n" << run.output;
        EXPECT_NE(run.output.find(dir), std::string::npos) << run.output;
        EXPECT_FALSE(Exists(dir + "/4711"));
    }
    ::rmdir(dir.c_str());
}

// Only root can both create the folder and have a child take another uid, so the case is skipped
// for other users.
TEST(UsbBus, TheLibraryTalksToNoSocketOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a listener of another user needs root to set up";
    // A shared folder where another user has put a socket in a device's place.
    char pattern[] = "/tmp/korcomm-usb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // 01777 lets the child, once it is no longer root, create its socket in the folder.
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    // ready tells the parent the impostor is listening; report carries back how many bytes it
    // received.
    int ready[2], report[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t impostor = ::fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
        // The impostor: another user, listening under the device's name, counting what it is sent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, (dir + "/4711").c_str(), sizeof a.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0)
            ::_exit(4);
        // The one byte is sent only after listen, so the library cannot look for the socket before
        // it exists.
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        uint32_t received = 0;
        pollfd p{listener, POLLIN, 0};
        // Waits up to 5 s for a connection, then counts bytes until 2 s pass with nothing more or
        // the peer closes.
        if (::poll(&p, 1, 5000) > 0) {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            ssize_t got;
            pollfd q{fd, POLLIN, 0};
            while (::poll(&q, 1, 2000) > 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
                received += static_cast<uint32_t>(got);
        }
        // Zero is reported both when nobody connected and when a connection sent nothing.
        n = ::write(report[1], &received, sizeof received);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    char c = 0;
    // The parent closed its own write ends above, so if the child exits before signalling, this
    // read returns 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the impostor could not listen";
    ::setenv("KORCOMM_USB_DIR", dir.c_str(), 1);
    const ConnectionRecord r = UsbRecord(4711);
    KocHandle h = 0;
    // The library must refuse with KOC_ERR_USB_FOREIGN and leave the handle at 0.
    EXPECT_EQ(koc_CommOn(&h, 0, &r), KOC_ERR_USB_FOREIGN);
    EXPECT_EQ(h, 0);
    // Preset to 99 so that only a real report from the child can make the check for zero pass.
    uint32_t received = 99;
    EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    EXPECT_EQ(received, 0u) << "the impostor was sent bytes";
    int status = 0;
    ::waitpid(impostor, &status, 0);
    ::unsetenv("KORCOMM_USB_DIR");
    ::unlink((dir + "/4711").c_str());
    ::rmdir(dir.c_str());
    ::close(ready[0]);
    ::close(report[0]);
}

} // namespace
