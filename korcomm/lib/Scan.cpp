// Scan.cpp - koc_PrepareScan, koc_ScanUSB, koc_ScanTCP, koc_GetScannedDevice, koc_ReleaseScan.
#include "korcomm/lib/Library.h"

#include "korcomm/protocol/Payloads.h"
#include "korcomm/transport/FdTransport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace korcomm;
using namespace korcomm::protocol;

namespace {

// How long koc_ScanTCP listens for answers after its requests went out.
constexpr int kScanWaitMs = 300;

// Records gathered by every scan since the last koc_PrepareScan or koc_ReleaseScan. AddFound
// appends to it and koc_GetScannedDevice reads it by index, so koc_ScanUSB and koc_ScanTCP add to
// one list in the order they ran.
std::vector<ConnectionRecord> &Found()
{
    static std::vector<ConnectionRecord> found;
    return found;
}

// Server texts handed out in records must outlive the scan (callers keep the records and connect
// with them later), so every text lives in this pool for the life of the process.
const char *Intern(const std::string &text)
{
    // A set never moves its elements, so each pointer stays valid as more texts are added. A
    // repeated text returns the element already stored, so equal hosts get the same pointer, and
    // AddFound relies on that when it compares `server` pointers.
    static std::set<std::string> pool;
    return pool.insert(text).first->c_str();
}

struct ScanTarget {
    std::string host;
    std::string port;
};

std::string Trim(const std::string &s)
{
    // Only spaces and tabs are trimmed. An all-blank piece becomes empty and is skipped by
    // ScanTargets.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
ScanTarget ParseTarget(const std::string &entry, int32_t defaultPort)
{
    // The whole entry is the host and the port is the default unless a form below matches.
    // "[::1]:7000" gives "::1" and "7000"; "[::1]" keeps the default port; an unclosed "[" leaves
    // the entry unchanged.
    ScanTarget t{entry, std::to_string(defaultPort)};
    if (!entry.empty() && entry.front() == '[') {
        const auto close = entry.find(']');
        if (close != std::string::npos) {
            t.host = entry.substr(1, close - 1);
            if (close + 1 < entry.size() && entry[close + 1] == ':')
                t.port = entry.substr(close + 2);
        }
        return t;
    }
    const auto colon = entry.find(':');
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
        t.host = entry.substr(0, colon);
        t.port = entry.substr(colon + 1);
    }
    return t;
}

std::vector<ScanTarget> ScanTargets(int32_t port)
{
    std::vector<ScanTarget> targets;
    const char *list = std::getenv("KORCOMM_SCAN_HOSTS");
    // With the variable unset or empty, only the local host is scanned.
    std::string hosts = list && *list ? list : "127.0.0.1";
    size_t start = 0;
    // The `<=` lets the last piece after the final comma be read. Empty pieces such as the one in
    // "a,,b" are skipped. After the last piece `start` passes the size and the loop ends.
    while (start <= hosts.size()) {
        size_t comma = hosts.find(',', start);
        if (comma == std::string::npos)
            comma = hosts.size();
        const std::string entry = Trim(hosts.substr(start, comma - start));
        if (!entry.empty())
            targets.push_back(ParseTarget(entry, port));
        start = comma + 1;
    }
    return targets;
}

// USB records leave `server` null. TCP records compare interned pointers, so the same device
// answering twice is listed once.
void AddFound(const ConnectionRecord &record)
{
    for (const auto &r : Found())
        if (r.kind == record.kind && r.serialNumber == record.serialNumber && r.tcpPort == record.tcpPort &&
            r.server == record.server)
            return;
    Found().push_back(record);
}

struct UdpSocket {
    int fd = -1;
    ~UdpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A socket for a family is created only at the first address of that family. If no address has
// that family, `fd` stays -1. Errors from sendto are ignored.
void SendRequests(int family, UdpSocket &sock, const std::vector<addrinfo *> &addresses, uint32_t nonce)
{
    const auto frame = EncodeFrame(kScan, nonce, {});
    for (const addrinfo *ai : addresses) {
        if (ai->ai_family != family)
            continue;
        if (sock.fd < 0) {
            // Non-blocking, so ReadAnswer never waits on recvfrom after poll reports input.
            sock.fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (sock.fd < 0)
                return;
            // Permits a broadcast address only when the host list names one.
            const int one = 1;
            ::setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        }
        ::sendto(sock.fd, frame.data(), frame.size(), 0, ai->ai_addr, ai->ai_addrlen);
    }
}

void ReadAnswer(int fd, uint32_t nonce, int32_t scanPort)
{
    uint8_t datagram[512];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n <= 0)
        return;
    FrameDecoder decoder;
    size_t used = 0;
    // The datagram must hold exactly one whole frame with nothing left over.
    if (decoder.Feed(datagram, static_cast<size_t>(n), &used) != FrameDecoder::Result::Frame ||
        used != static_cast<size_t>(n))
        return;
    const Frame &frame = decoder.frame();
    ScanAnswer answer;
    // Answers to another scan carry another nonce and are dropped here.
    if (frame.type != ReplyType(kScan) || frame.request != nonce || !ParseScanAnswer(frame.payload, answer) ||
        answer.tcpPort == 0)
        return;
    char host[NI_MAXHOST];
    // The record names the sender's numeric address, not the host name from the list.
    if (::getnameinfo(reinterpret_cast<sockaddr *>(&from), fromLength, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0)
        return;
    ConnectionRecord record{};
    record.kind = KOC_KIND_TCP;
    record.serialNumber = answer.serialNumber;
    record.tcpPort = answer.tcpPort;
    record.scanPort = static_cast<uint32_t>(scanPort);
    record.server = Intern(host);
    AddFound(record);
}

int32_t ScanTcp(int32_t port)
{
    std::vector<addrinfo *> lists;
    std::vector<addrinfo *> addresses;
    for (const auto &target : ScanTargets(port)) {
        const int p = std::atoi(target.port.c_str());
        if (p <= 0 || p > 65535)
            continue;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *list = nullptr;
        // A target whose port is not a number in 1..65535 (atoi gives 0 for text), or whose host
        // does not resolve, is skipped.
        if (::getaddrinfo(target.host.c_str(), std::to_string(p).c_str(), &hints, &list) != 0 || !list)
            continue;
        lists.push_back(list);
        addresses.push_back(list); // the first address of each host is enough
    }
    std::random_device random;
    // OR-ing in 1 keeps the nonce from ever being zero.
    const uint32_t nonce = random() | 1u;
    UdpSocket v4, v6;
    SendRequests(AF_INET, v4, addresses, nonce);
    SendRequests(AF_INET6, v6, addresses, nonce);
    // `addresses` points into these lists, so they are freed only after both families were sent.
    for (addrinfo *list : lists)
        ::freeaddrinfo(list);

    // Answers are collected for a fixed 300 ms after sending. Poll ignores a -1 descriptor, and
    // the loop is skipped if neither socket exists.
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(kScanWaitMs);
    pollfd fds[2] = {{v4.fd, POLLIN, 0}, {v6.fd, POLLIN, 0}};
    while (v4.fd >= 0 || v6.fd >= 0) {
        const int r = ::poll(fds, 2, PollTimeout(deadline));
        // A signal resumes the wait unless an interrupt was requested. A timeout or error ends the
        // scan, which reports KOC_OK even when nothing answered.
        if (r < 0 && errno == EINTR && !InterruptRequested())
            continue;
        if (r <= 0)
            break;
        for (auto &p : fds)
            if (p.fd >= 0 && (p.revents & POLLIN))
                ReadAnswer(p.fd, nonce, port);
    }
    return KOC_OK;
}

} // namespace

extern "C" {

KocResult koc_PrepareScan(void)
{
    // Starts a new round: scans otherwise accumulate in the list.
    Found().clear();
    return KOC_OK;
}

KocResult koc_ScanUSB(int32_t)
{
    // Real devices come first, then emulated numbers not already listed.
    return Guarded([]() -> int32_t {
        // A number found on a real device and on the emulated bus is listed once: connecting with it
        // opens the real device.
        std::vector<uint32_t> serials = ListRealUsbDevices();
        for (uint32_t serial : ListUsbDevices())
            if (std::find(serials.begin(), serials.end(), serial) == serials.end())
                serials.push_back(serial);
        for (uint32_t serial : serials) {
            ConnectionRecord record{};
            record.kind = KOC_KIND_USB;
            record.serialNumber = serial;
            record.usbMode = 512;
            AddFound(record);
        }
        return KOC_OK;
    });
}

KocResult koc_ScanTCP(int32_t, int32_t port)
{
    // The port is checked before any address is resolved; the first argument is ignored.
    if (port <= 0 || port > 65535)
        return KOC_ERR_INVALID_PORT;
    return Guarded([&]() -> int32_t { return ScanTcp(port); });
}

int32_t koc_GetScannedDevice(int32_t index, int32_t, ConnectionRecord *record)
{
    // Returns 0 for a null record or an index outside the list, else copies the record and returns
    // 1.
    if (!record || index < 0 || static_cast<size_t>(index) >= Found().size())
        return 0;
    *record = Found()[static_cast<size_t>(index)];
    return 1;
}

KocResult koc_ReleaseScan(void)
{
    Found().clear();
    // Frees the list's storage. Server texts stay in the pool, so records already copied out keep
    // valid `server` pointers.
    Found().shrink_to_fit();
    return KOC_OK;
}

} // extern "C"
