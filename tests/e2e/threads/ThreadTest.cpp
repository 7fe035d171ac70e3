// The library from several threads: own handles side by side, one handle shared, transfers next to
// sends, the per-thread error detail and the trace callback changed under running calls. Run as
// well under ThreadSanitizer, which reports the races these cases would only sometimes show.
#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Deadlines are generous: under ThreadSanitizer every call is several times slower.
constexpr auto kDeadline = 60s;

// A flag one thread raises and others wait for, with a deadline.
class Signal {
public:
    void Raise()
    {
        {
            std::lock_guard lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// A firmware file of `size` bytes, its pattern drawn from its name, in `folder`.
std::string Firmware(TempFolder &folder, const std::string &name, size_t size)
{
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = char((i * 131 + name.size()) & 0xFF);
    return folder.Write(name, content);
}

// A short block the emulator echoes, tagged with its sender and its number, so that a reply that
// belongs to another thread's request shows.
std::vector<uint8_t> TaggedBlock(uint8_t sender, uint32_t number, size_t size = 64)
{
    std::vector<uint8_t> block(size + 1);
    block[0] = uint8_t(size);
    block[1] = 0x01; // no command of the device: the emulator answers with the block's own bytes
    block[2] = sender;
    block[3] = uint8_t(number >> 16);
    block[4] = uint8_t(number >> 8);
    block[5] = uint8_t(number);
    for (size_t i = 6; i <= size; ++i)
        block[i] = uint8_t(sender * 7 + number + i);
    return block;
}

// "" when the reply to `block` came back whole, else what went wrong.
std::string SendAndCheck(KocHandle handle, uint8_t sender, uint32_t number)
{
    const auto block = TaggedBlock(sender, number);
    ReplyRecord reply;
    const KocResult r = koc_Send(handle, &reply, block.data(), 0, 1, 0);
    if (r != KOC_OK)
        return "koc_Send gave " + std::to_string(r);
    if (reply.count != int32_t(block.size() - 1) || std::memcmp(reply.data, block.data() + 1, block.size() - 1) != 0)
        return "sender " + std::to_string(sender) + " request " + std::to_string(number) + " got another reply";
    return {};
}

// Errors found by worker threads, reported by the test's own thread (gtest's asserts are for it).
class Findings {
public:
    void Add(const std::string &finding)
    {
        if (finding.empty())
            return;
        std::lock_guard lock(m_mutex);
        m_list.push_back(finding);
    }
    std::string All()
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (size_t i = 0; i < m_list.size() && i < 20; ++i)
            text += m_list[i] + "\n";
        return text;
    }
    bool Empty()
    {
        std::lock_guard lock(m_mutex);
        return m_list.empty();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_list;
};

// Calls the progress callback a download makes: `during` runs inside it, on the download's thread.
struct ProgressProbe {
    std::function<void(const ProgressInfo &)> during;
    static int32_t Callback(ProgressInfo *info)
    {
        auto *self = static_cast<ProgressProbe *>(info->context);
        if (self->during)
            self->during(*info);
        return 0;
    }
};

class LibraryThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartUnits(1)); }
    void TearDown() override { m_units.clear(); }

    // Interfaces of their own: an interface runs one download at a time, so transfers that are
    // meant to run side by side go to different units.
    ::testing::AssertionResult StartUnits(size_t count)
    {
        while (m_units.size() < count) {
            EmulatorOptions options;
            options.setEnvironment = false;
            m_units.push_back(std::make_unique<EmulatorLauncher>(options));
            const ::testing::AssertionResult started = Started(*m_units.back());
            if (!started)
                return started;
        }
        return ::testing::AssertionSuccess();
    }

    KocHandle Open(KocResult *result = nullptr, size_t unit = 0)
    {
        const ConnectionRecord record = m_units.at(unit)->TcpRecord();
        KocHandle handle = 0;
        const KocResult r = koc_CommOn(&handle, 0, &record);
        if (result)
            *result = r;
        return handle;
    }

    std::vector<std::unique_ptr<EmulatorLauncher>> m_units;
    TempFolder m_files;
};

