/*
 * Checks FormatReply, which turns a reply record's count and data into a line of hex bytes and a
 * line of characters, for normal, non-positive and oversized counts.
 */
#include "core/ReplyFormat.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
// Gives both buffers the sizes the header names and reads each back up to its terminating zero.
std::pair<std::string, std::string> Format(const ReplyRecord &r)
{
    auto hex = std::make_unique<char[]>(kReplyHexSize);
    auto chars = std::make_unique<char[]>(kReplyCharsSize);
    FormatReply(r, hex.get(), chars.get());
    return {hex.get(), chars.get()};
}

ReplyRecord Reply(std::initializer_list<uint8_t> bytes)
{
    ReplyRecord r{};
    r.count = int32_t(bytes.size());
    int i = 0;
    for (uint8_t b : bytes)
        r.data[i++] = b;
    return r;
}
} // namespace

TEST(FormatReply, HexAndCharacterLines)
{
    // Each byte gives two lower-case digits and a blank, the last byte included; an unprintable
    // byte shows as '.'.
    EXPECT_EQ(Format(Reply({0x41, 0x0D, 0x42})), std::make_pair(std::string("41 0d 42 "), std::string("A.B")));
    // Blank, DEL and the upper half are not printable here; '!' and '~' are.
    EXPECT_EQ(Format(Reply({0x20, 0x7F, 0x80, 0xFF, 0x21, 0x7E})),
              std::make_pair(std::string("20 7f 80 ff 21 7e "), std::string("....!~")));
}

TEST(FormatReply, CountBelowOneGivesEmptyLines)
{
    for (int32_t count : {0, -1, INT32_MIN}) {
        ReplyRecord r{};
        r.count = count;
        EXPECT_EQ(Format(r), std::make_pair(std::string(), std::string())) << count;
    }
}

// A huge count is capped at KOC_REPLY_DATA_MAX bytes: three hex characters per byte and one
// character per byte.
TEST(FormatReply, CountAboveTheDataAreaIsBounded)
{
    ReplyRecord r{};
    r.count = 1000000; // a peer's word is never a length to trust
    const auto [hex, chars] = Format(r);
    EXPECT_EQ(hex.size(), size_t(3 * KOC_REPLY_DATA_MAX));
    EXPECT_EQ(chars.size(), size_t(KOC_REPLY_DATA_MAX));
}
