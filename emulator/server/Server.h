// The emulator's endpoints and its poll loop: TCP with the UDP scan
// responder, the emulated USB bus, a pseudo-terminal. One thread; every
// client has its own WireSession over the one shared device.
#pragma once

#include "emulator/model/Device.h"
#include "emulator/server/Faults.h"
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
    void SetLineRate(uint32_t baud) { m_baud = baud; }
    void SetIdleTimeout(uint32_t seconds) { m_idleTimeoutMs = uint64_t(seconds) * 1000; }

    static constexpr size_t kMaxClients = 16;
    // A frame begun must be complete within this time, whatever the idle time-out.
    static constexpr uint64_t kFrameBoundMs = 10000;
    // Paced bytes move in small groups, so a burst costs a wakeup per few bytes, not per byte.
    static constexpr size_t kPaceSlice = 8;
    // A client that sends faster than it reads is not read from beyond this.
    static constexpr size_t kMaxBacklog = 1u << 20;

private:
    // One direction of a paced line: when its current burst began and how many bytes it carried since.
    struct LinePace {
        uint64_t startUs = 0; // 0: idle
        size_t bytes = 0;
    };

    struct Client {
        int fd = -1;
        bool pty = false;
        std::unique_ptr<WireSession> session;
        std::vector<uint8_t> out; // taken from the session, not yet written
        size_t outPos = 0;
        uint64_t lastFrameMs = 0; // accepted, or its last complete frame
        uint64_t lastByteUs = 0;  // the pty's last byte in
        bool blocked = false;     // the last write found the reader's buffer full
        bool readAhead = false;   // a socket whose last read found bytes: read again before polling
        int readAheadCredit = 0;  // below 0: reading ahead has been finding nothing here lately
        LinePace rx, tx;
    };

    static size_t Pending(int fd);
    size_t LineAllowance(const LinePace &pace, uint64_t nowUs) const;
    // When `bytes` more than the burst has carried will have crossed the line.
    uint64_t LineTimeUs(const LinePace &pace, size_t bytes) const;
    // Moves what is due to the clients, writes it, closes what is finished or idle too long; returns
    // when next something falls due (microseconds, UINT64_MAX: nothing).
    uint64_t ServeDue(uint64_t nowMs);
    void Accept(int listenFd);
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
    uint32_t m_baud = 0;
    uint64_t m_idleTimeoutMs = 300000;
};

uint64_t MonotonicMs();
uint64_t MonotonicUs();

} // namespace vuplus
