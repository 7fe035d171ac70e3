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
// The kernel caps a listen backlog at its own maximum (net.core.somaxconn): asking for the most lets
// a burst of connects wait in the queue instead of in the client's SYN retry a second later.
constexpr int kListenBacklog = INT_MAX;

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

std::vector<uint8_t> ScanAnswerFor(const uint8_t *datagram, size_t size, uint32_t serialNumber, uint16_t tcpPort)
{
    kp::FrameDecoder decoder;
    size_t used = 0;
    const auto result = decoder.Feed(datagram, size, &used);
    if (result != kp::FrameDecoder::Result::Frame || used != size || decoder.frame().type != kp::kScan ||
        !decoder.frame().payload.empty()) {
        return {};
    }
    kp::ScanAnswer answer;
    answer.serialNumber = serialNumber;
    answer.tcpPort = tcpPort;
    return kp::EncodeFrame(kp::ReplyType(kp::kScan), decoder.frame().request, kp::BuildScanAnswer(answer));
}

std::string UsbDirectoryProblem(const std::string &dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return Errno("usb directory " + dir);
    if (!S_ISDIR(st.st_mode))
        return "usb directory " + dir + " is no directory";
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return "usb directory " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "); use a folder of your own, such as $XDG_RUNTIME_DIR/korcomm/usb";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return "usb directory " + dir +
            " is writable by other users, who could put their own socket in a device's place; "
            "use a folder only you can write to, such as $XDG_RUNTIME_DIR/korcomm/usb (or chmod go-w it)";
    }
    return {};
}

Server::Server(Device &device, const Faults &faults) : m_device(device), m_faults(faults)
{
}

void Server::SetLineRate(uint32_t baud)
{
    m_baud = baud;
    for (Client &c : m_clients) {
        if (c.pty)
            c.rx = c.tx = LinePace(baud);
    }
}

Server::~Server()
{
    for (Client &c : m_clients)
        close(c.fd);
    for (const Refused &r : m_refused)
        close(r.fd);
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
    if (bind(m_tcpFd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(m_tcpFd, kListenBacklog) != 0) {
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
    c.idleSinceMs = MonotonicMs();
    c.rx = c.tx = LinePace(m_baud);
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
    if (const std::string problem = UsbDirectoryProblem(dir); !problem.empty())
        return error = problem, false;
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
    if (bind(m_usbFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(m_usbFd, kListenBacklog) != 0) {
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
    for (const Client &c : m_clients)
        sockets += c.pty ? 0 : 1;
    if (sockets >= kMaxClients) {
        // A peer that connected and never spoke holds no work of anyone's; it makes room rather than
        // lock the device. Every other connection keeps its place, and the newcomer is refused.
        const size_t silent = SilentSince(now);
        if (silent == m_clients.size())
            return Refuse(fd, now);
        Drop(silent);
    }
    if (listenFd == m_tcpFd) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Client c;
    c.fd = fd;
    c.session = std::make_unique<WireSession>(m_device, m_faults, false);
    c.acceptedMs = c.idleSinceMs = now;
    m_clients.push_back(std::move(c));
}

size_t Server::SilentSince(uint64_t nowMs) const
{
    size_t found = m_clients.size();
    for (size_t i = 0; i < m_clients.size(); ++i) {
        const Client &c = m_clients[i];
        if (c.pty || c.session->framesReceived() != 0 || c.session->NextDue() || nowMs - c.acceptedMs < kSilentGraceMs)
            continue;
        if (found == m_clients.size() || c.acceptedMs < m_clients[found].acceptedMs)
            found = i;
    }
    return found;
}

void Server::Refuse(int fd, uint64_t nowMs)
{
    // Nobody who spoke is cut off to make room: a tool waiting for its reply or inside a script's WAIT
    // would lose its connection to whoever connects next. The newcomer is told why instead, in an ERROR
    // numbered 0, which answers no request and so speaks of the connection itself.
    const auto frame = kp::EncodeFrame(kp::kError, 0, kp::BuildError(KOC_ERR_DEVICE_FULL));
    [[maybe_unused]] const ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    // Closing at once with its greeting unread would reset the connection, and the reset can overtake
    // the refusal: the socket stays until the peer hangs up or the linger time is over.
    if (m_refused.size() >= kMaxRefused)
        DrainRefused(0);
    m_refused.push_back({fd, nowMs + kRefusalLingerMs});
}

void Server::DrainRefused(size_t index)
{
    close(m_refused[index].fd);
    m_refused.erase(m_refused.begin() + static_cast<std::ptrdiff_t>(index));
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
        const auto frame =
            ScanAnswerFor(datagram.data(), static_cast<size_t>(n), m_device.identity().serialNumber, m_tcpPort);
        if (frame.empty())
            continue;
        sendto(m_udpFd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&from), fromLen);
    }
}

size_t Server::Pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

bool Server::ReadFrom(Client &c, uint64_t nowMs)
{
    // Kept between calls (too large for the stack): a download arrives in a few large reads per round.
    static thread_local std::vector<uint8_t> readBuffer(kReadChunk);
    uint8_t *const buffer = readBuffer.data();
    // A few reads per round, so one busy client cannot keep the others waiting.
    for (int round = 0; round < 4; ++round) {
        size_t want = kReadChunk;
        if (c.paced()) {
            // The line delivers its bytes at its rate: take only those that have arrived by now.
            const uint64_t nowUs = MonotonicUs();
            c.rx.Start(nowUs);
            want = std::min(want, c.rx.Allowance(nowUs));
            if (want == 0)
                return true;
        }
        const ssize_t n = read(c.fd, buffer, want);
        c.readAhead = n > 0 && !c.pty;
        if (n == 0)
            return c.pty; // a pty has no end of file to speak of
        if (n < 0) {
            if (c.pty)
                c.rx.Stop(); // the line is idle
            if (errno == EAGAIN || errno == EINTR)
                return true;
            return c.pty && errno == EIO; // no terminal side open: wait for the next user
        }
        if (c.pty) {
            c.lastByteUs = MonotonicUs();
            c.rx.Carried(static_cast<size_t>(n));
        }
        const uint32_t greetingsBefore = c.session->greetings();
        const uint32_t framesBefore = c.session->framesReceived();
        const bool wasMidFrame = c.session->MidFrame();
        if (c.session->Feed(buffer, static_cast<size_t>(n), nowMs) == WireSession::Verdict::kDrop)
            return false;
        const bool framesCame = c.session->framesReceived() != framesBefore;
        if (framesCame)
            c.idleSinceMs = nowMs;
        if (c.session->MidFrame() && (!wasMidFrame || framesCame))
            c.partialSinceMs = nowMs;
        if (c.pty && c.session->greetings() != greetingsBefore) {
            // A new user of the line: what was meant for the last one stays unsaid.
            c.out.clear();
            c.outPos = 0;
            c.tx.Stop();
            tcflush(m_ptySlaveFd, TCIFLUSH);
        }
        // Less than asked for: nothing more is waiting, and a further read would only say so.
        if (static_cast<size_t>(n) < want) {
            if (c.pty)
                c.rx.Stop();
            return true;
        }
        if (c.paced())
            return true;
    }
    return true;
}

bool Server::WriteTo(Client &c)
{
    while (c.outPos < c.out.size()) {
        size_t size = c.out.size() - c.outPos;
        if (c.paced()) {
            const uint64_t nowUs = MonotonicUs();
            c.tx.Start(nowUs);
            size = std::min(size, c.tx.Allowance(nowUs));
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
                c.tx.Stop();
                return true;
            }
            return c.pty;
        }
        c.blocked = false;
        c.outPos += static_cast<size_t>(n);
        c.tx.Carried(static_cast<size_t>(n));
    }
    c.out.clear();
    c.outPos = 0;
    c.tx.Stop(); // the line falls idle once its last byte is out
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
            if (c.paced() && c.outPos < c.out.size() && !c.blocked) {
                wakeAt(c.tx.DueUs(std::min<size_t>(kPaceSlice, c.out.size() - c.outPos)));
            }
            continue;
        }
        // A peer gives its place up when it completes no frame for the idle time-out - bytes of a frame
        // it does not finish are no sign of life - or leaves a frame unfinished for kFrameBoundMs. An
        // answer still owed to it (a delayed reply, progress steps) keeps it: it is waiting, not idle.
        if (c.session->NextDue())
            c.idleSinceMs = now;
        uint64_t deadlineMs = UINT64_MAX;
        if (m_idleTimeoutMs != 0)
            deadlineMs = c.idleSinceMs + m_idleTimeoutMs;
        if (c.session->MidFrame())
            deadlineMs = std::min(deadlineMs, c.partialSinceMs + kFrameBoundMs);
        if (deadlineMs == UINT64_MAX)
            continue;
        if (now >= deadlineMs) {
            Drop(i);
            continue;
        }
        wakeAt(deadlineMs * 1000);
    }
    for (size_t i = m_refused.size(); i-- > 0;) {
        if (now >= m_refused[i].untilMs)
            DrainRefused(i);
        else
            wakeAt(m_refused[i].untilMs * 1000);
    }
    return wakeUs;
}

