// The lines of a usb-ids file, and which of them the library takes.
#include "korcomm/transport/UsbIds.h"

#include <gtest/gtest.h>

namespace {

using korcomm::ParseUsbIds;
using korcomm::UsbId;

TEST(UsbIds, TakesExactlyTheWellFormedPairs)
{
    struct Case {
        const char *text;
        std::vector<UsbId> ids;
    };
    const std::vector<Case> cases = {
        {"1209:0001\n", {{0x1209, 0x0001}}},
        {"  16C0:05dC \t\r\n", {{0x16C0, 0x05DC}}},            // blanks around it, either case, CR LF
        {"1234:abcd", {{0x1234, 0xABCD}}},                     // no line end at the end of the file
        {"# 1209:0002\n\n   \n", {}},                          // comments and blank lines
        {"1209:002\n12090:0001\n1209-0001\n1209:0001x\n", {}}, // not four digits, wrong separator, trailing text
        {"0x12:0x34\n+209:0001\n-209:0001\n1209:+001\n", {}},  // no prefixes or signs
        {"1209 : 0001\n1209:0001 # bench 2\n", {}},            // blanks inside, a comment after the pair
        {"1209:0001\nffff:ffff\n0000:0000\n", {{0x1209, 0x0001}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUsbIds(c.text), c.ids);
    }
}

TEST(UsbIds, TheUserFileFollowsTheXdgRules)
{
    ::setenv("HOME", "/home/tech", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(korcomm::UserUsbIdsPath(), "/cfg/korcomm/usb-ids");
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1); // invalid, ignored
    EXPECT_EQ(korcomm::UserUsbIdsPath(), "/home/tech/.config/korcomm/usb-ids");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(korcomm::UserUsbIdsPath(), "/home/tech/.config/korcomm/usb-ids");
}

TEST(UsbIds, TheBuiltInTestPairIsAlwaysInTheTable)
{
    ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
    const auto table = korcomm::UsbIdTable();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.front(), (UsbId{0x1209, 0x0001}));
}

} // namespace
