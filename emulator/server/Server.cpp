#include "Server.h"

#include "Frame.h"
#include "Payloads.h"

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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace vuplus {

namespace kp = korcomm::protocol;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string AddressText(const sockaddr_storage& addr, socklen_t len) {
    char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    if (addr.ss_family == AF_INET6) return "[" + std::string(host) + "]:" + port;
    return std::string(host) + ":" + port;
}

uint16_t PortOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

void SetPort(sockaddr_storage& addr, uint16_t port) {
    if (addr.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(port);
    else reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(port);
}

// Creates the bus directory and any missing parents, private to this user.
bool MakeDirs(const std::string& dir) {
    std::string path;
    size_t at = 0;
    while (at != std::string::npos) {
        at = dir.find('/', at + 1);
        path = dir.substr(0, at);
        if (path.empty()) continue;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Server::Server(Device& device, const Faults& faults) : device_(device), faults_(faults) {}

Server::~Server() {
    for (Client& c : clients_) close(c.fd);
    for (int fd : {tcpFd_, udpFd_, usbFd_, ptySlaveFd_}) {
        if (fd >= 0) close(fd);
    }
    if (!usbPath_.empty()) {
        // Remove the socket only if it is still ours, not a successor's.
        struct stat st;
        if (lstat(usbPath_.c_str(), &st) == 0 && st.st_ino == usbInode_) unlink(usbPath_.c_str());
    }
}

bool Server::ListenTcp(const std::string& host, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, found->ai_addr, found->ai_addrlen);
    socklen_t len = found->ai_addrlen;
    freeaddrinfo(found);

    tcpFd_ = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (tcpFd_ < 0) return error = Errno("tcp socket"), false;
    setsockopt(tcpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(tcpFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(tcpFd_, 8) != 0) {
        error = Errno("tcp " + host + ":" + service);
        return false;
    }
    SetNonBlocking(tcpFd_);
    len = sizeof addr;
    getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort_ = PortOf(addr);
    tcpLine_ = "tcp " + AddressText(addr, len);

    // The scan responder sits on the same address and, where it is free, the same port number.
    udpFd_ = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udpFd_ < 0) return error = Errno("udp socket"), false;
    if (bind(udpFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        SetPort(addr, 0);
        if (bind(udpFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            error = Errno("udp");
            return false;
        }
    }
    SetNonBlocking(udpFd_);
    len = sizeof addr;
    getsockname(udpFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    udpLine_ = "udp " + AddressText(addr, len);
    return true;
}

bool Server::OpenPty(std::string& error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return error = Errno("pty"), false;
    }
    char name[PATH_MAX] = {};
    if (ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return error = Errno("ptsname"), false;
    }
    // Holding the terminal side open keeps the line up between users: without
    // it, the master side reports a hang-up whenever the library closes its port.
    ptySlaveFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ptySlaveFd_ < 0) {
        close(master);
        return error = Errno(name), false;
    }
    termios tio{};
    tcgetattr(ptySlaveFd_, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(ptySlaveFd_, TCSANOW, &tio);
    SetNonBlocking(master);
    Client c;
    c.fd = master;
    c.pty = true;
    c.session = std::make_unique<WireSession>(device_, faults_, true);
    clients_.push_back(std::move(c));
    ptyLine_ = std::string("pty ") + name;
    return true;
}

bool Server::JoinUsb(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "no USB bus directory: set KORCOMM_USB_DIR or XDG_RUNTIME_DIR, or give --usb-dir";
        return false;
    }
    if (!MakeDirs(dir)) return error = Errno("usb directory " + dir), false;
    const std::string path = dir + "/" + std::to_string(device_.identity().serialNumber);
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
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            error = "a device with serial number " + std::to_string(device_.identity().serialNumber) +
                    " is already on the bus at " + path;
            return false;
        }
        unlink(path.c_str());  // left behind by a device that did not stop cleanly
    }
    usbFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (usbFd_ < 0) return error = Errno("usb socket"), false;
    if (bind(usbFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(usbFd_, 8) != 0) {
        return error = Errno("usb " + path), false;
    }
    chmod(path.c_str(), 0600);
    if (lstat(path.c_str(), &st) == 0) usbInode_ = st.st_ino;
    usbPath_ = path;
    SetNonBlocking(usbFd_);
    usbLine_ = "usb " + path;
    return true;
}

std::vector<std::string> Server::EndpointLines() const {
    std::vector<std::string> lines;
    for (const std::string* l : {&tcpLine_, &udpLine_, &ptyLine_, &usbLine_}) {
        if (!l->empty()) lines.push_back(*l);
    }
    return lines;
}

void Server::Accept(int listenFd) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    size_t sockets = 0;
    for (const Client& c : clients_) sockets += c.pty ? 0 : 1;
    if (sockets >= kMaxClients) {
        close(fd);  // a device serves a few tools, not a flood
        return;
    }
    if (listenFd == tcpFd_) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Client c;
    c.fd = fd;
    c.session = std::make_unique<WireSession>(device_, faults_, false);
    clients_.push_back(std::move(c));
}

void Server::AnswerScan() {
    std::vector<uint8_t> datagram(kp::kMaxFrame + 1);
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(udpFd_, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return;
        // Exactly one empty SCAN frame per datagram; anything else goes unanswered.
        kp::FrameDecoder decoder;
        size_t used = 0;
        const auto result = decoder.Feed(datagram.data(), static_cast<size_t>(n), &used);
        if (result != kp::FrameDecoder::Result::Frame || used != static_cast<size_t>(n) ||
            decoder.frame().type != kp::kScan || !decoder.frame().payload.empty()) {
            continue;
        }
        kp::ScanAnswer answer;
        answer.serialNumber = device_.identity().serialNumber;
        answer.tcpPort = tcpPort_;
        const auto frame = kp::EncodeFrame(kp::ReplyType(kp::kScan), decoder.frame().request,
                                           kp::BuildScanAnswer(answer));
        sendto(udpFd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

bool Server::ReadFrom(Client& c, uint64_t nowMs) {
    uint8_t buffer[kReadChunk];
    // A few reads per round, so one busy client cannot keep the others waiting.
    for (int round = 0; round < 4; ++round) {
        const ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n == 0) return c.pty;  // a pty has no end of file to speak of
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return true;
            return c.pty && errno == EIO;  // no terminal side open: wait for the next user
        }
        const uint32_t greetingsBefore = c.session->greetings();
        if (c.session->Feed(buffer, static_cast<size_t>(n), nowMs) == WireSession::Verdict::kDrop) return false;
        if (c.pty && c.session->greetings() != greetingsBefore) {
            // A new user of the line: what was meant for the last one stays unsaid.
            c.out.clear();
            c.outPos = 0;
            tcflush(ptySlaveFd_, TCIFLUSH);
        }
        // Less than asked for: nothing more is waiting, and a further read would only say so.
        if (static_cast<size_t>(n) < sizeof buffer) return true;
    }
    return true;
}

bool Server::WriteTo(Client& c) {
    while (c.outPos < c.out.size()) {
        const ssize_t n = c.pty ? write(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos)
                                : send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) return true;
            return c.pty;
        }
        c.outPos += static_cast<size_t>(n);
    }
    c.out.clear();
    c.outPos = 0;
    return true;
}

void Server::Drop(size_t index) {
    close(clients_[index].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Server::Run(int stopFd) {
    std::vector<pollfd> fds;
    for (;;) {
        uint64_t now = MonotonicMs();
        // Move what is due into the write buffers and close what is finished.
        int timeout = -1;
        for (size_t i = clients_.size(); i-- > 0;) {
            Client& c = clients_[i];
            c.session->TakeDue(now, c.out);
            if (!WriteTo(c) || (c.out.empty() && c.session->CloseAfterFlush())) {
                Drop(i);
                continue;
            }
            if (const auto due = c.session->NextDue()) {
                const uint64_t wait = *due > now ? *due - now : 0;
                const int ms = static_cast<int>(std::min<uint64_t>(wait, 60000));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }

        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        for (int fd : {tcpFd_, udpFd_, usbFd_}) fds.push_back({fd, static_cast<short>(fd >= 0 ? POLLIN : 0), 0});
        const size_t firstClient = fds.size();
        for (Client& c : clients_) {
            const size_t backlog = c.out.size() - c.outPos + c.session->Backlog();
            if (c.pty && backlog > kMaxBacklog) {
                // Nobody is reading the line: what it said is lost, as on a real cable.
                c.out.clear();
                c.outPos = 0;
                c.session->DiscardBacklog();
            }
            short events = c.pty || backlog <= kMaxBacklog ? POLLIN : 0;
            if (!c.out.empty()) events |= POLLOUT;
            fds.push_back({c.fd, events, 0});
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        now = MonotonicMs();
        // Clients first, by index into the poll set; accepting adds to the end only.
        for (size_t i = clients_.size(); i-- > 0;) {
            const short ev = fds[firstClient + i].revents;
            if (!ev) continue;
            Client& c = clients_[i];
            bool keep = true;
            if (ev & (POLLIN | POLLHUP | POLLERR)) keep = ReadFrom(c, now);
            if (keep && (ev & POLLOUT)) keep = WriteTo(c);
            if (keep && !c.pty && (ev & (POLLHUP | POLLERR)) && !(ev & POLLIN)) keep = false;
            if (!keep) Drop(i);
        }
        if (fds[1].revents & POLLIN) Accept(tcpFd_);
        if (fds[2].revents & POLLIN) AnswerScan();
        if (fds[3].revents & POLLIN) Accept(usbFd_);
    }
}

}  // namespace vuplus
