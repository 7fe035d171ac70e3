#include "Device.h"

#include <algorithm>

namespace vuplus {

uint16_t ByteSum16(const uint8_t* data, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

void Session::Reset() {
    lastRingSequence_.reset();
    lastRingReply_ = Reply{};
    moduleOpen_ = false;
    module_.clear();
}

Device::Device(Identity identity) : identity_(std::move(identity)) {
    // A new interface leaves the factory with its user flash erased.
    EraseUserFlash();
    parameters_[kParamBusBitrate] = 500000;
    parameters_[kParamBusMode] = 1;
}

Reply Device::Finish(Reply reply, uint8_t command, uint8_t status) {
    reply.trailer[0] = command;
    reply.trailer[1] = status == kStatusOk ? kTrailerAccepted : kTrailerRefused;
    return reply;
}

Reply Device::Answer(Session& session, const uint8_t* data, size_t n, uint64_t nowMs) {
    Reply reply;
    Answer(session, data, n, nowMs, reply);
    return reply;
}

void Device::Answer(Session& session, const uint8_t* data, size_t n, uint64_t nowMs, Reply& out) {
    const bool echo = n > 0 && data[0] != kCmdGetRingbuffer && data[0] != kCmdGetRingbufferEx &&
                      data[0] != kCmdClearRingbuffer && data[0] != kCmdReset && data[0] != kCmdRestart &&
                      data[0] != kCmdEmergencyReset && !(data[0] == kCmdModule && n >= 3 && data[1] == 0x00 && data[2] == 0x54);
    if (!echo) {
        out = AnswerBlock(session, data, n, nowMs);
        return;
    }
    // Every other block comes back as it went out, so a macro or a send line
    // shows at once that the block reached the interface unchanged.
    AdvanceBus(nowMs);
    out.data.assign(data, data + std::min<size_t>(n, KOC_REPLY_DATA_MAX));
    out.trailer[0] = data[0];
    out.trailer[1] = kTrailerAccepted;
}

Reply Device::AnswerBlock(Session& session, const uint8_t* data, size_t n, uint64_t nowMs) {
    AdvanceBus(nowMs);
    if (n == 0) return Finish({}, 0, kStatusBadBlock);
    const uint8_t command = data[0];

    switch (data[0]) {
    case kCmdGetRingbuffer:
        if (n < 2) return Finish({}, command, kStatusBadBlock);
        return AnswerRing(session, command, data[1], kRingReplyMaxShort);
    case kCmdGetRingbufferEx: {
        if (n < 4) return Finish({}, command, kStatusBadBlock);
        const size_t asked = static_cast<size_t>(data[2]) << 8 | data[3];
        return AnswerRing(session, command, data[1], std::clamp<size_t>(asked, kRingReplyHeader, KOC_REPLY_DATA_MAX));
    }
    case kCmdClearRingbuffer:
        ring_.Clear();
        session.lastRingSequence_.reset();
        ++counters_.ringClears;
        return Finish({}, command, kStatusOk);
    case kCmdReset:
        ++counters_.resets;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdRestart:
        ++counters_.restarts;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdEmergencyReset:
        ++counters_.emergencyResets;
        ResetRuntime(session, nowMs);
        return Finish({}, command, kStatusOk);
    case kCmdModule:
        if (n >= 3 && data[1] == 0x00 && data[2] == 0x54) return AnswerModule(session, data, n);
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

Reply Device::AnswerRing(Session& session, uint8_t command, uint8_t sequence, size_t maxBytes) {
    // The same sequence byte twice means the answer went missing on the way:
    // send it again instead of handing out (and losing) the next frames.
    if (session.lastRingSequence_ == sequence) {
        return session.lastRingReply_;
    }
    const bool overrun = ring_.Overrun();
    const std::vector<BusFrame> frames = ring_.Take(maxBytes - kRingReplyHeader, 255);  // one count byte
    Reply reply;
    uint8_t state = 0;
    if (overrun) state |= kRingOverrun;
    if (ring_.Size() > 0) state |= kRingMoreWaiting;
    reply.data = {sequence, state, static_cast<uint8_t>(frames.size())};
    for (const BusFrame& f : frames) AppendFrame(reply.data, f);
    reply = Finish(std::move(reply), command, kStatusOk);
    session.lastRingSequence_ = sequence;
    session.lastRingReply_ = reply;
    return reply;
}

Reply Device::AnswerModule(Session& session, const uint8_t* data, size_t n) {
    // Block: F0 00 54 flags, then the next piece of the module file.
    Reply ack;
    ack.data = {kCmdModule, 0x00, 0x54};
    auto fail = [&](uint8_t status) {
        session.moduleOpen_ = false;
        session.module_.clear();
        ack.data.push_back(status);
        return Finish(std::move(ack), kCmdModule, status);
    };
    if (n < 4 || (data[3] & ~(kModuleFirst | kModuleLast)) != 0) return fail(kStatusBadBlock);
    const uint8_t flags = data[3];
    if (flags & kModuleFirst) {
        session.module_.clear();
        session.moduleOpen_ = true;
    } else if (!session.moduleOpen_) {
        return fail(kStatusOutOfOrder);
    }
    const size_t pieceBytes = n - 4;
    if (session.module_.size() + pieceBytes > kModuleMemory) return fail(kStatusTooLarge);
    session.module_.insert(session.module_.end(), data + 4, data + n);
    ack.data.push_back(kStatusOk);
    if (flags & kModuleLast) {
        // The last acknowledgement tells what arrived, so the sender can compare.
        const uint32_t total = static_cast<uint32_t>(session.module_.size());
        const uint16_t sum = ByteSum16(session.module_.data(), session.module_.size());
        for (int shift = 24; shift >= 0; shift -= 8) ack.data.push_back(static_cast<uint8_t>(total >> shift));
        ack.data.push_back(static_cast<uint8_t>(sum >> 8));
        ack.data.push_back(static_cast<uint8_t>(sum));
        modules_.push_back(StoredFile{{}, std::move(session.module_)});
        session.module_.clear();
        session.moduleOpen_ = false;
    }
    return Finish(std::move(ack), kCmdModule, kStatusOk);
}

void Device::ResetRuntime(Session& session, uint64_t nowMs) {
    session.Reset();
    ring_.Clear();
    bus_.Restart(nowMs);
}

void Device::StoreFirmware(StoredFile file) {
    // The interface names its firmware after the file it was loaded from.
    identity_.firmwareName = file.name;
    firmware_ = std::move(file);
}

bool Device::StoreXml(int32_t target, StoredFile file) {
    int slot;
    switch (target) {
    case KOC_XML_RAM: slot = 0; break;
    case KOC_XML_FLASH: slot = 1; break;
    case KOC_XML_COCPU: slot = 2; break;
    default: return false;
    }
    if (target == KOC_XML_FLASH) {
        // A configuration in flash is what the interface then runs under.
        identity_.firmwareName = file.name;
        const size_t n = std::min(file.bytes.size(), userFlash_.size());
        std::copy_n(file.bytes.begin(), n, userFlash_.begin());
    }
    xml_[slot] = std::move(file);
    return true;
}

const std::optional<StoredFile>& Device::xml(int32_t target) const {
    static const std::optional<StoredFile> none;
    switch (target) {
    case KOC_XML_RAM: return xml_[0];
    case KOC_XML_FLASH: return xml_[1];
    case KOC_XML_COCPU: return xml_[2];
    default: return none;
    }
}

std::optional<uint32_t> Device::ReadParameter(uint16_t id) const {
    const auto& v = identity_.firmwareVersion;
    switch (id) {
    case kParamSerialNumber: return identity_.serialNumber;
    case kParamFirmwareVersion:
        return (v[0] & 0xFF) << 24 | (v[1] & 0xFF) << 16 | (v[2] & 0xFF) << 8 | (v[3] & 0xFF);
    case kParamBootloaderVersion: return identity_.BootloaderVersion();
    case kParamRamSize: return identity_.ramSize;
    default: break;
    }
    if (id < kParamSettingsFirst || id > kParamUserLast) return std::nullopt;
    const auto it = parameters_.find(id);
    return it == parameters_.end() ? 0u : it->second;
}

ParameterResult Device::WriteParameter(uint16_t id, uint32_t value) {
    if (id >= kParamSerialNumber && id <= kParamRamSize) return ParameterResult::kReadOnly;
    if (id < kParamSettingsFirst || id > kParamUserLast) return ParameterResult::kUnknown;
    parameters_[id] = value;
    return ParameterResult::kOk;
}

}  // namespace vuplus
