// The emulator's endpoints and its poll loop: TCP with the UDP scan
// responder, the emulated USB bus, a pseudo-terminal. One thread; every
// client has its own WireSession over the one shared device.
#pragma once

#include "emulator/model/Device.h"
#include "emulator/server/Faults.h"
#include "emulator/server/LinePace.h"
#include "emulator/server/WireSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vuplus {

class Server {
public:
    Server(Device &device, const Faults &faults);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Each returns false and sets error when the endpoint cannot be opened.
    bool ListenTcp(const std::string &host, uint16_t port, std::string &error);
    bool OpenPty(std::string &error);
    bool JoinUsb(const std::string &dir, std::string &error);

    // One line per endpoint, as the launcher of the tests reads them.
    std::vector<std::string> EndpointLines() const;

    // Serves until stopFd becomes readable (the signal handler writes to it).
    void Run(int stopFd);

    // The pty's line rate in baud (0: unpaced), and the idle time after which a socket connection
    // that has completed no frame is closed (0: never).
    void SetLineRate(uint32_t baud);
    void SetIdleTimeout(uint32_t seconds) { m_idleTimeoutMs = uint64_t(seconds) * 1000; }

    // Socket connections at once, TCP and USB together (the pty is not counted). A newcomer beyond
    // them takes the place of a connection that has not said a whole frame in kSilentGraceMs since
    // it was accepted, else it is refused: nobody who spoke is cut off to make room.
    static constexpr size_t kMaxClients = 64;
    static constexpr uint64_t kSilentGraceMs = 2000;
    // A frame begun must be complete within this time, whatever the idle time-out.
    static constexpr uint64_t kFrameBoundMs = 10000;
    // Paced bytes move in small groups, so a burst costs a wakeup per few bytes, not per byte.
    static constexpr size_t kPaceSlice = 8;
    // A client that sends faster than it reads is not read from beyond this.
    static constexpr size_t kMaxBacklog = 1u << 20;
    // A refused newcomer is given this long to read its refusal before its socket closes, and at most
    // this many wait so at once.
    static constexpr uint64_t kRefusalLingerMs = 1000;
    static constexpr size_t kMaxRefused = 16;

private:
    struct Client {
        int fd = -1;
        bool pty = false;
        std::unique_ptr<WireSession> session;
        std::vector<uint8_t> out; // taken from the session, not yet written
        size_t outPos = 0;
        uint64_t acceptedMs = 0;
        uint64_t idleSinceMs = 0;    // accepted, its last complete frame, or the last answer it was owed
        uint64_t partialSinceMs = 0; // the first byte of the frame it has begun
        uint64_t lastByteUs = 0;     // the pty's last byte in
        bool blocked = false;        // the last write found the reader's buffer full
        bool readAhead = false;      // a socket whose last read found bytes: read again before polling
        int readAheadCredit = 0;     // below 0: reading ahead has been finding nothing here lately
        LinePace rx, tx;             // paced only on a pty given a line rate
        bool paced() const { return rx.paced(); }
    };

    struct Refused {
        int fd;
        uint64_t untilMs;
    };

    static size_t Pending(int fd);
    // Moves what is due to the clients, writes it, closes what is finished or idle too long; returns
    // when next something falls due (microseconds, UINT64_MAX: nothing).
    uint64_t ServeDue(uint64_t nowMs);
    void Accept(int listenFd);
    // The socket connection that never said a whole frame and was accepted longest ago, if that is
    // kSilentGraceMs or more; m_clients.size() when there is none.
    size_t SilentSince(uint64_t nowMs) const;
    void Refuse(int fd, uint64_t nowMs);
    void DrainRefused(size_t index);
    void AnswerScan();
    bool ReadFrom(Client &client, uint64_t nowMs); // false: drop the client
    // Reads from the sockets that had bytes last time, before a poll: true if any had some again.
    bool ReadAhead(uint64_t nowMs);
    bool WriteTo(Client &client); // false: drop the client
    void Drop(size_t index);

    Device &m_device;
    const Faults &m_faults;
    int m_tcpFd = -1;
    int m_udpFd = -1;
    int m_usbFd = -1;
    int m_ptySlaveFd = -1;
    std::string m_tcpLine, m_udpLine, m_ptyLine, m_usbLine;
    uint16_t m_tcpPort = 0;
    std::string m_usbPath;
    uint64_t m_usbInode = 0;
    std::vector<Client> m_clients;
    std::vector<Refused> m_refused;
    uint32_t m_baud = 0;
    uint64_t m_idleTimeoutMs = 300000;
};

uint64_t MonotonicMs();
uint64_t MonotonicUs();

// The scan responder's answer to one datagram: exactly one empty SCAN frame and nothing else is
// answered; anything else (another type, a payload, a version-1 frame, bytes behind the frame) gets
// nothing, so that a scan never provokes traffic a scanner did not ask for.
std::vector<uint8_t> ScanAnswerFor(const uint8_t *datagram, size_t size, uint32_t serialNumber, uint16_t tcpPort);

// Why a folder cannot hold the emulated USB bus, or empty when it can: another user who may write to
// it could move a device's socket aside and listen in its place.
std::string UsbDirectoryProblem(const std::string &dir);

} // namespace vuplus
