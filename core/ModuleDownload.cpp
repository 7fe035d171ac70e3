#include "core/ModuleDownload.h"

#include <array>
#include <cstring>

namespace {

constexpr int kModuleHeader = 7;

// Fills the piece as far as the file goes; a reader may hand out less than
// asked before the end.
int64_t ReadPiece(const ModuleReader &read, uint8_t *piece)
{
    int64_t total = 0;
    while (total < kModulePieceSize) {
        const int64_t n = read(piece + total, kModulePieceSize - total);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

} // namespace

ModuleOutcome SendModule(KocHandle handle, const ModuleReader &read, ReplyRecord &reply)
{
    std::array<uint8_t, kModuleHeader + kModulePieceSize> block{};
    block[0] = 0x00;
    block[3] = 0xF0;
    block[4] = 0x00;
    block[5] = 0x54;
    ModuleOutcome outcome;
    uint8_t flags = kModuleFirstBlock;
    for (;;) {
        const int64_t n = ReadPiece(read, block.data() + kModuleHeader);
        if (n < 0) {
            // Marking a partial module as complete would make the interface
            // take a truncated module; stop before that.
            outcome.readFailed = true;
            return outcome;
        }
        if (n < kModulePieceSize)
            flags |= kModuleLastBlock;
        const int length = int(n) + 4;
        block[1] = uint8_t(length >> 8);
        block[2] = uint8_t(length & 0xFF);
        block[6] = flags;
        std::memset(&reply, 0, sizeof reply);
        outcome.result = koc_Send(handle, &reply, block.data(), 0, 1, 0);
        ++outcome.blocksSent;
        flags = 0;
        if (outcome.result != 0 || n != kModulePieceSize)
            return outcome;
    }
}
