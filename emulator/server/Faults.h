// Faults the emulator can be told to make, so that tests can see the library
// cope with a link or a device that misbehaves. All are off by default.
#pragma once

#include <cstdint>
#include <optional>

namespace vuplus {

struct Faults {
    uint64_t dropAfterBytes = 0;          // close a connection after it sent this many bytes (0: never)
    uint32_t delayMs = 0;                 // wait before every frame to the client
    std::optional<uint8_t> ignoreCommand; // never answer a SEND that starts with this byte
    uint32_t damageFrame = 0;             // flip a bit in the n-th frame of a connection (1-based)
    std::optional<uint32_t> replyCount;   // answer every SEND with this many data bytes
    uint32_t oversizeFrame = 0;           // the n-th frame claims a payload of 0x7FFFFFFF bytes
    uint32_t wrongRequest = 0;            // the n-th frame carries its request number plus 1000
    uint32_t muteAfterFrames = 0;         // after sending this many frames, answer nothing more (0: never)
    uint32_t damageLength = 0;            // the n-th frame's length field changed, its header CRC stale
    uint32_t noiseBefore = 0;             // a few bytes of line noise just before the n-th frame
    uint32_t dropAck = 0;                 // the n-th reply to a download chunk is never sent
    uint32_t truncateFrame = 0;           // only half the header of the n-th frame is sent
};

} // namespace vuplus
