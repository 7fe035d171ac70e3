// The library over real USB code: libusb against interfaces that the umockdev test bed presents,
// whose bulk bytes reach vuplus-emu over TCP. What only USB has is checked here (the scan, the
// transfers, unplug and re-plug, claims in quick succession); the link suites of tests/e2e/library
// run over this path as well.
#include "tests/usb/UsbFixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whole milliseconds on the steady clock since start.
int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each byte is char(i * 131 + (i >> 9)), so the content changes with the offset and with each
// 512-byte stretch. The file lives in gtest's temp directory.
std::string TempFile(const std::string &name, size_t size)
{
    const std::string path = ::testing::TempDir() + name;
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = char(i * 131 + (i >> 9));
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Callback is the plain function the library calls. It gets the Progress back from info->context,
// which the tests set to &progress, runs during if one is set, and always returns 0.
struct Progress {
    std::function<void(const ProgressInfo &)> during;
    static int32_t Callback(ProgressInfo *info)
    {
        auto *self = static_cast<Progress *>(info->context);
        if (self->during)
            self->during(*info);
        return 0;
    }
};

// Keeps only the low 16 bits of a result, sign-extended, so the comparison ignores any higher bits
// the call sets.
int32_t Code(int32_t result)
{
    return int16_t(result);
}

TEST(UsbScan, ListsEveryPluggedInterfaceOnceAndForgetsAPulledOne)
{
    // The first device is also present on the emulated bus, so its serial reaches the scan from
    // two sources. The second serial is above 2^31 - 1, so it must survive as an unsigned 32-bit
    // value.
    PluggedEmulator a(4711, {}, /*alsoOnUsbBus=*/true);
    PluggedEmulator b(3000000000u);
    ASSERT_TRUE(a.Start(false));
    ASSERT_TRUE(b.Start(false));

    auto serials = ScannedUsbSerials();
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<uint32_t>{4711, 3000000000u}))
        << "a number on real USB and on the emulated bus is listed once";

    // Once the second device is removed from the test bed, only 4711 is left in the scan.
    b.Unplug();
    EXPECT_EQ(ScannedUsbSerials(), std::vector<uint32_t>{4711});
}

TEST(UsbScan, TheRealDeviceWinsOverTheEmulatedBus)
{
    PluggedEmulator device(4711, {}, /*alsoOnUsbBus=*/true);
    ASSERT_TRUE(device.Start());
    // A session count of 1 on the test bed shows that the connection went over the libusb device
    // rather than the emulated bus.
    EXPECT_EQ(device.counts().sessions, 1u) << "koc_CommOn did not claim the USB device";
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    EXPECT_STREQ(info.serialNumber, "4711");
}

TEST(UsbScan, TakesTheVendorProductPairsOfTheUserFile)
{
    EmulatorLauncher emu;
    ASSERT_TRUE(emu.Start());
    // The test bed presents this device as 1234:ABCD, a pair outside the built-in table.
    ASSERT_TRUE(TheTestbed().Add(5150, emu.tcpHost(), emu.tcpPort(), nullptr, 0x1234, 0xABCD));
    const std::string config = ::testing::TempDir() + "usb-ids-config";
    ::mkdir(config.c_str(), 0700);
    ::mkdir((config + "/korcomm").c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unlink((config + "/korcomm/usb-ids").c_str());
    // With no user file, the scan skips the device and opening it fails with
    // KOC_ERR_USB_UNAVAILABLE.
    EXPECT_EQ(ScannedUsbSerials(), std::vector<uint32_t>{}) << "a pair outside the table was taken";
    KocHandle h = 0;
    const ConnectionRecord record = UsbRecord(5150);
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_USB_UNAVAILABLE);

    // Read at every scan and open: no restart needed.
    std::ofstream(config + "/korcomm/usb-ids") << "# the bench's interfaces\n  1234:ABCD  \n";
    // The file holds a comment line and a blank-padded pair, and the next scan and open take the
    // pair.
    EXPECT_EQ(ScannedUsbSerials(), std::vector<uint32_t>{5150});
    ASSERT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
    InterfaceInfo info{};
    EXPECT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
    EXPECT_EQ(koc_CommOff(h), KOC_OK);
    TheTestbed().Remove(5150);
    ::unlink((config + "/korcomm/usb-ids").c_str());
}

TEST(UsbLink, ExchangesBlocksOfEverySizeAndReadsTheIdentity)
{
    PluggedEmulator device;
    ASSERT_TRUE(device.Start());
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    EXPECT_STREQ(info.serialNumber, "4711");

    // Sizes around the packet (512) and the point where a frame needs two reads.
    for (size_t tail : {size_t(0), size_t(1), size_t(491), size_t(492), size_t(493), size_t(1004), size_t(4093)}) {
        SCOPED_TRACE(tail);
        // Long form: a zero byte, the two-byte count, the command 0x70, then tail zero bytes.
        std::vector<uint8_t> block(3 + 1 + tail, 0x00);
        // The count is 1 + tail, big-endian: tail 1004 gives 1005 = 0x03ED, so 03 ED.
        block[1] = uint8_t((1 + tail) >> 8); // long form: 0, length high, length low, data
        block[2] = uint8_t(1 + tail);
        block[3] = 0x70;
        ReplyRecord reply;
        ASSERT_EQ(koc_Send(device.handle, &reply, block.data(), 0, 1, 0), KOC_OK);
        EXPECT_EQ(reply.trailer[0], 0x70);
    }
}

