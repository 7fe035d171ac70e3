// The library's link suites (tests/e2e/library) over the libusb path: each case's emulator is plugged
// into the process's USB test bed, and only the cases of the LibUsb link run.
#include "tests/e2e/library/LibraryFixture.h"
#include "tests/usb/UsbFixture.h"

#include <map>
#include <mutex>

namespace {

// Which case's emulator the device with a serial number is: a case that connects a second emulator
// with the same number while the first is still open swaps the cable over to it.
std::map<uint32_t, const void *> &Owners()
{
    static std::map<uint32_t, const void *> owners;
    return owners;
}

} // namespace

UsbTestbed &TheTestbed()
{
    static UsbTestbed testbed;
    return testbed;
}

bool PlugLibUsb(const void *owner, uint32_t serial, const std::string &host, uint16_t port)
{
    if (Owners().count(serial))
        TheTestbed().Remove(serial);
    std::string error;
    if (!TheTestbed().Add(serial, host, port, &error)) {
        ADD_FAILURE() << error;
        Owners().erase(serial);
        return false;
    }
    Owners()[serial] = owner;
    return true;
}

void UnplugLibUsb(const void *owner, uint32_t serial)
{
    const auto it = Owners().find(serial);
    if (it == Owners().end() || it->second != owner)
        return;
    TheTestbed().Remove(serial);
    Owners().erase(it);
}

int main(int argc, char **argv)
{
    if (!UsbTestbed::RunUnderPreload(argv))
        return 1;
    ::testing::GTEST_FLAG(filter) = "*/LibUsb";
    ::testing::InitGoogleTest(&argc, argv);
    TheTestbed();
    return RUN_ALL_TESTS();
}
