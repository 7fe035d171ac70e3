// bench_library - libkorComm2 against vuplus-emu on loopback, measured against raw TCP_NODELAY sockets
// in the same run, printed as ratios:
//   koc_Send round trip (64 and 4096 bytes) / raw ping-pong of the same sizes      goal <= 1.25
//   koc_DownloadBinary throughput of 64 MiB / raw socket stream throughput          goal >= 0.3
//   longest single koc_Send round trip over 10,000 sends                            goal < 20 ms
#include "EmulatorLauncher.h"
#include "LoopbackPair.h"
#include "korComm2.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

bool ReadAll(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The raw peer runs in a process of its own, as the emulator does: a wake-up across processes costs
// more than one between threads of a process, and the library's round trip always pays it.
template <class Body>
pid_t Peer(int keep, int drop, Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(drop);
        body(keep);
        ::_exit(0);
    }
    ::close(keep);
    return pid;
}

void Reap(pid_t pid)
{
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

double RawRoundTrip(size_t size, int rounds)
{
    auto [client, server] = SocketPair();
    const pid_t echo = Peer(server, client, [size, rounds](int fd) {
        std::vector<uint8_t> b(size);
        for (int i = 0; i < rounds; ++i)
            if (!ReadAll(fd, b.data(), size) || !WriteAll(fd, b.data(), size))
                break;
    });
    std::vector<uint8_t> b(size, 0x5A);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (!WriteAll(client, b.data(), size) || !ReadAll(client, b.data(), size))
            break;
    const double t = Seconds(Clock::now() - start) / rounds;
    ::close(client);
    Reap(echo);
    return t;
}

double RawStream(size_t total)
{
    auto [client, server] = SocketPair();
    const pid_t sink = Peer(server, client, [total](int fd) {
        std::vector<uint8_t> b(1 << 16);
        size_t got = 0;
        while (got < total) {
            const ssize_t r = ::read(fd, b.data(), b.size());
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        const uint8_t done = 1;
        WriteAll(fd, &done, 1);
    });
    std::vector<uint8_t> b(1 << 16, 0xA5);
    const auto start = Clock::now();
    for (size_t sent = 0; sent < total; sent += b.size())
        WriteAll(client, b.data(), std::min(b.size(), total - sent));
    uint8_t done = 0;
    ReadAll(client, &done, 1);
    const double t = Seconds(Clock::now() - start);
    ::close(client);
    Reap(sink);
    return double(total) / t;
}

struct Emulator {
    EmulatorLauncher launcher;
    KocHandle handle = 0;
    explicit Emulator(std::vector<std::string> extra) : launcher(Options(std::move(extra))) {}
    static EmulatorOptions Options(std::vector<std::string> extra)
    {
        EmulatorOptions o;
        o.extraArgs = std::move(extra);
        return o;
    }
    bool Start()
    {
        std::string error;
        if (!launcher.Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        const ConnectionRecord r = launcher.TcpRecord();
        return koc_CommOn(&handle, 0, &r) == KOC_OK;
    }
    ~Emulator()
    {
        if (handle)
            koc_CommOff(handle);
    }
};

std::vector<uint8_t> Block(size_t size)
{
    std::vector<uint8_t> b;
    if (size <= 255) {
        b.push_back(static_cast<uint8_t>(size));
    } else {
        b = {0x00, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)};
    }
    b.push_back(0x22); // a plain command; the emulator answers with --reply-count bytes
    b.resize(b.size() + size - 1, 0x11);
    return b;
}

// Mean and longest koc_Send round trip; a negative mean when a send failed.
std::pair<double, double> LibraryRoundTrip(size_t size, int rounds)
{
    Emulator emu({"--reply-count", std::to_string(size)});
    if (!emu.Start())
        return {-1, -1};
    const auto block = Block(size);
    ReplyRecord reply;
    for (int i = 0; i < 50; ++i)
        koc_Send(emu.handle, &reply, block.data(), 0, 1, 0);
    double longest = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        if (koc_Send(emu.handle, &reply, block.data(), 0, 1, 0) != KOC_OK || reply.count != int32_t(size))
            return {-1, -1};
        longest = std::max(longest, Seconds(Clock::now() - t0));
    }
    return {Seconds(Clock::now() - start) / rounds, longest};
}

double g_transferSeconds = 0;

double LibraryDownload(size_t total)
{
    const std::string path = "/tmp/bench_library_download.ram";
    {
        std::ofstream f(path, std::ios::binary);
        std::vector<char> b(1 << 20);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 13);
        for (size_t sent = 0; sent < total; sent += b.size())
            f.write(b.data(), static_cast<std::streamsize>(std::min(b.size(), total - sent)));
    }
    Emulator emu({});
    if (!emu.Start())
        return -1;
    // The transfer ends when the device has acknowledged every byte (download at 100 %); what follows
    // is the device's own programming time, which no link can speed up.
    static Clock::time_point transferred;
    transferred = {};
    auto progress = [](ProgressInfo *info) -> int32_t {
        if (info->status == KOC_PROGRESS_DOWNLOAD && info->value == 100 && transferred == Clock::time_point{})
            transferred = Clock::now();
        return 0;
    };
    const auto start = Clock::now();
    const int32_t r = koc_DownloadBinary(emu.handle, progress, nullptr, path.c_str());
    const double t = Seconds(Clock::now() - start);
    g_transferSeconds = Seconds(transferred - start);
    ::unlink(path.c_str());
    if (static_cast<int16_t>(r) != KOC_OK) {
        std::fprintf(stderr, "download failed: %d\n", r);
        return -1;
    }
    return double(total) / t;
}

} // namespace

int main()
{
    std::printf("%-44s %12s %12s %8s %s\n", "measure", "library", "raw", "ratio", "goal");
    for (size_t size : {size_t(64), size_t(4096)}) {
        const int rounds = 3000;
        const double raw = RawRoundTrip(size, rounds);
        const auto [lib, longest] = LibraryRoundTrip(size, rounds);
        (void)longest;
        std::printf("koc_Send round trip %4zu bytes (us)            %12.1f %12.1f %8.2f <= 1.25\n", size, lib * 1e6,
                    raw * 1e6, lib / raw);
    }
    // 64 MiB is the goal's size; an emulator that takes less (it refuses files over its memory with
    // 10013) is measured with the largest size it takes, and the line says so.
    for (size_t mib : {size_t(64), size_t(16)}) {
        const size_t total = mib << 20;
        const double lib = LibraryDownload(total);
        if (lib < 0)
            continue;
        const double raw = RawStream(total);
        std::printf("koc_DownloadBinary %2zu MiB, whole call (MiB/s)  %12.1f %12.1f %8.2f >= 0.3\n", mib,
                    lib / (1 << 20), raw / (1 << 20), lib / raw);
        const double transfer = double(total) / g_transferSeconds;
        std::printf("koc_DownloadBinary %2zu MiB, transfer (MiB/s)    %12.1f %12.1f %8.2f >= 0.3\n", mib,
                    transfer / (1 << 20), raw / (1 << 20), transfer / raw);
        break;
    }
    const auto [mean, longest] = LibraryRoundTrip(64, 10000);
    std::printf("longest of 10,000 koc_Send round trips (ms)   %12.2f %12s %8s < 20 (mean %.3f ms)\n", longest * 1e3,
                "-", "-", mean * 1e3);
    return 0;
}
