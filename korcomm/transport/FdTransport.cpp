#include "korcomm/transport/FdTransport.h"

#include "device/korComm2.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace korcomm {

namespace {

std::atomic<const volatile int *> g_interruptFlag{nullptr};
constexpr int kInterruptSliceMs = 50;

} // namespace

void SetInterruptFlag(const volatile int *flag)
{
    g_interruptFlag.store(flag);
}

bool InterruptRequested()
{
    const volatile int *flag = g_interruptFlag.load();
    return flag && *flag != 0;
}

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
        // The host's Ctrl-C ends the wait (-1, errno EINTR). A signal that came just before the
        // poll woke nothing: with a flag to watch, no poll lasts longer than a slice.
        if (InterruptRequested()) {
            errno = EINTR;
            return -1;
        }
        int timeout = PollTimeout(deadline);
        if (g_interruptFlag.load() && timeout > kInterruptSliceMs)
            timeout = kInterruptSliceMs;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (revents)
            *revents = p.revents;
        if (r < 0)
            return -1;
        if (r == 0) {
            if (Clock::now() >= deadline)
                return 0;
            continue;
        }
        return 1;
    }
}

FdTransport::FdTransport(int fd, bool isSocket) : m_fd(fd), m_isSocket(isSocket)
{
    // A socket blocks, so that one receive with its time-out is the whole wait for a reply; every call
    // that must not block says so with MSG_DONTWAIT. A terminal has no such flag: it stays non-blocking.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, m_isSocket ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

FdTransport::~FdTransport()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

bool PeerGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == EIO || error == ENOTCONN || error == ESHUTDOWN ||
        error == ECONNABORTED || error == EBADF;
}

} // namespace

int32_t FdTransport::Write(const uint8_t *data, size_t size, Deadline deadline, const WaitHook &onWait)
{
    iovec piece{const_cast<uint8_t *>(data), size};
    return WriteVector(&piece, 1, deadline, onWait);
}

int32_t FdTransport::WriteGathered(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                                   const WaitHook &onWait)
{
    // A few frames of a handful of pieces each; more than that is joined as any link does it.
    constexpr size_t kMostPieces = 32;
    if (pieces.size() > kMostPieces)
        return Transport::WriteGathered(pieces, deadline, onWait);
    iovec vector[kMostPieces];
    int count = 0;
    for (const auto &piece : pieces)
        if (!piece.empty())
            vector[count++] = {const_cast<uint8_t *>(piece.data()), piece.size()};
    return WriteVector(vector, count, deadline, onWait);
}

int32_t FdTransport::WriteVector(iovec *pieces, int count, Deadline deadline, const WaitHook &onWait)
{
    if (m_fd < 0)
        return KOC_ERR_CONNECTION_LOST;
    while (count > 0) {
        // MSG_NOSIGNAL: a peer that has gone must give an error code, not end the host program.
        ssize_t n;
        if (count == 1) {
            // One piece (every request but a download's chunks): the plain call, a little cheaper.
            n = m_isSocket ? ::send(m_fd, pieces->iov_base, pieces->iov_len, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : ::write(m_fd, pieces->iov_base, pieces->iov_len);
        } else if (m_isSocket) {
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = static_cast<size_t>(count);
            n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            n = ::writev(m_fd, pieces, count);
        }
        if (n > 0) {
            m_expectWait = true;
            // Past what went out: whole pieces are dropped, a piece sent in part goes on from there.
            size_t sent = static_cast<size_t>(n);
            while (count > 0 && sent >= pieces->iov_len) {
                sent -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces->iov_base = static_cast<uint8_t *>(pieces->iov_base) + sent;
                pieces->iov_len -= sent;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (InterruptRequested())
                return KOC_ERR_CONNECTION_LOST;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Clock::now() >= deadline)
                return KOC_ERR_TIMEOUT;
            // A serial line drains at its rate: a long wait for room lets the host breathe meanwhile.
            Deadline until = deadline;
            if (onWait && Clock::now() + kWaitHookInterval < deadline)
                until = Clock::now() + kWaitHookInterval;
            short revents = 0;
            const int w = WaitFd(m_fd, POLLOUT, until, &revents);
            if (w == 0 && until < deadline) {
                if (!onWait())
                    return KOC_ERR_CONNECTION_LOST;
                continue;
            }
            if (w == 0)
                return KOC_ERR_TIMEOUT;
            if (w < 0)
                return InterruptRequested() ? KOC_ERR_CONNECTION_LOST : KOC_ERR_WRITE;
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) && !(revents & POLLOUT))
                return KOC_ERR_CONNECTION_LOST;
            continue;
        }
        return (n == 0 || PeerGone(errno)) ? KOC_ERR_CONNECTION_LOST : KOC_ERR_WRITE;
    }
    return KOC_OK;
}

