// The parameter-script language run against a fake device: what each line
// asks of the device, which events it reports, and how it fails.
#include "tests/unit/script/FakeScriptDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <string>
#include <vector>

using korcomm::RunScript;
using scripttest::FakeScriptDevice;
using scripttest::Hex;

namespace {

using Log = std::vector<std::string>;

// Both fields start at -1 so that a check fails if RunScript did not set them.
struct Outcome {
    int32_t result = -1;
    int32_t errorLine = -1;
    Log log; // device calls and events, in the order they happened
};

// Events go into the same log as the device calls. The record's fields that
// a kind does not use must stay empty, so the page never reads stale data.
void Record(ScriptEvent *event, void *user)
{
    // The user pointer is the Log that RunText passes, the same vector the fake device writes its
    // calls into.
    auto &log = *static_cast<Log *>(user);
    const std::string at = "@" + std::to_string(event->line) + " ";
    switch (event->kind) {
    case KOC_SCRIPT_EVENT_REPLY: {
        EXPECT_EQ(event->text, nullptr);
        ASSERT_NE(event->reply, nullptr);
        const int32_t count = event->reply->count;
        // The count is clamped to 0 through KOC_REPLY_DATA_MAX before printing, so a negative
        // count shows no bytes and a count of 5000 shows only the record's 4096, as the runtime
        // cases expect.
        const size_t shown = count < 0 ? 0 : count > KOC_REPLY_DATA_MAX ? size_t(KOC_REPLY_DATA_MAX) : size_t(count);
        log.push_back("reply" + at + Hex(event->reply->data, shown));
        break;
    }
    // Error events carry only their code, so both pointers must be null.
    case KOC_SCRIPT_EVENT_ERROR:
        EXPECT_EQ(event->text, nullptr);
        EXPECT_EQ(event->reply, nullptr);
        log.push_back("error" + at + std::to_string(event->errorCode));
        break;
    case KOC_SCRIPT_EVENT_MESSAGE:
    // PRINT produces message events and GETPARAM produces value events such as "param 0x0010 =
    // 1234"; both carry text and no reply or code.
    case KOC_SCRIPT_EVENT_VALUE:
        EXPECT_EQ(event->reply, nullptr);
        EXPECT_EQ(event->errorCode, 0);
        ASSERT_NE(event->text, nullptr);
        log.push_back((event->kind == KOC_SCRIPT_EVENT_MESSAGE ? "print" : "value") + at + event->text);
        break;
    // Any other kind fails the test instead of being silently ignored.
    default:
        ADD_FAILURE() << "unexpected event kind " << event->kind;
    }
}

// Runs a script with device calls and events going into one log, so their relative order can be
// compared.
Outcome RunText(FakeScriptDevice &device, const std::string &script)
{
    Outcome outcome;
    // The device is pointed at this run's log and pointed back at its own afterwards, so it never
    // keeps a pointer into the local Outcome once that is returned.
    device.log = &outcome.log;
    // A nonzero preset shows the engine really wrote the line, since a successful run must leave
    // 0.
    outcome.errorLine = 4711; // the engine must reset it
    outcome.result = RunScript(device, script.c_str(), Record, &outcome.log, &outcome.errorLine);
    device.log = &device.ownLog;
    return outcome;
}

// Returns count copies of pair, each followed by a blank, so Bytes(2) is "5a 5a " with a trailing
// blank.
std::string Bytes(int count, const char *pair = "5a")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(pair) + " ";
    return text;
}

struct LanguageCase {
    const char *name;
    std::string script;
    Log log;
};

