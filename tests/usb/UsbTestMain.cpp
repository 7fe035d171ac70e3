// The tests of the libusb path run inside umockdev's preload, with one test bed for the process.
#include "tests/usb/UsbFixture.h"

UsbTestbed &TheTestbed()
{
    static UsbTestbed testbed;
    return testbed;
}

int main(int argc, char **argv)
{
    if (!UsbTestbed::RunUnderPreload(argv))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    TheTestbed();
    return RUN_ALL_TESTS();
}
