// Connection.h - one open link to an interface: its transport, the frame decoder, request numbers
// and the connection's time-out. Every exchange of the koc_ functions goes through here.
#pragma once

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"
#include "korcomm/transport/Transport.h"

#include <functional>
#include <memory>
#include <span>

namespace korcomm {

inline constexpr int kDefaultTimeoutMs = 2000;

class Connection {
public:
    explicit Connection(std::unique_ptr<Transport> transport, int timeoutMs);

    // The handshake: HELLO offering this library's version. 0, or the ResultCode of the failure.
    int32_t Hello();

    // One request and its final frame. PROGRESS frames of that request go to onProgress (may be
    // empty); each one restarts the time-out. An ERROR frame gives its code; a reply of another type
    // than expected gives KOC_ERR_UNEXPECTED_BLOCK. On success `reply` holds the final frame.
    using ProgressHook = std::function<void(uint8_t phase, uint8_t percent)>;
    // replyBytes: the largest reply the request can bring, for the wire time on a serial link.
    int32_t Exchange(uint8_t type, std::span<const uint8_t> payload, protocol::Frame &reply,
                     const ProgressHook &onProgress = {}, size_t replyBytes = protocol::kSendReplyFrameMax);
    // A frame as it lies in the connection's own storage: valid until the next call on the connection.
    // A reader that copies the payload anyway (into a record) takes it from here, copied once.
    struct FrameView {
        uint8_t type = 0;
        uint32_t request = 0;
        std::span<const uint8_t> payload;
    };
    int32_t Exchange(uint8_t type, std::span<const uint8_t> payload, FrameView &reply,
                     const ProgressHook &onProgress = {}, size_t replyBytes = protocol::kSendReplyFrameMax);

    // Lower level, for pipelined transfers.
    int32_t SendRequest(uint8_t type, std::span<const uint8_t> payload, uint32_t *request);
    // Requests whose payload is a small head (copied behind the frame header) and a body sent from where
    // it lies, its CRC worked out already (payloadCrc: the CRC-32 of head and body). QueueGathered numbers
    // and seals one; SendQueued writes every queued frame in one write. A download's chunks go this way
    // from the mapped file to the link, a window's worth in one system call. The bodies must stay where
    // they are until SendQueued has returned.
    static constexpr size_t kMostQueued = 8;
    static constexpr size_t kMostHead = 16;
    int32_t QueueGathered(uint8_t type, std::span<const uint8_t> head, std::span<const uint8_t> body,
                          uint32_t payloadCrc, uint32_t *request);
    size_t queued() const { return m_queued; }
    // queuedBytes: bytes sent before them that may still wait in the link's buffers (their wire time
    // counts); onWait: called while the write waits for room.
    int32_t SendQueued(uint64_t queuedBytes, const Transport::WaitHook &onWait);
    // Starts an operation: frames of requests sent before it are stale once something was abandoned,
    // and frames an operation that failed left queued are not sent.
    void BeginOperation()
    {
        m_liveFrom = m_lastRequest + 1;
        m_queued = 0;
        m_queuedSize = 0;
    }
    // Waits until `deadline` for the next frame that belongs to a live request (stale ones are skipped).
    int32_t ReadFrame(protocol::Frame &frame, Deadline deadline);
    int32_t ReadFrame(FrameView &frame, Deadline deadline);
    // Marks every request up to now as abandoned: their late frames will be skipped.
    void AbandonOutstanding();

    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    uint32_t deviceSerial() const { return m_deviceSerial; }
    uint32_t deviceMaxPayload() const { return m_deviceMaxPayload; }
    Deadline DeadlineFromNow() const;
    // The time-out plus the wire time of `bytes` on a serial link (nothing more on a socket).
    Deadline DeadlineFor(uint64_t bytes) const;

    // A serial link's rate: bytes take time on the wire there, and frames can be damaged or lost.
    bool serialLine() const { return m_lineRate != 0; }
    // The time `bytes` take on the wire at 10 bits a byte (0 on a socket).
    std::chrono::microseconds WireTime(uint64_t bytes) const;
    // The inter-byte silence after which a partial frame on a serial line is dropped.
    std::chrono::microseconds Silence() const;

    // A connection whose stream can no longer be trusted (the peer left, a frame out of bounds)
    // answers every later call with KOC_ERR_CONNECTION_LOST until it is closed.
    bool broken() const { return !m_transport || m_dropAfterWrite; }
    // A write that calls back into the host may see the connection closed from there: the transport
    // then goes when the write has returned, not under it.
    void Drop()
    {
        if (m_writing)
            m_dropAfterWrite = true;
        else
            m_transport.reset();
    }

    // Set while a download or erase runs and calls back into the host program.
    bool busy = false;
    // koc_CommOff from inside a callback: the running operation ends with KOC_ERR_CONNECTION_LOST.
    bool closing = false;

private:
    uint32_t NextRequest();
    bool IsStale(uint32_t request) const;
    int32_t Fail(int32_t code);
    // Writes a frame's pieces; a frame cut short by a time-out or a failure drops the connection.
    int32_t WriteFrame(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                       const Transport::WaitHook &onWait);

    std::unique_ptr<Transport> m_transport;
    uint32_t m_lineRate;
    protocol::FrameDecoder m_decoder;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_sendBuffer; // one frame's bytes, kept to spare an allocation per request
    struct QueuedFrame {
        uint8_t front[protocol::kHeaderSize + kMostHead]; // header and head
        size_t frontSize;
        std::span<const uint8_t> body;
        uint8_t tail[protocol::kCrcSize];
    };
    QueuedFrame m_queue[kMostQueued];
    size_t m_queued = 0;
    uint64_t m_queuedSize = 0; // the queued frames' bytes
    bool m_writing = false;
    bool m_dropAfterWrite = false;
    size_t m_bufferUsed = 0;
    size_t m_bufferFilled = 0;
    uint32_t m_lastRequest = 0;
    uint32_t m_liveFrom = 1;
    bool m_abandoned = false;     // some request went unanswered; its late frames must be skipped
    uint64_t m_bytesReceived = 0; // every byte read from the link: the greeting tells a busy line by it
    int m_timeoutMs;
    uint32_t m_deviceSerial = 0;
    uint32_t m_deviceMaxPayload = protocol::kMaxPayload;
};

} // namespace korcomm
