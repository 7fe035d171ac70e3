// The command line's choices that need no interface: the arguments a rack may pass.
#include "cli/Options.h"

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
        {{"send", "--long", "--", "-1"}, false},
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
        {{"--bogus", "identify"}, true},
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

} // namespace
