// Parameter scripts through the real library against the emulator: the sample
// a newcomer runs first, and failures as the Parameter page gets to see them.
#include "device/korComm2.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/Links.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// "6@12 text", "7@17 text", "4@20 22 f1 90 | 22 00", "5@3 10054".
void Record(ScriptEvent *event, void *user)
{
    // user is the std::vector<std::string> passed to koc_RunScript. Each event appends one entry
    // of the form "kind@line ".
    auto &log = *static_cast<std::vector<std::string> *>(user);
    std::string entry = std::to_string(event->kind) + "@" + std::to_string(event->line) + " ";
    // Reply events list their data bytes in hex, at most KOC_REPLY_DATA_MAX of them, followed by
    // "| " and the two trailer bytes.
    if (event->kind == KOC_SCRIPT_EVENT_REPLY && event->reply) {
        // Eight bytes hold the longest piece written: "| 22 00" is 7 characters plus the
        // terminating NUL.
        char pair[8];
        const ReplyRecord &reply = *event->reply;
        for (int32_t i = 0; i < reply.count && i < KOC_REPLY_DATA_MAX; ++i) {
            std::snprintf(pair, sizeof pair, "%02x ", reply.data[i]);
            entry += pair;
        }
        std::snprintf(pair, sizeof pair, "| %02x %02x", reply.trailer[0], reply.trailer[1]);
        entry += pair;
    } else if (event->kind == KOC_SCRIPT_EVENT_ERROR) {
        entry += std::to_string(event->errorCode);
    } else if (event->text) {
        entry += event->text;
    }
    log.push_back(entry);
}

// Each parameter starts its own emulator with only the matching link enabled and opens one
// connection through it.
class ScriptOverLink : public testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        EmulatorOptions options;
        options.tcp = GetParam() == Link::Tcp;
        options.pty = GetParam() == Link::Serial;
        options.usb = GetParam() == Link::Usb;
        // COM number used for the emulator's pty; the serial record for Link::Serial refers to it.
        options.comPort = 5;
        m_emulator = std::make_unique<EmulatorLauncher>(options);
        ASSERT_TRUE(Started(*m_emulator));
        const ConnectionRecord record = GetParam() == Link::Tcp ? m_emulator->TcpRecord()
            : GetParam() == Link::Usb                           ? m_emulator->UsbRecord()
                                                                : m_emulator->SerialRecord();
        ASSERT_EQ(koc_CommOn(&m_handle, 0, &record), KOC_OK);
    }

    void TearDown() override
    {
        if (m_handle)
            koc_CommOff(m_handle);
    }

    // m_line is reset to -1, so every expectation on it sees a value the library wrote during this
    // run.
    int32_t Run(const std::string &script)
    {
        m_log.clear();
        m_line = -1;
        return koc_RunScript(m_handle, script.c_str(), Record, &m_log, &m_line);
    }

    std::unique_ptr<EmulatorLauncher> m_emulator;
    KocHandle m_handle = 0;
    std::vector<std::string> m_log;
    int32_t m_line = -1;
};

TEST_P(ScriptOverLink, SampleScriptRunsWithoutError)
{
    // Binary mode keeps the file's line endings as they are on disk.
    std::ifstream file(ROZ_SAMPLE_SCRIPT, std::ios::binary);
    ASSERT_TRUE(file) << ROZ_SAMPLE_SCRIPT;
    const std::string sample((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    EXPECT_EQ(Run(sample), KOC_OK);
    // After a successful run, the line out-parameter is 0.
    EXPECT_EQ(m_line, 0);
    // The emulator echoes a block it has no command for, with the command byte
    // and "accepted" as its two status bytes.
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"6@12 Parametertest startet", "7@17 param 0x1000 = 1234",
                                        "4@20 22 f1 90 | 22 00", "6@28 Parametertest fertig"}));
}

// One script with the result code, failure line and event log it must produce.
struct FailureCase {
    const char *name;
    std::string script;
    int32_t code;
    int32_t line;
    std::vector<std::string> log;
};

// What the Parameter page shows as "Error %d in line: %d": the library's own
// checks and the interface's refusals, each on its line.
TEST_P(ScriptOverLink, FailuresEndTheRunOnTheirLine)
{
    // All cases run in order on the same emulator and connection. The last case reads 0x1001 on a
    // freshly started emulator and finds 0, which shows that the refused third run never applied
    // its SETPARAM line.
    const std::vector<FailureCase> cases = {
        {"reply differs", "SEND 22 01\r\nEXPECT 22 02\r\nPRINT nie", 10054, 2, {"4@1 22 01 | 22 00", "5@2 10054"}},
        {"unknown parameter", "PRINT a\r\nGETPARAM 0x7777\r\nPRINT nie", 10058, 2, {"6@1 a", "5@2 10058"}},
        {"unknown command, nothing sent", "SETPARAM 0x1001 5\r\nSENDE 01\r\n", 10053, 2, {"5@2 10053"}},
        {"parameter untouched by the failed run", "GETPARAM 0x1001", 0, 0, {"7@1 param 0x1001 = 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.script), c.code);
        EXPECT_EQ(m_line, c.line);
        EXPECT_EQ(m_log, c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ScriptOverLink, testing::Values(Link::Tcp, Link::Serial, Link::Usb), LinkParamName);

// An interface that never answers: the library's time-out ends the run on the
// line of the block, the lines before it have happened.
TEST(ScriptTimeout, UnansweredBlockEndsTheRunWithTheTimeoutCode)
{
    EmulatorOptions options;
    options.extraArgs = {"--ignore-command", "33"};
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    const ConnectionRecord record = emulator.TcpRecord();
    KocHandle handle = 0;
    ASSERT_EQ(koc_CommOn(&handle, 0, &record), KOC_OK);
    // 300 ms keeps the wait for the ignored block short. The result of this call is not checked.
    koc_SetSerialTimeout(handle, 300);

    std::vector<std::string> log;
    int32_t line = -1;
    EXPECT_EQ(koc_RunScript(handle, "SEND 22\r\n\r\nSEND 33 01\r\nPRINT nie\r\n", Record, &log, &line),
              KOC_ERR_TIMEOUT);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"4@1 22 | 22 00", "5@3 10001"}));
    koc_CommOff(handle);
}

TEST(ScriptWithoutConnection, HandleZeroRunsNothing)
{
    std::vector<std::string> log;
    int32_t line = -1;
    const int32_t result = koc_RunScript(0, "PRINT a\r\n", Record, &log, &line);
    EXPECT_NE(result, KOC_OK);
    EXPECT_EQ(line, 0);
    // rfind with position 0 tests for the prefix only. Kind 6 is the event PRINT produces, as "6@1
    // a" in the failure cases shows.
    for (const std::string &entry : log)
        EXPECT_EQ(entry.rfind("6@", 0), std::string::npos) << "the script ran: " << entry;
}

} // namespace
