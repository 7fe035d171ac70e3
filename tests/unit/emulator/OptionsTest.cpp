#include "emulator/server/Options.h"

#include <gtest/gtest.h>

namespace {

using vuplus::Options;
using vuplus::ParseOptions;

TEST(Options, NoTransportMeansTcpOnTheDefaultPort)
{
    Options o;
    ASSERT_EQ(ParseOptions({}, o), std::nullopt);
    EXPECT_TRUE(o.tcp);
    EXPECT_FALSE(o.usb);
    EXPECT_FALSE(o.pty);
    EXPECT_EQ(o.tcpHost, "127.0.0.1");
    EXPECT_EQ(o.tcpPort, 7501);
}

TEST(Options, TransportsIdentityAndFaults)
{
    Options o;
    // Each flag here takes the next argument as its value, except --pty, which takes none.
    ASSERT_EQ(ParseOptions({"--tcp",      "127.0.0.1:0",
                            "--usb",      "/tmp/bus",
                            "--pty",      "--serial-number",
                            "3000000000", "--firmware",
                            "X.ram",      "--bootloader",
                            "0x00020013", "--drop-after-bytes",
                            "100",        "--delay-ms",
                            "50",         "--ignore-command",
                            "40",         "--damage-frame",
                            "3",          "--reply-count",
                            "5000",       "--oversize-frame",
                            "2",          "--wrong-request",
                            "4",          "--baud",
                            "115200",     "--idle-timeout",
                            "30",         "--drop-ack",
                            "2",          "--damage-length",
                            "5",          "--noise-before",
                            "6",          "--truncate-frame",
                            "7",          "--mute-after-frames",
                            "8"},
                           o),
              std::nullopt);
    // Port 0 is accepted.
    EXPECT_EQ(o.tcpPort, 0);
    EXPECT_EQ(o.usbDir, "/tmp/bus");
    EXPECT_TRUE(o.pty);
    EXPECT_EQ(o.identity.serialNumber, 3000000000u);
    EXPECT_EQ(o.identity.firmwareName, "X.ram");
    // The bootloader value 0x00020013 is split into high part 2 and low part 0x13.
    EXPECT_EQ(o.identity.bootloaderHigh, 2u);
    EXPECT_EQ(o.identity.bootloaderLow, 0x13u);
    const std::string licence(o.identity.licence.begin(), o.identity.licence.end());
    EXPECT_NE(licence.find("3000000000"), std::string::npos); // the sample licence follows the number
    EXPECT_EQ(o.faults.dropAfterBytes, 100u);
    EXPECT_EQ(o.faults.delayMs, 50u);
    // The command for --ignore-command is read as hex, so "40" gives 0x40, and "1FF", which needs
    // more than a byte, is refused.
    EXPECT_EQ(o.faults.ignoreCommand, 0x40);
    EXPECT_EQ(o.faults.damageFrame, 3u);
    EXPECT_EQ(o.faults.replyCount, 5000u);
    EXPECT_EQ(o.faults.oversizeFrame, 2u);
    EXPECT_EQ(o.faults.wrongRequest, 4u);
    EXPECT_EQ(o.baud, 115200u);
    EXPECT_EQ(o.idleTimeoutS, 30u);
    EXPECT_EQ(o.faults.dropAck, 2u);
    EXPECT_EQ(o.faults.damageLength, 5u);
    EXPECT_EQ(o.faults.noiseBefore, 6u);
    EXPECT_EQ(o.faults.truncateFrame, 7u);
    EXPECT_EQ(o.faults.muteAfterFrames, 8u);
}

TEST(Options, LineAndIdleDefaults)
{
    Options o;
    ASSERT_EQ(ParseOptions({"--pty"}, o), std::nullopt);
    EXPECT_EQ(o.baud, 0u); // the pty is unpaced unless told
    EXPECT_EQ(o.idleTimeoutS, 300u);
}

TEST(Options, UsbDirectoryIsOptionalAndMayComeSeparately)
{
    Options o;
    // --usb takes no folder here, so the folder comes from --usb-dir; the brackets around the IPv6
    // host are removed.
    ASSERT_EQ(ParseOptions({"--usb", "--usb-dir", "/x", "--tcp=[::1]:7502"}, o), std::nullopt);
    EXPECT_TRUE(o.usb);
    EXPECT_EQ(o.usbDir, "/x");
    EXPECT_EQ(o.tcpHost, "::1");
    EXPECT_EQ(o.tcpPort, 7502);
    EXPECT_FALSE(o.pty);
}

TEST(Options, BadArgumentsAreNamed)
{
    // The refused values are: a serial number past 32 bits, a negative number, a missing value, a
    // port without a host, a port above 65535, a unit suffix, an empty name, the date text shown,
    // a baud rate of 299 or in words, a negative timeout, and an unknown flag.
    const std::vector<std::vector<std::string>> bad = {
        {"--serial-number", "4294967296"},
        {"--serial-number", "-1"},
        {"--serial-number"},
        {"--tcp", "7501"},
        {"--tcp", "host:70000"},
        {"--ignore-command", "1FF"},
        {"--delay-ms", "12ms"},
        {"--firmware", ""},
        {"--date", "01.01.2024 12:00:00 MEZ"},
        {"--baud", "299"},
        {"--baud", "fast"},
        {"--idle-timeout", "-1"},
        {"--frobnicate"},
    };
    for (const auto &args : bad) {
        Options o;
        const auto error = ParseOptions(args, o);
        ASSERT_TRUE(error.has_value()) << args[0];
        // The error must name the flag, taking the part before any '='.
        EXPECT_NE(error->find(args[0].substr(0, args[0].find('='))), std::string::npos) << *error;
    }
}

} // namespace
