// tcp.cpp - the TCP/IP link: a non-blocking connect bounded by the connection's time-out, then
// TCP_NODELAY, since every exchange is a small request waiting for a small reply, and a congestion
// control that does not pace a download's windows (see CongestionControl below).
#include "korcomm/transport/FdTransport.h"

#include "device/korComm2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korcomm {

namespace {

// The congestion control the connection asks for: KORCOMM_TCP_CONGESTION, else Reno; an empty value keeps
// the system's. A download sends a window of chunks at once and waits for the device's acknowledgement,
// which is the flow control of the transfer. A control that paces (BBR) spreads each window over its
// estimate of the path, and on a local link that estimate swings from one connection to the next: a
// download then takes up to half as long again. Reno sends what the window allows and is open to every
// user; where the system refuses the name, its own choice stays.
const char *CongestionControl()
{
    const char *name = std::getenv("KORCOMM_TCP_CONGESTION");
    return name ? name : "reno";
}

// One attempt on one resolved address: 0, KOC_ERR_TIMEOUT or KOC_ERR_TCP_INIT.
int32_t ConnectOne(const addrinfo *ai, Deadline deadline, int &fdOut)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return KOC_ERR_TCP_INIT;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
        short revents = 0;
        const int w = WaitFd(fd, POLLOUT, deadline, &revents);
        if (w == 0) {
            ::close(fd);
            return KOC_ERR_TIMEOUT;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (w < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0)
            r = -1;
        else
            r = 0;
        if (error != 0)
            errno = error; // the reason ("Connection refused") stays readable for the caller
    }
    if (r < 0) {
        ::close(fd);
        return KOC_ERR_TCP_INIT;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (const char *control = CongestionControl(); *control)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, control, static_cast<socklen_t>(std::strlen(control)));
    fdOut = fd;
    return KOC_OK;
}

} // namespace

int32_t OpenTcp(const char *host, uint32_t port, int timeoutMs, std::unique_ptr<Transport> &out)
{
    if (port == 0 || port > 65535)
        return KOC_ERR_INVALID_PORT;
    if (!host || !*host)
        return KOC_ERR_HOST_UNRESOLVED;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo *list = nullptr;
    if (::getaddrinfo(host, service, &hints, &list) != 0 || !list)
        return KOC_ERR_HOST_UNRESOLVED;

    const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int32_t result = KOC_ERR_TCP_INIT;
    int fd = -1;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next) {
        result = ConnectOne(ai, deadline, fd);
        if (result == KOC_OK || result == KOC_ERR_TIMEOUT)
            break;
    }
    ::freeaddrinfo(list);
    if (result != KOC_OK)
        return result;
    out = std::make_unique<FdTransport>(fd, true);
    return KOC_OK;
}

} // namespace korcomm
