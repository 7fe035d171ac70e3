// The interface goes away while a call waits for its answer (an adapter pulled, a device switched
// off): the call ends with "Keine Verbindung" at once, on every link, and does not burn the CPU
// while it waits.
#include "tests/e2e/library/LibraryFixture.h"

#include <cstring>
#include <thread>
#include <time.h>

namespace {

// Far longer than the calls below may take, so that a time-out cannot pass for a hang-up.
constexpr int kTimeoutMs = 8000;
constexpr int kPromptMs = 1500;

double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class HangUpOverLink : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, HangUpOverLink, KORCOMM_TEST_LINKS, LinkParamName);

struct Call {
    const char *what;
    std::function<int32_t(KocHandle, ProgressLog &)> run;
};

TEST_P(HangUpOverLink, APeerKilledDuringAWaitEndsTheCallWithConnectionLost)
{
    TempFolder folder;
    const std::string file = folder.Write("hang.ram", std::string(20000, 'h'));
    const std::vector<Call> calls = {
        {"send",
         [](KocHandle h, ProgressLog &) {
             ReplyRecord reply;
             const uint8_t block[] = {0x02, 0x40, 0x00};
             return koc_Send(h, &reply, block, 0, 1, 0);
         }},
        {"download",
         [&](KocHandle h, ProgressLog &log) {
             return static_cast<int32_t>(
                 static_cast<int16_t>(koc_DownloadBinary(h, &ProgressLog::Callback, &log, file.c_str())));
         }},
        {"erase", [](KocHandle h, ProgressLog &log) { return koc_ClearUserFlash(h, &ProgressLog::Callback, &log); }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        // The device answers the greeting and then nothing more: the call waits.
        Connected device(GetParam(), {"--mute-after-frames", "1"});
        ASSERT_TRUE(device.Start());
        ASSERT_EQ(koc_SetSerialTimeout(device.handle, kTimeoutMs), KOC_OK);
        // The device dies while the call is in its wait.
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            device.emu().Kill();
        });
        ProgressLog log;
        const auto start = std::chrono::steady_clock::now();
        const double cpuBefore = ThreadCpuMs();
        const int32_t r = call.run(device.handle, log);
        const double cpu = ThreadCpuMs() - cpuBefore;
        const auto elapsed = MillisecondsSince(start);
        killer.join();
        EXPECT_EQ(r, KOC_ERR_CONNECTION_LOST);
        EXPECT_LT(elapsed, 300 + kPromptMs);
        EXPECT_LT(cpu, 0.5 * static_cast<double>(elapsed)) << "the wait spun on the processor";
        // The handle says so from now on and closes safely.
        ReplyRecord reply;
        const uint8_t block[] = {0x01, 0x70};
        EXPECT_EQ(koc_Send(device.handle, &reply, block, 0, 1, 0), KOC_ERR_CONNECTION_LOST);
    }
}

} // namespace
