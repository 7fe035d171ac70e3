#include "korcomm/hex/HexBytes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
std::vector<uint8_t> Parse(const char *text, int maximum = 4096)
{
    std::vector<uint8_t> out(size_t(maximum) + 8, 0xEE);
    const int n = ParseHexBytes(out.data(), text, maximum);
    // Nothing is written past the count it reports.
    for (size_t i = size_t(n); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written past the count at " << i;
    out.resize(size_t(n));
    return out;
}
} // namespace

TEST(ParseHexBytes, ByteSyntax)
{
    const struct {
        const char *text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"01 02 ff", {0x01, 0x02, 0xFF}},
        {"0102ff", {0x01, 0x02, 0xFF}},
        {"1 2 3", {0x01, 0x02, 0x03}},
        {"123", {0x12, 0x03}},
        {"0x12", {0x00, 0x12}},
        {"", {}},
        {"hello, world", {0x0E, 0x0D}}, // the e and the d are digits, each flushed by the next letter
        {"zz", {}},
        {"AB,cd;Ef", {0xAB, 0xCD, 0xEF}},
        {"40 01", {0x40, 0x01}},
        {"a\tb\r\nc", {0x0A, 0x0B, 0x0C}},
        {"  7", {0x07}},
        {"g1", {0x01}},
        {"12345", {0x12, 0x34, 0x05}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Parse(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(ParseHexBytes, StopsAtTheMaximum)
{
    std::string pairs;
    for (int i = 0; i < 5000; ++i)
        pairs += "ab ";
    EXPECT_EQ(Parse(pairs.c_str(), 4096).size(), 4096u);
    EXPECT_EQ(Parse("01 02 03 04", 2), (std::vector<uint8_t>{0x01, 0x02}));
    // A pending digit that the maximum cuts off is not stored either.
    EXPECT_EQ(Parse("01 2", 1), (std::vector<uint8_t>{0x01}));
}

TEST(ParseHexBytes, BogusArguments)
{
    uint8_t buffer[4] = {};
    EXPECT_EQ(ParseHexBytes(nullptr, "01", 4), 0);
    EXPECT_EQ(ParseHexBytes(buffer, nullptr, 4), 0);
    EXPECT_EQ(ParseHexBytes(buffer, "01", 0), 0);
}
