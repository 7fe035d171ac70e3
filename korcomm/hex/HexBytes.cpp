#include "korcomm/hex/HexBytes.h"

namespace {
int HexValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

int ParseHexBytes(uint8_t *destination, const char *text, int maximum)
{
    if (!destination || !text || maximum <= 0)
        return 0;
    int count = 0;
    int pending = -1;
    // The terminating NUL is read too: it is the separator that flushes a
    // pending single digit at the end of the line.
    for (const char *p = text;; ++p) {
        const int digit = HexValue(*p);
        if (digit >= 0) {
            if (pending < 0) {
                pending = digit;
            } else {
                destination[count++] = uint8_t(pending * 16 + digit);
                pending = -1;
            }
        } else if (pending >= 0) {
            destination[count++] = uint8_t(pending);
            pending = -1;
        }
        if (count >= maximum || *p == '\0')
            break;
    }
    return count;
}
