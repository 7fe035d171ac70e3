// The emulator's endpoints and its poll loop: TCP with the UDP scan
// responder, the emulated USB bus, a pseudo-terminal. One thread; every
// client has its own WireSession over the one shared device.
#pragma once

#include "Device.h"
#include "Faults.h"
#include "WireSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vuplus {

class Server {
public:
    Server(Device& device, const Faults& faults);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Each returns false and sets error when the endpoint cannot be opened.
    bool ListenTcp(const std::string& host, uint16_t port, std::string& error);
    bool OpenPty(std::string& error);
    bool JoinUsb(const std::string& dir, std::string& error);

    // One line per endpoint, as the launcher of the tests reads them.
    std::vector<std::string> EndpointLines() const;

    // Serves until stopFd becomes readable (the signal handler writes to it).
    void Run(int stopFd);

    // The pty's line rate in baud (0: unpaced), and the idle time after which a socket connection
    // that has completed no frame is closed (0: never).
    void SetLineRate(uint32_t baud) { baud_ = baud; }
    void SetIdleTimeout(uint32_t seconds) { idleTimeoutMs_ = uint64_t(seconds) * 1000; }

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
        uint64_t startUs = 0;  // 0: idle
        size_t bytes = 0;
    };

    struct Client {
        int fd = -1;
        bool pty = false;
        std::unique_ptr<WireSession> session;
        std::vector<uint8_t> out;  // taken from the session, not yet written
        size_t outPos = 0;
        uint64_t lastFrameMs = 0;  // accepted, or its last complete frame
        uint64_t lastByteUs = 0;   // the pty's last byte in
        bool blocked = false;      // the last write found the reader's buffer full
        LinePace rx, tx;
    };

    static size_t Pending(int fd);
    size_t LineAllowance(const LinePace& pace, uint64_t nowUs) const;
    // When `bytes` more than the burst has carried will have crossed the line.
    uint64_t LineTimeUs(const LinePace& pace, size_t bytes) const;
    // Moves what is due to the clients, writes it, closes what is finished or idle too long; returns
    // when next something falls due (microseconds, UINT64_MAX: nothing).
    uint64_t ServeDue(uint64_t nowMs);
    void Accept(int listenFd);
    void AnswerScan();
    bool ReadFrom(Client& client, uint64_t nowMs);  // false: drop the client
    bool WriteTo(Client& client);                   // false: drop the client
    void Drop(size_t index);

    Device& device_;
    const Faults& faults_;
    int tcpFd_ = -1;
    int udpFd_ = -1;
    int usbFd_ = -1;
    int ptySlaveFd_ = -1;
    std::string tcpLine_, udpLine_, ptyLine_, usbLine_;
    uint16_t tcpPort_ = 0;
    std::string usbPath_;
    uint64_t usbInode_ = 0;
    std::vector<Client> clients_;
    uint32_t baud_ = 0;
    uint64_t idleTimeoutMs_ = 300000;
};

uint64_t MonotonicMs();
uint64_t MonotonicUs();

}  // namespace vuplus
