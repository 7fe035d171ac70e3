#include "korcomm/script/ScriptParser.h"

#include "korcomm/hex/HexBytes.h"
#include "korcomm/script/ScriptEngine.h"

#include <string_view>

namespace korcomm {
namespace {

// A CR that is not part of a line end is taken as a blank, so a stray CR
// copied from another editor never changes what a line means.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameWord(std::string_view word, std::string_view lowerName)
{
    if (word.size() != lowerName.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (Lower(word[i]) != lowerName[i])
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Decimal, or hexadecimal after 0x; the whole token, nothing else, at most `maximum`.
bool ParseNumber(std::string_view token, uint32_t maximum, uint32_t &value)
{
    uint64_t result = 0;
    int base = 10;
    if (token.size() > 2 && token[0] == '0' && Lower(token[1]) == 'x') {
        base = 16;
        token.remove_prefix(2);
    }
    if (token.empty())
        return false;
    for (char c : token) {
        int digit;
        const char l = Lower(c);
        if (l >= '0' && l <= '9')
            digit = l - '0';
        else if (base == 16 && l >= 'a' && l <= 'f')
            digit = l - 'a' + 10;
        else
            return false;
        result = result * uint64_t(base) + uint64_t(digit);
        if (result > maximum)
            return false;
    }
    value = uint32_t(result);
    return true;
}

// Splits the argument into blank-separated numbers; exactly `count` of them.
bool ParseNumbers(std::string_view argument, size_t count, const uint32_t *maxima, uint32_t *values)
{
    size_t found = 0;
    argument = TrimBlanks(argument);
    while (!argument.empty()) {
        size_t end = 0;
        while (end < argument.size() && !IsBlank(argument[end]))
            ++end;
        if (found == count || !ParseNumber(argument.substr(0, end), maxima[found], values[found]))
            return false;
        ++found;
        argument = TrimBlanks(argument.substr(end));
    }
    return found == count;
}

// The byte syntax of send lines and macros; refuses no byte and more than `maximum`
// rather than cutting, since a shortened block would be a different command.
bool ParseBytes(std::string_view argument, int maximum, std::vector<uint8_t> &bytes, size_t offset)
{
    const std::string text(argument); // ParseHexBytes reads up to a NUL
    bytes.resize(offset + size_t(maximum) + 1);
    const int count = ParseHexBytes(bytes.data() + offset, text.c_str(), maximum + 1);
    if (count < 1 || count > maximum)
        return false;
    bytes.resize(offset + size_t(count));
    return true;
}

int32_t ParseSend(std::string_view argument, bool longForm, ScriptCommand &command)
{
    command.op = longForm ? ScriptOp::SendLong : ScriptOp::Send;
    const size_t header = longForm ? 3 : 1;
    if (!ParseBytes(argument, longForm ? KOC_LONG_BLOCK_MAX : KOC_SHORT_BLOCK_MAX, command.bytes, header))
        return kScriptMalformed;
    const size_t count = command.bytes.size() - header;
    if (longForm) {
        command.bytes[0] = 0x00;
        command.bytes[1] = uint8_t(count >> 8);
        command.bytes[2] = uint8_t(count & 0xFF);
    } else {
        command.bytes[0] = uint8_t(count);
    }
    return 0;
}

int32_t ParseExpect(std::string_view argument, ScriptCommand &command)
{
    command.op = ScriptOp::Expect;
    argument = TrimBlanks(argument);
    if (!argument.empty() && argument.back() == '*') {
        command.prefix = true;
        argument.remove_suffix(1);
    }
    if (argument.find('*') != std::string_view::npos)
        return kScriptMalformed;
    if (command.prefix && TrimBlanks(argument).empty())
        return 0; // "EXPECT *": any reply will do, as long as there was one
    return ParseBytes(argument, KOC_REPLY_DATA_MAX, command.bytes, 0) ? 0 : kScriptMalformed;
}

} // namespace

int32_t ParseScriptLine(const char *line, size_t length, ScriptCommand &command)
{
    command = ScriptCommand{};
    if (!line || length > size_t(kScriptMaxLineLength))
        return kScriptMalformed;
    std::string_view rest(line, length);
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#')
        return 0;

    size_t wordEnd = 0;
    while (wordEnd < rest.size() && !IsBlank(rest[wordEnd]) && rest[wordEnd] != '#')
        ++wordEnd;
    const std::string_view word = rest.substr(0, wordEnd);
    rest.remove_prefix(wordEnd);

    // A PRINT message is the rest of its line, '#' included: "Test #3" is a
    // message a technician writes, a comment behind a PRINT is not needed.
    if (SameWord(word, "print")) {
        command.op = ScriptOp::Print;
        command.text = std::string(TrimBlanks(rest));
        return 0;
    }
    const std::string_view argument = rest.substr(0, rest.find('#'));

    if (SameWord(word, "send"))
        return ParseSend(argument, false, command);
    if (SameWord(word, "sendlong"))
        return ParseSend(argument, true, command);
    if (SameWord(word, "expect"))
        return ParseExpect(argument, command);
    if (SameWord(word, "wait")) {
        command.op = ScriptOp::Wait;
        const uint32_t maxima[1] = {kScriptMaxWait};
        return ParseNumbers(argument, 1, maxima, &command.number) ? 0 : kScriptMalformed;
    }
    if (SameWord(word, "setparam")) {
        command.op = ScriptOp::SetParameter;
        const uint32_t maxima[2] = {0xFFFF, 0xFFFFFFFF};
        uint32_t values[2] = {};
        if (!ParseNumbers(argument, 2, maxima, values))
            return kScriptMalformed;
        command.id = uint16_t(values[0]);
        command.number = values[1];
        return 0;
    }
    if (SameWord(word, "getparam")) {
        command.op = ScriptOp::GetParameter;
        const uint32_t maxima[1] = {0xFFFF};
        uint32_t id = 0;
        if (!ParseNumbers(argument, 1, maxima, &id))
            return kScriptMalformed;
        command.id = uint16_t(id);
        return 0;
    }
    return kScriptUnknownCommand;
}

} // namespace korcomm
