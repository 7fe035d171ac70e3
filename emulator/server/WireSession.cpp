#include "emulator/server/WireSession.h"

#include "korcomm/protocol/Payloads.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vuplus {

namespace kp = korcomm::protocol;

namespace {

constexpr int32_t kOldProtocol = 10010; // "Altes Protokoll": no version in common
constexpr uint32_t kOversizeLength = 0x7FFFFFFF;
constexpr uint32_t kWrongRequestOffset = 1000;

std::vector<uint8_t> U32Words(std::span<const uint32_t> words)
{
    std::vector<uint8_t> out;
    kp::ByteWriter w(out);
    for (uint32_t v : words)
        w.u32(v);
    return out;
}

} // namespace

WireSession::WireSession(Device &device, const Faults &faults, bool serialLine)
    : m_device(device), m_faults(faults), m_serialLine(serialLine),
      m_decoder(serialLine ? kp::FrameDecoder::Mode::Line : kp::FrameDecoder::Mode::Stream, true)
{
    // Requests are handled where they were read: a chunk goes from the read buffer into the image.
    m_decoder.SetInPlace(true);
}

WireSession::~WireSession()
{
    m_device.ReleaseTransfer(this);
}

void WireSession::ReleaseTransferIfEnded()
{
    if (!m_transfer.open())
        m_device.ReleaseTransfer(this);
}

void WireSession::LineSilent(uint64_t nowMs)
{
    m_decoder.DropPartial();
    const uint8_t none = 0;
    Feed(&none, 0, nowMs);
}

void WireSession::Restart()
{
    m_model.Reset();
    m_transfer.Abort();
    m_device.ReleaseTransfer(this);
    m_chunkReplies = 0;
    m_framesQueued = 0;
    m_bytesSent = 0;
    m_muted = false;
}

WireSession::Verdict WireSession::Feed(const uint8_t *data, size_t n, uint64_t nowMs)
{
    size_t at = 0;
    for (;;) {
        size_t used = 0;
        const auto result = m_decoder.Feed(data + at, n - at, &used);
        at += used;
        switch (result) {
        case kp::FrameDecoder::Result::Frame:
            ++m_framesReceived;
            Handle(m_decoder.frame(), nowMs);
            ReleaseTransferIfEnded();
            break;
        case kp::FrameDecoder::Result::Damaged:
            break; // dropped; on a line the decoder looks inside it for the next frame
        case kp::FrameDecoder::Result::OldVersion:
            AnswerOldVersion(m_decoder.frame().request, nowMs);
            break;
        case kp::FrameDecoder::Result::ProtocolError:
            // A socket peer that sends garbage is gone for good. (A serial line
            // carries noise: there the decoder skips to the next frame start.)
            return Verdict::kDrop;
        case kp::FrameDecoder::Result::NeedMore:
            if (at >= n && !m_decoder.pending())
                return Verdict::kKeep;
            break;
        }
        if (m_closeAfterFlush)
            return Verdict::kKeep; // nothing more is read from a peer being sent away
    }
}

void WireSession::AnswerOldVersion(uint32_t request, uint64_t nowMs)
{
    // A peer of protocol version 1 cannot read our frames: one frame of its own
    // format tells it "Altes Protokoll", then a socket is closed. A serial line is shared by whoever
    // opens the port: the session of a greeted user goes on.
    const auto frame = kp::EncodeOldVersionError(request, kOldProtocol);
    m_outBytes.insert(m_outBytes.end(), frame.begin(), frame.end());
    m_lastDueMs = std::max(m_lastDueMs, nowMs);
    m_pending.push_back({m_lastDueMs, m_outBytes.size()});
    if (!m_serialLine) {
        m_helloDone = false;
        m_closeAfterFlush = true;
    }
}

uint8_t *WireSession::BeginFrame(uint8_t type, uint32_t request, size_t payloadSize)
{
    request = OpenFrame(request);
    m_framePayload = kp::StartFrame(m_outBytes, type, request, payloadSize);
    return m_outBytes.data() + m_framePayload;
}

void WireSession::BeginFrame(uint8_t type, uint32_t request, std::initializer_list<std::span<const uint8_t>> parts)
{
    request = OpenFrame(request);
    size_t size = 0;
    for (const auto &part : parts)
        size += part.size();
    uint8_t header[kp::kHeaderSize];
    kp::PutHeader(header, type, request, size);
    m_outBytes.insert(m_outBytes.end(), header, header + sizeof header);
    m_framePayload = m_outBytes.size();
    for (const auto &part : parts)
        m_outBytes.insert(m_outBytes.end(), part.begin(), part.end());
}

