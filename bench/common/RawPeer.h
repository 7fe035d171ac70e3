// RawPeer.h - the raw baselines' far ends: a process of its own for each, as the emulator is one,
// so that a raw round trip pays the same wake-up across processes that the library's pays.
#pragma once

#include "bench/common/LoopbackPair.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline bool ReadAll(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

inline bool WriteAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// A far end in a child process. The child serves until the bench closes its socket.
class RawPeer {
public:
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    // Echoes every `size` bytes it reads: a ping-pong of that size.
    static std::unique_ptr<RawPeer> Echo(size_t size)
    {
        return Start([size](int fd) {
            std::vector<uint8_t> b(size);
            while (ReadAll(fd, b.data(), size) && WriteAll(fd, b.data(), size)) { }
        });
    }

    // Reads a stream: an 8-byte count, then that many bytes, answered by one byte; again and again.
    static std::unique_ptr<RawPeer> Sink()
    {
        return Start([](int fd) {
            std::vector<uint8_t> b(1 << 16);
            uint64_t total = 0;
            while (ReadAll(fd, reinterpret_cast<uint8_t *>(&total), sizeof total)) {
                uint64_t got = 0;
                while (got < total) {
                    const ssize_t r = ::read(fd, b.data(), size_t(std::min<uint64_t>(b.size(), total - got)));
                    if (r <= 0)
                        return;
                    got += uint64_t(r);
                }
                const uint8_t done = 1;
                if (!WriteAll(fd, &done, 1))
                    return;
            }
        });
    }

    int fd() const { return m_fd; }
    pid_t pid() const { return m_pid; }

    // `rounds` ping-pongs of `size` bytes with an Echo peer of that size; seconds in all.
    template <class Clock> double RoundTrips(size_t size, int rounds)
    {
        std::vector<uint8_t> b(size, 0x5A);
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            if (!WriteAll(m_fd, b.data(), size) || !ReadAll(m_fd, b.data(), size))
                return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // `total` bytes to a Sink peer until it has read them all; seconds in all.
    template <class Clock> double Stream(uint64_t total)
    {
        std::vector<uint8_t> b(1 << 16, 0xA5);
        const auto start = Clock::now();
        if (!WriteAll(m_fd, reinterpret_cast<const uint8_t *>(&total), sizeof total))
            return -1;
        for (uint64_t sent = 0; sent < total; sent += b.size())
            if (!WriteAll(m_fd, b.data(), size_t(std::min<uint64_t>(b.size(), total - sent))))
                return -1;
        uint8_t done = 0;
        if (!ReadAll(m_fd, &done, 1))
            return -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    RawPeer() = default;

    template <class Body> static std::unique_ptr<RawPeer> Start(Body body)
    {
        auto [client, server] = SocketPair();
        std::unique_ptr<RawPeer> peer(new RawPeer);
        peer->m_pid = ::fork();
        if (peer->m_pid == 0) {
            ::close(client);
            body(server);
            ::_exit(0);
        }
        ::close(server);
        peer->m_fd = client;
        return peer;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
};
