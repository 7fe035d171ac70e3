// The command line's choices that need no interface: the arguments a rack may pass.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "device/korComm2.h"

#include <gtest/gtest.h>

namespace {

struct ArgumentCase {
    QStringList arguments;
    bool usage; // true: a usage error
};

TEST(Arguments, UsageErrorsAndWhatPasses)
{
    const ArgumentCase cases[] = {
        {{"identify"}, false},
        {{"--tcp=127.0.0.1:7501", "identify", "--json"}, false},
        {{"macro", "--", "-macro.txt"}, false}, // after "--" a name may start with '-'
        {{"--bogus", "identify"}, true},

        // send: hex digit pairs, each token with an optional 0x; the long form holds 4096 bytes.
        {{"send", "22", "01"}, false},
        {{"send", "0x22", "2201", "0X0a"}, false},
        {{"send", "22 01  0a"}, false},
        {{"send", "hallo", "welt"}, true},
        {{"send", "4O", "01"}, true}, // letter O
        {{"send", "2"}, true},
        {{"send", "220"}, true},
        {{"send", "0x"}, true},
        {{"send", "22,01"}, true},
        {{"send", "--long", QString(4096 * 2, QLatin1Char('a'))}, false},
        {{"send", "--long", QString(4097 * 2, QLatin1Char('a'))}, true},
        {{"send", "--long", QString(5000 * 2, QLatin1Char('a'))}, true},

        // --tcp: a port left out after ':' or outside 1..65535 is a typing error.
        {{"--tcp", "host", "identify"}, false},
        {{"--tcp", "host:7600", "identify"}, false},
        {{"--tcp", "[::1]:7600", "identify"}, false},
        {{"--tcp", "::1", "identify"}, false},
        {{"--tcp", "host:", "identify"}, true},
        {{"--tcp", "host:0", "identify"}, true},
        {{"--tcp", "host:70000", "identify"}, true},
        {{"--tcp", "host:x", "identify"}, true},
        {{"--tcp", "[::1]:", "identify"}, true},
        {{"--tcp", ":7600", "identify"}, true},

        // An output named by an empty text would be left out silently.
        {{"--log", "", "identify"}, true},
        {{"--log=", "identify"}, true},
        {{"--junit", "", "identify"}, true},
        {{"flash", "fw.xml", "--xml", ""}, true},
        {{"read-licence", "-o", ""}, true},

        // Two outputs on one file: only one of them would survive.
        {{"--log", "out.xml", "--junit", "out.xml", "identify"}, true},
        {{"--log", "out.xml", "--junit", "./out.xml", "identify"}, true},
        {{"-o", "lic.txt", "--junit", "lic.txt", "read-licence"}, true},
        {{"-o", "lic.txt", "--log", "lic.txt", "read-licence"}, true},
        {{"-o", "lic.txt", "--junit", "r.xml", "--log", "t.log", "read-licence"}, false},

        {{"macro", "m.txt", "--refused-fails"}, false},
        {{"send", "22", "--refused-fails"}, true},
        {{}, true},
        {{"frobnicate"}, true},
        {{"identify", "extra"}, true},
        {{"--usb", "4711", "--usb", "4711", "identify"}, true}, // one unit given twice
        {{"--usb", "4711", "--com", "1", "identify"}, false},   // two units
        {{"--all", "--expect-serial", "4711", "identify"}, true},
        {{"--usb", "1", "--usb", "2", "--expect-serial", "1", "identify"}, true},
        {{"--usb", "1", "--usb", "2", "--expect-serial", "1,2", "identify"}, false},
        {{"--usb", "1", "--usb", "2", "--expect-serial", "1", "--expect-serial", "2", "identify"}, false},
        {{"--usb", "1", "--expect-serial", "1,2", "identify"}, true},
        {{"--usb", "1", "--expect-serial", "1,x", "identify"}, true},
        {{"--usb", "1", "--usb", "2", "--dut-id", "A", "identify"}, true},
        {{"--usb", "1", "--dut-map", "map.txt", "identify"}, true},
        {{"--all", "--dut-map", "map.txt", "identify"}, false},
        {{"--all", "--jobs", "0", "identify"}, true},
        {{"--all", "--jobs", "2", "identify"}, false},
        {{"--all", "list"}, true},
        {{"--usb", "1", "--usb", "2", "--log", "trace.txt", "identify"}, true},
        {{"--all", "read-licence", "-o", "licence.bin"}, true},
        {{"--usb", "x", "identify"}, true},
        {{"--usb", "4294967296", "identify"}, true}, // beyond 32 bits: never wrapped
        {{"--com", "0", "identify"}, true},
        {{"--timeout", "0", "identify"}, true},
        {{"--timeout"}, true},
        {{"--json", "--jsonl", "identify"}, true},
        {{"erase-user-flash"}, true},
        {{"read-licence"}, true},
        {{"flash"}, true},
        {{"identify", "--long"}, true},
        {{"--usb", "4711", "list"}, true},
    };
    for (const ArgumentCase &c : cases) {
        const ParseResult r = ParseArguments(c.arguments);
        EXPECT_EQ(!r.error.isEmpty(), c.usage) << c.arguments.join(' ').toStdString() << ": " << r.error.toStdString();
    }
    // Help and version win over everything else on the line.
    EXPECT_TRUE(ParseArguments({"--bogus", "-h"}).options.help);
    EXPECT_TRUE(ParseArguments({"-V"}).error.isEmpty());
}

TEST(Arguments, ValuesLandWhereTheyBelong)
{
    const Options o = ParseArguments({"--tcp", "[::1]:7600", "--expect-serial", "3000000000", "--dut-id", "SN 1",
                                      "--junit", "r.xml", "-q", "flash", "fw.xml", "--xml", "ram"})
                          .options;
    EXPECT_EQ(o.command, Command::Flash);
    EXPECT_EQ(o.selector, Selector::Tcp);
    EXPECT_EQ(o.selectorValue, "[::1]:7600");
    ASSERT_TRUE(o.expectSerial.has_value());
    EXPECT_EQ(*o.expectSerial, 3000000000u);
    EXPECT_EQ(o.dutId, "SN 1");
    EXPECT_EQ(o.junitFile, "r.xml");
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.arguments, QStringList{"fw.xml"});
    EXPECT_EQ(o.xmlTarget, "ram");
}

