#include "korcomm/lib/ChunkWindow.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <algorithm>

namespace korcomm {

ChunkWindow::ChunkWindow(uint64_t total, uint32_t window, uint32_t chunk)
    : m_total(total), m_window(window), m_chunk(chunk), m_ahead(2ull * window * chunk)
{
}

ChunkWindow::Chunk ChunkWindow::NextChunk() const
{
    const size_t size = static_cast<size_t>(std::min<uint64_t>(m_chunk, m_total - m_next));
    const uint64_t index = m_next / m_chunk;
    const bool ask = (index + 1) % m_window == 0 || m_next + size == m_total;
    return {m_next, size, ask ? protocol::kChunkAcknowledge : uint8_t(0)};
}

void ChunkWindow::ChunkSent(uint32_t request, uint32_t dataCrc)
{
    const size_t size = NextChunk().size;
    // Bytes sent again after a rewind are in the CRC already.
    if (m_next == m_crcEnd) {
        m_crc = protocol::Crc32Combine(m_crc, dataCrc, size);
        m_crcEnd += size;
    }
    if (m_firstRequest == 0)
        m_firstRequest = request;
    m_lastRequest = request;
    m_next += size;
    m_sent.push_back({request, m_next});
}

bool ChunkWindow::Acknowledge(uint32_t request, bool status, uint32_t received)
{
    if (received > m_acked)
        m_acked = received;
    while (!m_sent.empty() && m_sent.front().end <= m_acked)
        m_sent.pop_front();
    // A reply below the end of the chunk it answers (or a status below what was sent) means bytes were
    // lost on the way: send again from where the device stands, once per loss - replies to chunks sent
    // before the rewind say the same again and are no new loss.
    bool refused = status && received < m_next;
    if (!status) {
        for (const Sent &s : m_sent)
            if (s.request == request)
                refused = received < s.end;
    }
    if (!refused || request <= m_rewoundAt || received != m_acked)
        return false;
    m_next = m_acked;
    m_rewoundAt = m_lastRequest;
    m_sent.clear();
    return true;
}

} // namespace korcomm
