/*
 * Works out, for one paced direction, how many bytes may cross by a given time, when more will
 * have crossed, and the silence that ends a partial frame.
 */
#include "emulator/server/LinePace.h"

#include <algorithm>

namespace vuplus {

namespace {
constexpr uint64_t kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kSilenceCharacters = 16;
} // namespace

size_t LinePace::Allowance(uint64_t nowUs) const
{
    if (m_startUs == 0 || nowUs < m_startUs || m_baud == 0)
        return 0;
    // At 9600 baud, 5000 µs into a burst gives 5000*9600/10/1000000 = 4.8, so 4 bytes have
    // crossed.
    const size_t crossed = static_cast<size_t>((nowUs - m_startUs) * m_baud / kBitsPerByte / kUsPerSecond);
    return crossed > m_bytes ? crossed - m_bytes : 0;
}

uint64_t LinePace::DueUs(size_t bytes) const
{
    if (m_baud == 0)
        return m_startUs;
    // Rounds up, so a byte is never due before its last bit has crossed.
    return m_startUs + ((m_bytes + bytes) * kBitsPerByte * kUsPerSecond + m_baud - 1) / m_baud;
}

uint64_t LinePace::SilenceUs(uint32_t baud)
{
    const uint64_t rate = baud ? baud : kUnpacedCountRate;
    // At 9600 baud, 16 characters take 16666 µs, under the floor, so 20000 is returned.
    return std::max<uint64_t>(kSilenceFloorUs, kSilenceCharacters * kBitsPerByte * kUsPerSecond / rate);
}

} // namespace vuplus
