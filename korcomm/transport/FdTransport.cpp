#include "FdTransport.h"

#include "korComm2.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace korcomm {

int PollTimeout(Deadline deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

int WaitFd(int fd, short events, Deadline deadline, short *revents)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, PollTimeout(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (revents)
            *revents = p.revents;
        if (r < 0)
            return -1;
        if (r == 0)
            return Clock::now() >= deadline ? 0 : WaitFd(fd, events, deadline, revents);
        return 1;
    }
}

FdTransport::FdTransport(int fd, bool isSocket) : fd_(fd), isSocket_(isSocket)
{
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

FdTransport::~FdTransport()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

bool PeerGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == EIO || error == ENOTCONN || error == ESHUTDOWN
        || error == ECONNABORTED || error == EBADF;
}

} // namespace

int32_t FdTransport::Write(const uint8_t *data, size_t size, Deadline deadline)
{
    if (fd_ < 0)
        return KOC_ERR_CONNECTION_LOST;
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL: a peer that has gone must give an error code, not end the host program.
        const ssize_t n = isSocket_ ? ::send(fd_, data + done, size - done, MSG_NOSIGNAL)
                                    : ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            expectWait_ = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            const int w = WaitFd(fd_, POLLOUT, deadline, &revents);
            if (w == 0)
                return KOC_ERR_TIMEOUT;
            if (w < 0)
                return KOC_ERR_WRITE;
            if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT))
                return KOC_ERR_CONNECTION_LOST;
            continue;
        }
        return (n == 0 || PeerGone(errno)) ? KOC_ERR_CONNECTION_LOST : KOC_ERR_WRITE;
    }
    return KOC_OK;
}

int32_t FdTransport::Read(uint8_t *data, size_t size, size_t *got, Deadline deadline)
{
    *got = 0;
    if (fd_ < 0)
        return KOC_ERR_CONNECTION_LOST;
    // Right after a request a read would only say "nothing yet": waiting first saves that syscall.
    bool waitFirst = expectWait_;
    expectWait_ = false;
    for (;;) {
        if (!waitFirst) {
            const ssize_t n = ::read(fd_, data, size);
            if (n > 0) {
                *got = static_cast<size_t>(n);
                return KOC_OK;
            }
            // A socket's 0 is the peer's end; a terminal in raw mode also reads 0 when nothing is waiting.
            if (n == 0 && isSocket_)
                return KOC_ERR_CONNECTION_LOST;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return PeerGone(errno) ? KOC_ERR_CONNECTION_LOST : KOC_ERR_READ;
        }
        waitFirst = false;
        short revents = 0;
        const int w = WaitFd(fd_, POLLIN, deadline, &revents);
        if (w == 0)
            return KOC_ERR_TIMEOUT;
        if (w < 0)
            return KOC_ERR_READ;
        if ((revents & POLLNVAL) || (!isSocket_ && (revents & POLLHUP) && !(revents & POLLIN)))
            return KOC_ERR_CONNECTION_LOST;
        // POLLHUP/POLLERR: the read above tells what remains (pending bytes first, then the end).
    }
}

void FdTransport::DiscardInput()
{
    if (fd_ < 0)
        return;
    if (!isSocket_) {
        ::tcflush(fd_, TCIFLUSH);
        return;
    }
    uint8_t scratch[4096];
    while (::read(fd_, scratch, sizeof scratch) > 0) {
    }
}

} // namespace korcomm
