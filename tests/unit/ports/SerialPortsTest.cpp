// The serial port listing: one tab-separated line per port, "-" for what does
// not apply; and the enumeration itself runs on any machine.
#include "korcomm/ports/SerialPorts.h"

#include <gtest/gtest.h>

using korcomm::FormatPortLine;
using korcomm::SerialPortInfo;

TEST(SerialPortLine, UsbAdapterShowsItsIdsSerialAndStableName)
{
    SerialPortInfo port;
    port.path = "/dev/ttyUSB0";
    port.description = "FT232R USB UART";
    port.transport = "usb";
    port.usbVendorId = 0x0403;
    port.usbProductId = 0x6001;
    port.usbSerial = "A10K1234";
    port.stablePath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    // The ids print as four hex digits each, joined by a colon, so 0x0403 and 0x6001 give
    // 0403:6001; the transport is not part of the line.
    EXPECT_EQ(FormatPortLine(port),
              "/dev/ttyUSB0\tFT232R USB UART\t0403:6001\tA10K1234\t"
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
}

TEST(SerialPortLine, NativePortHasDashesForWhatItLacks)
{
    SerialPortInfo port;
    port.path = "/dev/ttyS0";
    port.transport = "native";
    // Description, ids, serial and stable name are unset here, and each shows as '-', so the line
    // keeps its five tab-separated fields.
    EXPECT_EQ(FormatPortLine(port), "/dev/ttyS0\t-\t-\t-\t-");
}

TEST(SerialPortList, EnumerationSucceedsAndIsSortedByPath)
{
    std::string error;
    const auto ports = korcomm::ListSerialPorts(&error);
    EXPECT_EQ(error, "");
    for (size_t i = 1; i < ports.size(); ++i)
        EXPECT_LT(ports[i - 1].path, ports[i].path);
    for (const auto &port : ports)
        EXPECT_EQ(port.path.rfind("/dev/", 0), 0u) << port.path;
}
