// SendBlock.h - the blocks of the "Sonderbefehle" page, without widgets.
//
// Send lines become short blocks ([n][data], n = 1..255) or long blocks
// ([0x00][n high][n low][data], n up to 4096). The special commands are fixed
// short blocks; the two ring-buffer reads carry the program's sequence byte.
#pragma once

#include "device/korComm2.h"

#include <array>
#include <cstdint>

// Room for the largest block: a long header and 4096 data bytes.
inline constexpr int kSendBlockSize = 3 + KOC_LONG_BLOCK_MAX;
using SendBlockBuffer = std::array<uint8_t, kSendBlockSize>;

enum class BlockForm { Short, Long };

enum class ComposeStatus {
    Ok,
    Empty,          // the line holds no hex digit: nothing to send
    TooLongForShort // more than 255 bytes: the count byte would wrap into the long-block marker
};

struct ComposedBlock {
    ComposeStatus status = ComposeStatus::Empty;
    int dataCount = 0; // bytes parsed (at most 4096)
    int blockSize = 0; // header and data, when status is Ok
};

// Parses `text` (Windows-1252 bytes) into `block` behind the header of `form`
// and completes the header.
ComposedBlock ComposeSendBlock(SendBlockBuffer &block, const char *text, BlockForm form);

// The entries of the special-command list, in list order.
enum class SpecialCommand {
    GetRingbuffer = 0,
    GetRingbufferEx = 1,
    ClearRingbuffer = 2,
    ClearTextfeld = 3,
    ResetVu = 4,
    RestartVu = 5,
    EmergencyReset = 6,
    DownloadModule = 7,
};
inline constexpr int kSpecialCommandCount = 8;

// The ring-buffer sequence byte: one counter for the whole program, 0 at
// start, never saved. The interface uses it to tell a repeated read from a
// new one, so every read request takes the next value, sent or not.
uint8_t RingBufferSequence();
void ResetRingBufferSequence();

// Builds and sends the block of a special command that is one short block
// (GetRingbuffer, GetRingbufferEx, ClearRingbuffer, ResetVu, RestartVu,
// EmergencyReset), with `reply` zeroed before the call. The ring-buffer reads
// advance the sequence byte whatever the result; a successful clear resets it.
// Any other command sends nothing and gives 0.
KocResult SendSpecialCommand(KocHandle handle, SpecialCommand command, ReplyRecord &reply);
