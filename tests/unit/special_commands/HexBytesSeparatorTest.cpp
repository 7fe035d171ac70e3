// Separators beyond the ASCII ones: send lines and macro files are
// Windows-1252 text, so letters such as 'ä' and 'ß' reach the parser.
#include "korcomm/hex/HexBytes.h"

#include <gtest/gtest.h>
#include <vector>

TEST(ParseHexBytes, UpperHalfBytesSeparate)
{
    const struct {
        const char *text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"1\xE4"
         "2",
         {0x01, 0x02}}, // 'ä' between two single digits
        {"ab\xDF"
         "cd",
         {0xAB, 0xCD}}, // 'ß'
        {"\xFF\x80"
         "7",
         {0x07}}, // bytes that are negative as char
        {"A\xC4"
         "B",
         {0x0A, 0x0B}},             // 'Ä' is not lowered into a digit
        {"FF GG ff", {0xFF, 0xFF}}, // letters after f separate in both cases
        {"0X1F", {0x00, 0x1F}},     // an upper-case X separates as the lower one does
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out(16, 0);
        out.resize(size_t(ParseHexBytes(out.data(), c.text, 16)));
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}
