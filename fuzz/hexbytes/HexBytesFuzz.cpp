// Fuzzes ParseHexBytes: any text, any maximum (zero and negative included).
// The destination holds exactly `maximum` bytes, so ASan sees the first byte
// written past it; a count outside 0..maximum, or more bytes than the text has
// hex digits, traps as well.
#include "korcomm/hex/HexBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Two bytes of signed maximum; a line never holds more than a few hundred bytes,
    // so most inputs ask for less than the text could give.
    const int maximum = int(int16_t(uint16_t(data[0]) << 8 | data[1])) % 600;
    // Bytes after an embedded NUL are past the text's end, as for a C string.
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    const size_t room = maximum > 0 ? size_t(maximum) : 0;
    std::unique_ptr<uint8_t[]> destination(new uint8_t[room ? room : 1]);
    const int count = ParseHexBytes(room ? destination.get() : destination.get() + 1, text.c_str(), maximum);

    Check(count >= 0);
    Check(count <= (maximum > 0 ? maximum : 0));
    size_t digits = 0;
    for (const char *p = text.c_str(); *p; ++p)
        digits += std::strchr("0123456789abcdefABCDEF", *p) != nullptr;
    Check(size_t(count) <= digits);
    return 0;
}
