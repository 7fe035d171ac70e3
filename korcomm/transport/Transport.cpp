/*
 * Gives links without their own gathering a WriteGathered that copies the pieces in order into one
 * reused buffer, then passes it to Write.
 */
#include "korcomm/transport/Transport.h"

#include <cstring>

namespace korcomm {

int32_t Transport::WriteGathered(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                                 const WaitHook &onWait)
{
    size_t size = 0;
    for (const auto &piece : pieces)
        size += piece.size();
    // The buffer only grows, so Write is given size and not the buffer's length.
    if (m_joined.size() < size)
        m_joined.resize(size);
    size_t at = 0;
    for (const auto &piece : pieces) {
        if (!piece.empty())
            std::memcpy(m_joined.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    return Write(m_joined.data(), size, deadline, onWait);
}

} // namespace korcomm
