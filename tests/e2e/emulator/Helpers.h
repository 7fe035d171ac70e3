// What the emulator's end-to-end cases share: a started, connected emulator,
// blocks sent as the pages send them, and waiting on a deadline.
#pragma once

#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/Links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Polls a condition until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True when the peer closes the socket before the deadline.
inline bool ClosedByPeer(int fd)
{
    return WaitFor([fd] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    });
}

// An emulator on one link with a library connection to it.
class Device {
public:
    // withTcp: the emulator listens on TCP as well, whatever the link the library uses.
    explicit Device(Link link, std::vector<std::string> extra = {}, uint32_t serial = 4711, bool withTcp = false)
        : m_link(link)
    {
        EmulatorOptions o;
        o.tcp = link == Link::Tcp || withTcp;
        o.pty = link == Link::Serial;
        o.usb = link == Link::Usb;
        o.comPort = 5;
        o.serialNumber = serial;
        o.extraArgs = std::move(extra);
        m_emu = std::make_unique<EmulatorLauncher>(o);
    }
    ~Device()
    {
        if (handle != 0)
            koc_CommOff(handle);
    }
    ::testing::AssertionResult Connect()
    {
        std::string error;
        if (!m_emu->Running() && !m_emu->Start(&error))
            return ::testing::AssertionFailure() << error;
        const ConnectionRecord r = Record();
        if (const KocResult rc = koc_CommOn(&handle, 0, &r); rc != KOC_OK) {
            return ::testing::AssertionFailure() << "koc_CommOn: " << rc << "\n" << m_emu->Output();
        }
        return ::testing::AssertionSuccess();
    }
    ConnectionRecord Record() const
    {
        switch (m_link) {
        case Link::Tcp:
            return m_emu->TcpRecord();
        case Link::Serial:
            return m_emu->SerialRecord();
        case Link::Usb:
            return m_emu->UsbRecord();
        case Link::LibUsb: // the library's own cases only (tests/usb)
            break;
        }
        return {};
    }
    EmulatorLauncher &emu() { return *m_emu; }
    KocHandle handle = 0;

private:
    Link m_link;
    std::unique_ptr<EmulatorLauncher> m_emu;
};

// A short block [n][data] as the send lines and macros build it.
inline Bytes ShortBlock(const Bytes &data)
{
    Bytes b(data.size() + 1);
    b[0] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), b.begin() + 1);
    return b;
}

// A long block [0][n hi][n lo][data].
inline Bytes LongBlock(const Bytes &data)
{
    Bytes b{0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct Answer {
    KocResult result = -1;
    Bytes data;
    uint8_t trailer[2] = {0, 0};
};

inline Answer Send(KocHandle h, const Bytes &block)
{
    ReplyRecord reply;
    std::memset(&reply, 0, sizeof reply);
    Answer a;
    a.result = koc_Send(h, &reply, block.data(), 0, 1, 0);
    if (a.result == KOC_OK && reply.count > 0 && reply.count <= KOC_REPLY_DATA_MAX) {
        a.data.assign(reply.data, reply.data + reply.count);
    }
    a.trailer[0] = reply.trailer[0];
    a.trailer[1] = reply.trailer[1];
    return a;
}

// vuplus-emu run to its end with `args`, as a shell would; stopped after the deadline if it hangs.
struct EmulatorRun {
    bool ended = false; // false: it was still running at the deadline
    int exitCode = -1;
    std::string output; // stdout and stderr
};

// whileRunning sees the process and what it printed so far, each time the run is looked at.
inline EmulatorRun RunEmulatorToEnd(const std::vector<std::string> &args, int timeoutMs = 5000,
                                    const std::function<void(pid_t, const std::string &)> &whileRunning = {})
{
    EmulatorRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return run;
    const std::string path = EmulatorLauncher::ExecutablePath();
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return run;
    }
    int status = 0;
    run.ended = WaitFor(
        [&] {
            char buffer[512];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                run.output.append(buffer, static_cast<size_t>(n));
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return true;
            if (whileRunning)
                whileRunning(pid, run.output);
            return false;
        },
        timeoutMs);
    if (!run.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    ::close(pipeFds[0]);
    return run;
}
