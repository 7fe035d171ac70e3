// One file download in progress: what was announced, what arrived so far,
// and the checks before the interface takes the file over.
#pragma once

#include "emulator/model/Device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vuplus {

enum class TransferKind : uint8_t { kBinary = 1, kXml = 2 };

struct TransferPlan {
    TransferKind kind = TransferKind::kBinary;
    int32_t target = 0; // 0 for binaries; 1 RAM, 2 flash, 4 co-CPU for XML
    uint32_t totalSize = 0;
    std::string name; // base name
};

enum class TransferResult {
    kOk,
    kRefused,    // a plan the interface cannot take, or no transfer open
    kOutOfOrder, // a chunk that does not continue where the last one ended, or runs past the end
    kIncomplete, // the end came before every announced byte
    kChecksum,   // the bytes differ from what the sender announced
};

// The largest file the interface's memory takes; a bound on what one peer can make the emulator hold.
constexpr uint32_t kTransferMax = 80u << 20;

class Transfer {
public:
    // memory: the device whose memory a firmware image refills (Device::TakeImageRoom), and that takes
    // it back when the transfer is given up; without one the image is reserved fresh.
    TransferResult Begin(const TransferPlan &plan, Device *memory = nullptr);
    TransferResult Chunk(uint32_t offset, std::span<const uint8_t> bytes);
    // The same with the bytes' CRC-32 known already (a frame's checked CRC gives it without another pass).
    TransferResult Chunk(uint32_t offset, std::span<const uint8_t> bytes, uint32_t bytesCrc);
    // announcedCrc: the sender's CRC-32 of the whole file, compared with the one kept while chunks came.
    TransferResult End(uint32_t announcedCrc, Device &device);
    void Abort();

    bool open() const { return m_open; }
    uint32_t received() const { return static_cast<uint32_t>(m_bytes.size()); }
    const MemoryBytes &bytes() const { return m_bytes; }
    const TransferPlan &plan() const { return m_plan; }
    uint32_t crc() const { return m_crc; }

private:
    bool m_open = false;
    Device *m_memory = nullptr;
    TransferPlan m_plan;
    MemoryBytes m_bytes;
    uint32_t m_crc = 0; // CRC-32 of m_bytes, kept as they arrive
};

} // namespace vuplus
