/*
 * Writes a reply's data bytes into two caller buffers, as hex triplets and as printable
 * characters.
 */
#include "core/ReplyFormat.h"

void FormatReply(const ReplyRecord &reply, char *hex, char *chars)
{
    static const char kDigits[] = "0123456789abcdef";
    int count = reply.count;
    // A negative count skips the loop and leaves both texts empty.
    if (count > KOC_REPLY_DATA_MAX)
        count = KOC_REPLY_DATA_MAX;
    char *h = hex;
    char *c = chars;
    for (int i = 0; i < count; ++i) {
        const uint8_t b = reply.data[i];
        *h++ = kDigits[b >> 4];
        *h++ = kDigits[b & 15];
        *h++ = ' ';
        *c++ = (b >= 0x21 && b <= 0x7E) ? char(b) : '.';
    }
    *h = '\0';
    *c = '\0';
}