class OwnHandles : public LibraryThreads, public ::testing::WithParamInterface<int> { };

INSTANTIATE_TEST_SUITE_P(Threads, OwnHandles, ::testing::Values(2, 4, 8),
                         [](const auto &info) { return std::to_string(info.param) + "Threads"; });

// Each thread opens, identifies, sends, downloads and closes its own handle, round after round:
// the handle table and every connection's state change under the others.
TEST_P(OwnHandles, OpenUseAndCloseSideBySide)
{
    const std::string firmware = Firmware(m_files, "own.ram", 48 * 1024);
    ASSERT_TRUE(StartUnits(size_t(GetParam())));
    Findings findings;
    std::vector<std::thread> threads;
    for (int t = 0; t < GetParam(); ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < 4; ++round) {
                KocResult r = KOC_OK;
                const KocHandle h = Open(&r, size_t(t));
                if (r != KOC_OK) {
                    findings.Add("koc_CommOn gave " + std::to_string(r));
                    continue;
                }
                InterfaceInfo info{};
                if (!(koc_GetInterfaceInfo(h, &info) & 0xFF) || std::string(info.serialNumber) != "4711")
                    findings.Add("identity not read");
                for (uint32_t n = 0; n < 20; ++n)
                    findings.Add(SendAndCheck(h, uint8_t(t), round * 100 + n));
                if ((round + t) % 2 == 0) {
                    const int32_t d = int16_t(koc_DownloadBinary(h, nullptr, nullptr, firmware.c_str()));
                    if (d != KOC_OK)
                        findings.Add("download gave " + std::to_string(d));
                }
                if (koc_CommOff(h) != KOC_OK)
                    findings.Add("koc_CommOff failed");
                ReplyRecord reply;
                const auto block = TaggedBlock(uint8_t(t), 0);
                if (koc_Send(h, &reply, block.data(), 0, 1, 0) != KOC_ERR_NOT_CONNECTED)
                    findings.Add("a closed handle still answered");
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_TRUE(findings.Empty()) << findings.All();
}

// Senders, a downloader, a licence reader and the flash erase on one handle: each call waits for
// the one before it, so every reply reaches the thread that asked.
TEST_F(LibraryThreads, OneSharedHandleKeepsRepliesApart)
{
    const KocHandle shared = Open();
    ASSERT_NE(shared, 0u);
    const std::string firmware = Firmware(m_files, "shared.ram", 64 * 1024);
    Findings findings;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t n = 0; n < 150; ++n)
                findings.Add(SendAndCheck(shared, uint8_t(t), n));
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
            const int32_t d = int16_t(koc_DownloadBinary(shared, nullptr, nullptr, firmware.c_str()));
            if (d != KOC_OK)
                findings.Add("download on the shared handle gave " + std::to_string(d));
        }
        if (const KocResult e = koc_ClearUserFlash(shared, nullptr, nullptr); e != KOC_OK)
            findings.Add("erase on the shared handle gave " + std::to_string(e));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            uint32_t length = 0;
            char text[4096];
            const KocResult r = koc_GetLicenceInformation(shared, &length, sizeof text, text);
            if (r != KOC_OK || std::strlen(text) != length)
                findings.Add("licence read gave " + std::to_string(r));
        }
    });
    for (auto &thread : threads)
        thread.join();
    EXPECT_TRUE(findings.Empty()) << findings.All();
    EXPECT_EQ(koc_CommOff(shared), KOC_OK);
}