TEST(Arguments, TcpTargetsAreShownAsTheyAreTyped)
{
    struct Case {
        const char *text;
        const char *host;
        int port;
        const char *shown;
    };
    const Case cases[] = {
        {"box", "box", 7501, "box:7501"},
        {"10.0.0.5:7600", "10.0.0.5", 7600, "10.0.0.5:7600"},
        {"[::1]:42833", "::1", 42833, "[::1]:42833"},
        {"::1", "::1", 7501, "[::1]:7501"},
        {"[fe80::1]", "fe80::1", 7501, "[fe80::1]:7501"},
    };
    for (const Case &c : cases) {
        const std::optional<TcpTarget> t = ParseTcpTarget(QString::fromLatin1(c.text));
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(t->port, c.port) << c.text;
        EXPECT_EQ(TcpTargetText(t->host, t->port), QString::fromLatin1(c.shown)) << c.text;
    }
}

} // namespace

// What the interface or the link answered decides the exit code a rack script branches on.
TEST(ExitCodes, FollowTheResultCodesCategory)
{
    const struct {
        int result;
        int exitCode;
    } rows[] = {
        {KOC_OK, kExitPassed},
        {KOC_ERR_TIMEOUT, kExitUnreachable},
        {KOC_ERR_USB_UNAVAILABLE, kExitUnreachable},
        {KOC_ERR_DEVICE_FULL, kExitUnreachable}, // no free connection left on the interface
        {KOC_ERR_USB_FOREIGN, kExitUnreachable}, // a USB socket that another user holds
        {KOC_ERR_DEVICE_BUSY, kExitDevice},      // another connection's download runs
        {KOC_ERR_XML_MALFORMED, kExitFile},
        {KOC_ERR_FILE_NOT_FOUND, kExitFile},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ExitCodeOfResult(row.result), row.exitCode) << row.result;
}
