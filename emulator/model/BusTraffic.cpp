/*
 * Records bus frames and hands them out in order. SimulatedBus makes one frame every 20 ms from a
 * running counter and pushes it into a RingBuffer that holds at most 512 frames, dropping the
 * oldest and raising the overrun flag when full. A reader drains the buffer with Take, which stops
 * at byte and frame limits. AppendFrame writes each taken frame in the reply's layout.
 */
#include "emulator/model/BusTraffic.h"

namespace vuplus {

void AppendFrame(std::vector<uint8_t> &out, const BusFrame &f)
{
    out.push_back(static_cast<uint8_t>(f.time >> 8));
    out.push_back(static_cast<uint8_t>(f.time));
    out.push_back(static_cast<uint8_t>(f.id >> 8));
    out.push_back(static_cast<uint8_t>(f.id));
    // A length above 8 is sent as 8, so the bytes written never reach past the 8-byte data array.
    const uint8_t n = f.length <= 8 ? f.length : 8;
    out.push_back(n);
    out.insert(out.end(), f.data, f.data + n);
}

void RingBuffer::Push(const BusFrame &frame)
{
    if (m_frames.size() >= kCapacity) {
        m_frames.pop_front();
        m_overrun = true;
    }
    m_frames.push_back(frame);
}

std::vector<BusFrame> RingBuffer::Take(size_t maxBytes, size_t maxFrames)
{
    std::vector<BusFrame> taken;
    size_t used = 0;
    // Stops at the first frame that does not fit, never skipping ahead to a smaller one, so frames
    // leave in order.
    while (!m_frames.empty() && taken.size() < maxFrames && used + EncodedSize(m_frames.front()) <= maxBytes) {
        used += EncodedSize(m_frames.front());
        taken.push_back(m_frames.front());
        m_frames.pop_front();
    }
    // Cleared even when nothing was taken: the reply that read the flag has reported it.
    m_overrun = false;
    return taken;
}

void RingBuffer::Clear()
{
    m_frames.clear();
    m_overrun = false;
}

void SimulatedBus::Restart(uint64_t nowMs)
{
    m_started = true;
    m_startMs = nowMs;
    m_nextMs = nowMs + kPeriodMs;
    m_counter = 0;
}

BusFrame SimulatedBus::MakeFrame(uint64_t atMs)
{
    static constexpr uint16_t kIds[4] = {0x100, 0x1A0, 0x2F0, 0x7E8};
    BusFrame f;
    // Wraps every 65536 ms, as the header's modulo says.
    f.time = static_cast<uint16_t>(atMs - m_startMs);
    f.id = kIds[m_counter % 4];
    // Counter 0 gives 2 bytes and counter 6 gives 8; counter 7 starts again at 2.
    f.length = static_cast<uint8_t>(2 + m_counter % 7); // 2..8 bytes
    f.data[0] = static_cast<uint8_t>(m_counter >> 8);
    f.data[1] = static_cast<uint8_t>(m_counter);
    for (uint8_t i = 2; i < f.length; ++i)
        f.data[i] = static_cast<uint8_t>(0xA0 + i);
    ++m_counter;
    return f;
}

void SimulatedBus::Advance(uint64_t nowMs, RingBuffer &ring)
{
    // The first call only fixes the time base; the first frame is due one period later.
    if (!m_started) {
        Restart(nowMs);
        return;
    }
    if (nowMs < m_nextMs)
        return;
    // After a long quiet spell only the newest buffer-full matters; skip the rest
    // without generating it, as the real buffer would have overwritten it anyway.
    const uint64_t due = (nowMs - m_nextMs) / kPeriodMs + 1;
    if (due > RingBuffer::kCapacity) {
        // Example: 600 frames due gives 88 skipped; the counter still moves on by 88, so a reader
        // sees the gap in the counter.
        const uint64_t skipped = due - RingBuffer::kCapacity;
        m_counter += static_cast<uint32_t>(skipped);
        m_nextMs += skipped * kPeriodMs;
        ring.MarkOverrun();
    }
    while (m_nextMs <= nowMs) {
        ring.Push(MakeFrame(m_nextMs));
        m_nextMs += kPeriodMs;
    }
}

} // namespace vuplus
