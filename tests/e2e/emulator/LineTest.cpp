// vuplus-emu as a raw client sees it on a serial line and on its sockets: back in step after any
// damage to a request, no lock-out by idle peers, and the word for a peer of the old protocol.
#include "tests/e2e/emulator/Helpers.h"
#include "tests/support/EmulatorTesting.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace kp = korcomm::protocol;

int OpenLine(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int ConnectTcp(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const Bytes &bytes)
{
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Reads frames until one answers `request` or the deadline passes.
bool AwaitReply(int fd, uint32_t request, int timeoutMs, kp::Frame *out = nullptr)
{
    kp::FrameDecoder decoder(kp::FrameDecoder::Mode::Line);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        size_t at = 0;
        for (;;) {
            size_t used = 0;
            const auto r = decoder.Feed(buffer + at, static_cast<size_t>(n) - at, &used);
            at += used;
            if (r == kp::FrameDecoder::Result::Frame && decoder.frame().request == request) {
                if (out)
                    *out = decoder.frame();
                return true;
            }
            if (r == kp::FrameDecoder::Result::NeedMore && at == static_cast<size_t>(n) && !decoder.pending())
                break;
        }
    }
}

Bytes Hello(uint32_t request)
{
    return kp::EncodeFrame(kp::kHello, request, kp::BuildHelloRequest({kp::kVersion, kp::kVersion}));
}

Bytes Echo(uint32_t request)
{
    return kp::EncodeFrame(kp::kSend, request, Bytes{0x22, 0x55});
}

TEST(SerialLine, TheEmulatorIsBackInStepAfterDamageFromTheClient)
{
    Device device(Link::Serial);
    ASSERT_TRUE(Started(device.emu()));
    struct Case {
        const char *what;
        std::function<Bytes()> damage;
        bool pause; // the line falls silent after the damage
    };
    const std::vector<Case> cases = {
        {"damaged length",
         [] {
             Bytes b = Echo(10);
             b[9] = 0xEA; // about 60,000 bytes claimed, within the bound
             return b;
         },
         false},
        {"damaged CRC",
         [] {
             Bytes b = Echo(10);
             b.back() ^= 0x01;
             return b;
         },
         false},
        {"garbage before a frame", [] { return Bytes{0x00, 'K', 0xFF, 'K', 'C', 0x02, 0x10, 0x7E}; }, false},
        {"half a header then silence",
         [] {
             Bytes b = Echo(10);
             b.resize(kp::kHeaderSize / 2);
             return b;
         },
         true},
        {"a header and part of its payload then silence",
         [] {
             Bytes b = kp::EncodeFrame(kp::kSend, 10, Bytes(3000, 0x22));
             b.resize(kp::kHeaderSize + 100);
             return b;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = OpenLine(device.emu().ptyPath());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, Hello(1)));
        ASSERT_TRUE(AwaitReply(fd, 1, 3000));
        ASSERT_TRUE(WriteAll(fd, c.damage()));
        if (c.pause) {
            // The silence itself is the event under test: 20 ms drop a partial frame, this is well past.
            ::tcdrain(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(WriteAll(fd, Echo(11)));
        kp::Frame reply;
        EXPECT_TRUE(AwaitReply(fd, 11, 20 + 600, &reply)) << "not answered within the silence and a frame time";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 + 600));
        EXPECT_EQ(reply.type, kp::ReplyType(kp::kSend));
        ::close(fd);
    }
    EXPECT_TRUE(device.emu().Running());
}

TEST(IdlePeers, SixteenIdleConnectionsDoNotLockTheNextClientOut)
{
    // Silent ones, one that holds half a frame, one that trickles: none completes a frame, and none is
    // cut off for the newcomer either - there is room for more.
    Device device(Link::Tcp);
    ASSERT_TRUE(Started(device.emu()));
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        const int fd = ConnectTcp(device.emu().tcpPort());
        ASSERT_GE(fd, 0);
        if (i == 0) {
            const Bytes half = Hello(1);
            ASSERT_EQ(::send(fd, half.data(), 9, 0), 9);
        }
        if (i == 1) {
            ASSERT_EQ(::send(fd, "K", 1, 0), 1);
        }
        idle.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device.Connect());
    const auto served = std::chrono::steady_clock::now() - start;
    EXPECT_LT(served, std::chrono::milliseconds(1500));
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x07})).data, (Bytes{0x22, 0x07}));
    ASSERT_TRUE(WriteAll(idle[5], Hello(1)));
    EXPECT_TRUE(AwaitReply(idle[5], 1, 3000)) << "an idle peer was cut off for the newcomer";
    for (int fd : idle)
        ::close(fd);
}

