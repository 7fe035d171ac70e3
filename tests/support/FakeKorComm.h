// FakeKorComm.h - a stand-in for libkorComm2 in page and unit tests.
//
// It exports every koc_ function, records each call with its arguments, and
// answers from what the test scripted: a queue of results per function (else
// the function's default), records to fill, and optional hooks that take over
// a function entirely (for callbacks during downloads and scripts).
#pragma once

#include "device/korComm2.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string name;
    std::vector<int64_t> args;  // integer arguments in order (pointers as 0/1 for null/non-null)
    std::string text;           // file name, script text or server text
    std::vector<uint8_t> block; // koc_Send: the SendBlock bytes (header and data)
    ConnectionRecord record{};  // koc_CommOn: the record as passed
};

struct Library {
    std::vector<Call> calls;

    // Scripted results by function name; an empty queue gives the default
    // (0, or 1 for koc_GetInterfaceInfo; koc_GetScannedDevice follows `scanned`).
    std::map<std::string, std::deque<int32_t>> results;

    KocHandle nextHandle = 1;                // handle koc_CommOn hands out, then counts up
    InterfaceInfo info{};                    // what koc_GetInterfaceInfo fills
    HardwareOptions hardwareOptions{};       // what koc_GetHardwareOptions fills
    std::vector<ConnectionRecord> scanned;   // what koc_GetScannedDevice reports
    std::vector<std::string> scannedServers; // server texts the scanned records point to
    std::string licence;                     // koc_GetLicenceInformation's text
    std::deque<ReplyRecord> replies;         // koc_Send fills the next one (else count 0)
    std::string lastErrorDetail;             // koc_GetLastErrorDetail's text
    int32_t lastOsError = 0;                 // and its errno
    KocTraceCallback trace = nullptr;        // as koc_SetTraceCallback set it
    void *traceUser = nullptr;

    // Hooks: when set they replace the function's body (the call is still recorded).
    std::function<int32_t(ProgressCallback, void *, const char *)> onDownloadBinary;
    std::function<int32_t(ProgressCallback, void *, const char *, int32_t)> onDownloadXml;
    std::function<int32_t(ProgressCallback, void *)> onClearUserFlash;
    std::function<int32_t(const char *, ScriptCallback, void *, int32_t *)> onRunScript;
    std::function<int32_t(ReplyRecord *, const uint8_t *)> onSend;

    // Names of the recorded calls, in order.
    std::vector<std::string> Names() const;
    // Recorded calls of one function.
    std::vector<Call> CallsOf(const std::string &name) const;
    // Pops the next scripted result of `name`, or `fallback`.
    int32_t Next(const std::string &name, int32_t fallback);
};

// The one library of the process; Reset() before each test.
Library &Get();
void Reset();

// A reply record with the given data bytes and trailer.
ReplyRecord MakeReply(const std::vector<uint8_t> &data, uint8_t trailer0 = 0, uint8_t trailer1 = 0);

} // namespace fake
