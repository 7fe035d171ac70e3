#include "Options.h"

#include <gtest/gtest.h>

namespace {

using vuplus::Options;
using vuplus::ParseOptions;

TEST(Options, NoTransportMeansTcpOnTheDefaultPort) {
    Options o;
    ASSERT_EQ(ParseOptions({}, o), std::nullopt);
    EXPECT_TRUE(o.tcp);
    EXPECT_FALSE(o.usb);
    EXPECT_FALSE(o.pty);
    EXPECT_EQ(o.tcpHost, "127.0.0.1");
    EXPECT_EQ(o.tcpPort, 7501);
}

TEST(Options, TransportsIdentityAndFaults) {
    Options o;
    ASSERT_EQ(ParseOptions({"--tcp", "127.0.0.1:0", "--usb", "/tmp/bus", "--pty", "--serial-number", "3000000000",
                            "--firmware", "X.ram", "--bootloader", "0x00020013", "--drop-after-bytes", "100",
                            "--delay-ms", "50", "--ignore-command", "40", "--damage-frame", "3",
                            "--reply-count", "5000", "--oversize-frame", "2", "--wrong-request", "4"},
                           o),
              std::nullopt);
    EXPECT_EQ(o.tcpPort, 0);
    EXPECT_EQ(o.usbDir, "/tmp/bus");
    EXPECT_TRUE(o.pty);
    EXPECT_EQ(o.identity.serialNumber, 3000000000u);
    EXPECT_EQ(o.identity.firmwareName, "X.ram");
    EXPECT_EQ(o.identity.bootloaderHigh, 2u);
    EXPECT_EQ(o.identity.bootloaderLow, 0x13u);
    const std::string licence(o.identity.licence.begin(), o.identity.licence.end());
    EXPECT_NE(licence.find("3000000000"), std::string::npos);  // the sample licence follows the number
    EXPECT_EQ(o.faults.dropAfterBytes, 100u);
    EXPECT_EQ(o.faults.delayMs, 50u);
    EXPECT_EQ(o.faults.ignoreCommand, 0x40);
    EXPECT_EQ(o.faults.damageFrame, 3u);
    EXPECT_EQ(o.faults.replyCount, 5000u);
    EXPECT_EQ(o.faults.oversizeFrame, 2u);
    EXPECT_EQ(o.faults.wrongRequest, 4u);
}

TEST(Options, UsbDirectoryIsOptionalAndMayComeSeparately) {
    Options o;
    ASSERT_EQ(ParseOptions({"--usb", "--usb-dir", "/x", "--tcp=[::1]:7502"}, o), std::nullopt);
    EXPECT_TRUE(o.usb);
    EXPECT_EQ(o.usbDir, "/x");
    EXPECT_EQ(o.tcpHost, "::1");
    EXPECT_EQ(o.tcpPort, 7502);
    EXPECT_FALSE(o.pty);
}

TEST(Options, BadArgumentsAreNamed) {
    const std::vector<std::vector<std::string>> bad = {
        {"--serial-number", "4294967296"}, {"--serial-number", "-1"}, {"--serial-number"},
        {"--tcp", "7501"},                 {"--tcp", "host:70000"},   {"--ignore-command", "1FF"},
        {"--delay-ms", "12ms"},            {"--firmware", ""},        {"--date", "01.01.2024 12:00:00 MEZ"},
        {"--frobnicate"},
    };
    for (const auto& args : bad) {
        Options o;
        const auto error = ParseOptions(args, o);
        ASSERT_TRUE(error.has_value()) << args[0];
        EXPECT_NE(error->find(args[0].substr(0, args[0].find('='))), std::string::npos) << *error;
    }
}

}  // namespace
