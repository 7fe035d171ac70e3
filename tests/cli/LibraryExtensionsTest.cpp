// The device library's extensions for front ends: the OS detail of a failed open, the frame
// trace, the time-out of new connections and the interrupt flag, including the bogus arguments
// every koc_ function must survive.
#include "device/korComm2.h"
#include "tests/support/EmulatorTesting.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The buffer starts as "unchanged", so a call that writes nothing shows up in the comparison;
// osError is optional.
std::string Detail(int32_t *osError = nullptr)
{
    char text[256] = "unchanged";
    EXPECT_EQ(koc_GetLastErrorDetail(text, sizeof text, osError), KOC_OK);
    return text;
}

TEST(LastErrorDetail, NamesTheOsReasonAndThePath)
{
    ::setenv("KORCOMM_COM7", "/nonexistent/ttyUSB0", 1);
    ConnectionRecord record{};
    record.kind = KOC_KIND_SERIAL;
    // Index 6 is COM7, counted from zero, so the environment variable above sends the open to a
    // path that does not exist.
    record.serialPortIndex = 6;
    KocHandle h = 0;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_PORT_UNAVAILABLE);
    int32_t osError = -1;
    // The detail is the OS text, a colon, then the path, while osError carries the errno value.
    EXPECT_EQ(Detail(&osError), "No such file or directory: /nonexistent/ttyUSB0");
    EXPECT_EQ(osError, ENOENT);
    ::unsetenv("KORCOMM_COM7");
}

TEST(LastErrorDetail, RefusedServerAndABadPortNumber)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    ConnectionRecord record = emulator.TcpRecord();
    const uint32_t port = record.tcpPort;
    // Stopping the emulator after taking its record leaves a port nobody listens on, so the
    // connect is refused.
    emulator.Stop();
    KocHandle h = 0;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_TCP_INIT);
    int32_t osError = 0;
    EXPECT_EQ(Detail(&osError), "Connection refused: 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(osError, ECONNREFUSED);

    // No OS reason behind a bad port number: the words of the result, and errno 0.
    record.tcpPort = 0;
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_INVALID_PORT);
    EXPECT_EQ(Detail(&osError), "Invalid TCP port: 127.0.0.1:0");
    EXPECT_EQ(osError, 0);
}

TEST(LastErrorDetail, ASuccessfulOpenClearsItAndBogusArgumentsAreRefused)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    ConnectionRecord bad = emulator.TcpRecord();
    bad.tcpPort = 0;
    KocHandle h = 0;
    // The result is ignored; this call only leaves a detail behind.
    koc_CommOn(&h, 0, &bad);
    EXPECT_NE(Detail(), "");
    const ConnectionRecord good = emulator.TcpRecord();
    ASSERT_EQ(koc_CommOn(&h, 0, &good), KOC_OK);
    int32_t osError = -1;
    // A successful open resets the detail to empty and osError to 0.
    EXPECT_EQ(Detail(&osError), "");
    EXPECT_EQ(osError, 0);
    koc_CommOff(h);

    char small[4];
    koc_CommOn(&h, 0, &bad);
    EXPECT_EQ(koc_GetLastErrorDetail(small, sizeof small, nullptr), KOC_OK);
    // Four bytes hold three characters plus the terminator.
    EXPECT_STREQ(small, "Inv"); // cut to the buffer, always terminated
    // A null buffer is accepted only with size 0, which just fetches osError; null with a size, or
    // a buffer with size 0, is refused.
    EXPECT_EQ(koc_GetLastErrorDetail(nullptr, 0, &osError), KOC_OK);
    EXPECT_EQ(koc_GetLastErrorDetail(nullptr, 10, nullptr), KOC_ERR_GENERAL);
    EXPECT_EQ(koc_GetLastErrorDetail(small, 0, nullptr), KOC_ERR_GENERAL);
}

// Parallel vectors with one entry per traced frame, index i describing the i-th frame.
struct Seen {
    std::vector<int> directions;
    std::vector<uint32_t> types;
    std::vector<std::vector<uint8_t>> payloads;
};

void Collect(const KocTraceFrame *frame, void *user)
{
    auto *seen = static_cast<Seen *>(user);
    seen->directions.push_back(frame->direction);
    seen->types.push_back(frame->type);
    // Copies the payload bytes out of the frame, so they remain after the callback returns.
    seen->payloads.emplace_back(frame->payload, frame->payload + frame->size);
}

TEST(TraceCallback, SeesEveryFrameBothWaysUntilItIsReset)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    Seen seen;
    ASSERT_EQ(koc_SetTraceCallback(&Collect, &seen), KOC_OK);
    const ConnectionRecord record = emulator.TcpRecord();
    KocHandle h = 0;
    ASSERT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
    const uint8_t block[] = {2, 0x22, 0x7f};
    ReplyRecord reply{};
    ASSERT_EQ(koc_Send(h, &reply, block, 0, 1, 0), KOC_OK);
    // The callback is set before koc_CommOn, so the first sent and received pair comes from
    // opening the connection and the second from the Send.
    ASSERT_EQ(seen.directions,
              (std::vector<int>{KOC_TRACE_SENT, KOC_TRACE_RECEIVED, KOC_TRACE_SENT, KOC_TRACE_RECEIVED}));
    // The traced payload of the command is the block without its leading 2.
    EXPECT_EQ(seen.payloads[2], (std::vector<uint8_t>{0x22, 0x7f}));
    // The reply's type is the command's type with bit 0x80 set.
    EXPECT_EQ(seen.types[3], seen.types[2] | 0x80u);

    // A null callback switches tracing off, so the next Send adds no entries and the count stays
    // at 4.
    ASSERT_EQ(koc_SetTraceCallback(nullptr, &seen), KOC_OK);
    ASSERT_EQ(koc_Send(h, &reply, block, 0, 1, 0), KOC_OK);
    EXPECT_EQ(seen.directions.size(), 4u);
    koc_CommOff(h);
}

