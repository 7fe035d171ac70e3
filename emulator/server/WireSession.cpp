#include "WireSession.h"

#include "Payloads.h"

#include <algorithm>
#include <cstring>

namespace vuplus {

namespace kp = korcomm::protocol;

namespace {

constexpr int32_t kOldProtocol = 10010;  // "Altes Protokoll": no version in common
constexpr uint32_t kOversizeLength = 0x7FFFFFFF;
constexpr uint32_t kWrongRequestOffset = 1000;

std::vector<uint8_t> U32Words(std::span<const uint32_t> words) {
    std::vector<uint8_t> out;
    kp::ByteWriter w(out);
    for (uint32_t v : words) w.u32(v);
    return out;
}

}  // namespace

WireSession::WireSession(Device& device, const Faults& faults, bool serialLine)
    : device_(device), faults_(faults), serialLine_(serialLine),
      decoder_(serialLine ? kp::FrameDecoder::Mode::Line : kp::FrameDecoder::Mode::Stream, true) {}

void WireSession::Restart() {
    model_.Reset();
    transfer_.Abort();
    chunkReplies_ = 0;
    framesQueued_ = 0;
    bytesSent_ = 0;
    muted_ = false;
}

WireSession::Verdict WireSession::Feed(const uint8_t* data, size_t n, uint64_t nowMs) {
    size_t at = 0;
    for (;;) {
        size_t used = 0;
        const auto result = decoder_.Feed(data + at, n - at, &used);
        at += used;
        switch (result) {
        case kp::FrameDecoder::Result::Frame:
            ++framesReceived_;
            Handle(decoder_.frame(), nowMs);
            break;
        case kp::FrameDecoder::Result::Damaged:
            break;  // dropped; on a line the decoder looks inside it for the next frame
        case kp::FrameDecoder::Result::OldVersion:
            AnswerOldVersion(decoder_.frame().request, nowMs);
            break;
        case kp::FrameDecoder::Result::ProtocolError:
            // A socket peer that sends garbage is gone for good. (A serial line
            // carries noise: there the decoder skips to the next frame start.)
            return Verdict::kDrop;
        case kp::FrameDecoder::Result::NeedMore:
            if (at >= n && !decoder_.pending()) return Verdict::kKeep;
            break;
        }
        if (closeAfterFlush_) return Verdict::kKeep;  // nothing more is read from a peer being sent away
    }
}

void WireSession::AnswerOldVersion(uint32_t request, uint64_t nowMs) {
    // A peer of protocol version 1 cannot read our frames: one frame of its own
    // format tells it "Altes Protokoll", then a socket is closed.
    const auto frame = kp::EncodeOldVersionError(request, kOldProtocol);
    outBytes_.insert(outBytes_.end(), frame.begin(), frame.end());
    lastDueMs_ = std::max(lastDueMs_, nowMs);
    pending_.push_back({lastDueMs_, outBytes_.size()});
    helloDone_ = false;
    closeAfterFlush_ = !serialLine_;
}

uint8_t* WireSession::BeginFrame(uint8_t type, uint32_t request, size_t payloadSize) {
    // A device that hangs takes requests and says nothing more: the frame is made and thrown away.
    frameDropped_ = faults_.muteAfterFrames != 0 && framesQueued_ >= faults_.muteAfterFrames;
    if (!frameDropped_) ++framesQueued_;
    if (!frameDropped_ && framesQueued_ == faults_.wrongRequest) request += kWrongRequestOffset;
    frameStart_ = outBytes_.size();
    if (!frameDropped_ && framesQueued_ == faults_.noiseBefore) {
        // Line noise with a false frame start in it, just before the frame.
        const uint8_t noise[] = {0x00, kp::kMagic0, 0xFF, kp::kMagic0, kp::kMagic1, 0x02, 0x7E};
        outBytes_.insert(outBytes_.end(), noise, noise + sizeof noise);
    }
    const size_t header = outBytes_.size();
    framePayload_ = kp::StartFrame(outBytes_, type, request, payloadSize);
    headerAt_ = header;
    return outBytes_.data() + framePayload_;
}

void WireSession::EndFrame(uint64_t dueMs) {
    kp::SealFrame(outBytes_, framePayload_);
    if (frameDropped_) {
        outBytes_.resize(frameStart_);
        return;
    }
    uint8_t* header = outBytes_.data() + headerAt_;
    if (framesQueued_ == faults_.damageFrame) {
        // Inside the payload CRC's reach, outside the header's: the client must
        // see a damaged frame, not a broken stream.
        // The first payload byte, or the payload CRC's first byte when there is no payload.
        outBytes_[framePayload_] ^= 0x01;
    }
    if (framesQueued_ == faults_.damageLength) header[8] ^= 0x01;  // the header CRC now disagrees
    if (framesQueued_ == faults_.oversizeFrame) {
        // A header that checks out but claims more than any frame may carry.
        for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(kOversizeLength >> (8 * i));
        kp::ResealHeader(header);
    }
    // The line breaks off inside the header; what follows comes after a silence.
    if (framesQueued_ == faults_.truncateFrame) outBytes_.resize(headerAt_ + kp::kHeaderSize / 2);
    // Frames leave in the order they were made, whatever their delays.
    lastDueMs_ = std::max(lastDueMs_, dueMs);
    pending_.push_back({lastDueMs_, outBytes_.size()});
}

void WireSession::Queue(uint8_t type, uint32_t request, std::span<const uint8_t> payload, uint64_t dueMs) {
    uint8_t* room = BeginFrame(type, request, payload.size());
    if (!payload.empty()) std::memcpy(room, payload.data(), payload.size());
    EndFrame(dueMs);
}

void WireSession::Reply(uint8_t requestType, uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs) {
    Queue(kp::ReplyType(requestType), request, payload, nowMs + faults_.delayMs);
}

void WireSession::Error(uint32_t request, int32_t code, uint64_t nowMs) {
    ReplyU32(kp::kError, request, static_cast<uint32_t>(code), nowMs);
}

void WireSession::ReplyU32(uint8_t type, uint32_t request, uint32_t value, uint64_t nowMs) {
    uint8_t* out = BeginFrame(type, request, 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    EndFrame(nowMs + faults_.delayMs);
}

void WireSession::Handle(const kp::Frame& frame, uint64_t nowMs) {
    const uint32_t request = frame.request;
    const std::span<const uint8_t> p(frame.payload);

    if (frame.type == kp::kHello) return HandleHello(request, p, nowMs);
    if (!helloDone_) return Error(request, KOC_ERR_REJECTED, nowMs);

    switch (frame.type) {
    case kp::kGetIdentity: {
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        const InterfaceInfo info = device_.Info();
        const auto* raw = reinterpret_cast<const uint8_t*>(&info);
        return Reply(frame.type, request, std::span<const uint8_t>(raw, sizeof info), nowMs);
    }
    case kp::kGetHardwareOptions:
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        return Reply(frame.type, request, U32Words(device_.identity().hardwareOptions), nowMs);
    case kp::kGetLicenceLength:
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        return Reply(frame.type, request,
                     kp::BuildU32(static_cast<uint32_t>(device_.identity().licence.size())), nowMs);
    case kp::kGetLicence: {
        kp::LicenceRequest want;
        if (!kp::ParseLicenceRequest(p, want)) return Error(request, KOC_ERR_REJECTED, nowMs);
        const auto& licence = device_.identity().licence;
        const size_t from = std::min<size_t>(want.offset, licence.size());
        const size_t count = std::min<size_t>(want.count, licence.size() - from);
        return Reply(frame.type, request, std::span<const uint8_t>(licence.data() + from, count), nowMs);
    }
    case kp::kSend:
        return HandleSend(request, p, nowMs);
    case kp::kDownloadBegin:
        return HandleDownloadBegin(request, p, nowMs);
    case kp::kDownloadChunk:
        return HandleDownloadChunk(request, p, nowMs);
    case kp::kDownloadEnd:
        return HandleDownloadEnd(request, p, nowMs);
    case kp::kDownloadStatus:
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        return HandleDownloadStatus(request, nowMs);
    case kp::kClearUserFlash:
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        return HandleClearUserFlash(request, nowMs);
    case kp::kGetParameter: {
        uint16_t id;
        if (!kp::ParseGetParameter(p, id)) return Error(request, KOC_ERR_REJECTED, nowMs);
        const auto value = device_.ReadParameter(id);
        if (!value) return Error(request, KOC_ERR_INDEX, nowMs);
        return Reply(frame.type, request, kp::BuildU32(*value), nowMs);
    }
    case kp::kSetParameter: {
        kp::SetParameter set;
        if (!kp::ParseSetParameter(p, set)) return Error(request, KOC_ERR_REJECTED, nowMs);
        switch (device_.WriteParameter(set.id, set.value)) {
        case ParameterResult::kOk: return Reply(frame.type, request, {}, nowMs);
        case ParameterResult::kUnknown: return Error(request, KOC_ERR_INDEX, nowMs);
        case ParameterResult::kReadOnly: return Error(request, KOC_ERR_REJECTED, nowMs);
        }
        return;
    }
    default:
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
}

void WireSession::HandleSend(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    // 0 or more than 4096 bytes: a malformed request, refused like any other.
    if (!kp::ValidSendData(p)) return Error(request, KOC_ERR_REJECTED, nowMs);
    if (faults_.ignoreCommand && *faults_.ignoreCommand == p[0]) return;
    device_.Answer(model_, p.data(), p.size(), nowMs, answer_);
    const std::vector<uint8_t>& data = answer_.data;
    // Announce the count the fault asks for and carry as many bytes as a frame
    // holds: a count beyond them is a reply whose length disagrees.
    const uint32_t count = faults_.replyCount ? *faults_.replyCount : static_cast<uint32_t>(data.size());
    const size_t carried = std::min<size_t>(count, kp::kMaxPayload - 6);
    const size_t fromAnswer = std::min(carried, data.size());
    uint8_t* out = BeginFrame(kp::ReplyType(kp::kSend), request, 4 + carried + 2);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(count >> (8 * i));
    if (fromAnswer) std::memcpy(out + 4, data.data(), fromAnswer);
    for (size_t i = fromAnswer; i < carried; ++i) out[4 + i] = static_cast<uint8_t>(i);
    out[4 + carried] = answer_.trailer[0];
    out[5 + carried] = answer_.trailer[1];
    EndFrame(nowMs + faults_.delayMs);
}

void WireSession::HandleHello(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    kp::HelloRequest hello;
    if (!kp::ParseHelloRequest(p, hello)) return Error(request, KOC_ERR_REJECTED, nowMs);
    ++greetings_;
    if (serialLine_) DiscardBacklog();  // answers meant for an earlier user of the line
    Restart();
    // No version in common, an empty range (lowest above highest) included.
    if (hello.lowest > kp::kVersion || hello.highest < kp::kVersion) {
        helloDone_ = false;
        Error(request, kOldProtocol, nowMs);
        closeAfterFlush_ = !serialLine_;
        return;
    }
    helloDone_ = true;
    kp::HelloReply reply;
    reply.version = kp::kVersion;
    reply.serialNumber = device_.identity().serialNumber;
    reply.maxPayload = kp::kMaxPayload;
    Reply(kp::kHello, request, kp::BuildHelloReply(reply), nowMs);
}

void WireSession::HandleDownloadBegin(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    kp::DownloadBegin begin;
    if (!kp::ParseDownloadBegin(p, begin)) return Error(request, KOC_ERR_REJECTED, nowMs);
    TransferPlan plan;
    plan.kind = static_cast<TransferKind>(begin.kind);
    plan.target = begin.target;
    plan.totalSize = begin.totalSize;
    plan.name = begin.name;
    // A second begin ends the running transfer whatever it says.
    if (transfer_.Begin(plan) != TransferResult::kOk) return Error(request, KOC_ERR_REJECTED, nowMs);
    kp::DownloadBeginReply reply;
    reply.window = kDownloadWindow;
    reply.chunkMax = kChunkMax;
    Reply(kp::kDownloadBegin, request, kp::BuildDownloadBeginReply(reply), nowMs);
}

void WireSession::HandleDownloadChunk(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    kp::DownloadChunk chunk;
    if (!transfer_.open()) return Error(request, KOC_ERR_REJECTED, nowMs);
    if (!kp::ParseDownloadChunk(p, chunk) || chunk.data.size() > kChunkMax) {
        transfer_.Abort();
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
    const uint32_t received = transfer_.received();
    bool answer = (chunk.flags & kp::kChunkAcknowledge) != 0;
    if (chunk.offset == received) {
        // The frame's payload is the chunk header and the data: the data's CRC follows from the frame's.
        const uint32_t headerCrc = kp::Crc32(p.first(kp::kChunkHeaderSize));
        const uint32_t dataCrc = kp::Crc32Combine(headerCrc, decoder_.payloadCrc(), chunk.data.size());
        if (transfer_.Chunk(chunk.offset, chunk.data, dataCrc) != TransferResult::kOk) {
            return Error(request, KOC_ERR_REJECTED, nowMs);  // past the announced size; the transfer is over
        }
        answer = answer || transfer_.received() == transfer_.plan().totalSize;
    } else if (chunk.offset > received) {
        answer = true;  // a chunk before it was lost: say at once where to go on from
    }
    if (!answer) return;
    // The drop fault loses an acknowledgement on its way, as line noise would.
    if (++chunkReplies_ == faults_.dropAck) return;
    ReplyU32(kp::ReplyType(kp::kDownloadChunk), request, transfer_.received(), nowMs);
}

void WireSession::HandleDownloadStatus(uint32_t request, uint64_t nowMs) {
    if (!transfer_.open()) return Error(request, KOC_ERR_REJECTED, nowMs);
    ReplyU32(kp::ReplyType(kp::kDownloadStatus), request, transfer_.received(), nowMs);
}

void WireSession::HandleDownloadEnd(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    uint32_t crc = 0;
    if (!transfer_.open() || !kp::ParseU32(p, crc)) return Error(request, KOC_ERR_REJECTED, nowMs);
    const TransferResult result = transfer_.End(crc, device_);
    if (result != TransferResult::kOk) return Error(request, KOC_ERR_CHECKSUM, nowMs);
    // Programming takes a moment on the real interface; the steps let the
    // tool's progress bar move as it would there.
    const uint64_t start = nowMs + faults_.delayMs;
    for (uint8_t step = 0; step <= 4; ++step) {
        kp::Progress progress;
        progress.phase = 2;
        progress.percent = static_cast<uint8_t>(step * 25);
        Queue(kp::kProgress, request, kp::BuildProgress(progress), start + step * kProgramStepMs);
    }
    Queue(kp::ReplyType(kp::kDownloadEnd), request, kp::BuildU32(0), start + 5 * kProgramStepMs);
}

void WireSession::HandleClearUserFlash(uint32_t request, uint64_t nowMs) {
    device_.EraseUserFlash();
    const uint64_t start = nowMs + faults_.delayMs;
    for (uint8_t step = 0; step <= 10; ++step) {
        kp::Progress progress;
        progress.phase = 3;
        progress.percent = static_cast<uint8_t>(step * 10);
        Queue(kp::kProgress, request, kp::BuildProgress(progress), start + step * kStepMs);
    }
    Queue(kp::ReplyType(kp::kClearUserFlash), request, {}, start + 11 * kStepMs);
}

void WireSession::TakeDue(uint64_t nowMs, std::vector<uint8_t>& out) {
    if (muted_) {
        DiscardBacklog();
        return;
    }
    while (pendingHead_ < pending_.size() && pending_[pendingHead_].dueMs <= nowMs) {
        const size_t end = pending_[pendingHead_].end;
        const uint8_t* bytes = outBytes_.data() + outHead_;
        const size_t size = end - outHead_;
        if (faults_.dropAfterBytes != 0 && bytesSent_ + size >= faults_.dropAfterBytes) {
            // The link breaks here, in the middle of a frame if it falls there.
            const size_t rest = static_cast<size_t>(faults_.dropAfterBytes - bytesSent_);
            out.insert(out.end(), bytes, bytes + rest);
            bytesSent_ += rest;
            DiscardBacklog();
            // A serial line cannot be hung up: it falls silent until the next greeting.
            if (serialLine_) muted_ = true;
            else closeAfterFlush_ = true;
            return;
        }
        out.insert(out.end(), bytes, bytes + size);
        bytesSent_ += size;
        outHead_ = end;
        ++pendingHead_;
    }
    if (pendingHead_ == pending_.size()) {
        // All sent: the room is kept for the next frames.
        DiscardBacklog();
    } else if (outHead_ > (64u << 10) && outHead_ * 2 > outBytes_.size()) {
        // Frames held back by a delay keep the outbox from emptying: move the rest down now and then.
        outBytes_.erase(outBytes_.begin(), outBytes_.begin() + static_cast<std::ptrdiff_t>(outHead_));
        for (size_t i = pendingHead_; i < pending_.size(); ++i) pending_[i].end -= outHead_;
        outHead_ = 0;
    }
}

void WireSession::DiscardBacklog() {
    outBytes_.clear();
    outHead_ = 0;
    pending_.clear();
    pendingHead_ = 0;
}

std::optional<uint64_t> WireSession::NextDue() const {
    if (pendingHead_ == pending_.size()) return std::nullopt;
    return pending_[pendingHead_].dueMs;
}

}  // namespace vuplus
