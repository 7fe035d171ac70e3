// Scans over UDP and the emulated USB bus; the records they give are what koc_CommOn takes.
#include "tests/e2e/library/LibraryFixture.h"
#include "tests/support/EmulatorTesting.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Asks for index 0, 1, 2 and so on until the low byte of the result is 0, which ends the list. r
// is reused, and each push_back copies it.
std::vector<ConnectionRecord> Collect()
{
    std::vector<ConnectionRecord> records;
    ConnectionRecord r;
    for (int32_t i = 0; (koc_GetScannedDevice(i, 0, &r) & 0xFF) != 0; ++i)
        records.push_back(r);
    return records;
}

TEST(ScanTcp, FindsTheEmulatorAndItsRecordConnects)
{
    EmulatorOptions o;
    // 3000000000 is above INT32_MAX, so it checks that the serial number stays unsigned through
    // the scan and into the identity text.
    o.serialNumber = 3000000000u;
    EmulatorLauncher emu(o);
    ASSERT_TRUE(Started(emu));
    ASSERT_NE(emu.udpPort(), 0) << "the emulator printed no scan endpoint";

    koc_PrepareScan();
    ASSERT_EQ(koc_ScanTCP(1, 7501), KOC_OK);
    const auto records = Collect();
    // The records are collected before koc_ReleaseScan; the copies in records are what the later
    // checks use.
    koc_ReleaseScan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, uint32_t(KOC_KIND_TCP));
    EXPECT_EQ(records[0].serialNumber, 3000000000u);
    EXPECT_EQ(records[0].tcpPort, emu.tcpPort());
    ASSERT_NE(records[0].server, nullptr);
    EXPECT_STREQ(records[0].server, "127.0.0.1");

    // The server text outlives the scan: another scan and a release later it still reads the same.
    koc_PrepareScan();
    koc_ScanTCP(1, 7501);
    koc_ReleaseScan();
    EXPECT_STREQ(records[0].server, "127.0.0.1");
    KocHandle h = 0;
    // A record copied from a scan that has since been released must still connect.
    ASSERT_EQ(koc_CommOn(&h, 0, &records[0]), KOC_OK);
    InterfaceInfo info{};
    EXPECT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
    EXPECT_STREQ(info.serialNumber, "3000000000");
    koc_CommOff(h);
}

TEST(ScanTcp, FindsNothingWhereNobodyAnswers)
{
    // A port where nothing listens: the scan ends within its short wait with no record.
    ::setenv("KORCOMM_SCAN_HOSTS", "127.0.0.1:9", 1);
    // The clock starts before koc_PrepareScan, so the 2000 ms bound covers the whole scan.
    const auto start = std::chrono::steady_clock::now();
    koc_PrepareScan();
    EXPECT_EQ(koc_ScanTCP(1, 7501), KOC_OK);
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_TRUE(Collect().empty());
    koc_ReleaseScan();
    ::unsetenv("KORCOMM_SCAN_HOSTS");
}

