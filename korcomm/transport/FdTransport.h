// FdTransport.h - a Transport over a file descriptor. Stream sockets (TCP, Unix) wait for a reply
// in the receive call itself, with the socket's receive time-out; serial devices are non-blocking and
// wait with poll().
#pragma once

#include "korcomm/transport/Transport.h"

#include <sys/uio.h>

namespace korcomm {

class FdTransport : public Transport {
public:
    FdTransport(int fd, bool isSocket);
    ~FdTransport() override;
    FdTransport(const FdTransport &) = delete;
    FdTransport &operator=(const FdTransport &) = delete;

    int32_t Write(const uint8_t *data, size_t size, Deadline deadline, const WaitHook &onWait = {}) override;
    int32_t WriteGathered(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                          const WaitHook &onWait = {}) override;
    int32_t Read(uint8_t *data, size_t size, size_t *got, Deadline deadline) override;
    void DiscardInput() override;
    uint32_t LineRate() const override { return m_isSocket ? 0 : kSerialBaud; }

    static constexpr uint32_t kSerialBaud = 115200;

protected:
    int fd() const { return m_fd; }
    // Serial ports are closed by their own library; the descriptor is then only borrowed.
    void ReleaseFd() { m_fd = -1; }

private:
    int32_t WriteVector(iovec *pieces, int count, Deadline deadline, const WaitHook &onWait);
    int32_t ReadSocket(uint8_t *data, size_t size, size_t *got, Deadline deadline);

    int m_fd;
    bool m_isSocket;
    long m_receiveTimeoutUs = -1; // SO_RCVTIMEO as last set on a socket
    // Set by a write: the answer cannot be there yet, so the next read waits before it tries.
    bool m_expectWait = false;
};

// Milliseconds left until the deadline, for poll(): 0 when it has passed.
int PollTimeout(Deadline deadline);
// Waits until fd is ready for `events` or the deadline passes: 1 ready, 0 timed out, -1 error.
int WaitFd(int fd, short events, Deadline deadline, short *revents = nullptr);

} // namespace korcomm
