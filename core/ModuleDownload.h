// ModuleDownload.h - a module file (".dlm") sent to the interface, without widgets.
//
// The file goes over unchanged in pieces of 4089 bytes, each in a long block
// [0x00][len high][len low][F0 00 54][flags][piece], len = 4 + piece size,
// flags bit 0 on the first block and bit 1 on the last. A file whose size is
// a multiple of 4089 (the empty file included) ends with a block that carries
// no file bytes, so the interface always sees a last block.
#pragma once

#include "device/korComm2.h"

#include <cstdint>
#include <functional>

inline constexpr int kModulePieceSize = 4089;
inline constexpr uint8_t kModuleFirstBlock = 1;
inline constexpr uint8_t kModuleLastBlock = 2;

// Reads up to `size` bytes into `buffer`; returns the number read, 0 at the
// end of the file, or a negative number when the file cannot be read.
using ModuleReader = std::function<int64_t(uint8_t *buffer, int64_t size)>;

struct ModuleOutcome {
    KocResult result = 0;    // of the last block sent
    bool readFailed = false; // the file failed mid-way: no block was sent for the rest, none marked last
    int blocksSent = 0;
};

// Sends the blocks until the last one or the first that fails; `reply` holds
// the reply to the last block sent.
ModuleOutcome SendModule(KocHandle handle, const ModuleReader &read, ReplyRecord &reply);