TEST(ScriptLanguage, EachLineDoesWhatItSays)
{
    // No replies are queued in these cases, so the fake echoes each block's data and every reply
    // line repeats the bytes sent. The send entry shows the block the engine built: SEND gives a
    // one-byte count, and SENDLONG gives 00 and then a two-byte count.
    const std::vector<LanguageCase> cases = {
        {"short block", "SEND 40 01", {"send 02 40 01", "reply@1 40 01"}},
        {"long block", "SENDLONG 40 01", {"send 00 00 02 40 01", "reply@1 40 01"}},
        {"byte syntax of macros", "SEND 10 2 123", {"send 04 10 02 12 03", "reply@1 10 02 12 03"}},
        {"0x in a byte list is a byte 00", "SEND 0x12", {"send 02 00 12", "reply@1 00 12"}},
        {"commas separate bytes", "SEND 10,20;30", {"send 03 10 20 30", "reply@1 10 20 30"}},
        {"wait", "WAIT 250", {"wait 250"}},
        {"wait bounds", "WAIT 0\nWAIT 60000", {"wait 0", "wait 60000"}},
        {"set parameter, hex and decimal",
         "SETPARAM 0x0010 1234\nSETPARAM 17 0xFFFFFFFF",
         {"write 0x0010 1234", "write 0x0011 4294967295"}},
        {"read parameter",
         "SETPARAM 16 1234\nGETPARAM 0x10",
         {"write 0x0010 1234", "read 0x0010", "value@2 param 0x0010 = 1234"}},
        {"read parameter, largest id and value",
         "SETPARAM 0xffff 4294967295\nGETPARAM 65535",
         {"write 0xffff 4294967295", "read 0xffff", "value@2 param 0xffff = 4294967295"}},
        {"print", "PRINT Hallo Welt", {"print@1 Hallo Welt"}},
        {"print keeps # and trims the ends", "PRINT   Test #3 \t ", {"print@1 Test #3"}},
        {"print without text", "PRINT", {"print@1 "}},
        {"comments and blank lines",
         "# first\n\n   \n\t# indented\nPRINT x # not a comment",
         {"print@5 x # not a comment"}},
        {"comment behind arguments", "SEND 01 # 02\nWAIT 5# five", {"send 01 01", "reply@1 01", "wait 5"}},
        {"CR LF line ends", "PRINT a\r\nPRINT b\r\n\r\nPRINT c\r\n", {"print@1 a", "print@2 b", "print@4 c"}},
        {"LF line ends, last line unended", "PRINT a\nPRINT b\n\nPRINT c", {"print@1 a", "print@2 b", "print@4 c"}},
        {"stray CR is a blank", "SEND 01\r02\r\nPRINT a\r\r\n", {"send 02 01 02", "reply@1 01 02", "print@2 a"}},
        {"command words ignore case",
         "sEnD 0A\nsendLONG 0b\nwait 1\nSetParam 1 2\ngetparam 1\nPrint x",
         {"send 01 0a", "reply@1 0a", "send 00 00 01 0b", "reply@2 0b", "wait 1", "write 0x0001 2", "read 0x0001",
          "value@5 param 0x0001 = 2", "print@6 x"}},
        {"tabs separate", "\tSETPARAM\t1\t2", {"write 0x0001 2"}},
        {"expect exact", "SEND 40 01\nEXPECT 40 01", {"send 02 40 01", "reply@1 40 01"}},
        {"expect prefix",
         "SEND 40 01 02\nEXPECT 40 01 *\nEXPECT 40 01 02 *\nexpect *",
         {"send 03 40 01 02", "reply@1 40 01 02"}},
        {"expect looks at the last reply",
         "SEND 01\nSEND 02\nEXPECT 02",
         {"send 01 01", "reply@1 01", "send 01 02", "reply@2 02"}},
        {"empty script", "", {}},
        {"comments only", "# a\r\n# b\r\n", {}},
        {"text ends at its NUL", std::string("PRINT a\nPRINT b\0FOO", 19), {"print@1 a", "print@2 b"}},
        {"cp1252 bytes in a message",
         "PRINT Gr\xfc\xdf"
         "e",
         {"print@1 Gr\xfc\xdf"
          "e"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeScriptDevice device;
        const Outcome outcome = RunText(device, c.script);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.errorLine, 0);
        EXPECT_EQ(outcome.log, c.log);
    }
}

TEST(ScriptLanguage, BlocksAtTheirLargestSizes)
{
    FakeScriptDevice device;
    // 255 bytes is the largest short block, so the count byte is ff.
    Outcome outcome = RunText(device, "SEND " + Bytes(255));
    ASSERT_EQ(outcome.result, 0);
    // 255 * 3 - 1 drops the trailing blank that Bytes leaves.
    EXPECT_EQ(outcome.log.at(0), "send ff " + Bytes(255).substr(0, 255 * 3 - 1));

    // 4096 bytes is the largest long block; its echo must also match a full-length EXPECT.
    outcome = RunText(device, "SENDLONG " + Bytes(4096) + "\nEXPECT " + Bytes(4096));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.log.at(0).substr(0, 17), "send 00 10 00 5a ");
    // "send " is 5 characters, then 4099 bytes (three header and 4096 data) at three characters
    // each, less the last blank: 12301 characters.
    EXPECT_EQ(outcome.log.at(0).size(), 5 + 4099 * 3 - 1);
}

