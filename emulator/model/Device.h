// The emulated VU+ interface: its identity, memory, parameters and bus, and
// the answers it gives to blocks. No I/O and no clock of its own: the server
// passes the time in, so tests can drive it step by step.
#pragma once

#include "emulator/model/BusTraffic.h"
#include "emulator/model/Identity.h"
#include "emulator/model/MemoryBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vuplus {

// How the interface took a block. The trailer of every reply carries the
// command byte and whether the block was refused (kTrailerRefused); a module
// acknowledgement also carries the exact status in its data.
enum BlockStatus : uint8_t {
    kStatusOk = 0x00,
    kStatusBadBlock = 0x02,   // too short or with undefined flag bits
    kStatusOutOfOrder = 0x03, // a module block without its first block
    kStatusTooLarge = 0x04,   // a module beyond the module memory
};
enum : uint8_t { kTrailerAccepted = 0x00, kTrailerRefused = 0x01 };

struct Reply {
    std::vector<uint8_t> data;
    uint8_t trailer[2] = {0, 0}; // command byte, accepted or refused
};

// Special command bytes of the Sonderbefehle page.
enum : uint8_t {
    kCmdGetRingbuffer = 0x40,
    kCmdGetRingbufferEx = 0x47,
    kCmdClearRingbuffer = 0x70,
    kCmdReset = 0x15,
    kCmdRestart = 0x14,
    kCmdEmergencyReset = 0x16,
    kCmdModule = 0xF0, // followed by 0x00 0x54 and the flags
};
enum : uint8_t { kModuleFirst = 0x01, kModuleLast = 0x02 };

// Ring-buffer reply: sequence byte, state flags, frame count, then the frames.
enum : uint8_t { kRingOverrun = 0x01, kRingMoreWaiting = 0x02 };
constexpr size_t kRingReplyHeader = 3;
constexpr size_t kRingReplyMaxShort = 248; // what the plain 0x40 request may carry

constexpr size_t kModuleMemory = 1u << 20;
constexpr size_t kUserFlashSize = 64u * 1024u;

// A file the interface holds after a download.
struct StoredFile {
    std::string name;
    MemoryBytes bytes;
};

// 16-bit sum of all bytes, as the module acknowledgement reports it.
uint16_t ByteSum16(const uint8_t *data, size_t n);

class Device;

// What one connection has going on: transfers in progress and the last
// ring-buffer answer, which a repeated sequence byte asks for again.
class Session {
public:
    void Reset();

private:
    friend class Device;
    std::optional<uint8_t> m_lastRingSequence;
    Reply m_lastRingReply;
    bool m_moduleOpen = false;
    MemoryBytes m_module;
};

enum class ParameterResult { kOk, kUnknown, kReadOnly };

class Device {
public:
    explicit Device(Identity identity);

    // identity and the records built from it
    const Identity &identity() const { return m_identity; }
    Identity &identity() { return m_identity; }
    InterfaceInfo Info() const { return BuildInterfaceInfo(m_identity); }

    // blocks: data bytes of one SendBlock, without its length header
    Reply Answer(Session &session, const uint8_t *data, size_t n, uint64_t nowMs);
    // The same into `out`, reusing its room: an echoed block costs no allocation.
    void Answer(Session &session, const uint8_t *data, size_t n, uint64_t nowMs, Reply &out);
    // True for a block the interface sends back as it came (every block but the special commands): its
    // reply is the block's first KOC_REPLY_DATA_MAX bytes, trailer its first byte and kTrailerAccepted.
    static bool Echoes(const uint8_t *data, size_t n);

    // bus
    void AdvanceBus(uint64_t nowMs) { m_bus.Advance(nowMs, m_ring); }
    RingBuffer &ring() { return m_ring; }

    // downloads, committed whole after the transfer checked out
    void StoreFirmware(StoredFile file);
    // Room for a firmware download's image of `size` bytes, empty if none fits: memory this process has
    // touched fills fast, while memory freed and reserved again comes back cold from the system, page by
    // page. A transfer given up left its room here; else the firmware's own memory is refilled, as the
    // interface overwrites its firmware as the new one arrives: from then on the device holds no image
    // (its firmware name stays until a new image is stored).
    MemoryBytes TakeImageRoom(size_t size);
    // Keeps the room of an image no longer needed for the next download (the larger of two).
    void KeepImageRoom(MemoryBytes bytes);
    bool StoreXml(int32_t target, StoredFile file); // 1 RAM, 2 flash, 4 co-CPU
    const std::optional<StoredFile> &firmware() const { return m_firmware; }
    const std::optional<StoredFile> &xml(int32_t target) const;
    // The interface keeps the last module completed, as its module memory holds one: a peer sending
    // module after module cannot make the emulator hold more than that.
    const std::optional<StoredFile> &lastModule() const { return m_lastModule; }

    // One transfer at a time: a download of one connection holds the interface, and another
    // connection's download or erase is refused until it ends. `owner` names the connection, opaque here.
    bool ClaimTransfer(const void *owner);
    void ReleaseTransfer(const void *owner);
    bool TransferHeldByOther(const void *owner) const { return m_transferOwner && m_transferOwner != owner; }

    // user flash
    void EraseUserFlash() { m_userFlash.assign(kUserFlashSize, 0xFF); }
    const std::vector<uint8_t> &userFlash() const { return m_userFlash; }

    // device parameters: 16-bit id -> 32-bit value
    std::optional<uint32_t> ReadParameter(uint16_t id) const;
    ParameterResult WriteParameter(uint16_t id, uint32_t value);

    struct Counters {
        uint32_t resets = 0, restarts = 0, emergencyResets = 0, ringClears = 0;
    };
    const Counters &counters() const { return m_counters; }

private:
    Reply AnswerBlock(Session &session, const uint8_t *data, size_t n, uint64_t nowMs);
    static Reply Finish(Reply reply, uint8_t command, uint8_t status);
    Reply AnswerRing(Session &session, uint8_t command, uint8_t sequence, size_t maxBytes);
    Reply AnswerModule(Session &session, const uint8_t *data, size_t n);
    void ResetRuntime(Session &session, uint64_t nowMs);

    Identity m_identity;
    RingBuffer m_ring;
    SimulatedBus m_bus;
    std::vector<uint8_t> m_userFlash;
    std::optional<StoredFile> m_firmware;
    MemoryBytes m_spareImage;                       // empty; only its room counts
    std::array<std::optional<StoredFile>, 3> m_xml; // RAM, flash, co-CPU
    std::optional<StoredFile> m_lastModule;
    const void *m_transferOwner = nullptr;
    std::map<uint16_t, uint32_t> m_parameters;
    Counters m_counters;
};

// Parameter ids the interface knows. The identity ones are read-only; the
// settings and the user parameters can be written freely and start at 0
// unless named here.
enum : uint16_t {
    kParamSerialNumber = 0x0001,
    kParamFirmwareVersion = 0x0002, // four parts, one byte each, first part high
    kParamBootloaderVersion = 0x0003,
    kParamRamSize = 0x0004,
    kParamSettingsFirst = 0x0010,
    kParamBusBitrate = 0x0100,
    kParamBusMode = 0x0101,
    kParamSettingsLast = 0x0FFF,
    kParamUserFirst = 0x1000,
    kParamUserLast = 0x10FF,
};

} // namespace vuplus
