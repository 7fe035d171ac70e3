// ScriptParser.h - one line of the parameter-script language into a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korcomm {

enum class ScriptOp { None, Send, SendLong, Wait, SetParameter, GetParameter, Expect, Print };

struct ScriptCommand {
    ScriptOp op = ScriptOp::None; // None: blank or comment line
    std::vector<uint8_t> bytes;   // SEND/SENDLONG: the whole SendBlock; EXPECT: the expected data
    bool prefix = false;          // EXPECT ... *: the reply only has to begin with the bytes
    uint16_t id = 0;              // SETPARAM, GETPARAM
    uint32_t number = 0;          // WAIT: milliseconds; SETPARAM: the value
    std::string text;             // PRINT
};

// Parses one line without its line end (`length` bytes, no NUL among them).
// Returns 0, kScriptMalformed or kScriptUnknownCommand; `command` is only
// meaningful on 0.
int32_t ParseScriptLine(const char *line, size_t length, ScriptCommand &command);

} // namespace korcomm
