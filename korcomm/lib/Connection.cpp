#include "korcomm/lib/Connection.h"

#include "device/korComm2.h"
#include "korcomm/lib/Diagnostics.h"
#include "korcomm/protocol/Payloads.h"

#include <cstring>

namespace korcomm {

using namespace protocol;

Connection::Connection(std::unique_ptr<Transport> transport, int timeoutMs)
    : m_transport(std::move(transport)), m_lineRate(m_transport->LineRate()),
      m_decoder(m_lineRate ? FrameDecoder::Mode::Line : FrameDecoder::Mode::Stream), m_buffer(64 * 1024),
      m_timeoutMs(timeoutMs)
{
    // A reply that arrives in one read is read where it lies; whoever keeps it copies it from there.
    m_decoder.SetInPlace(true);
}

Deadline Connection::DeadlineFromNow() const
{
    return Clock::now() + std::chrono::milliseconds(m_timeoutMs);
}

Deadline Connection::DeadlineFor(uint64_t bytes) const
{
    return DeadlineFromNow() + WireTime(bytes);
}

std::chrono::microseconds Connection::WireTime(uint64_t bytes) const
{
    if (!m_lineRate)
        return std::chrono::microseconds(0);
    // 8N1: a start bit, eight data bits, a stop bit.
    return std::chrono::microseconds((bytes * 10 * 1000000 + m_lineRate - 1) / m_lineRate);
}

std::chrono::microseconds Connection::Silence() const
{
    const auto characters = WireTime(16);
    return characters > std::chrono::milliseconds(20) ? characters : std::chrono::milliseconds(20);
}

uint32_t Connection::NextRequest()
{
    if (++m_lastRequest == 0) {
        // After 2^32 requests the numbers start again; nothing older can still be pending by then.
        m_lastRequest = 1;
        m_liveFrom = 1;
        m_abandoned = false;
    }
    return m_lastRequest;
}

bool Connection::IsStale(uint32_t request) const
{
    return m_abandoned && request < m_liveFrom;
}

void Connection::AbandonOutstanding()
{
    // Everything sent so far may still answer; all of it is older than the next operation.
    m_abandoned = true;
}

int32_t Connection::Fail(int32_t code)
{
    if (code == KOC_ERR_CONNECTION_LOST || code == KOC_ERR_TCP_LENGTH || code == KOC_ERR_READ || code == KOC_ERR_WRITE)
        Drop();
    return code;
}

int32_t Connection::SendRequest(uint8_t type, std::span<const uint8_t> payload, uint32_t *request)
{
    if (payload.size() > kMaxPayload)
        return KOC_ERR_BAD_LENGTH;
    if (broken())
        return KOC_ERR_CONNECTION_LOST;
    const uint32_t number = NextRequest();
    if (request)
        *request = number;
    // The buffer keeps its size between requests: one frame's bytes, no allocation per request.
    const size_t size = kFrameOverhead + payload.size();
    if (m_sendBuffer.size() < size)
        m_sendBuffer.resize(size);
    PutHeader(m_sendBuffer.data(), type, number, payload.size());
    if (!payload.empty())
        std::memcpy(m_sendBuffer.data() + kHeaderSize, payload.data(), payload.size());
    PutPayloadCrc(m_sendBuffer.data() + kHeaderSize, payload.size());
    TraceSent(type, number, payload);
    const std::span<const uint8_t> frame(m_sendBuffer.data(), size);
    return WriteFrame({&frame, 1}, DeadlineFor(size), {});
}

int32_t Connection::QueueGathered(uint8_t type, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                  uint32_t payloadCrc, uint32_t *request)
{
    const size_t payloadSize = head.size() + body.size();
    if (payloadSize > kMaxPayload || head.size() > kMostHead || m_queued == kMostQueued)
        return KOC_ERR_BAD_LENGTH;
    if (broken())
        return KOC_ERR_CONNECTION_LOST;
    const uint32_t number = NextRequest();
    if (request)
        *request = number;
    QueuedFrame &frame = m_queue[m_queued++];
    PutHeader(frame.front, type, number, payloadSize);
    if (!head.empty())
        std::memcpy(frame.front + kHeaderSize, head.data(), head.size());
    frame.frontSize = kHeaderSize + head.size();
    frame.body = body;
    PutPayloadCrc(frame.tail, 0, payloadCrc);
    m_queuedSize += kFrameOverhead + payloadSize;
    if (TraceWanted()) {
        std::vector<uint8_t> payload(head.begin(), head.end());
        payload.insert(payload.end(), body.begin(), body.end());
        TraceSent(type, number, payload);
    }
    return KOC_OK;
}

int32_t Connection::SendQueued(uint64_t queuedBytes, const Transport::WaitHook &onWait)
{
    std::span<const uint8_t> pieces[3 * kMostQueued];
    size_t count = 0;
    for (size_t i = 0; i < m_queued; ++i) {
        pieces[count++] = {m_queue[i].front, m_queue[i].frontSize};
        pieces[count++] = m_queue[i].body;
        pieces[count++] = {m_queue[i].tail, kCrcSize};
    }
    const uint64_t size = m_queuedSize;
    m_queued = 0;
    m_queuedSize = 0;
    if (count == 0)
        return KOC_OK;
    if (broken())
        return KOC_ERR_CONNECTION_LOST;
    return WriteFrame({pieces, count}, DeadlineFor(queuedBytes + size), onWait);
}

int32_t Connection::WriteFrame(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                               const Transport::WaitHook &onWait)
{
    m_writing = true;
    const int32_t r = pieces.size() == 1 ? m_transport->Write(pieces[0].data(), pieces[0].size(), deadline, onWait)
                                         : m_transport->WriteGathered(pieces, deadline, onWait);
    m_writing = false;
    if (m_dropAfterWrite) {
        m_transport.reset();
        return KOC_ERR_CONNECTION_LOST;
    }
    if (r == KOC_ERR_TIMEOUT) {
        // Part of the frame may be on the wire: the stream is no longer in step.
        Drop();
        return r;
    }
    return Fail(r);
}

int32_t Connection::ReadFrame(Frame &frame, Deadline deadline)
{
    FrameView view;
    const int32_t r = ReadFrame(view, deadline);
    if (r == KOC_OK) {
        frame.type = view.type;
        frame.request = view.request;
        m_decoder.TakePayload(frame.payload);
    }
    return r;
}

int32_t Connection::ReadFrame(FrameView &frame, Deadline deadline)
{
    for (;;) {
        if (broken())
            return KOC_ERR_CONNECTION_LOST;
        if (m_bufferUsed == m_bufferFilled && !m_decoder.pending()) {
            Deadline until = deadline;
            // (A caller that only takes what has arrived - a deadline already passed - is not held.)
            if (m_lineRate && m_decoder.midFrame() && Clock::now() < deadline) {
                // A frame under way gets at least the wire time of what it still lacks; a line that
                // falls silent inside it has lost bytes, and the partial frame goes.
                const Deadline rest = Clock::now() + WireTime(m_decoder.bodyRemaining()) + Silence();
                if (rest > deadline)
                    deadline = rest;
                const Deadline quiet = Clock::now() + Silence();
                until = quiet < deadline ? quiet : deadline;
            }
            size_t got = 0;
            const int32_t r = m_transport->Read(m_buffer.data(), m_buffer.size(), &got, until);
            if (r == KOC_ERR_TIMEOUT && m_lineRate && m_decoder.midFrame() && Clock::now() < deadline) {
                m_decoder.DropPartial();
                continue;
            }
            if (r != KOC_OK)
                return Fail(r);
            m_bufferUsed = 0;
            m_bufferFilled = got;
            m_bytesReceived += got;
        }
        size_t used = 0;
        const auto result = m_decoder.Feed(m_buffer.data() + m_bufferUsed, m_bufferFilled - m_bufferUsed, &used);
        m_bufferUsed += used;
        switch (result) {
        case FrameDecoder::Result::NeedMore:
        case FrameDecoder::Result::OldVersion: // a device never sends these to us; skipped
            continue;
        case FrameDecoder::Result::ProtocolError:
            return Fail(KOC_ERR_TCP_LENGTH);
        case FrameDecoder::Result::Damaged:
            return KOC_ERR_CHECKSUM;
        case FrameDecoder::Result::Frame:
            TraceReceived(m_decoder.frame().type, m_decoder.frame().request, m_decoder.payload());
            if (m_decoder.frame().request == 0 && m_decoder.frame().type == kError) {
                // Numbered 0 it answers no request: the device refuses the connection itself (it
                // serves no more, say) and closes it.
                int32_t code = KOC_ERR_GENERAL;
                ParseError(m_decoder.payload(), code);
                Drop();
                return code == KOC_OK ? KOC_ERR_GENERAL : code;
            }
            if (IsStale(m_decoder.frame().request))
                continue;
            frame.type = m_decoder.frame().type;
            frame.request = m_decoder.frame().request;
            frame.payload = m_decoder.payload();
            return KOC_OK;
        }
    }
}

int32_t Connection::Exchange(uint8_t type, std::span<const uint8_t> payload, Frame &reply,
                             const ProgressHook &onProgress, size_t replyBytes)
{
    FrameView view;
    const int32_t r = Exchange(type, payload, view, onProgress, replyBytes);
    if (r == KOC_OK) {
        reply.type = view.type;
        reply.request = view.request;
        m_decoder.TakePayload(reply.payload);
    }
    return r;
}

int32_t Connection::Exchange(uint8_t type, std::span<const uint8_t> payload, FrameView &reply,
                             const ProgressHook &onProgress, size_t replyBytes)
{
    BeginOperation();
    uint32_t request = 0;
    int32_t r = SendRequest(type, payload, &request);
    if (r != KOC_OK)
        return r;
    // On a serial line the request and its reply take their time on the wire on top of the time-out.
    const uint64_t wireBytes = kFrameOverhead + payload.size() + replyBytes;
    Deadline deadline = DeadlineFor(wireBytes);
    for (;;) {
        r = ReadFrame(reply, deadline);
        if (r != KOC_OK) {
            if (!broken())
                AbandonOutstanding();
            return r;
        }
        if (reply.request != request) {
            AbandonOutstanding();
            return KOC_ERR_UNEXPECTED_BLOCK;
        }
        if (reply.type == kProgress) {
            Progress p;
            if (ParseProgress(reply.payload, p) && onProgress)
                onProgress(p.phase, p.percent);
            deadline = DeadlineFor(replyBytes);
            continue;
        }
        if (reply.type == kError) {
            int32_t code = KOC_ERR_GENERAL;
            ParseError(reply.payload, code);
            return code == KOC_OK ? KOC_ERR_GENERAL : code;
        }
        if (reply.type != ReplyType(type)) {
            AbandonOutstanding();
            return KOC_ERR_UNEXPECTED_BLOCK;
        }
        return KOC_OK;
    }
}

int32_t Connection::Hello()
{
    Frame reply;
    int32_t r;
    if (!m_lineRate) {
        r = Exchange(kHello, BuildHelloRequest({kVersion, kVersion}), reply, {}, kFrameOverhead + 12);
    } else {
        // A serial line may still carry answers the device gives an earlier user of the port (its
        // last requests were under way when it closed): everything but the answer to this greeting
        // is skipped. A greeting that met such traffic may be lost with it (its answer went with a
        // stale partial frame): when bytes came, the line then fell quiet and still no answer came,
        // the greeting is sent again within the time-out. A line that stays quiet, or still
        // carries the earlier user's answers, only waits: a slow device would answer every
        // repetition, and a busy one may cut its answer short for the new greeting.
        BeginOperation();
        const uint32_t first = m_lastRequest + 1;
        uint32_t request = 0;
        r = SendRequest(kHello, BuildHelloRequest({kVersion, kVersion}), &request);
        const Deadline deadline = DeadlineFor(2 * kFrameOverhead + 16);
        const auto quietBeforeResend = std::chrono::milliseconds(400) + WireTime(2 * kFrameOverhead + 16);
        const auto slice = std::chrono::milliseconds(50);
        uint64_t bytesSeen = m_bytesReceived;
        bool trafficSinceGreeting = false;
        Deadline lastTraffic = Clock::now();
        while (r == KOC_OK) {
            const Deadline until = Clock::now() + slice < deadline ? Clock::now() + slice : deadline;
            r = ReadFrame(reply, until);
            if (m_bytesReceived != bytesSeen) {
                bytesSeen = m_bytesReceived;
                trafficSinceGreeting = true;
                lastTraffic = Clock::now();
            }
            if (r == KOC_ERR_TIMEOUT && Clock::now() < deadline) {
                r = KOC_OK;
                if (trafficSinceGreeting && Clock::now() - lastTraffic >= quietBeforeResend) {
                    r = SendRequest(kHello, BuildHelloRequest({kVersion, kVersion}), &request);
                    trafficSinceGreeting = false;
                }
                continue;
            }
            if (r == KOC_ERR_CHECKSUM) {
                r = KOC_OK;
                continue;
            }
            if (r != KOC_OK || reply.request < first || reply.request > request)
                continue;
            if (reply.type == kError) {
                r = KOC_ERR_GENERAL;
                ParseError(reply.payload, r);
                if (r == KOC_OK)
                    r = KOC_ERR_GENERAL;
                break;
            }
            // An answer cut short when the device took the repeated greeting can pass for a whole
            // frame (the next header's check sum stands where the payload's was): while another
            // greeting is outstanding, only a sound answer ends the wait.
            HelloReply parsed;
            const bool sound = ParseHelloReply(reply.payload, parsed) && parsed.version == kVersion;
            if (reply.type == ReplyType(kHello) && (sound || request == first))
                break;
        }
        // The answers to the other greetings are late answers of requests no one waits for.
        if ((r != KOC_OK || request != first) && !broken())
            AbandonOutstanding();
    }
    if (r != KOC_OK)
        return r;
    HelloReply hello;
    if (!ParseHelloReply(reply.payload, hello) || hello.version != kVersion)
        return KOC_ERR_UNEXPECTED_BLOCK;
    m_deviceSerial = hello.serialNumber;
    m_deviceMaxPayload = hello.maxPayload < kMaxPayload ? hello.maxPayload : kMaxPayload;
    return KOC_OK;
}

} // namespace korcomm