TEST(IdlePeers, AFullDeviceRefusesTheNewcomerWithAReasonAndCutsNobody)
{
    // TCP and the USB bus share the places: filled over TCP, the device refuses a newcomer on USB too.
    Device device(Link::Usb, {}, 4711, true);
    ASSERT_TRUE(device.Connect());
    // Every place taken by a peer that greeted the device and then went quiet.
    std::vector<int> held;
    for (int i = 1; i < 64; ++i) {
        const int fd = ConnectTcp(device.emu().tcpPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, Hello(1)));
        ASSERT_TRUE(AwaitReply(fd, 1, 3000));
        held.push_back(fd);
    }
    const ConnectionRecord r = device.Record();
    KocHandle newcomer = 0;
    EXPECT_EQ(koc_CommOn(&newcomer, 0, &r), KOC_ERR_DEVICE_FULL);
    EXPECT_EQ(newcomer, 0);
    // Nobody was cut off to make room, neither the library's connection nor a quiet one.
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x09})).data, (Bytes{0x22, 0x09}));
    ASSERT_TRUE(WriteAll(held.front(), Echo(2)));
    EXPECT_TRUE(AwaitReply(held.front(), 2, 3000));
    // A place given up is the next one's.
    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(WaitFor([&] {
        KocHandle h = 0;
        if (koc_CommOn(&h, 0, &r) != KOC_OK)
            return false;
        koc_CommOff(h);
        return true;
    }));
    for (int fd : held)
        ::close(fd);
}

TEST(IdlePeers, PeersThatConnectAndNeverSpeakDoNotLockTheDevice)
{
    Device device(Link::Tcp);
    ASSERT_TRUE(device.Connect());
    std::vector<int> silent;
    for (int i = 1; i < 64; ++i) {
        const int fd = ConnectTcp(device.emu().tcpPort());
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Refused while they may still be about to greet, let in once they have had their time.
    const ConnectionRecord r = device.Record();
    KocHandle newcomer = 0;
    EXPECT_TRUE(WaitFor([&] { return koc_CommOn(&newcomer, 0, &r) == KOC_OK; }, 6000));
    EXPECT_EQ(Send(newcomer, ShortBlock({0x22, 0x0B})).data, (Bytes{0x22, 0x0B}));
    koc_CommOff(newcomer);
    // The one that made room was the silent one accepted first; the library's connection spoke and stays.
    EXPECT_TRUE(ClosedByPeer(silent.front()));
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x0C})).data, (Bytes{0x22, 0x0C}));
    for (int fd : silent)
        ::close(fd);
}

TEST(IdlePeers, TheIdleTimeOutHoldsWhateverPartOfAFrameThePeerLeft)
{
    Device device(Link::Tcp, {"--idle-timeout", "1"});
    std::string error;
    ASSERT_TRUE(device.emu().Start(&error)) << error;
    for (bool trickle : {false, true}) {
        const int fd = ConnectTcp(device.emu().tcpPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, Hello(1)));
        ASSERT_TRUE(AwaitReply(fd, 1, 3000));
        // Half a header, then nothing - or a byte every 0.3 s, never a whole frame.
        const Bytes next = Echo(2);
        size_t sent = 8;
        ASSERT_EQ(::send(fd, next.data(), sent, MSG_NOSIGNAL), static_cast<ssize_t>(sent));
        const auto start = std::chrono::steady_clock::now();
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 300) > 0) {
                char c;
                closed = ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
            } else if (trickle && sent + 1 < next.size()) {
                ::send(fd, next.data() + sent++, 1, MSG_NOSIGNAL);
            }
        }
        const auto after = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(closed) << (trickle ? "trickling" : "half a header");
        EXPECT_GE(after, std::chrono::milliseconds(800)) << (trickle ? "trickling" : "half a header");
        // Well before the 10 s a frame begun is given.
        EXPECT_LT(after, std::chrono::seconds(6)) << (trickle ? "trickling" : "half a header");
        ::close(fd);
    }
}