TEST(UsbLink, DownloadsAMegabyteInLargeTransfersEndedByZeroLengthPackets)
{
    PluggedEmulator device;
    ASSERT_TRUE(device.Start());
    const std::string file = TempFile("usb_fw.ram", 1024 * 1024);
    Progress progress;
    // The result is compared through Code, that is on its low 16 bits.
    ASSERT_EQ(Code(koc_DownloadBinary(device.handle, &Progress::Callback, &progress, file.c_str())), KOC_OK);
    InterfaceInfo info{};
    ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
    // The firmware name reported is the file's base name.
    EXPECT_STREQ(info.firmwareName, "usb_fw.ram");

    const UsbTestbed::Counts counts = device.counts();
    // The test bed's counts show whether the library used large bulk transfers and ended each
    // whole-packet transfer with a zero-length packet.
    EXPECT_GE(counts.largestOut, 16u * 1024) << "bulk data must move in large transfers";
    EXPECT_EQ(counts.zeroPacketOut, counts.wholePacketOut)
        << "a transfer of whole packets must be ended by a zero-length packet";
    ::unlink(file.c_str());
}

TEST(UsbLink, WaitsForASilentDeviceUntilItsTimeOut)
{
    // The emulator ignores command 70, so the send below never gets a reply.
    PluggedEmulator device(4711, {"--ignore-command", "70"});
    ASSERT_TRUE(device.Start());
    ASSERT_EQ(koc_SetSerialTimeout(device.handle, 400), KOC_OK);
    const uint8_t block[] = {0x01, 0x70};
    ReplyRecord reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(koc_Send(device.handle, &reply, block, 0, 1, 0), KOC_ERR_TIMEOUT);
    // 350 rather than 400 leaves room for clock slack.
    EXPECT_GE(MsSince(start), 350);
    // The link is still good after a time-out.
    InterfaceInfo info{};
    EXPECT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
}

TEST(UsbLink, ClaimsAgainRightAfterAClose)
{
    PluggedEmulator device;
    ASSERT_TRUE(device.Start(false));
    const ConnectionRecord record = UsbRecord(device.serial());
    // Five open and close cycles on one serial: each open must claim the device right after the
    // previous close released it.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        KocHandle h = 0;
        ASSERT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
        InterfaceInfo info{};
        EXPECT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 1);
        EXPECT_EQ(koc_CommOff(h), KOC_OK);
    }
}

TEST(UsbLink, NoDeviceWithTheNumberGives10024WithTheReason)
{
    PluggedEmulator device;
    ASSERT_TRUE(device.Start(false));
    const ConnectionRecord record = UsbRecord(4712);
    // h starts at 99 so the check can show that a failed open writes 0 into it.
    KocHandle h = 99;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_USB_UNAVAILABLE);
    EXPECT_EQ(h, 0);
}

TEST(UsbLink, AnInterfaceTheUserMayNotOpenGivesThePermissionReason)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every device node; run the tests as a user to see this case";
    PluggedEmulator device;
    ASSERT_TRUE(device.Start(false));
    // The device node under the test bed root is a link. Setting its target to mode 0 makes the
    // open fail for a non-root user.
    const std::string node = TheTestbed().rootDir() + TheTestbed().Node(device.serial());
    char target[256] = {};
    // readlink writes no terminator; the zeroed buffer and the size minus one keep target
    // terminated.
    ASSERT_GT(::readlink(node.c_str(), target, sizeof target - 1), 0);
    ASSERT_EQ(::chmod(target, 0), 0);

    const ConnectionRecord record = UsbRecord(device.serial());
    KocHandle h = 0;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_USB_UNAVAILABLE);
    char detail[512] = {};
    int32_t osError = 0;
    ASSERT_EQ(koc_GetLastErrorDetail(detail, sizeof detail, &osError), KOC_OK);
    EXPECT_EQ(osError, EACCES);
    // rfind at position 0 tests that detail starts with the reason and the node path.
    EXPECT_EQ(std::string(detail).rfind("Permission denied: " + TheTestbed().Node(device.serial()), 0), 0u) << detail;
    EXPECT_NE(std::string(detail).find("60-korcomm.rules"), std::string::npos) << detail;
    ::chmod(target, 0600);
}

