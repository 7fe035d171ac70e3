// The ring buffer of recent bus frames and the simulated bus that fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vuplus {

struct BusFrame {
    uint16_t time = 0;  // milliseconds since the bus started, modulo 65536
    uint16_t id = 0;    // 11-bit identifier
    uint8_t length = 0; // 0..8
    uint8_t data[8] = {};
};

// Bytes of one frame in a ring-buffer reply:
// time (2, high first), id (2, high first), length, data.
constexpr size_t kFrameHeaderBytes = 5;
inline size_t EncodedSize(const BusFrame &f)
{
    return kFrameHeaderBytes + f.length;
}
void AppendFrame(std::vector<uint8_t> &out, const BusFrame &f);

class RingBuffer {
public:
    static constexpr size_t kCapacity = 512;

    void Push(const BusFrame &frame); // drops the oldest frame when full
    // Takes the oldest frames, in order, as many as fit into maxBytes and maxFrames.
    std::vector<BusFrame> Take(size_t maxBytes, size_t maxFrames);
    void Clear();
    void MarkOverrun() { m_overrun = true; }
    size_t Size() const { return m_frames.size(); }
    // Set when a frame was dropped because nobody read in time; cleared by Take.
    bool Overrun() const { return m_overrun; }

private:
    std::deque<BusFrame> m_frames;
    bool m_overrun = false;
};

// A steady bus: one frame every kPeriodMs, four identifiers in turn, a running
// counter in the data, so that a reader can see order and loss.
class SimulatedBus {
public:
    static constexpr uint64_t kPeriodMs = 20;

    void Restart(uint64_t nowMs);
    // Puts the frames due between the last call and nowMs into the buffer.
    void Advance(uint64_t nowMs, RingBuffer &ring);

private:
    BusFrame MakeFrame(uint64_t atMs);

    bool m_started = false;
    uint64_t m_startMs = 0;
    uint64_t m_nextMs = 0;
    uint32_t m_counter = 0;
};

} // namespace vuplus