TEST(SharedDevice, WhileOneToolFlashesAnotherIsToldTheInterfaceIsBusy)
{
    Device device(Link::Tcp);
    ASSERT_TRUE(device.Connect());
    const int first = ConnectTcp(device.emu().tcpPort());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WriteAll(first, Hello(1)));
    ASSERT_TRUE(AwaitReply(first, 1, 3000));
    kp::DownloadBegin begin;
    begin.kind = 1;
    begin.totalSize = 100000;
    begin.name = "EINS.ram";
    ASSERT_TRUE(WriteAll(first, kp::EncodeFrame(kp::kDownloadBegin, 2, kp::BuildDownloadBegin(begin))));
    kp::Frame reply;
    ASSERT_TRUE(AwaitReply(first, 2, 3000, &reply));
    ASSERT_EQ(reply.type, kp::ReplyType(kp::kDownloadBegin));

    char path[] = "/tmp/ZWEI-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    const std::string content(5000, 'Z');
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
    const ProgressCallback quiet = [](ProgressInfo *) -> int32_t { return 0; };
    EXPECT_EQ(koc_DownloadBinary(device.handle, quiet, nullptr, path), KOC_ERR_DEVICE_BUSY);
    EXPECT_EQ(koc_ClearUserFlash(device.handle, quiet, nullptr), KOC_ERR_DEVICE_BUSY);
    EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x0A})).data, (Bytes{0x22, 0x0A})) << "the refusal broke nothing";
    // Once the first tool is gone, the second flashes.
    ::close(first);
    EXPECT_TRUE(WaitFor([&] { return koc_DownloadBinary(device.handle, quiet, nullptr, path) == KOC_OK; }));
    InterfaceInfo info{};
    koc_GetInterfaceInfo(device.handle, &info);
    EXPECT_EQ(std::string(info.firmwareName), std::string(path).substr(5));
    ::unlink(path);
}

TEST(IdlePeers, ASilentConnectionIsClosedAfterTheIdleTimeOut)
{
    Device device(Link::Tcp, {"--idle-timeout", "1"});
    ASSERT_TRUE(Started(device.emu()));
    const int fd = ConnectTcp(device.emu().tcpPort());
    ASSERT_GE(fd, 0);
    char c;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0; }, 4000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    ::close(fd);
    // One that keeps talking stays.
    ASSERT_TRUE(device.Connect());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Send(device.handle, ShortBlock({0x22, 0x08})).result, KOC_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
}

TEST(IdlePeers, APeerThatTricklesAFrameIsClosedAfterTheFrameBound)
{
    // A byte a second keeps the connection from being silent, but never completes a frame.
    Device device(Link::Tcp);
    ASSERT_TRUE(Started(device.emu()));
    const int fd = ConnectTcp(device.emu().tcpPort());
    ASSERT_GE(fd, 0);
    const Bytes hello = Hello(1);
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    char c;
    const bool closed = WaitFor(
        [&] {
            const auto due = std::chrono::seconds(sent);
            if (std::chrono::steady_clock::now() - start >= due && sent < hello.size() - 1) {
                ::send(fd, hello.data() + sent, 1, MSG_NOSIGNAL);
                ++sent;
            }
            return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        },
        15000);
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9500));
    ::close(fd);
}

TEST(OldProtocol, APeerOfVersionOneIsToldSoAndLetGo)
{
    Device device(Link::Tcp);
    ASSERT_TRUE(Started(device.emu()));
    const int fd = ConnectTcp(device.emu().tcpPort());
    ASSERT_GE(fd, 0);
    // A version-1 greeting: 12-byte header, one CRC over all at the end.
    Bytes hello{kp::kMagic0, kp::kMagic1, 1, kp::kHello, 1, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0};
    const uint32_t crc = kp::Crc32(hello);
    for (int i = 0; i < 4; ++i)
        hello.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    ASSERT_TRUE(WriteAll(fd, hello));
    Bytes got;
    uint8_t buffer[256];
    EXPECT_TRUE(WaitFor(
        [&] {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.insert(got.end(), buffer, buffer + n);
            return n == 0;
        },
        3000))
        << "the connection was not closed";
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[2], 1); // its own version
    EXPECT_EQ(got[3], kp::kError);
    EXPECT_EQ(got[12] | got[13] << 8, 10010);
    ::close(fd);
}

} // namespace