void Server::Run(int stopFd)
{
    std::vector<pollfd> fds;
    std::vector<bool> askedIn;
    const uint64_t silenceUs = LinePace::SilenceUs(m_baud);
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
                c.tx.Stop();
                c.session->DiscardBacklog();
            }
            short events = c.pty || backlog <= kMaxBacklog ? POLLIN : 0;
            if (c.paced() && c.rx.active()) {
                // Bytes are arriving: wait for the next few to cross the line, not for the descriptor.
                const size_t waiting = Pending(c.fd);
                if (waiting > 0) {
                    events = 0;
                    wakeAt(c.rx.DueUs(std::min<size_t>(kPaceSlice, waiting)));
                } else {
                    c.rx.Stop();
                }
            }
            if (c.pty && (events & POLLIN) && c.session->MidFrame())
                wakeAt(c.lastByteUs + silenceUs);
            askedIn[i] = (events & POLLIN) != 0;
            if (!c.out.empty() && (!c.paced() || c.blocked))
                events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        const size_t firstRefused = fds.size();
        for (const Refused &r : m_refused)
            fds.push_back({r.fd, POLLIN, 0});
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
                c.session->LineSilent(now);
            }
            const bool paceDue = c.paced() && (c.rx.active() || (c.outPos < c.out.size() && !c.blocked));
            if (!ev && !paceDue)
                continue;
            bool keep = true;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) || (paceDue && c.rx.active()))
                keep = ReadFrom(c, now);
            if (keep && ((ev & POLLOUT) || paceDue))
                keep = WriteTo(c);
            if (keep && !c.pty && (ev & (POLLHUP | POLLERR)) && !(ev & POLLIN))
                keep = false;
            if (!keep)
                Drop(i);
        }
        // A refused peer's greeting is read and thrown away until it hangs up.
        for (size_t i = m_refused.size(); i-- > 0;) {
            if (!fds[firstRefused + i].revents)
                continue;
            uint8_t scrap[512];
            const ssize_t n = read(m_refused[i].fd, scrap, sizeof scrap);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                DrainRefused(i);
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
