// ScriptEngine.h - the parameter-script language of koc_RunScript (see ../SCRIPT.md).
//
// The engine knows no transport: it talks to the interface through a
// ScriptDevice that koc_RunScript implements over the open connection, and
// that tests replace with a fake. No Qt, no I/O, no threads.
#pragma once

#include "device/korComm2.h"

#include <cstdint>

namespace korcomm {

// What the script can ask of the interface. Every call returns a ResultCode
// (0 = success); a non-zero code ends the run and is passed on unchanged.
class ScriptDevice {
public:
    virtual ~ScriptDevice() = default;
    // block is a SendBlock (short or long form, as koc_Send takes it); reply is zeroed by the caller.
    virtual int32_t Send(const uint8_t *block, ReplyRecord *reply) = 0;
    virtual int32_t ReadParameter(uint16_t id, uint32_t *value) = 0;
    virtual int32_t WriteParameter(uint16_t id, uint32_t value) = 0;
    // Pauses the script; a non-zero code (the host asked the library to stop) ends the run.
    virtual int32_t Wait(uint32_t milliseconds) = 0;
};

// Result codes of the language itself; the device's own codes pass through.
inline constexpr int32_t kScriptMalformed = KOC_ERR_SCRIPT_MALFORMED;    // 10052: bad line or argument, null script
inline constexpr int32_t kScriptUnknownCommand = KOC_ERR_SCRIPT_UNKNOWN; // 10053: unknown command word
inline constexpr int32_t kScriptCheckFailed = 10054;                     // 10054: EXPECT did not match the last reply

// Bounds of the language (documented in SCRIPT.md).
inline constexpr int kScriptMaxLineLength = 32767; // bytes of one line, without its line end
inline constexpr uint32_t kScriptMaxWait = 60000;  // milliseconds of one WAIT

// Runs `script` (NUL-terminated, lines ended by CR LF or LF) against `device`.
// The whole text is checked first: a line with an unknown command or a bad
// argument fails the run before anything is sent. Events go to `callback`
// (may be null) with `user`. Returns 0, or the ResultCode of the failure,
// which was also reported as one event of kind 5; *errorLine (may be null)
// is set to 0 at the start and to the failing line (from 1) on failure.
int32_t RunScript(ScriptDevice &device, const char *script, ScriptCallback callback, void *user, int32_t *errorLine);

} // namespace korcomm