TEST(ScriptLanguage, LineLengthBound)
{
    FakeScriptDevice device;
    // A '#' plus kScriptMaxLineLength - 1 characters is a line of exactly the maximum length,
    // which is still accepted as a comment.
    const std::string longest = "#" + std::string(korcomm::kScriptMaxLineLength - 1, 'c');
    EXPECT_EQ(RunText(device, longest + "\r\nPRINT ok").log, Log{"print@2 ok"});

    const Outcome outcome = RunText(device, "PRINT a\r\n" + longest + "c\r\nPRINT b");
    EXPECT_EQ(outcome.result, korcomm::kScriptMalformed);
    EXPECT_EQ(outcome.errorLine, 2);
    EXPECT_EQ(outcome.log, Log{"error@2 10052"});
}

struct ErrorCase {
    const char *name;
    std::string script;
    int32_t code;
    int32_t line;
};

// A line the language does not accept fails the run before anything reaches
// the device, so a typo at the end never leaves the interface half set up.
TEST(ScriptErrors, BadLinesStopTheRunBeforeAnythingIsSent)
{
    // 10053 marks a command word the language does not know and 10052 marks malformed arguments.
    // The last case shows that blank and comment lines also count toward the reported line.
    const std::vector<ErrorCase> cases = {
        {"unknown command", "FOO 1", 10053, 1},
        {"unknown after good lines", "PRINT a\r\n# c\r\n\r\nSEND 01\r\nBLAH\r\nPRINT b", 10053, 5},
        {"word runs to the blank", "SEND40 01", 10053, 1},
        {"a bare byte line is no command", "40 01", 10053, 1},
        {"non-ASCII command word", "S\xc9ND 01", 10053, 1},
        {"send without bytes", "SEND", 10052, 1},
        {"send with only a comment", "SEND # 01", 10052, 1},
        {"send without hex digits", "SEND xyz", 10052, 1},
        {"short block too long", "SEND " + Bytes(256), 10052, 1},
        {"long block too long", "SENDLONG " + Bytes(4097), 10052, 1},
        {"wait without time", "WAIT", 10052, 1},
        {"wait too long", "WAIT 60001", 10052, 1},
        {"wait negative", "WAIT -1", 10052, 1},
        {"wait two numbers", "WAIT 10 20", 10052, 1},
        {"wait not a number", "WAIT 1e3", 10052, 1},
        {"wait 0x alone", "WAIT 0x", 10052, 1},
        {"wait huge", "WAIT 99999999999999999999", 10052, 1},
        {"set without value", "SETPARAM 1", 10052, 1},
        {"set id too big", "SETPARAM 0x10000 1", 10052, 1},
        {"set value too big", "SETPARAM 1 4294967296", 10052, 1},
        {"set three numbers", "SETPARAM 1 2 3", 10052, 1},
        {"set with a sign", "SETPARAM 1 +2", 10052, 1},
        {"get without id", "GETPARAM", 10052, 1},
        {"get of a name", "GETPARAM speed", 10052, 1},
        {"get id too big", "GETPARAM 65536", 10052, 1},
        {"expect without bytes", "SEND 01\nEXPECT", 10052, 2},
        {"expect star inside", "SEND 01\nEXPECT 41 * 42", 10052, 2},
        {"expect too long", "SEND 01\nEXPECT " + Bytes(4097), 10052, 2},
        {"line number counts every line", "\n\r\n# x\n\nSEND 01\nSEND\n", 10052, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeScriptDevice device;
        const Outcome outcome = RunText(device, c.script);
        EXPECT_EQ(outcome.result, c.code);
        EXPECT_EQ(outcome.errorLine, c.line);
        // The only log entry is the error itself: no device call and no earlier PRINT event.
        EXPECT_EQ(outcome.log, Log{"error@" + std::to_string(c.line) + " " + std::to_string(c.code)});
    }
}

// replies are queued into the fake as its next Send answers; failures gives, per call kind, the
// results of the next calls, where 0 lets a call succeed.
struct RuntimeCase {
    const char *name;
    std::string script;
    std::vector<ReplyRecord> replies;
    std::map<std::string, std::deque<int32_t>> failures;
    int32_t code;
    int32_t line;
    Log log;
};

// Keeps the data bytes 41 42 but sets a count that may lie outside the record, to test how EXPECT
// treats such counts.
ReplyRecord WithCount(int32_t count)
{
    ReplyRecord reply = FakeScriptDevice::Reply({0x41, 0x42});
    reply.count = count;
    return reply;
}

// Failures while the script runs: the code passes through, the lines before
// have happened, the lines after do not.
TEST(ScriptErrors, FailuresWhileRunningEndTheRunAtTheirLine)
{
    const ReplyRecord ab = FakeScriptDevice::Reply({0x41, 0x42});
    // In the first case the send queue {0, 10001} lets the first SEND succeed and makes the second
    // return 10001. Device codes, even -1, come back unchanged as the result, while any EXPECT
    // mismatch, or an EXPECT before any reply exists, gives 10054.
    const std::vector<RuntimeCase> cases = {
        {"send times out",
         "SEND 01\n\nSEND 02\nPRINT never",
         {},
         {{"send", {0, 10001}}},
         10001,
         3,
         {"send 01 01", "reply@1 01", "send 01 02", "error@3 10001"}},
        {"read fails", "GETPARAM 1\nPRINT never", {}, {{"read", {10022}}}, 10022, 1, {"read 0x0001", "error@1 10022"}},
        {"write refused",
         "PRINT a\r\nSETPARAM 2 3\r\nWAIT 1",
         {},
         {{"write", {10013}}},
         10013,
         2,
         {"print@1 a", "write 0x0002 3", "error@2 10013"}},
        {"any device code passes", "SEND 01", {}, {{"send", {-1}}}, -1, 1, {"send 01 01", "error@1 -1"}},
        {"expect other bytes",
         "SEND 01\nEXPECT 41 43\nPRINT never",
         {ab},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 41 42", "error@2 10054"}},
        {"expect fewer bytes",
         "SEND 01\nEXPECT 41",
         {ab},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 41 42", "error@2 10054"}},
        {"expect more bytes",
         "SEND 01\nEXPECT 41 42 43",
         {ab},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 41 42", "error@2 10054"}},
        {"prefix longer than reply",
         "SEND 01\nEXPECT 41 42 43 *",
         {ab},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 41 42", "error@2 10054"}},
        {"expect against an empty reply",
         "SEND 01\nEXPECT 00",
         {FakeScriptDevice::Reply({})},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 ", "error@2 10054"}},
        {"expect before any send", "PRINT a\nEXPECT *", {}, {}, 10054, 2, {"print@1 a", "error@2 10054"}},
        {"negative count never matches",
         "SEND 01\nEXPECT *",
         {WithCount(-1)},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 ", "error@2 10054"}},
        {"count beyond the record never matches",
         "SEND 01\nEXPECT 41 42 *",
         {WithCount(5000)},
         {},
         10054,
         2,
         {"send 01 01", "reply@1 " + Hex(WithCount(5000).data, 4096), "error@2 10054"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeScriptDevice device;
        // replies is a std::deque, so the case's vector is copied in with assign.
        device.replies.assign(c.replies.begin(), c.replies.end());
        device.failures = c.failures;
        const Outcome outcome = RunText(device, c.script);
        EXPECT_EQ(outcome.result, c.code);
        EXPECT_EQ(outcome.errorLine, c.line);
        EXPECT_EQ(outcome.log, c.log);
    }
}

TEST(ScriptEvents, ComeInScriptOrderBetweenTheDeviceCalls)
{
    FakeScriptDevice device;
    // A queued reply differs from the sent bytes, so the log proves the event shows the device's
    // answer rather than an echo.
    device.replies.push_back(FakeScriptDevice::Reply({0x06, 0x00, 0x31}));
    const Outcome outcome = RunText(device,
                                    "# Geschwindigkeit setzen\r\n"
                                    "PRINT Start\r\n"
                                    "SETPARAM 0x0010 1234\r\n"
                                    "GETPARAM 0x0010\r\n"
                                    "SEND 22 f1 90\r\n"
                                    "EXPECT 06 *\r\n"
                                    "WAIT 10\r\n"
                                    "PRINT Ende\r\n");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.errorLine, 0);
    EXPECT_EQ(outcome.log,
              (Log{"print@2 Start", "write 0x0010 1234", "read 0x0010", "value@4 param 0x0010 = 1234",
                   "send 03 22 f1 90", "reply@5 06 00 31", "wait 10", "print@8 Ende"}));
}

TEST(ScriptEvents, ReplyEventCarriesTheWholeRecord)
{
    FakeScriptDevice device;
    ReplyRecord reply = FakeScriptDevice::Reply({0x41, 0x0d, 0x42});
    reply.trailer[0] = 0x12;
    reply.trailer[1] = 0x34;
    device.replies.push_back(reply);
    ReplyRecord seen{};
    // The lambda has no captures, so it converts to the plain callback pointer; it copies the
    // whole reply record into the user pointer.
    const auto keep = [](ScriptEvent *event, void *user) {
        if (event->kind == KOC_SCRIPT_EVENT_REPLY)
            *static_cast<ReplyRecord *>(user) = *event->reply;
    };
    int32_t line = 0;
    ASSERT_EQ(RunScript(device, "SEND 01", keep, &seen, &line), 0);
    // Comparing all bytes of the record, trailer included, requires the event to show exactly the
    // record the device filled.
    EXPECT_EQ(std::memcmp(&seen, &reply, sizeof reply), 0);
}

// Whatever the callback does to the record it was shown, the next EXPECT
// compares what the device replied.
TEST(ScriptEvents, CallbackCannotChangeWhatExpectCompares)
{
    FakeScriptDevice device;
    device.replies.push_back(FakeScriptDevice::Reply({0x41}));
    // The scribble writes into the record it was shown, yet the run must still succeed, so EXPECT
    // must compare against a record the callback cannot reach.
    const auto scribble = [](ScriptEvent *event, void *) {
        if (event->kind == KOC_SCRIPT_EVENT_REPLY) {
            event->reply->data[0] = 0x99;
            event->reply->count = 3;
        }
    };
    int32_t line = 0;
    EXPECT_EQ(RunScript(device, "SEND 01\nEXPECT 41", scribble, nullptr, &line), 0);
}

TEST(ScriptBogusArguments, NullScriptIsMalformedWithLineZero)
{
    FakeScriptDevice device;
    Log log;
    int32_t line = 9;
    EXPECT_EQ(RunScript(device, nullptr, Record, &log, &line), korcomm::kScriptMalformed);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(log, Log{"error@0 10052"});
    // RunScript is called directly here, so the device still writes into ownLog, and an empty
    // ownLog means no device call was made.
    EXPECT_TRUE(device.ownLog.empty());
}

TEST(ScriptBogusArguments, NullCallbackAndNullErrorLine)
{
    FakeScriptDevice device;
    int32_t line = 9;
    EXPECT_EQ(RunScript(device, "PRINT a\nSEND 01\nGETPARAM 1\nFOO", nullptr, nullptr, &line), 10053);
    EXPECT_EQ(line, 4);
    EXPECT_EQ(RunScript(device, "PRINT a\nSEND 01\nGETPARAM 1\nEXPECT 01", nullptr, nullptr, &line), 0);
    EXPECT_EQ(line, 0);
    // ownLog holds only the second run's calls, which confirms that the first run sent nothing.
    // PRINT and EXPECT make no device call.
    EXPECT_EQ(device.ownLog, (Log{"send 01 01", "read 0x0001"}));
    // A null error line pointer is accepted; Record logs the error event into ownLog.
    EXPECT_EQ(RunScript(device, "BAD", Record, &device.ownLog, nullptr), 10053);
    EXPECT_EQ(RunScript(device, nullptr, nullptr, nullptr, nullptr), 10052);
}

// The preset 77 must be replaced by 0 even when the script is empty.
TEST(ScriptBogusArguments, ErrorLineIsZeroAfterASuccess)
{
    FakeScriptDevice device;
    int32_t line = 77;
    EXPECT_EQ(RunScript(device, "", nullptr, nullptr, &line), 0);
    EXPECT_EQ(line, 0);
}

} // namespace

namespace {

// The sample a newcomer runs first must stay a valid script of the language.
TEST(ScriptSample, RunsAgainstAnEchoingDevice)
{
    // The file is opened in binary mode so that its line ends reach the engine byte for byte.
    std::ifstream file(ROZ_SAMPLE_SCRIPT, std::ios::binary);
    ASSERT_TRUE(file) << ROZ_SAMPLE_SCRIPT;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    FakeScriptDevice device;
    const Outcome outcome = RunText(device, text);
    EXPECT_EQ(outcome.result, 0);
    // No reply is queued, so the SEND's reply is the fake's echo. The line numbers pin the
    // sample's layout, so moving its lines means changing these entries.
    EXPECT_EQ(outcome.log,
              (Log{"print@12 Parametertest startet", "write 0x1000 1234", "read 0x1000", "value@17 param 0x1000 = 1234",
                   "send 03 22 f1 90", "reply@20 22 f1 90", "wait 100", "print@28 Parametertest fertig"}));
}

} // namespace