uint32_t WireSession::OpenFrame(uint32_t request)
{
    // A device that hangs takes requests and says nothing more: the frame is made and thrown away.
    m_frameDropped = m_brokenOff || (m_faults.muteAfterFrames != 0 && m_framesQueued >= m_faults.muteAfterFrames);
    if (!m_frameDropped)
        ++m_framesQueued;
    if (!m_frameDropped && m_framesQueued == m_faults.wrongRequest)
        request += kWrongRequestOffset;
    m_frameStart = m_outBytes.size();
    if (!m_frameDropped && m_framesQueued == m_faults.noiseBefore) {
        // Line noise with a false frame start in it, just before the frame.
        const uint8_t noise[] = {0x00, kp::kMagic0, 0xFF, kp::kMagic0, kp::kMagic1, 0x02, 0x7E};
        m_outBytes.insert(m_outBytes.end(), noise, noise + sizeof noise);
    }
    m_headerAt = m_outBytes.size();
    return request;
}

void WireSession::EndFrame(uint64_t dueMs)
{
    kp::SealFrame(m_outBytes, m_framePayload);
    if (m_frameDropped) {
        m_outBytes.resize(m_frameStart);
        return;
    }
    uint8_t *header = m_outBytes.data() + m_headerAt;
    if (m_framesQueued == m_faults.damageFrame) {
        // Inside the payload CRC's reach, outside the header's: the client must
        // see a damaged frame, not a broken stream.
        // The first payload byte, or the payload CRC's first byte when there is no payload.
        m_outBytes[m_framePayload] ^= 0x01;
    }
    if (m_framesQueued == m_faults.damageLength)
        header[8] ^= 0x01; // the header CRC now disagrees
    if (m_framesQueued == m_faults.oversizeFrame) {
        // A header that checks out but claims more than any frame may carry.
        for (int i = 0; i < 4; ++i)
            header[8 + i] = static_cast<uint8_t>(kOversizeLength >> (8 * i));
        kp::ResealHeader(header);
    }
    // The line breaks off inside the header; on a serial line what follows comes after a silence. A
    // socket loses no bytes: half a frame there is a link that broke off, and nothing follows it.
    if (m_framesQueued == m_faults.truncateFrame) {
        m_outBytes.resize(m_headerAt + kp::kHeaderSize / 2);
        if (!m_serialLine) {
            m_brokenOff = true;
            m_closeAfterFlush = true;
        }
    }
    // Frames leave in the order they were made, whatever their delays.
    m_lastDueMs = std::max(m_lastDueMs, dueMs);
    m_pending.push_back({m_lastDueMs, m_outBytes.size()});
}

void WireSession::Queue(uint8_t type, uint32_t request, std::span<const uint8_t> payload, uint64_t dueMs)
{
    BeginFrame(type, request, {payload});
    EndFrame(dueMs);
}

void WireSession::Reply(uint8_t requestType, uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs)
{
    Queue(kp::ReplyType(requestType), request, payload, nowMs + m_faults.delayMs);
}

void WireSession::Error(uint32_t request, int32_t code, uint64_t nowMs)
{
    ReplyU32(kp::kError, request, static_cast<uint32_t>(code), nowMs);
}

void WireSession::ReplyU32(uint8_t type, uint32_t request, uint32_t value, uint64_t nowMs)
{
    uint8_t *out = BeginFrame(type, request, 4);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    EndFrame(nowMs + m_faults.delayMs);
}

