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
    : device_(device), faults_(faults), serialLine_(serialLine) {}

void WireSession::Restart() {
    model_.Reset();
    transfer_.Abort();
    chunkIndex_ = 0;
    framesQueued_ = 0;
    bytesSent_ = 0;
    muted_ = false;
}

WireSession::Verdict WireSession::Feed(const uint8_t* data, size_t n, uint64_t nowMs) {
    size_t at = 0;
    while (at < n) {
        size_t used = 0;
        const size_t start = at;
        const bool continuing = decoder_.midFrame();
        const auto result = decoder_.Feed(data + at, n - at, &used);
        at += used;
        switch (result) {
        case kp::FrameDecoder::Result::Frame:
            ++framesReceived_;
            Handle(decoder_.frame(), nowMs);
            break;
        case kp::FrameDecoder::Result::Damaged:
            break;  // dropped whole; the next frame follows in step
        case kp::FrameDecoder::Result::ProtocolError:
            // A socket peer that sends garbage is gone for good. A serial line
            // carries noise and the bytes of earlier users, so it looks for the
            // next frame start instead; the library greets anew on every open.
            if (!serialLine_) return Verdict::kDrop;
            decoder_.Reset();
            // The decoder took a whole header's worth at once; look again from
            // just behind where the bad frame began, up to the next magic byte.
            at = continuing ? start : start + 1;
            while (at < n && data[at] != kp::kMagic0) ++at;
            continue;
        case kp::FrameDecoder::Result::NeedMore:
            break;
        }
        if (used == 0) break;
    }
    return Verdict::kKeep;
}

void WireSession::Queue(uint8_t type, uint32_t request, std::span<const uint8_t> payload, uint64_t dueMs) {
    ++framesQueued_;
    if (framesQueued_ == faults_.wrongRequest) request += kWrongRequestOffset;
    std::vector<uint8_t> bytes;
    if (!kp::EncodeFrame(bytes, type, request, payload)) return;  // payloads are built within bounds
    if (framesQueued_ == faults_.damageFrame) {
        // Inside the CRC's reach but outside the header's checks: the client
        // must see a damaged frame, not a broken stream.
        bytes[payload.empty() ? 4 : kp::kHeaderSize] ^= 0x01;
    }
    if (framesQueued_ == faults_.oversizeFrame) {
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(kOversizeLength >> (8 * i));
    }
    // Frames leave in the order they were made, whatever their delays.
    lastDueMs_ = std::max(lastDueMs_, dueMs);
    backlogBytes_ += bytes.size();
    outbox_.push_back({lastDueMs_, std::move(bytes)});
}

void WireSession::Reply(uint8_t requestType, uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs) {
    Queue(kp::ReplyType(requestType), request, payload, nowMs + faults_.delayMs);
}

void WireSession::Error(uint32_t request, int32_t code, uint64_t nowMs) {
    const auto payload = kp::BuildError(code);
    Queue(kp::kError, request, payload, nowMs + faults_.delayMs);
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
        if (!p.empty()) return Error(request, KOC_ERR_REJECTED, nowMs);
        return HandleDownloadEnd(request, nowMs);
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
    if (!kp::ValidSendData(p)) return Error(request, KOC_ERR_BAD_LENGTH, nowMs);
    if (faults_.ignoreCommand && *faults_.ignoreCommand == p[0]) return;
    const vuplus::Reply answer = device_.Answer(model_, p.data(), p.size(), nowMs);
    if (!faults_.replyCount) {
        return Reply(kp::kSend, request, kp::BuildSendReply(answer.data, answer.trailer[0], answer.trailer[1]),
                     nowMs);
    }
    // Announce the count the fault asks for and carry as many bytes as a frame
    // holds: a count beyond them is a reply whose length disagrees.
    const uint32_t count = *faults_.replyCount;
    const size_t carried = std::min<size_t>(count, kp::kMaxPayload - 6);
    const size_t fromAnswer = std::min(carried, answer.data.size());
    std::vector<uint8_t> payload(4 + carried + 2);
    uint8_t* out = payload.data();
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(count >> (8 * i));
    std::copy_n(answer.data.begin(), fromAnswer, out + 4);
    for (size_t i = fromAnswer; i < carried; ++i) out[4 + i] = static_cast<uint8_t>(i);
    out[4 + carried] = answer.trailer[0];
    out[5 + carried] = answer.trailer[1];
    Reply(kp::kSend, request, payload, nowMs);
}

void WireSession::HandleHello(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    kp::HelloRequest hello;
    if (!kp::ParseHelloRequest(p, hello)) return Error(request, KOC_ERR_REJECTED, nowMs);
    ++greetings_;
    if (serialLine_) DiscardBacklog();  // answers meant for an earlier user of the line
    Restart();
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
    plan.crc = begin.crc;
    plan.name = begin.name;
    if (transfer_.Begin(plan) != TransferResult::kOk) return Error(request, KOC_ERR_REJECTED, nowMs);
    chunkIndex_ = 0;
    kp::DownloadBeginReply reply;
    reply.window = kDownloadWindow;
    reply.chunkMax = kChunkMax;
    Reply(kp::kDownloadBegin, request, kp::BuildDownloadBeginReply(reply), nowMs);
}

void WireSession::HandleDownloadChunk(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs) {
    kp::DownloadChunk chunk;
    if (!kp::ParseDownloadChunk(p, chunk) || chunk.data.size() > kChunkMax) {
        transfer_.Abort();
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
    const uint32_t index = chunkIndex_++;
    if (transfer_.Chunk(chunk.offset, chunk.data) != TransferResult::kOk) {
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
    const bool last = transfer_.received() == transfer_.plan().totalSize;
    if (last || (index + 1) % kDownloadWindow == 0) {
        Reply(kp::kDownloadChunk, request, kp::BuildU32(transfer_.received()), nowMs);
    }
}

void WireSession::HandleDownloadEnd(uint32_t request, uint64_t nowMs) {
    if (!transfer_.open()) return Error(request, KOC_ERR_REJECTED, nowMs);
    const uint32_t crc = kp::Crc32(transfer_.bytes());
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
    while (!outbox_.empty() && outbox_.front().dueMs <= nowMs) {
        std::vector<uint8_t>& bytes = outbox_.front().bytes;
        if (faults_.dropAfterBytes != 0 && bytesSent_ + bytes.size() >= faults_.dropAfterBytes) {
            // The link breaks here, in the middle of a frame if it falls there.
            const size_t rest = static_cast<size_t>(faults_.dropAfterBytes - bytesSent_);
            out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(rest));
            bytesSent_ += rest;
            DiscardBacklog();
            // A serial line cannot be hung up: it falls silent until the next greeting.
            if (serialLine_) muted_ = true;
            else closeAfterFlush_ = true;
            return;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
        bytesSent_ += bytes.size();
        backlogBytes_ -= bytes.size();
        outbox_.pop_front();
    }
}

void WireSession::DiscardBacklog() {
    outbox_.clear();
    backlogBytes_ = 0;
}

std::optional<uint64_t> WireSession::NextDue() const {
    if (outbox_.empty()) return std::nullopt;
    return outbox_.front().dueMs;
}

}  // namespace vuplus