TEST(LibraryVersion, IsTheProjectsVersion)
{
    EXPECT_STREQ(koc_GetLibraryVersion(), ROZ_PROJECT_VERSION);
}

TEST(DefaultTimeout, CoversTheGreetingOfTheNextConnections)
{
    // Zero and negative defaults are refused.
    EXPECT_EQ(koc_SetDefaultTimeout(0), KOC_ERR_GENERAL);
    EXPECT_EQ(koc_SetDefaultTimeout(-5), KOC_ERR_GENERAL);
    EmulatorOptions options;
    options.extraArgs = {"--delay-ms", "2500"}; // every frame later than the usual 2 s
    EmulatorLauncher emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.Start(&error)) << error;
    const ConnectionRecord record = emulator.TcpRecord();
    KocHandle h = 0;
    // 6000 ms covers the emulator's 2500 ms delay; 2000 ms below does not, so that greeting times
    // out.
    ASSERT_EQ(koc_SetDefaultTimeout(6000), KOC_OK);
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
    koc_CommOff(h);
    ASSERT_EQ(koc_SetDefaultTimeout(2000), KOC_OK);
    EXPECT_EQ(koc_CommOn(&h, 0, &record), KOC_ERR_TIMEOUT);
}

// The library polls this flag; volatile because a signal handler writes it.
volatile int g_interrupt = 0;
std::atomic<bool> g_setFlagOnSignal{false};

void OnUsr1(int)
{
    // In the test's first phase the handler returns without touching the flag, so the signal only
    // interrupts the wait.
    if (g_setFlagOnSignal)
        g_interrupt = 1;
}

// A reply that never comes, and signals to this thread every 20 ms while koc_Send waits for it.
KocResult SendWhileSignalled(KocHandle h, std::chrono::milliseconds *took)
{
    // The caller's thread is captured so that SIGUSR1 hits the thread blocked in koc_Send.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Checks done again after sleeping, so no signal is sent once the signaller has been
            // told to stop.
            if (!done)
                pthread_kill(waiter, SIGUSR1);
        }
    });
    const uint8_t block[] = {0x02, 0x33, 0x01};
    ReplyRecord reply{};
    const auto start = std::chrono::steady_clock::now();
    const KocResult r = koc_Send(h, &reply, block, 0, 1, 0);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Set only after the time is measured; the signaller then leaves its loop and join returns.
    done = true;
    signaller.join();
    return r;
}

TEST(InterruptFlag, EndsAWaitOnlyOnceTheHostHasSetIt)
{
    struct sigaction action { };
    action.sa_handler = &OnUsr1;
    sigemptyset(&action.sa_mask);
    struct sigaction before { };
    // The previous handler is saved in before and restored at the end of the test.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    EmulatorOptions options;
    // The emulator is told to ignore command 33, which the block sent by SendWhileSignalled is
    // meant to hit, so its reply never comes.
    options.extraArgs = {"--ignore-command", "33"};
    EmulatorLauncher emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.Start(&error)) << error;
    const ConnectionRecord record = emulator.TcpRecord();
    ASSERT_EQ(koc_SetInterruptFlag(&g_interrupt), KOC_OK);

    // Signals that leave the flag alone (a child ended, a window resized) do not end the wait.
    KocHandle h = 0;
    ASSERT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
    ASSERT_EQ(koc_SetSerialTimeout(h, 600), KOC_OK);
    std::chrono::milliseconds took{};
    EXPECT_EQ(SendWhileSignalled(h, &took), KOC_ERR_TIMEOUT);
    // At 600 ms with a signal every 20 ms, about 30 signals arrive, yet the wait still runs to its
    // time-out.
    EXPECT_GE(took.count(), 550);
    koc_CommOff(h);

    // The host's Ctrl-C: the wait of a minute ends with the signal, and the connection is given up.
    ASSERT_EQ(koc_CommOn(&h, 0, &record), KOC_OK);
    ASSERT_EQ(koc_SetSerialTimeout(h, 60000), KOC_OK);
    // From now on each signal sets the flag.
    g_setFlagOnSignal = true;
    EXPECT_EQ(SendWhileSignalled(h, &took), KOC_ERR_CONNECTION_LOST);
    // Far below the 60000 ms time-out, so the flag ended the wait.
    EXPECT_LT(took.count(), 30000);
    const uint8_t echo[] = {0x02, 0x22, 0x01};
    ReplyRecord reply{};
    // After an interrupt the handle stays unusable: even a different command fails with connection
    // lost.
    EXPECT_EQ(koc_Send(h, &reply, echo, 0, 1, 0), KOC_ERR_CONNECTION_LOST);
    koc_CommOff(h);

    // Restores the process-wide state (flag, handler, default time-out) so later tests in the same
    // binary start clean.
    koc_SetInterruptFlag(nullptr);
    g_setFlagOnSignal = false;
    g_interrupt = 0;
    koc_SetDefaultTimeout(2000);
    sigaction(SIGUSR1, &before, nullptr);
}

} // namespace