// A pulled cable during any call (send, download, script, erase) ends it with "Keine Verbindung" at once; the handle
// then only closes.
TEST(UsbUnplug, EndsARunningCallAtOnceAndTheDeviceComesBackWhenReplugged)
{
    // 512 KiB, which gives the download case enough transfers to be pulled partway through.
    const std::string file = TempFile("usb_unplug.ram", 512 * 1024);
    struct Case {
        const char *what;
        std::vector<std::string> emulatorArgs;
        size_t pullAfterWrites; // transfers out of the call before the cable goes
        std::function<int32_t(KocHandle, Progress &)> run;
    };
    // The emulator arguments keep each call waiting on the bus: send and script wait for a reply
    // to 70 that never comes, erase talks to an emulator that falls silent after one frame, and
    // download is held in its progress callback.
    const std::vector<Case> cases = {
        {"send waiting for its reply",
         {"--ignore-command", "70"},
         1,
         [](KocHandle h, Progress &) {
             const uint8_t block[] = {0x01, 0x70};
             ReplyRecord reply;
             return koc_Send(h, &reply, block, 0, 1, 0);
         }},
        {"download",
         {},
         4,
         [&](KocHandle h, Progress &p) { return Code(koc_DownloadBinary(h, &Progress::Callback, &p, file.c_str())); }},
        {"script",
         {"--ignore-command", "70"},
         1,
         [](KocHandle h, Progress &) {
             int32_t line = 0;
             return koc_RunScript(
                 h, "PRINT los\nSEND 70\n", [](ScriptEvent *, void *) {}, nullptr, &line);
         }},
        {"erase",
         {"--mute-after-frames", "1"},
         1,
         [](KocHandle h, Progress &p) { return koc_ClearUserFlash(h, &Progress::Callback, &p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case, with the behaviour that keeps the call waiting on the bus.
        PluggedEmulator device(4711, c.emulatorArgs);
        ASSERT_TRUE(device.Start());
        // The re-plugged device is the same emulator, which stays silent, so the identity check
        // after re-plugging is skipped for it.
        const bool muted = !c.emulatorArgs.empty() && c.emulatorArgs[0] == "--mute-after-frames";
        // With an 8 s time-out, a call that ends within 1 s of the pull was ended by the unplug,
        // not by a time-out.
        ASSERT_EQ(koc_SetSerialTimeout(device.handle, 8000), KOC_OK);

        // Pulled while the call is inside a transfer: once it has written and waits on the bus.
        const size_t outBefore = device.counts().bulkOut;
        // -1 means the cable has not been pulled yet. The callback and the puller both test it.
        std::atomic<int64_t> pulledAt{-1};
        // A download holds in its progress callback until the cable is out, so a fast machine cannot
        // finish it before the puller gets its turn.
        std::atomic<bool> holding{false};
        Progress progress;
        // Holds only in the download phase and only until the pull. After that the callback
        // returns at once, so the download goes on to fail.
        progress.during = [&](const ProgressInfo &info) {
            if (info.status != KOC_PROGRESS_DOWNLOAD || pulledAt.load() >= 0)
                return;
            holding = true;
            WaitUntil([&] { return pulledAt.load() >= 0; }, 5000);
        };
        const auto start = std::chrono::steady_clock::now();
        // Pulls the cable once the callback is holding, or once the call has made pullAfterWrites
        // more OUT transfers and has an IN transfer waiting. After 5 s it pulls anyway.
        std::thread puller([&] {
            WaitUntil(
                [&] {
                    const UsbTestbed::Counts now = device.counts();
                    return holding.load() || (now.bulkOut >= outBefore + c.pullAfterWrites && now.waitingIn > 0);
                },
                5000);
            pulledAt = MsSince(start);
            device.Unplug();
        });
        // The call runs on this thread while the puller watches the counts.
        const int32_t r = c.run(device.handle, progress);
        const int64_t endedAt = MsSince(start);
        puller.join();
        EXPECT_EQ(r, KOC_ERR_CONNECTION_LOST);
        ASSERT_GE(pulledAt.load(), 0);
        EXPECT_LT(endedAt - pulledAt.load(), 1000) << "the call outlived the device";

        ReplyRecord reply;
        const uint8_t block[] = {0x01, 0x70};
        // After the loss the handle can only be closed: a send still reports the lost connection,
        // while koc_CommOff succeeds.
        EXPECT_EQ(koc_Send(device.handle, &reply, block, 0, 1, 0), KOC_ERR_CONNECTION_LOST);
        EXPECT_EQ(koc_CommOff(device.handle), KOC_OK);
        // Cleared so that the destructor does not close the handle a second time.
        device.handle = 0;
        // Repeats the scan until the pulled device is no longer listed.
        EXPECT_TRUE(WaitUntil([] { return ScannedUsbSerials().empty(); })) << "a pulled device is still listed";

        // Plugged in again, it connects like a new device.
        ASSERT_TRUE(device.Plug());
        const ConnectionRecord record = UsbRecord(device.serial());
        ASSERT_EQ(koc_CommOn(&device.handle, 0, &record), KOC_OK);
        ASSERT_EQ(koc_SetSerialTimeout(device.handle, 2000), KOC_OK);
        InterfaceInfo info{};
        if (!muted) {
            EXPECT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
        }
    }
    ::unlink(file.c_str());
}

} // namespace
