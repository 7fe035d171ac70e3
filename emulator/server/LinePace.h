// The timing of one direction of a paced serial line: a pty has no line rate of its own, so the emulator
// lets bytes cross only as fast as a cable of the chosen rate would carry them (8N1: ten bit times a byte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuplus {

class LinePace {
public:
    explicit LinePace(uint32_t baud = 0) : m_baud(baud) { }

    // 0: unpaced, every byte crosses at once.
    uint32_t baud() const { return m_baud; }
    bool paced() const { return m_baud != 0; }
    // True while a burst is under way (bytes are crossing or waiting to).
    bool active() const { return m_startUs != 0; }
    // Begins a burst at nowUs unless one is under way.
    void Start(uint64_t nowUs)
    {
        if (m_startUs == 0) {
            m_startUs = nowUs;
            m_bytes = 0;
        }
    }
    // The line falls idle: the next burst starts its own count.
    void Stop() { m_startUs = 0; }
    // Bytes whose last bit has crossed since the burst began and that have not been counted yet.
    size_t Allowance(uint64_t nowUs) const;
    void Carried(size_t bytes) { m_bytes += bytes; }
    // When `bytes` more than the burst has carried will have crossed.
    uint64_t DueUs(size_t bytes) const;

    // The inter-byte silence after which a receiver drops a partial frame: 16 character times at
    // `baud`, at least 20 ms (the floor covers the scheduling of a loaded host). An unpaced line
    // counts at 115200 baud, where the floor decides.
    static uint64_t SilenceUs(uint32_t baud);
    static constexpr uint32_t kUnpacedCountRate = 115200;
    static constexpr uint64_t kSilenceFloorUs = 20000;

private:
    uint32_t m_baud;
    uint64_t m_startUs = 0; // 0: idle
    size_t m_bytes = 0;
};

} // namespace vuplus
