/*
 * Checks Atol32's atol-style parsing wrapped to 32 bits, and the round trip between QString and
 * Windows-1252 bytes.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

// Leading blanks and a sign are read, and parsing stops at the first non-digit; no digit gives 0.
// Values wrap modulo 2^32, so 3000000000 - 4294967296 gives -1294967296.
TEST(Atol32, AtolRulesWrappedTo32Bits)
{
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"  42", 42},
        {"\t-17x", -17},
        {"+5", 5},
        {"12abc34", 12},
        {"2147483647", 2147483647},
        {"3000000000", -1294967296},
        {"-1294967296", -1294967296},
        {"4294967296", 0},
        {"- 5", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Atol32(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(uint32_t(Atol32("3000000000")), 3000000000u);
    EXPECT_EQ(Atol32(static_cast<const char *>(nullptr)), 0);
}

TEST(Cp1252, RoundTripAndEdgeCharacters)
{
    const QString text = QStringLiteral("Flash löschen € „x“ ß");
    const QByteArray bytes = ToCp1252(text);
    EXPECT_EQ(bytes, QByteArray("Flash l\xF6schen \x80 \x84x\x93 \xDF"));
    EXPECT_EQ(FromCp1252(bytes), text);
    // Characters outside the code page become '?', never a multi-byte sequence.
    EXPECT_EQ(ToCp1252(QStringLiteral("Ω")), QByteArray("?"));
    // Every byte decodes to one character and back to the same byte.
    QByteArray all;
    // Bytes from 1 up: each must decode to one character and encode back to the same byte.
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    EXPECT_EQ(ToCp1252(FromCp1252(all)), all);
}