TEST(ScanUsb, ListsEveryDeviceOnTheBusAndNoStaleSocket)
{
    EmulatorOptions first;
    first.tcp = false;
    first.usb = true;
    first.serialNumber = 4711;
    EmulatorLauncher a(first);
    ASSERT_TRUE(Started(a));
    EmulatorOptions second = first;
    second.serialNumber = 815;
    // The second emulator shares the first one's USB directory, so one scan sees both devices.
    second.usbDir = a.usbDir();
    second.setEnvironment = false;
    EmulatorLauncher b(second);
    ASSERT_TRUE(Started(b));

    // A socket file nobody listens on any more, and a file that is no device.
    const std::string stale = a.usbDir() + "/999";
    {
        // Binding creates the socket file, and closing leaves it there with nothing listening. The
        // scan must skip it instead of listing it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    TempFolder unused;
    std::ofstream(a.usbDir() + "/notes.txt") << "x";

    koc_PrepareScan();
    ASSERT_EQ(koc_ScanUSB(1), KOC_OK);
    const auto records = Collect();
    koc_ReleaseScan();
    ::unlink(stale.c_str());
    ::unlink((a.usbDir() + "/notes.txt").c_str());
    ASSERT_EQ(records.size(), 2u);
    std::vector<uint32_t> serials = {records[0].serialNumber, records[1].serialNumber};
    // Sorted because the scan gives no fixed order between the two devices.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<uint32_t>{815, 4711}));
    for (const auto &r : records) {
        EXPECT_EQ(r.kind, uint32_t(KOC_KIND_USB));
        EXPECT_EQ(r.usbMode, 512u);
        KocHandle h = 0;
        ASSERT_EQ(koc_CommOn(&h, 0, &r), KOC_OK);
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
        // The identity text is parsed as decimal and must match the record the connection came
        // from.
        EXPECT_EQ(std::strtoul(info.serialNumber, nullptr, 10), r.serialNumber);
        koc_CommOff(h);
    }
    // An index past the end, or negative, reports nothing.
    ConnectionRecord r{};
    // Queried after koc_ReleaseScan, index 0 is already past the end.
    EXPECT_EQ(koc_GetScannedDevice(0, 0, &r) & 0xFF, 0);
    EXPECT_EQ(koc_GetScannedDevice(-1, 0, &r) & 0xFF, 0);
}

TEST(ConnectErrors, NameTheirCause)
{
    // mkdtemp replaces the XXXXXX and creates an empty directory, so the USB connection below
    // finds no device with serial 4711.
    char emptyDir[] = "/tmp/korcomm-usb-XXXXXX";
    ASSERT_NE(::mkdtemp(emptyDir), nullptr);
    ::setenv("KORCOMM_USB_DIR", emptyDir, 1);
    ::setenv("KORCOMM_COM8", "/nonexistent/tty", 1);
    struct Case {
        const char *what;
        ConnectionRecord record;
        KocResult expected;
    };
    // scanPort is fixed, so only the server and the TCP port differ between the TCP cases.
    auto tcp = [](const char *server, uint32_t port) {
        ConnectionRecord r{};
        r.kind = KOC_KIND_TCP;
        r.server = server;
        r.tcpPort = port;
        r.scanPort = 7501;
        return r;
    };
    ConnectionRecord usb{};
    usb.kind = KOC_KIND_USB;
    usb.serialNumber = 4711;
    ConnectionRecord com8{};
    com8.kind = KOC_KIND_SERIAL;
    com8.serialPortIndex = 7;
    // Port 0 and port 65536 lie on each side of the 1 to 65535 range a TCP port can take.
    const std::vector<Case> cases = {
        {"port 0", tcp("127.0.0.1", 0), KOC_ERR_INVALID_PORT},
        {"port 65536", tcp("127.0.0.1", 65536), KOC_ERR_INVALID_PORT},
        {"unresolvable host", tcp("no-such-host.invalid", 7501), KOC_ERR_HOST_UNRESOLVED},
        {"null server", tcp(nullptr, 7501), KOC_ERR_HOST_UNRESOLVED},
        {"refused", tcp("127.0.0.1", 9), KOC_ERR_TCP_INIT},
        {"no USB device with that number", usb, KOC_ERR_USB_UNAVAILABLE},
        {"missing serial port", com8, KOC_ERR_PORT_UNAVAILABLE},
    };
    for (const auto &c : cases) {
        // h starts at 77, so the check below shows that each failed koc_CommOn reset it to 0
        // instead of leaving it.
        KocHandle h = 77;
        EXPECT_EQ(koc_CommOn(&h, 0, &c.record), c.expected) << c.what;
        EXPECT_EQ(h, 0u) << c.what;
    }
    ::unsetenv("KORCOMM_USB_DIR");
    ::unsetenv("KORCOMM_COM8");
    ::rmdir(emptyDir);
}

} // namespace
