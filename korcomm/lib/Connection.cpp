#include "Connection.h"

#include "Diagnostics.h"
#include "Payloads.h"
#include "korComm2.h"

#include <cstring>

namespace korcomm {

using namespace protocol;

Connection::Connection(std::unique_ptr<Transport> transport, int timeoutMs)
    : transport_(std::move(transport)), buffer_(64 * 1024), timeoutMs_(timeoutMs)
{
}

Deadline Connection::DeadlineFromNow() const
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs_);
}

uint32_t Connection::NextRequest()
{
    if (++lastRequest_ == 0) {
        // After 2^32 requests the numbers start again; nothing older can still be pending by then.
        lastRequest_ = 1;
        liveFrom_ = 1;
        abandoned_ = false;
    }
    return lastRequest_;
}

bool Connection::IsStale(uint32_t request) const
{
    return abandoned_ && request < liveFrom_;
}

void Connection::AbandonOutstanding()
{
    // Everything sent so far may still answer; all of it is older than the next operation.
    abandoned_ = true;
}

int32_t Connection::Fail(int32_t code)
{
    if (code == KOC_ERR_CONNECTION_LOST || code == KOC_ERR_TCP_LENGTH || code == KOC_ERR_READ
        || code == KOC_ERR_WRITE)
        Drop();
    return code;
}

int32_t Connection::SendRequest(uint8_t type, std::span<const uint8_t> payload, uint32_t *request)
{
    if (broken())
        return KOC_ERR_CONNECTION_LOST;
    const uint32_t number = NextRequest();
    std::vector<uint8_t> &frame = sendBuffer_;
    frame.clear();
    if (!EncodeFrame(frame, type, number, payload))
        return KOC_ERR_BAD_LENGTH;
    if (request)
        *request = number;
    TraceSent(type, number, payload);
    const int32_t r = transport_->Write(frame.data(), frame.size(), DeadlineFromNow());
    if (r == KOC_ERR_TIMEOUT) {
        // Part of the frame may be on the wire: the stream is no longer in step.
        Drop();
        return r;
    }
    return Fail(r);
}

int32_t Connection::ReadFrame(Frame &frame, Deadline deadline)
{
    for (;;) {
        if (broken())
            return KOC_ERR_CONNECTION_LOST;
        if (bufferUsed_ == bufferFilled_) {
            size_t got = 0;
            const int32_t r = transport_->Read(buffer_.data(), buffer_.size(), &got, deadline);
            if (r != KOC_OK)
                return Fail(r);
            bufferUsed_ = 0;
            bufferFilled_ = got;
        }
        size_t used = 0;
        const auto result = decoder_.Feed(buffer_.data() + bufferUsed_, bufferFilled_ - bufferUsed_, &used);
        bufferUsed_ += used;
        switch (result) {
        case FrameDecoder::Result::NeedMore:
            continue;
        case FrameDecoder::Result::ProtocolError:
            return Fail(KOC_ERR_TCP_LENGTH);
        case FrameDecoder::Result::Damaged:
            return KOC_ERR_CHECKSUM;
        case FrameDecoder::Result::Frame:
            TraceReceived(decoder_.frame());
            if (IsStale(decoder_.frame().request))
                continue;
            frame = std::move(decoder_.frame());
            return KOC_OK;
        }
    }
}

int32_t Connection::Exchange(uint8_t type, std::span<const uint8_t> payload, Frame &reply,
                             const ProgressHook &onProgress)
{
    BeginOperation();
    uint32_t request = 0;
    int32_t r = SendRequest(type, payload, &request);
    if (r != KOC_OK)
        return r;
    Deadline deadline = DeadlineFromNow();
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
            deadline = DeadlineFromNow();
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
    const int32_t r = Exchange(kHello, BuildHelloRequest({}), reply);
    if (r != KOC_OK)
        return r;
    HelloReply hello;
    if (!ParseHelloReply(reply.payload, hello) || hello.version != kVersion)
        return KOC_ERR_UNEXPECTED_BLOCK;
    deviceSerial_ = hello.serialNumber;
    deviceMaxPayload_ = hello.maxPayload < kMaxPayload ? hello.maxPayload : kMaxPayload;
    return KOC_OK;
}

} // namespace korcomm
