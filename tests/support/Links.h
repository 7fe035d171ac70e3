// Links.h - the links an end-to-end case runs over, and their names in the names of the cases.
#pragma once

#include <gtest/gtest.h>

#include <string>

// LibUsb: the emulator on TCP, presented as a real USB interface by umockdev's test bed and reached
// through libusb. Only the binary built for it (tests/usb) runs that link, inside umockdev's preload.
enum class Link { Tcp, Serial, Usb, LibUsb };

inline const char *LinkName(Link link)
{
    switch (link) {
    case Link::Tcp:
        return "Tcp";
    case Link::Serial:
        return "Serial";
    case Link::Usb:
        return "Usb";
    case Link::LibUsb:
        return "LibUsb";
    }
    return "?";
}

// For INSTANTIATE_TEST_SUITE_P: a case is named after its link.
inline std::string LinkParamName(const ::testing::TestParamInfo<Link> &info)
{
    return LinkName(info.param);
}
