#include "emulator/server/Server.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace vuplus {

namespace kp = korcomm::protocol;

namespace {

constexpr size_t kReadChunk = 256 * 1024;

std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string AddressText(const sockaddr_storage &addr, socklen_t len)
{
    char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&addr), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    if (addr.ss_family == AF_INET6)
        return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

uint16_t PortOf(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
}

void SetPort(sockaddr_storage &addr, uint16_t port)
{
    if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 &>(addr).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in &>(addr).sin_port = htons(port);
}

// Creates the bus directory and any missing parents, private to this user.
bool MakeDirs(const std::string &dir)
{
    std::string path;
    size_t at = 0;
    while (at != std::string::npos) {
        at = dir.find('/', at + 1);
        path = dir.substr(0, at);
        if (path.empty())
            continue;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

uint64_t MonotonicMs()
{
    return MonotonicUs() / 1000u;
}

uint64_t MonotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

Server::Server(Device &device, const Faults &faults) : m_device(device), m_faults(faults)
{
}

Server::~Server()
{
    for (Client &c : m_clients)
        close(c.fd);
    for (int fd : {m_tcpFd, m_udpFd, m_usbFd, m_ptySlaveFd}) {
        if (fd >= 0)
            close(fd);
    }
    if (!m_usbPath.empty()) {
        // Remove the socket only if it is still ours, not a successor's.
        struct stat st;
        if (lstat(m_usbPath.c_str(), &st) == 0 && st.st_ino == m_usbInode)
            unlink(m_usbPath.c_str());
    }
}

bool Server::ListenTcp(const std::string &host, uint16_t port, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    socklen_t len = found->ai_addrlen;
    freeaddrinfo(found);

    m_tcpFd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (m_tcpFd < 0)
        return error = Errno("tcp socket"), false;
    setsockopt(m_tcpFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(m_tcpFd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(m_tcpFd, 8) != 0) {
        error = Errno("tcp " + host + ":" + service);
        return false;
    }
    SetNonBlocking(m_tcpFd);
    len = sizeof addr;
    getsockname(m_tcpFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_tcpPort = PortOf(addr);
    m_tcpLine = "tcp " + AddressText(addr, len);

    // The scan responder sits on the same address and, where it is free, the same port number.
    m_udpFd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_udpFd < 0)
        return error = Errno("udp socket"), false;
    if (bind(m_udpFd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        SetPort(addr, 0);
        if (bind(m_udpFd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
            error = Errno("udp");
            return false;
        }
    }
    SetNonBlocking(m_udpFd);
    len = sizeof addr;
    getsockname(m_udpFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_udpLine = "udp " + AddressText(addr, len);
    return true;
}

bool Server::OpenPty(std::string &error)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return error = Errno("pty"), false;
    }
    char name[PATH_MAX] = {};
    if (ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return error = Errno("ptsname"), false;
    }
    // Holding the terminal side open keeps the line up between users: without
    // it, the master side reports a hang-up whenever the library closes its port.
    m_ptySlaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_ptySlaveFd < 0) {
        close(master);
        return error = Errno(name), false;
    }
    termios tio{};
    tcgetattr(m_ptySlaveFd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(m_ptySlaveFd, TCSANOW, &tio);
    SetNonBlocking(master);
    Client c;
    c.fd = master;
    c.pty = true;
    c.session = std::make_unique<WireSession>(m_device, m_faults, true);
    c.lastFrameMs = MonotonicMs();
    m_clients.push_back(std::move(c));
    m_ptyLine = std::string("pty ") + name;
    return true;
}

bool Server::JoinUsb(const std::string &dir, std::string &error)
{
    if (dir.empty()) {
        error = "no USB bus directory: set KORCOMM_USB_DIR or XDG_RUNTIME_DIR, or give --usb-dir";
        return false;
    }
    if (!MakeDirs(dir))
        return error = Errno("usb directory " + dir), false;
    const std::string path = dir + "/" + std::to_string(m_device.identity().serialNumber);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "usb path too long for a socket: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is no socket; not touching it";
            return false;
        }
        // A socket that still answers belongs to a running device of the same number.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            error = "a device with serial number " + std::to_string(m_device.identity().serialNumber) +
                " is already on the bus at " + path;
            return false;
        }
        unlink(path.c_str()); // left behind by a device that did not stop cleanly
    }
    m_usbFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_usbFd < 0)
        return error = Errno("usb socket"), false;
    if (bind(m_usbFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(m_usbFd, 8) != 0) {
        return error = Errno("usb " + path), false;
    }
    chmod(path.c_str(), 0600);
    if (lstat(path.c_str(), &st) == 0)
        m_usbInode = st.st_ino;
    m_usbPath = path;
    SetNonBlocking(m_usbFd);
    m_usbLine = "usb " + path;
    return true;
}

std::vector<std::string> Server::EndpointLines() const
{
    std::vector<std::string> lines;
    for (const std::string *l : {&m_tcpLine, &m_udpLine, &m_ptyLine, &m_usbLine}) {
        if (!l->empty())
            lines.push_back(*l);
    }
    return lines;
}

void Server::Accept(int listenFd)
{
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const uint64_t now = MonotonicMs();
    size_t sockets = 0;
    size_t idlest = m_clients.size();
    for (size_t i = 0; i < m_clients.size(); ++i) {
        if (m_clients[i].pty)
            continue;
        ++sockets;
        if (idlest == m_clients.size() || m_clients[i].lastFrameMs < m_clients[idlest].lastFrameMs)
            idlest = i;
    }
    if (sockets >= kMaxClients) {
        // A device serves a few tools, not a flood: the newcomer takes the place of
        // the connection that has been idle longest, so idle peers cannot lock it out.
        Drop(idlest);
    }
    if (listenFd == m_tcpFd) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Client c;
    c.fd = fd;
    c.session = std::make_unique<WireSession>(m_device, m_faults, false);
    c.lastFrameMs = now;
    m_clients.push_back(std::move(c));
}

void Server::AnswerScan()
{
    std::vector<uint8_t> datagram(kp::kMaxFrame + 1);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(m_udpFd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            return;
        // Exactly one empty SCAN frame per datagram; anything else goes unanswered.
        kp::FrameDecoder decoder;
        size_t used = 0;
        const auto result = decoder.Feed(datagram.data(), static_cast<size_t>(n), &used);
        if (result != kp::FrameDecoder::Result::Frame || used != static_cast<size_t>(n) ||
            decoder.frame().type != kp::kScan || !decoder.frame().payload.empty()) {
            continue;
        }
        kp::ScanAnswer answer;
        answer.serialNumber = m_device.identity().serialNumber;
        answer.tcpPort = m_tcpPort;
        const auto frame =
            kp::EncodeFrame(kp::ReplyType(kp::kScan), decoder.frame().request, kp::BuildScanAnswer(answer));
        sendto(m_udpFd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
    }
}

size_t Server::Pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

size_t Server::LineAllowance(const LinePace &pace, uint64_t nowUs) const
{
    // Bytes whose last bit has crossed the line since the burst began.
    if (pace.startUs == 0 || nowUs < pace.startUs)
        return 0;
    const size_t crossed = static_cast<size_t>((nowUs - pace.startUs) * m_baud / 10 / 1000000);
    return crossed > pace.bytes ? crossed - pace.bytes : 0;
}

uint64_t Server::LineTimeUs(const LinePace &pace, size_t bytes) const
{
    return pace.startUs + ((pace.bytes + bytes) * 10 * 1000000 + m_baud - 1) / m_baud;
}

bool Server::ReadFrom(Client &c, uint64_t nowMs)
{
    // Kept between calls (too large for the stack): a download arrives in a few large reads per round.
    static thread_local std::vector<uint8_t> readBuffer(kReadChunk);
    uint8_t *const buffer = readBuffer.data();
    // A few reads per round, so one busy client cannot keep the others waiting.
    for (int round = 0; round < 4; ++round) {
        size_t want = kReadChunk;
        if (c.pty && m_baud) {
            // The line delivers its bytes at its rate: take only those that have arrived by now.
            const uint64_t nowUs = MonotonicUs();
            if (c.rx.startUs == 0)
                c.rx = {nowUs, 0};
            want = std::min(want, LineAllowance(c.rx, nowUs));
            if (want == 0)
                return true;
        }
        const ssize_t n = read(c.fd, buffer, want);
        c.readAhead = n > 0 && !c.pty;
        if (n == 0)
            return c.pty; // a pty has no end of file to speak of
        if (n < 0) {
            if (c.pty)
                c.rx.startUs = 0; // the line is idle
            if (errno == EAGAIN || errno == EINTR)
                return true;
            return c.pty && errno == EIO; // no terminal side open: wait for the next user
        }
        if (c.pty) {
            c.lastByteUs = MonotonicUs();
            c.rx.bytes += static_cast<size_t>(n);
        }
        const uint32_t greetingsBefore = c.session->greetings();
        const uint32_t framesBefore = c.session->framesReceived();
        if (c.session->Feed(buffer, static_cast<size_t>(n), nowMs) == WireSession::Verdict::kDrop)
            return false;
        if (c.session->framesReceived() != framesBefore)
            c.lastFrameMs = nowMs;
        if (c.pty && c.session->greetings() != greetingsBefore) {
            // A new user of the line: what was meant for the last one stays unsaid.
            c.out.clear();
            c.outPos = 0;
            c.tx.startUs = 0;
            tcflush(m_ptySlaveFd, TCIFLUSH);
        }
        // Less than asked for: nothing more is waiting, and a further read would only say so.
        if (static_cast<size_t>(n) < want) {
            if (c.pty)
                c.rx.startUs = 0;
            return true;
        }
        if (c.pty && m_baud)
            return true;
    }
    return true;
}

bool Server::WriteTo(Client &c)
{
    while (c.outPos < c.out.size()) {
        size_t size = c.out.size() - c.outPos;
        if (c.pty && m_baud) {
            const uint64_t nowUs = MonotonicUs();
            if (c.tx.startUs == 0)
                c.tx = {nowUs, 0};
            size = std::min(size, LineAllowance(c.tx, nowUs));
            if (size == 0)
                return true;
        }
        const ssize_t n = c.pty ? write(c.fd, c.out.data() + c.outPos, size)
                                : send(c.fd, c.out.data() + c.outPos, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The reader does not keep up: wait until it does, and carry on paced from then.
                c.blocked = true;
                c.tx.startUs = 0;
                return true;
            }
            return c.pty;
        }
        c.blocked = false;
        c.outPos += static_cast<size_t>(n);
        c.tx.bytes += static_cast<size_t>(n);
    }
    c.out.clear();
    c.outPos = 0;
    c.tx.startUs = 0; // the line falls idle once its last byte is out
    return true;
}

bool Server::ReadAhead(uint64_t nowMs)
{
    // A client that has just been answered has often sent its next request by the time the answer is
    // out (sharing a CPU, it ran in between): reading it now spares a poll of every descriptor. A read
    // that finds nothing costs a fraction of that poll, and the poll follows it. Where reading ahead
    // keeps finding nothing (a download: the sender waits for the acknowledgement just sent), it is
    // tried only now and then.
    bool any = false;
    for (size_t i = m_clients.size(); i-- > 0;) {
        Client &c = m_clients[i];
        if (!c.readAhead || c.out.size() - c.outPos + c.session->Backlog() > kMaxBacklog)
            continue;
        if (c.readAheadCredit < 0) {
            ++c.readAheadCredit;
            continue;
        }
        const uint64_t before = c.session->framesReceived();
        if (!ReadFrom(c, nowMs)) {
            Drop(i);
            continue;
        }
        const bool found = c.readAhead || c.session->framesReceived() != before;
        if (found)
            c.readAheadCredit = std::min(c.readAheadCredit + 2, 8);
        else
            c.readAheadCredit = c.readAheadCredit > 0 ? c.readAheadCredit - 1 : -4;
        any = any || found;
    }
    return any;
}

void Server::Drop(size_t index)
{
    close(m_clients[index].fd);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
}

uint64_t Server::ServeDue(uint64_t now)
{
    uint64_t wakeUs = UINT64_MAX;
    auto wakeAt = [&](uint64_t us) { wakeUs = std::min(wakeUs, us); };
    for (size_t i = m_clients.size(); i-- > 0;) {
        Client &c = m_clients[i];
        c.session->TakeDue(now, c.out);
        if (!WriteTo(c) || (c.out.empty() && c.session->CloseAfterFlush())) {
            Drop(i);
            continue;
        }
        if (const auto due = c.session->NextDue())
            wakeAt(*due * 1000);
        if (c.pty) {
            if (m_baud && c.outPos < c.out.size() && !c.blocked) {
                wakeAt(LineTimeUs(c.tx, std::min<size_t>(kPaceSlice, c.out.size() - c.outPos)));
            }
            continue;
        }
        // A peer that holds part of a frame too long, or says nothing for too long, gives its place up.
        const uint64_t limitMs = c.session->MidFrame() ? kFrameBoundMs : m_idleTimeoutMs;
        if (limitMs != 0) {
            if (now - c.lastFrameMs >= limitMs) {
                Drop(i);
                continue;
            }
            wakeAt((c.lastFrameMs + limitMs) * 1000);
        }
    }
    return wakeUs;
}

void Server::Run(int stopFd)
{
    std::vector<pollfd> fds;
    std::vector<bool> askedIn;
    // The inter-byte silence after which a line drops a partial frame: 16 characters, at least 20 ms.
    const uint32_t lineBaud = m_baud ? m_baud : 115200;
    const uint64_t silenceUs = std::max<uint64_t>(20000, 16ull * 10 * 1000000 / lineBaud);
    constexpr int kMaxReadsAhead = 64;
    int readsAhead = 0;
    for (;;) {
        uint64_t now = MonotonicMs();
        uint64_t nowUs = MonotonicUs();
        // The earliest moment something is due: a reply, a paced byte, a time-out.
        uint64_t wakeUs = ServeDue(now);
        // Reading ahead is bounded, so that the stop request and new clients are polled for regularly.
        if (readsAhead < kMaxReadsAhead && ReadAhead(now)) {
            ++readsAhead;
            continue;
        }
        readsAhead = 0;
        auto wakeAt = [&](uint64_t us) { wakeUs = std::min(wakeUs, us); };

        fds.clear();
        askedIn.assign(m_clients.size(), false);
        fds.push_back({stopFd, POLLIN, 0});
        for (int fd : {m_tcpFd, m_udpFd, m_usbFd})
            fds.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        const size_t firstClient = fds.size();
        for (size_t i = 0; i < m_clients.size(); ++i) {
            Client &c = m_clients[i];
            const size_t backlog = c.out.size() - c.outPos + c.session->Backlog();
            if (c.pty && backlog > kMaxBacklog) {
                // Nobody is reading the line: what it said is lost, as on a real cable.
                c.out.clear();
                c.outPos = 0;
                c.tx.startUs = 0;
                c.session->DiscardBacklog();
            }
            short events = c.pty || backlog <= kMaxBacklog ? POLLIN : 0;
            if (c.pty && m_baud && c.rx.startUs != 0) {
                // Bytes are arriving: wait for the next few to cross the line, not for the descriptor.
                const size_t waiting = Pending(c.fd);
                if (waiting > 0) {
                    events = 0;
                    wakeAt(LineTimeUs(c.rx, std::min<size_t>(kPaceSlice, waiting)));
                } else {
                    c.rx.startUs = 0;
                }
            }
            if (c.pty && (events & POLLIN) && c.session->MidFrame())
                wakeAt(c.lastByteUs + silenceUs);
            askedIn[i] = (events & POLLIN) != 0;
            if (!c.out.empty() && (!(c.pty && m_baud) || c.blocked))
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        timespec timeout{};
        timespec *timeoutPtr = nullptr;
        if (wakeUs != UINT64_MAX) {
            const uint64_t waitUs = wakeUs > nowUs ? std::min<uint64_t>(wakeUs - nowUs, 60000000) : 0;
            timeout.tv_sec = static_cast<time_t>(waitUs / 1000000);
            timeout.tv_nsec = static_cast<long>(waitUs % 1000000) * 1000;
            timeoutPtr = &timeout;
        }
        if (ppoll(fds.data(), fds.size(), timeoutPtr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        now = MonotonicMs();
        nowUs = MonotonicUs();
        // Clients first, by index into the poll set; accepting adds to the end only.
        for (size_t i = m_clients.size(); i-- > 0;) {
            const short ev = fds[firstClient + i].revents;
            Client &c = m_clients[i];
            if (c.pty && askedIn[i] && !(ev & POLLIN) && c.session->MidFrame() && nowUs - c.lastByteUs >= silenceUs) {
                // The line fell silent inside a frame: bytes were lost, the partial frame goes.
                c.session->LineSilent();
            }
            const bool paceDue = c.pty && m_baud && (c.rx.startUs != 0 || (c.outPos < c.out.size() && !c.blocked));
            if (!ev && !paceDue)
                continue;
            bool keep = true;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) || (paceDue && c.rx.startUs != 0))
                keep = ReadFrom(c, now);
            if (keep && ((ev & POLLOUT) || paceDue))
                keep = WriteTo(c);
            if (keep && !c.pty && (ev & (POLLHUP | POLLERR)) && !(ev & POLLIN))
                keep = false;
            if (!keep)
                Drop(i);
        }
        if (fds[1].revents & POLLIN)
            Accept(m_tcpFd);
        if (fds[2].revents & POLLIN)
            AnswerScan();
        if (fds[3].revents & POLLIN)
            Accept(m_usbFd);
    }
}

} // namespace vuplus
