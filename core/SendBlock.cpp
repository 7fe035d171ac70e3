/*
 * Builds the byte blocks of the special-commands page and sends the fixed ones. ComposeSendBlock
 * parses a hex line behind a short or long header, and SendSpecialCommand picks a fixed short
 * block and passes it to koc_Send. One file-wide counter, g_sequence, feeds the ring-buffer reads,
 * and a successful clear resets it.
 */
#include "core/SendBlock.h"

#include "korcomm/hex/HexBytes.h"

#include <cstring>

namespace {
// Wraps from 255 back to 0 as a uint8_t; one counter shared by every caller.
uint8_t g_sequence = 0;
} // namespace

ComposedBlock ComposeSendBlock(SendBlockBuffer &block, const char *text, BlockForm form)
{
    const int header = form == BlockForm::Long ? 3 : 1;
    ComposedBlock out;
    out.dataCount = ParseHexBytes(block.data() + header, text, KOC_LONG_BLOCK_MAX);
    if (out.dataCount == 0) {
        out.status = ComposeStatus::Empty;
        return out;
    }
    if (form == BlockForm::Short) {
        if (out.dataCount > KOC_SHORT_BLOCK_MAX) {
            out.status = ComposeStatus::TooLongForShort;
            return out;
        }
        block[0] = uint8_t(out.dataCount);
    } else {
        block[0] = 0x00;
        // The count is big-endian: 300 data bytes give 0x01, 0x2C and a block size of 303.
        block[1] = uint8_t(out.dataCount >> 8);
        block[2] = uint8_t(out.dataCount & 0xFF);
    }
    out.status = ComposeStatus::Ok;
    out.blockSize = header + out.dataCount;
    return out;
}

uint8_t RingBufferSequence()
{
    return g_sequence;
}
void ResetRingBufferSequence()
{
    g_sequence = 0;
}

KocResult SendSpecialCommand(KocHandle handle, SpecialCommand command, ReplyRecord &reply)
{
    uint8_t block[8] = {};
    switch (command) {
    case SpecialCommand::GetRingbuffer: {
        // Post-increment puts the current value in the block and advances the counter before the
        // send, so a failed send still uses it up.
        const uint8_t b[] = {0x02, 0x40, g_sequence++};
        std::memcpy(block, b, sizeof b);
        break;
    }
    case SpecialCommand::GetRingbufferEx: {
        const uint8_t b[] = {0x04, 0x47, g_sequence++, 0x04, 0x00};
        std::memcpy(block, b, sizeof b);
        break;
    }
    case SpecialCommand::ClearRingbuffer:
        block[0] = 0x01;
        block[1] = 0x70;
        break;
    case SpecialCommand::ResetVu:
        block[0] = 0x01;
        block[1] = 0x15;
        break;
    case SpecialCommand::RestartVu:
        block[0] = 0x01;
        block[1] = 0x14;
        break;
    case SpecialCommand::EmergencyReset:
        block[0] = 0x01;
        block[1] = 0x16;
        break;
    case SpecialCommand::ClearTextfeld:
    case SpecialCommand::DownloadModule:
        return 0;
    }
    std::memset(&reply, 0, sizeof reply);
    const KocResult result = koc_Send(handle, &reply, block, 0, 1, 0);
    // Only a clear that koc_Send reports as 0 restarts the counter.
    if (command == SpecialCommand::ClearRingbuffer && result == 0)
        g_sequence = 0;
    return result;
}
