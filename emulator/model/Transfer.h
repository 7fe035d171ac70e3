// One file download in progress: what was announced, what arrived so far,
// and the checks before the interface takes the file over.
#pragma once

#include "Device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vuplus {

enum class TransferKind : uint8_t { kBinary = 1, kXml = 2 };

struct TransferPlan {
    TransferKind kind = TransferKind::kBinary;
    int32_t target = 0;       // 0 for binaries; 1 RAM, 2 flash, 4 co-CPU for XML
    uint32_t totalSize = 0;
    std::string name;         // base name
};

enum class TransferResult {
    kOk,
    kRefused,      // a plan the interface cannot take, or no transfer open
    kOutOfOrder,   // a chunk that does not continue where the last one ended, or runs past the end
    kIncomplete,   // the end came before every announced byte
    kChecksum,     // the bytes differ from what the sender announced
};

// The largest file the interface's memory takes; a bound on what one peer can make the emulator hold.
constexpr uint32_t kTransferMax = 80u << 20;

class Transfer {
public:
    TransferResult Begin(const TransferPlan& plan);
    TransferResult Chunk(uint32_t offset, std::span<const uint8_t> bytes);
    // The same with the bytes' CRC-32 known already (a frame's checked CRC gives it without another pass).
    TransferResult Chunk(uint32_t offset, std::span<const uint8_t> bytes, uint32_t bytesCrc);
    // announcedCrc: the sender's CRC-32 of the whole file, compared with the one kept while chunks came.
    TransferResult End(uint32_t announcedCrc, Device& device);
    void Abort();

    bool open() const { return open_; }
    uint32_t received() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const TransferPlan& plan() const { return plan_; }
    uint32_t crc() const { return crc_; }

private:
    bool open_ = false;
    TransferPlan plan_;
    std::vector<uint8_t> bytes_;
    uint32_t crc_ = 0;  // CRC-32 of bytes_, kept as they arrive
};

}  // namespace vuplus