// While one handle's download is calling back, a download and an erase on another handle run to
// their end: a transfer belongs to its connection, not to the process.
TEST_F(LibraryThreads, ATransferDoesNotHoldUpAnotherHandle)
{
    ASSERT_TRUE(StartUnits(2));
    const KocHandle first = Open();
    const KocHandle second = Open(nullptr, 1);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    const std::string firmware = Firmware(m_files, "parallel.ram", 64 * 1024);

    Signal firstRunning, secondDone;
    bool secondFinishedInside = false;
    ProgressProbe probe;
    probe.during = [&](const ProgressInfo &info) {
        if (info.status != KOC_PROGRESS_DOWNLOAD || secondFinishedInside)
            return;
        firstRunning.Raise();
        secondFinishedInside = secondDone.Wait();
    };
    int32_t secondDownload = -1;
    KocResult secondErase = -1;
    std::thread other([&] {
        if (!firstRunning.Wait())
            return;
        secondDownload = int16_t(koc_DownloadBinary(second, nullptr, nullptr, firmware.c_str()));
        secondErase = koc_ClearUserFlash(second, nullptr, nullptr);
        secondDone.Raise();
    });
    const int32_t firstDownload =
        int16_t(koc_DownloadBinary(first, &ProgressProbe::Callback, &probe, firmware.c_str()));
    firstRunning.Raise(); // lets the other thread end if the callback never ran
    other.join();

    EXPECT_EQ(firstDownload, KOC_OK);
    EXPECT_EQ(secondDownload, KOC_OK);
    EXPECT_EQ(secondErase, KOC_OK);
    EXPECT_TRUE(secondFinishedInside) << "the second handle's transfer waited for the first one";
    koc_CommOff(first);
    koc_CommOff(second);
}

// koc_CommOff from another thread waits for the handle's running download: it neither cuts the
// transfer nor pulls the connection away under it; later calls find the handle closed.
TEST_F(LibraryThreads, ClosingFromAnotherThreadWaitsForTheRunningCall)
{
    const KocHandle handle = Open();
    ASSERT_NE(handle, 0u);
    const std::string firmware = Firmware(m_files, "closing.ram", 256 * 1024);
    Signal running;
    ProgressProbe probe;
    probe.during = [&](const ProgressInfo &info) {
        if (info.status == KOC_PROGRESS_DOWNLOAD)
            running.Raise();
    };
    int32_t download = -1;
    std::thread downloader([&] {
        download = int16_t(koc_DownloadBinary(handle, &ProgressProbe::Callback, &probe, firmware.c_str()));
        running.Raise();
    });
    ASSERT_TRUE(running.Wait());
    const KocResult closed = koc_CommOff(handle);
    downloader.join();
    EXPECT_EQ(closed, KOC_OK);
    EXPECT_EQ(download, KOC_OK);
    EXPECT_EQ(koc_CommOff(handle), KOC_ERR_NOT_CONNECTED);
    InterfaceInfo info;
    EXPECT_EQ(koc_GetInterfaceInfo(handle, &info) & 0xFF, 0);
}

// Each thread reads the reason of its own failed open, even after another thread's open failed
// differently or succeeded.
TEST_F(LibraryThreads, LastErrorDetailIsPerThread)
{
    constexpr int kThreads = 4;
    std::atomic<int> failed = 0;
    Signal allFailed, oneConnected;
    Findings findings;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string server = "rack-unit-" + std::to_string(t);
            ConnectionRecord record{};
            record.kind = KOC_KIND_TCP;
            record.tcpPort = 0; // refused before any name is looked up
            record.server = server.c_str();
            KocHandle h = 0;
            if (koc_CommOn(&h, 0, &record) != KOC_ERR_INVALID_PORT)
                findings.Add("port 0 was not refused");
            if (++failed == kThreads)
                allFailed.Raise();
            if (!allFailed.Wait())
                return;
            if (t == 0) {
                // A success clears this thread's detail only.
                const KocHandle ok = Open();
                if (ok == 0)
                    findings.Add("could not connect");
                koc_CommOff(ok);
                char text[256] = "x";
                koc_GetLastErrorDetail(text, sizeof text, nullptr);
                if (text[0] != '\0')
                    findings.Add(std::string("detail after a success: ") + text);
                oneConnected.Raise();
                return;
            }
            if (!oneConnected.Wait())
                return;
            char text[256] = "";
            int32_t osError = -1;
            koc_GetLastErrorDetail(text, sizeof text, &osError);
            if (std::string(text).find(server + ":0") == std::string::npos)
                findings.Add(server + " read the detail \"" + text + "\"");
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_TRUE(findings.Empty()) << findings.All();
}

