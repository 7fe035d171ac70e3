/*
 * Answers the blocks one connection sends and holds what the interface keeps between them. Most
 * blocks are echoed back. The special commands go to AnswerBlock, which works the ring buffer,
 * resets and module downloads. Per-connection state (the last ring answer and a module being
 * received) lives in the Session, while the ring, bus, stored files, parameters and transfer owner
 * are shared by every connection. Each answer first advances the simulated bus to the time passed
 * in, so frames exist before they are read.
 */
#include "emulator/model/Device.h"

#include <algorithm>

namespace vuplus {

uint16_t ByteSum16(const uint8_t *data, size_t n)
{
    // Summed in 32 bits and cut to the low 16. A 1 MiB module of 0xFF bytes sums well below 2^32.
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += data[i];
    return static_cast<uint16_t>(sum);
}

void Session::Reset()
{
    m_lastRingSequence.reset();
    m_lastRingReply = Reply{};
    m_moduleOpen = false;
    m_module.clear();
}

Device::Device(Identity identity) : m_identity(std::move(identity))
{
    // A new interface leaves the factory with its user flash erased.
    EraseUserFlash();
    // Two settings start with values; every other writable parameter reads 0 until written.
    m_parameters[kParamBusBitrate] = 500000;
    m_parameters[kParamBusMode] = 1;
}

Reply Device::Finish(Reply reply, uint8_t command, uint8_t status)
{
    reply.trailer[0] = command;
    // Any status other than kStatusOk gives a refused trailer.
    reply.trailer[1] = status == kStatusOk ? kTrailerAccepted : kTrailerRefused;
    return reply;
}

Reply Device::Answer(Session &session, const uint8_t *data, size_t n, uint64_t nowMs)
{
    Reply reply;
    Answer(session, data, n, nowMs, reply);
    return reply;
}

bool Device::Echoes(const uint8_t *data, size_t n)
{
    // Must list exactly the commands AnswerBlock handles. A command missing here would be echoed
    // and never reach AnswerBlock. An F0 block without 00 54 after it is echoed.
    return n > 0 && data[0] != kCmdGetRingbuffer && data[0] != kCmdGetRingbufferEx && data[0] != kCmdClearRingbuffer &&
        data[0] != kCmdReset && data[0] != kCmdRestart && data[0] != kCmdEmergencyReset &&
        !(data[0] == kCmdModule && n >= 3 && data[1] == 0x00 && data[2] == 0x54);
}

void Device::Answer(Session &session, const uint8_t *data, size_t n, uint64_t nowMs, Reply &out)
{
    if (!Echoes(data, n)) {
        out = AnswerBlock(session, data, n, nowMs);
        return;
    }
    // Every other block comes back as it went out, so a macro or a send line
    // shows at once that the block reached the interface unchanged.
    AdvanceBus(nowMs);
    // Assigning into out.data reuses the room a previous reply left in it.
    out.data.assign(data, data + std::min<size_t>(n, KOC_REPLY_DATA_MAX));
    out.trailer[0] = data[0];
    out.trailer[1] = kTrailerAccepted;
}

Reply Device::AnswerBlock(Session &session, const uint8_t *data, size_t n, uint64_t nowMs)
{
    AdvanceBus(nowMs);
    // An empty block is refused with command byte 0.
    if (n == 0)
        return Finish({}, 0, kStatusBadBlock);
    const uint8_t command = data[0];

    switch (data[0]) {
    case kCmdGetRingbuffer:
        if (n < 2)
            return Finish({}, command, kStatusBadBlock);
        return AnswerRing(session, command, data[1], kRingReplyMaxShort);
    case kCmdGetRingbufferEx: {
        if (n < 4)
            return Finish({}, command, kStatusBadBlock);
        // Big-endian size. Example: 00 10 asks 16 bytes; 00 01 is raised to 3, which leaves no
        // room for a frame, so the answer carries only the header.
        const size_t asked = static_cast<size_t>(data[2]) << 8 | data[3];
        return AnswerRing(session, command, data[1], std::clamp<size_t>(asked, kRingReplyHeader, KOC_REPLY_DATA_MAX));
    }
    case kCmdClearRingbuffer:
        m_ring.Clear();
        // Forgetting the sequence keeps a repeated sequence byte from returning frames that were
        // cleared.
        session.m_lastRingSequence.reset();
        ++m_counters.ringClears;
        return Finish({}, command, kStatusOk);
    case kCmdReset:
        ++m_counters.resets;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdRestart:
        ++m_counters.restarts;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdEmergencyReset:
        ++m_counters.emergencyResets;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdModule:
        if (n >= 3 && data[1] == 0x00 && data[2] == 0x54)
            return AnswerModule(session, data, n);
        break;
    default:
        break;
    }
    // Every other block comes back as it went out, so a macro or a send line
    // shows at once that the block reached the interface unchanged.
    Reply echo;
    echo.data.assign(data, data + std::min<size_t>(n, KOC_REPLY_DATA_MAX));
    return Finish(std::move(echo), command, kStatusOk);
}

Reply Device::AnswerRing(Session &session, uint8_t command, uint8_t sequence, size_t maxBytes)
{
    // The same sequence byte twice means the answer went missing on the way:
    // send it again instead of handing out (and losing) the next frames.
    if (session.m_lastRingSequence == sequence) {
        return session.m_lastRingReply;
    }
    // Read before Take, because Take clears the flag.
    const bool overrun = m_ring.Overrun();
    // Example: a plain request has 248 - 3 = 245 bytes for frames, so at most 18 frames of 8 data
    // bytes (13 bytes each).
    const std::vector<BusFrame> frames = m_ring.Take(maxBytes - kRingReplyHeader, 255); // one count byte
    Reply reply;
    uint8_t state = 0;
    if (overrun)
        state |= kRingOverrun;
    if (m_ring.Size() > 0)
        state |= kRingMoreWaiting;
    reply.data = {sequence, state, static_cast<uint8_t>(frames.size())};
    for (const BusFrame &f : frames)
        AppendFrame(reply.data, f);
    reply = Finish(std::move(reply), command, kStatusOk);
    // The stored copy includes the trailer, so a repeat is byte for byte the same.
    session.m_lastRingSequence = sequence;
    session.m_lastRingReply = reply;
    return reply;
}

Reply Device::AnswerModule(Session &session, const uint8_t *data, size_t n)
{
    // Block: F0 00 54 flags, then the next piece of the module file.
    Reply ack;
    ack.data = {kCmdModule, 0x00, 0x54};
    // Any failure drops the partly received module; the sender must start again with a first
    // block.
    auto fail = [&](uint8_t status) {
        session.m_moduleOpen = false;
        session.m_module.clear();
        ack.data.push_back(status);
        return Finish(std::move(ack), kCmdModule, status);
    };
    if (n < 4 || (data[3] & ~(kModuleFirst | kModuleLast)) != 0)
        return fail(kStatusBadBlock);
    const uint8_t flags = data[3];
    // First and last together make a one-block module. A new first block drops any module still
    // open.
    if (flags & kModuleFirst) {
        session.m_module.clear();
        session.m_moduleOpen = true;
    } else if (!session.m_moduleOpen) {
        return fail(kStatusOutOfOrder);
    }
    const size_t pieceBytes = n - 4;
    // Checked before appending, so the held module never exceeds 1 MiB. The piece that would pass
    // it is refused and the whole module dropped.
    if (session.m_module.size() + pieceBytes > kModuleMemory)
        return fail(kStatusTooLarge);
    session.m_module.insert(session.m_module.end(), data + 4, data + n);
    ack.data.push_back(kStatusOk);
    if (flags & kModuleLast) {
        // The last acknowledgement tells what arrived, so the sender can compare.
        const uint32_t total = static_cast<uint32_t>(session.m_module.size());
        const uint16_t sum = ByteSum16(session.m_module.data(), session.m_module.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            ack.data.push_back(static_cast<uint8_t>(total >> shift));
        ack.data.push_back(static_cast<uint8_t>(sum >> 8));
        ack.data.push_back(static_cast<uint8_t>(sum));
        // Only the completed module replaces the last one; a refused transfer leaves the previous
        // one in place.
        m_lastModule = StoredFile{{}, std::move(session.m_module)};
        session.m_module.clear();
        session.m_moduleOpen = false;
    }
    return Finish(std::move(ack), kCmdModule, kStatusOk);
}

void Device::ResetRuntime(Session &session, uint64_t nowMs)
{
    // The bus restarts as well, so frame times and the counter begin again at zero.
    session.Reset();
    m_ring.Clear();
    m_bus.Restart(nowMs);
}

bool Device::ClaimTransfer(const void *owner)
{
    // The current owner may claim again; only another owner is refused.
    if (TransferHeldByOther(owner))
        return false;
    m_transferOwner = owner;
    return true;
}

void Device::ReleaseTransfer(const void *owner)
{
    // A release by a connection that does not hold the transfer changes nothing.
    if (m_transferOwner == owner)
        m_transferOwner = nullptr;
}

void Device::StoreFirmware(StoredFile file)
{
    // The interface names its firmware after the file it was loaded from.
    m_identity.firmwareName = file.name;
    // The old image's room is offered as spare before the new file replaces it.
    if (m_firmware)
        KeepImageRoom(std::move(m_firmware->bytes));
    m_firmware = std::move(file);
}

MemoryBytes Device::TakeImageRoom(size_t size)
{
    MemoryBytes room;
    // The spare room is tried first. If the firmware's room is taken instead, the firmware is
    // dropped with it.
    if (m_spareImage.capacity() >= size) {
        room.swap(m_spareImage);
    } else if (m_firmware && m_firmware->bytes.capacity() >= size) {
        room.swap(m_firmware->bytes);
        m_firmware.reset();
    }
    room.clear();
    return room;
}

void Device::KeepImageRoom(MemoryBytes bytes)
{
    bytes.clear();
    // Of the two rooms, only the larger is kept.
    if (bytes.capacity() > m_spareImage.capacity())
        m_spareImage = std::move(bytes);
}

bool Device::StoreXml(int32_t target, StoredFile file)
{
    int slot;
    switch (target) {
    case KOC_XML_RAM:
        slot = 0;
        break;
    case KOC_XML_FLASH:
        slot = 1;
        break;
    case KOC_XML_COCPU:
        slot = 2;
        break;
    default:
        // An unknown target stores nothing and reports false.
        return false;
    }
    if (target == KOC_XML_FLASH) {
        // A configuration in flash is what the interface then runs under.
        m_identity.firmwareName = file.name;
        // Example: a 100-byte file overwrites the first 100 bytes of flash, and the rest keeps its
        // old content. A file over 64 KiB is cut at 64 KiB in flash but stored whole in its slot.
        const size_t n = std::min(file.bytes.size(), m_userFlash.size());
        std::copy_n(file.bytes.begin(), n, m_userFlash.begin());
    }
    m_xml[slot] = std::move(file);
    return true;
}

const std::optional<StoredFile> &Device::xml(int32_t target) const
{
    // A static empty value lets an unknown target still return a reference.
    static const std::optional<StoredFile> none;
    switch (target) {
    case KOC_XML_RAM:
        return m_xml[0];
    case KOC_XML_FLASH:
        return m_xml[1];
    case KOC_XML_COCPU:
        return m_xml[2];
    default:
        return none;
    }
}

std::optional<uint32_t> Device::ReadParameter(uint16_t id) const
{
    const auto &v = m_identity.firmwareVersion;
    switch (id) {
    case kParamSerialNumber:
        return m_identity.serialNumber;
    case kParamFirmwareVersion:
        // Example: version parts 1, 2, 3, 4 read as 0x01020304.
        return (v[0] & 0xFF) << 24 | (v[1] & 0xFF) << 16 | (v[2] & 0xFF) << 8 | (v[3] & 0xFF);
    case kParamBootloaderVersion:
        return m_identity.BootloaderVersion();
    case kParamRamSize:
        return m_identity.ramSize;
    default:
        break;
    }
    // The settings and user ranges meet at 0x1000, so 0x0010..0x10FF is one known range. Ids 0 and
    // 5..0x0F are unknown.
    if (id < kParamSettingsFirst || id > kParamUserLast)
        return std::nullopt;
    const auto it = m_parameters.find(id);
    return it == m_parameters.end() ? 0u : it->second;
}

ParameterResult Device::WriteParameter(uint16_t id, uint32_t value)
{
    // Ids 1..4 come from the identity and refuse writes. An id in range is stored even if it was
    // never set before.
    if (id >= kParamSerialNumber && id <= kParamRamSize)
        return ParameterResult::kReadOnly;
    if (id < kParamSettingsFirst || id > kParamUserLast)
        return ParameterResult::kUnknown;
    m_parameters[id] = value;
    return ParameterResult::kOk;
}

} // namespace vuplus