int32_t FdTransport::ReadSocket(uint8_t *data, size_t size, size_t *got, Deadline deadline)
{
    // Each receive blocks for at most a slice; a long wait is a few of them, a reply that comes
    // within the slice costs this one system call. The slice is set on the socket only when it changes.
    constexpr long kSliceUs = 20000;
    for (;;) {
        // A signal between two receives is seen here, within one slice.
        if (InterruptRequested())
            return KOC_ERR_CONNECTION_LOST;
        const long leftUs =
            static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
        int flags = 0;
        if (leftUs <= 0) {
            flags = MSG_DONTWAIT; // the deadline has passed: take only what is there
        } else {
            const long wantUs = leftUs < kSliceUs ? leftUs : kSliceUs;
            if (wantUs != m_receiveTimeoutUs) {
                const timeval tv{wantUs / 1000000, wantUs % 1000000};
                if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
                    m_receiveTimeoutUs = wantUs;
                else
                    flags = MSG_DONTWAIT;
            }
        }
        const ssize_t n = ::recv(m_fd, data, size, flags);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return KOC_OK;
        }
        if (n == 0)
            return KOC_ERR_CONNECTION_LOST;
        if (errno == EINTR) {
            if (InterruptRequested())
                return KOC_ERR_CONNECTION_LOST;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return PeerGone(errno) ? KOC_ERR_CONNECTION_LOST : KOC_ERR_READ;
        if (flags & MSG_DONTWAIT) {
            if (leftUs <= 0)
                return KOC_ERR_TIMEOUT;
            // The time-out could not be set: wait with poll instead.
            short revents = 0;
            const int w = WaitFd(m_fd, POLLIN, deadline, &revents);
            if (w == 0)
                return KOC_ERR_TIMEOUT;
            if (w < 0)
                return InterruptRequested() ? KOC_ERR_CONNECTION_LOST : KOC_ERR_READ;
        }
    }
}

int32_t FdTransport::Read(uint8_t *data, size_t size, size_t *got, Deadline deadline)
{
    *got = 0;
    if (m_fd < 0)
        return KOC_ERR_CONNECTION_LOST;
    if (m_isSocket)
        return ReadSocket(data, size, got, deadline);
    // Right after a request a read would only say "nothing yet": waiting first saves that syscall.
    bool waitFirst = m_expectWait;
    m_expectWait = false;
    // Set once poll has reported a hang-up or an error: what is still buffered is read, then the call ends.
    bool hungUp = false;
    for (;;) {
        if (!waitFirst) {
            const ssize_t n = ::read(m_fd, data, size);
            if (n > 0) {
                *got = static_cast<size_t>(n);
                return KOC_OK;
            }
            // A socket's 0 is the peer's end. A terminal read without VMIN also gives 0 when nothing is
            // waiting, so there a 0 means the end only once poll has said the line hung up.
            if (n == 0 && (m_isSocket || hungUp))
                return KOC_ERR_CONNECTION_LOST;
            if (n < 0 && errno == EINTR) {
                if (InterruptRequested())
                    return KOC_ERR_CONNECTION_LOST;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return PeerGone(errno) ? KOC_ERR_CONNECTION_LOST : KOC_ERR_READ;
            if (hungUp)
                return KOC_ERR_CONNECTION_LOST;
        }
        waitFirst = false;
        // Checked on every round, not only when poll times out: a descriptor that keeps reporting
        // an event with nothing to read must not hold the call past its deadline.
        if (Clock::now() >= deadline)
            return KOC_ERR_TIMEOUT;
        if (InterruptRequested())
            return KOC_ERR_CONNECTION_LOST;
        short revents = 0;
        const int w = WaitFd(m_fd, POLLIN, deadline, &revents);
        if (w == 0)
            return KOC_ERR_TIMEOUT;
        if (w < 0)
            return InterruptRequested() ? KOC_ERR_CONNECTION_LOST : KOC_ERR_READ;
        if (revents & POLLNVAL)
            return KOC_ERR_CONNECTION_LOST;
        if (revents & (POLLHUP | POLLERR))
            hungUp = true;
    }
}

void FdTransport::DiscardInput()
{
    if (m_fd < 0)
        return;
    if (!m_isSocket) {
        ::tcflush(m_fd, TCIFLUSH);
        return;
    }
    uint8_t scratch[4096];
    while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) { }
}

} // namespace korcomm
