#include "Settings.h"
// placeholder until the store lands
void WriteSettingText(const char *, const char *, const char *) {}
void WriteSettingNumber(const char *, const char *, uint32_t) {}
void ReadSettingText(const char *, const char *, const char *d, char *b, uint32_t s) { CopyTextBounded(b, s, d); }
uint32_t ReadSettingNumber(const char *, const char *, uint32_t d) { return d; }
int CopyTextBounded(char *dst, uint32_t size, const char *src)
{
    uint32_t n = 0;
    while (src[n] && n + 1 < size) { dst[n] = src[n]; ++n; }
    if (size) dst[n] = 0;
    return src[n] == 0 ? 1 : 0;
}