// The trace is set and removed again and again while other threads send: no delivery runs after
// removal has returned (the callback's user data may go then), and frames are delivered meanwhile.
TEST_F(LibraryThreads, TraceChangesWhileOthersSend)
{
    struct Counter {
        std::atomic<int> inside = 0;
        std::atomic<long> frames = 0;
        std::atomic<long> same = 0;
        static void Callback(const KocTraceFrame *frame, void *user)
        {
            auto *self = static_cast<Counter *>(user);
            ++self->inside;
            // Touches the payload, which must stay valid for the length of the call.
            if (frame->size && frame->payload[frame->size - 1] == frame->payload[0])
                self->same.fetch_add(1, std::memory_order_relaxed);
            ++self->frames;
            --self->inside;
        }
    };
    std::atomic<bool> stop = false;
    Findings findings;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            const KocHandle h = Open();
            if (h == 0) {
                findings.Add("could not connect");
                return;
            }
            for (uint32_t n = 0; !stop; ++n)
                findings.Add(SendAndCheck(h, uint8_t(t), n));
            koc_CommOff(h);
        });
    }
    long delivered = 0;
    const auto deadline = Clock::now() + kDeadline;
    for (int i = 0; i < 200 || (delivered == 0 && Clock::now() < deadline); ++i) {
        auto counter = std::make_unique<Counter>();
        ASSERT_EQ(koc_SetTraceCallback(&Counter::Callback, counter.get()), KOC_OK);
        std::this_thread::yield();
        ASSERT_EQ(koc_SetTraceCallback(nullptr, nullptr), KOC_OK);
        EXPECT_EQ(counter->inside.load(), 0) << "a delivery outlived the removal of its callback";
        delivered += counter->frames;
        // `counter` goes now; a late delivery would use freed memory.
    }
    stop = true;
    for (auto &thread : senders)
        thread.join();
    EXPECT_GT(delivered, 0);
    EXPECT_TRUE(findings.Empty()) << findings.All();
}

// A trace callback may not change the trace (it would wait for itself); it is told so.
TEST_F(LibraryThreads, TheTraceCannotBeChangedFromItsOwnCallback)
{
    struct Probe {
        KocResult inner = -1;
        static void Callback(const KocTraceFrame *, void *user)
        {
            auto *self = static_cast<Probe *>(user);
            if (self->inner == -1)
                self->inner = koc_SetTraceCallback(nullptr, nullptr);
        }
    } probe;
    const KocHandle h = Open();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(koc_SetTraceCallback(&Probe::Callback, &probe), KOC_OK);
    EXPECT_EQ(SendAndCheck(h, 1, 1), "");
    EXPECT_EQ(koc_SetTraceCallback(nullptr, nullptr), KOC_OK);
    EXPECT_EQ(probe.inner, KOC_ERR_GENERAL);
    koc_CommOff(h);
}

// The trace callback may close its own handle, on the frame going out as on the one coming in: the
// running call ends without harm and the handle is closed afterwards.
TEST_F(LibraryThreads, TheTraceCallbackMayCloseItsHandle)
{
    for (const int32_t direction : {KOC_TRACE_SENT, KOC_TRACE_RECEIVED}) {
        struct Closer {
            KocHandle handle = 0;
            int32_t direction = 0;
            KocResult closed = -1;
            static void Callback(const KocTraceFrame *frame, void *user)
            {
                auto *self = static_cast<Closer *>(user);
                if (frame->direction == self->direction && self->closed == -1)
                    self->closed = koc_CommOff(self->handle);
            }
        } closer;
        closer.handle = Open();
        closer.direction = direction;
        ASSERT_NE(closer.handle, 0u);
        ASSERT_EQ(koc_SetTraceCallback(&Closer::Callback, &closer), KOC_OK);
        const auto block = TaggedBlock(1, 1);
        ReplyRecord reply;
        koc_Send(closer.handle, &reply, block.data(), 0, 1, 0);
        ASSERT_EQ(koc_SetTraceCallback(nullptr, nullptr), KOC_OK);
        EXPECT_EQ(closer.closed, KOC_OK) << "direction " << direction;
        EXPECT_EQ(koc_Send(closer.handle, &reply, block.data(), 0, 1, 0), KOC_ERR_NOT_CONNECTED);
    }
}

} // namespace
