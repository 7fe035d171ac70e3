// Several emulated interfaces on one emulated USB bus, as a workbench with
// three boxes plugged in.
#include "tests/e2e/emulator/Helpers.h"
#include "tests/support/EmulatorTesting.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::vector<uint32_t> ScanUsb()
{
    std::vector<uint32_t> serials;
    koc_PrepareScan();
    koc_ScanUSB(1);
    ConnectionRecord r{};
    for (int32_t i = 0; koc_GetScannedDevice(i, 0, &r) & 0xFF; ++i)
        serials.push_back(r.serialNumber);
    koc_ReleaseScan();
    std::sort(serials.begin(), serials.end());
    return serials;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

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

TEST(UsbBus, ThreeInterfacesShareOneDirectoryAndLeaveItWhenStopped)
{
    EmulatorLauncher first(OnBus(1, ""));
    ASSERT_TRUE(Started(first));
    const std::string dir = first.usbDir();
    EmulatorLauncher second(OnBus(4711, dir));
    ASSERT_TRUE(Started(second));
    EmulatorLauncher third(OnBus(3000000000u, dir));
    ASSERT_TRUE(Started(third));

    EXPECT_EQ(ScanUsb(), (std::vector<uint32_t>{1, 4711, 3000000000u}));
    for (uint32_t serial : {1u, 4711u, 3000000000u}) {
        ConnectionRecord r{};
        r.kind = KOC_KIND_USB;
        r.serialNumber = serial;
        r.usbMode = 512;
        KocHandle h = 0;
        ASSERT_EQ(koc_CommOn(&h, 0, &r), KOC_OK) << serial;
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
        EXPECT_EQ(std::to_string(serial), info.serialNumber);
        koc_CommOff(h);
    }

    // A second box with a number already on the bus is refused and harms nobody.
    EmulatorLauncher twin(OnBus(4711, dir));
    std::string error;
    EXPECT_FALSE(twin.Start(&error));
    EXPECT_NE(error.find("4711"), std::string::npos) << error;
    EXPECT_TRUE(second.Running());

    second.Stop();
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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ::close(fd);
    EmulatorLauncher revived(OnBus(815, dir));
    ASSERT_TRUE(Started(revived));
    EXPECT_EQ(ScanUsb(), (std::vector<uint32_t>{9, 815}));
    revived.Stop();
    EXPECT_FALSE(Exists(stale));

    // A plain file of that name is no device of ours: refuse rather than delete it.
    const std::string plain = dir + "/816";
    {
        FILE *f = std::fopen(plain.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EmulatorLauncher blocked(OnBus(816, dir));
    std::string error;
    EXPECT_FALSE(blocked.Start(&error));
    EXPECT_TRUE(Exists(plain));
    ::unlink(plain.c_str());
}

} // namespace
