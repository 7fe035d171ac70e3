// ChunkWindow.h - the bookkeeping of a download's pipelined chunks: which bytes go next, how far the
// device has acknowledged, when a reply means bytes were lost and the sender rewinds, and the file's
// running CRC. No I/O and no clock: the download loop asks it what to send and tells it what came back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace korcomm {

class ChunkWindow {
public:
    // total: the file's size; window: chunks per acknowledgement; chunk: bytes of data per chunk.
    // At most two windows run ahead of the device's last acknowledged byte.
    ChunkWindow(uint64_t total, uint32_t window, uint32_t chunk);

    // Every byte acknowledged: the transfer is over.
    bool done() const { return m_acked >= m_total; }
    // Bytes remain to be sent and the link has room for them.
    bool CanSend() const { return m_next < m_total && m_next - m_acked < m_ahead; }

    // The chunk to send next (valid while CanSend()).
    struct Chunk {
        uint64_t offset;
        size_t size;
        uint8_t flags; // kChunkAcknowledge on the last chunk of a window and on the file's last chunk
    };
    Chunk NextChunk() const;
    // The chunk NextChunk() named has gone out as `request`; dataCrc is the CRC-32 of its data.
    void ChunkSent(uint32_t request, uint32_t dataCrc);
    // A status question has gone out as `request`.
    void QuestionSent(uint32_t request) { m_lastRequest = request; }

    // True for the request numbers this transfer has sent; anything else answering is out of step.
    bool Answers(uint32_t request) const { return request >= m_firstRequest && request <= m_lastRequest; }
    // A reply of the device to `request` (a chunk's acknowledgement, or with `status` the answer to a
    // question) saying it holds `received` bytes (at most the file's size). True when it showed bytes
    // lost on the way and the sender goes back to where the device stands.
    bool Acknowledge(uint32_t request, bool status, uint32_t received);

    uint64_t total() const { return m_total; }
    uint64_t next() const { return m_next; }
    uint64_t acked() const { return m_acked; }
    uint64_t inFlight() const { return m_next - m_acked; }
    uint64_t ahead() const { return m_ahead; }
    // The file's CRC-32, once every byte has been sent in order at least once.
    bool crcComplete() const { return m_crcEnd == m_total; }
    uint32_t crc() const { return m_crc; }

private:
    struct Sent {
        uint32_t request;
        uint64_t end;
    };

    uint64_t m_total;
    uint32_t m_window;
    uint32_t m_chunk;
    uint64_t m_ahead;
    uint64_t m_next = 0;   // offset of the next chunk to send
    uint64_t m_acked = 0;  // bytes the device has said it took
    uint64_t m_crcEnd = 0; // the running CRC covers [0, m_crcEnd)
    uint32_t m_crc = 0;
    uint32_t m_firstRequest = 0, m_lastRequest = 0;
    uint32_t m_rewoundAt = 0; // replies to requests up to this one were sent before the last rewind
    std::deque<Sent> m_sent;  // chunks beyond m_acked, to tell an acknowledgement from a refusal
};

} // namespace korcomm
