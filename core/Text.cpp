/*
 * Converts between QString and Windows-1252 bytes through one table of the 0x80..0x9F positions
 * used in both directions, and reads decimal numbers by atol's rules with 32-bit wrap-around.
 */
#include "core/Text.h"

#include <array>

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned positions, which
// decode to the C1 control of the same number as the platform does.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

QByteArray ToCp1252(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(char(c));
            continue;
        }
        char mapped = '?';
        for (int i = 0; i < 32; ++i) {
            // A zero entry maps the C1 control of that number to itself, so this and FromCp1252
            // stay inverse there. A character matching no entry, and each half of a surrogate
            // pair, becomes '?'.
            if (kHigh[i] == c || (kHigh[i] == 0 && c == 0x80 + i)) {
                mapped = char(0x80 + i);
                break;
            }
        }
        out.append(mapped);
    }
    return out;
}

QString FromCp1252(const char *bytes, qsizetype length)
{
    if (!bytes)
        return {};
    // A negative length means the text runs to its NUL.
    if (length < 0)
        length = qstrlen(bytes);
    QString out;
    out.reserve(length);
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            out.append(QChar(kHigh[b - 0x80]));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

int32_t Atol32(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');
    uint32_t value = 0; // arithmetic modulo 2^32 is the wrap we want
    while (*p >= '0' && *p <= '9')
        value = value * 10u + uint32_t(*p++ - '0');
    // Negation is done unsigned: "-1" gives 1, then 0xFFFFFFFF, read as -1. "3000000000" wraps the
    // same way to -1294967296.
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}
