// FdTransport.h - a Transport over a non-blocking file descriptor, waiting with poll().
// Stream sockets (TCP, Unix) and serial devices share it.
#pragma once

#include "Transport.h"

namespace korcomm {

class FdTransport : public Transport {
public:
    FdTransport(int fd, bool isSocket);
    ~FdTransport() override;
    FdTransport(const FdTransport &) = delete;
    FdTransport &operator=(const FdTransport &) = delete;

    int32_t Write(const uint8_t *data, size_t size, Deadline deadline) override;
    int32_t Read(uint8_t *data, size_t size, size_t *got, Deadline deadline) override;
    void DiscardInput() override;

protected:
    int fd() const { return fd_; }
    // Serial ports are closed by their own library; the descriptor is then only borrowed.
    void ReleaseFd() { fd_ = -1; }

private:
    int fd_;
    bool isSocket_;
    // Set by a write: the answer cannot be there yet, so the next read waits before it tries.
    bool expectWait_ = false;
};

// Milliseconds left until the deadline, for poll(): 0 when it has passed.
int PollTimeout(Deadline deadline);
// Waits until fd is ready for `events` or the deadline passes: 1 ready, 0 timed out, -1 error.
int WaitFd(int fd, short events, Deadline deadline, short *revents = nullptr);

} // namespace korcomm