void WireSession::Handle(const kp::Frame &frame, uint64_t nowMs)
{
    const uint32_t request = frame.request;
    const std::span<const uint8_t> p = m_decoder.payload();

    if (frame.type == kp::kHello)
        return HandleHello(request, p, nowMs);
    if (!m_helloDone)
        return Error(request, KOC_ERR_REJECTED, nowMs);

    switch (frame.type) {
    case kp::kGetIdentity: {
        if (!p.empty())
            return Error(request, KOC_ERR_REJECTED, nowMs);
        const InterfaceInfo info = m_device.Info();
        const auto *raw = reinterpret_cast<const uint8_t *>(&info);
        return Reply(frame.type, request, std::span<const uint8_t>(raw, sizeof info), nowMs);
    }
    case kp::kGetHardwareOptions:
        if (!p.empty())
            return Error(request, KOC_ERR_REJECTED, nowMs);
        return Reply(frame.type, request, U32Words(m_device.identity().hardwareOptions), nowMs);
    case kp::kGetLicenceLength:
        if (!p.empty())
            return Error(request, KOC_ERR_REJECTED, nowMs);
        return Reply(frame.type, request, kp::BuildU32(static_cast<uint32_t>(m_device.identity().licence.size())),
                     nowMs);
    case kp::kGetLicence: {
        kp::LicenceRequest want;
        if (!kp::ParseLicenceRequest(p, want))
            return Error(request, KOC_ERR_REJECTED, nowMs);
        const auto &licence = m_device.identity().licence;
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
        if (!p.empty())
            return Error(request, KOC_ERR_REJECTED, nowMs);
        return HandleDownloadStatus(request, nowMs);
    case kp::kClearUserFlash:
        if (!p.empty())
            return Error(request, KOC_ERR_REJECTED, nowMs);
        return HandleClearUserFlash(request, nowMs);
    case kp::kGetParameter: {
        uint16_t id;
        if (!kp::ParseGetParameter(p, id))
            return Error(request, KOC_ERR_REJECTED, nowMs);
        const auto value = m_device.ReadParameter(id);
        if (!value)
            return Error(request, KOC_ERR_INDEX, nowMs);
        return Reply(frame.type, request, kp::BuildU32(*value), nowMs);
    }
    case kp::kSetParameter: {
        kp::SetParameter set;
        if (!kp::ParseSetParameter(p, set))
            return Error(request, KOC_ERR_REJECTED, nowMs);
        switch (m_device.WriteParameter(set.id, set.value)) {
        case ParameterResult::kOk:
            return Reply(frame.type, request, {}, nowMs);
        case ParameterResult::kUnknown:
            return Error(request, KOC_ERR_INDEX, nowMs);
        case ParameterResult::kReadOnly:
            return Error(request, KOC_ERR_REJECTED, nowMs);
        }
        return;
    }
    default:
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
}

void WireSession::HandleSend(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs)
{
    // 0 or more than 4096 bytes: a malformed request, refused like any other.
    if (!kp::ValidSendData(p))
        return Error(request, KOC_ERR_REJECTED, nowMs);
    if (m_faults.ignoreCommand && *m_faults.ignoreCommand == p[0])
        return;
    std::span<const uint8_t> data;
    uint8_t trailer[2];
    if (Device::Echoes(p.data(), p.size())) {
        // An echoed block goes from the request straight into the reply frame.
        m_device.AdvanceBus(nowMs);
        data = p.first(std::min<size_t>(p.size(), KOC_REPLY_DATA_MAX));
        trailer[0] = p[0];
        trailer[1] = kTrailerAccepted;
    } else {
        m_device.Answer(m_model, p.data(), p.size(), nowMs, m_answer);
        data = m_answer.data;
        trailer[0] = m_answer.trailer[0];
        trailer[1] = m_answer.trailer[1];
    }
    // Announce the count the fault asks for and carry as many bytes as a frame
    // holds: a count beyond them is a reply whose length disagrees.
    const uint32_t count = m_faults.replyCount ? *m_faults.replyCount : static_cast<uint32_t>(data.size());
    const size_t carried = std::min<size_t>(count, kp::kMaxPayload - 6);
    const size_t fromAnswer = std::min(carried, data.size());
    if (fromAnswer == carried) {
        // The reply's bytes go into the outbox once, from where they lie.
        uint8_t countBytes[4];
        for (int i = 0; i < 4; ++i)
            countBytes[i] = static_cast<uint8_t>(count >> (8 * i));
        BeginFrame(kp::ReplyType(kp::kSend), request, {countBytes, data.first(carried), trailer});
        return EndFrame(nowMs + m_faults.delayMs);
    }
    uint8_t *out = BeginFrame(kp::ReplyType(kp::kSend), request, 4 + carried + 2);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(count >> (8 * i));
    if (fromAnswer)
        std::memcpy(out + 4, data.data(), fromAnswer);
    // The bytes beyond the answer count up from where they stand (their offset's low byte), copied from
    // a table in runs rather than made one by one.
    static const auto kCounting = [] {
        std::array<uint8_t, 512> table{};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<uint8_t>(i);
        return table;
    }();
    for (size_t i = fromAnswer; i < carried;) {
        const size_t run = std::min<size_t>(carried - i, 256);
        std::memcpy(out + 4 + i, kCounting.data() + (i & 0xFF), run);
        i += run;
    }
    out[4 + carried] = trailer[0];
    out[5 + carried] = trailer[1];
    EndFrame(nowMs + m_faults.delayMs);
}

void WireSession::HandleHello(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs)
{
    kp::HelloRequest hello;
    if (!kp::ParseHelloRequest(p, hello))
        return Error(request, KOC_ERR_REJECTED, nowMs);
    ++m_greetings;
    if (m_serialLine)
        DiscardBacklog(); // answers meant for an earlier user of the line
    Restart();
    // No version in common, an empty range (lowest above highest) included.
    if (hello.lowest > kp::kVersion || hello.highest < kp::kVersion) {
        m_helloDone = false;
        Error(request, kOldProtocol, nowMs);
        m_closeAfterFlush = !m_serialLine;
        return;
    }
    m_helloDone = true;
    kp::HelloReply reply;
    reply.version = kp::kVersion;
    reply.serialNumber = m_device.identity().serialNumber;
    reply.maxPayload = kp::kMaxPayload;
    Reply(kp::kHello, request, kp::BuildHelloReply(reply), nowMs);
}

void WireSession::HandleDownloadBegin(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs)
{
    kp::DownloadBegin begin;
    if (!kp::ParseDownloadBegin(p, begin)) {
        m_transfer.Abort(); // a second begin ends the running transfer, a malformed one too
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
    TransferPlan plan;
    plan.kind = static_cast<TransferKind>(begin.kind);
    plan.target = begin.target;
    plan.totalSize = begin.totalSize;
    plan.name = begin.name;
    // Two tools flashing one interface at once would each end up reporting the other's firmware.
    if (!m_device.ClaimTransfer(this))
        return Error(request, KOC_ERR_DEVICE_BUSY, nowMs);
    // A second begin of the same connection ends the running transfer whatever it says.
    if (m_transfer.Begin(plan, &m_device) != TransferResult::kOk)
        return Error(request, KOC_ERR_REJECTED, nowMs);
    kp::DownloadBeginReply reply;
    reply.window = kDownloadWindow;
    reply.chunkMax = kChunkMax;
    Reply(kp::kDownloadBegin, request, kp::BuildDownloadBeginReply(reply), nowMs);
}

void WireSession::HandleDownloadChunk(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs)
{
    kp::DownloadChunk chunk;
    if (!m_transfer.open())
        return Error(request, KOC_ERR_REJECTED, nowMs);
    if (!kp::ParseDownloadChunk(p, chunk) || chunk.data.size() > kChunkMax) {
        m_transfer.Abort();
        return Error(request, KOC_ERR_REJECTED, nowMs);
    }
    const uint32_t received = m_transfer.received();
    bool answer = (chunk.flags & kp::kChunkAcknowledge) != 0;
    if (chunk.offset == received) {
        // The frame's payload is the chunk header and the data: the data's CRC follows from the frame's.
        const uint32_t headerCrc = kp::Crc32(p.first(kp::kChunkHeaderSize));
        const uint32_t dataCrc = kp::Crc32Combine(headerCrc, m_decoder.payloadCrc(), chunk.data.size());
        if (m_transfer.Chunk(chunk.offset, chunk.data, dataCrc) != TransferResult::kOk) {
            return Error(request, KOC_ERR_REJECTED, nowMs); // past the announced size; the transfer is over
        }
        answer = answer || m_transfer.received() == m_transfer.plan().totalSize;
    } else if (chunk.offset > received) {
        answer = true; // a chunk before it was lost: say at once where to go on from
    } else if (uint64_t(chunk.offset) + chunk.data.size() > received) {
        answer = true; // a repeat reaching past R: its bytes beyond R were not taken either
    }
    if (!answer)
        return;
    // The drop fault loses an acknowledgement on its way, as line noise would.
    if (++m_chunkReplies == m_faults.dropAck)
        return;
    ReplyU32(kp::ReplyType(kp::kDownloadChunk), request, m_transfer.received(), nowMs);
}

void WireSession::HandleDownloadStatus(uint32_t request, uint64_t nowMs)
{
    if (!m_transfer.open())
        return Error(request, KOC_ERR_REJECTED, nowMs);
    ReplyU32(kp::ReplyType(kp::kDownloadStatus), request, m_transfer.received(), nowMs);
}

void WireSession::HandleDownloadEnd(uint32_t request, std::span<const uint8_t> p, uint64_t nowMs)
{
    uint32_t crc = 0;
    if (!m_transfer.open() || !kp::ParseU32(p, crc))
        return Error(request, KOC_ERR_REJECTED, nowMs);
    const TransferResult result = m_transfer.End(crc, m_device);
    if (result != TransferResult::kOk)
        return Error(request, KOC_ERR_CHECKSUM, nowMs);
    // Programming takes a moment on the real interface; the steps let the
    // tool's progress bar move as it would there.
    const uint64_t start = nowMs + m_faults.delayMs;
    for (uint8_t step = 0; step <= 4; ++step) {
        kp::Progress progress;
        progress.phase = 2;
        progress.percent = static_cast<uint8_t>(step * 25);
        Queue(kp::kProgress, request, kp::BuildProgress(progress), start + step * kProgramStepMs);
    }
    Queue(kp::ReplyType(kp::kDownloadEnd), request, kp::BuildU32(0), start + 5 * kProgramStepMs);
}

void WireSession::HandleClearUserFlash(uint32_t request, uint64_t nowMs)
{
    // The flash is not erased under another connection's running download.
    if (m_device.TransferHeldByOther(this))
        return Error(request, KOC_ERR_DEVICE_BUSY, nowMs);
    m_device.EraseUserFlash();
    const uint64_t start = nowMs + m_faults.delayMs;
    for (uint8_t step = 0; step <= 10; ++step) {
        kp::Progress progress;
        progress.phase = 3;
        progress.percent = static_cast<uint8_t>(step * 10);
        Queue(kp::kProgress, request, kp::BuildProgress(progress), start + step * kStepMs);
    }
    Queue(kp::ReplyType(kp::kClearUserFlash), request, {}, start + 11 * kStepMs);
}

void WireSession::TakeDue(uint64_t nowMs, std::vector<uint8_t> &out)
{
    if (m_muted) {
        DiscardBacklog();
        return;
    }
    if (out.empty() && m_outHead == 0 && m_faults.dropAfterBytes == 0 && m_pendingHead < m_pending.size() &&
        m_pending.back().dueMs <= nowMs && m_pending.back().end == m_outBytes.size()) {
        // Everything made is due: the outbox itself goes to the writer, and the writer's emptied
        // buffer becomes the next outbox. The bytes are not copied on their way out.
        out.swap(m_outBytes);
        m_bytesSent += out.size();
        DiscardBacklog();
        return;
    }
    while (m_pendingHead < m_pending.size() && m_pending[m_pendingHead].dueMs <= nowMs) {
        const size_t end = m_pending[m_pendingHead].end;
        const uint8_t *bytes = m_outBytes.data() + m_outHead;
        const size_t size = end - m_outHead;
        if (m_faults.dropAfterBytes != 0 && m_bytesSent + size >= m_faults.dropAfterBytes) {
            // The link breaks here, in the middle of a frame if it falls there.
            const size_t rest = static_cast<size_t>(m_faults.dropAfterBytes - m_bytesSent);
            out.insert(out.end(), bytes, bytes + rest);
            m_bytesSent += rest;
            DiscardBacklog();
            // A serial line cannot be hung up: it falls silent until the next greeting.
            if (m_serialLine)
                m_muted = true;
            else
                m_closeAfterFlush = true;
            return;
        }
        out.insert(out.end(), bytes, bytes + size);
        m_bytesSent += size;
        m_outHead = end;
        ++m_pendingHead;
    }
    if (m_pendingHead == m_pending.size()) {
        // All sent: the room is kept for the next frames.
        DiscardBacklog();
    } else if (m_outHead > (64u << 10) && m_outHead * 2 > m_outBytes.size()) {
        // Frames held back by a delay keep the outbox from emptying: move the rest down now and then.
        m_outBytes.erase(m_outBytes.begin(), m_outBytes.begin() + static_cast<std::ptrdiff_t>(m_outHead));
        for (size_t i = m_pendingHead; i < m_pending.size(); ++i)
            m_pending[i].end -= m_outHead;
        m_outHead = 0;
    }
}

void WireSession::DiscardBacklog()
{
    m_outBytes.clear();
    m_outHead = 0;
    m_pending.clear();
    m_pendingHead = 0;
}

std::optional<uint64_t> WireSession::NextDue() const
{
    if (m_pendingHead == m_pending.size())
        return std::nullopt;
    return m_pending[m_pendingHead].dueMs;
}

} // namespace vuplus
