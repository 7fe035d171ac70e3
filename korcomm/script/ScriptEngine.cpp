/*
 * Runs a line-oriented script against a ScriptDevice. RunScript first parses every line with
 * Check, without touching the device, and runs them with Execute only if all of them parse, so a
 * bad last line stops the script before any command is sent. LineReader splits the text and
 * numbers the lines. Run carries the last SEND reply forward so that a later EXPECT can compare
 * against it. Every failure goes through Fail, which reports an error event to the callback and
 * stores the line in *errorLine.
 */
#include "korcomm/script/ScriptEngine.h"

#include "korcomm/script/ScriptParser.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korcomm {
namespace {

// Walks the script line by line, never past its NUL. A line ends at LF; a CR
// right before the LF (or before the end of the text) belongs to the line end.
class LineReader {
public:
    // A null text is accepted here; Next then reports the end at once.
    explicit LineReader(const char *text) : m_next(text) { }

    // Gives the next line; false at the end of the text, or when the line
    // number would no longer fit (then `overflow` is set).
    bool Next(const char *&begin, size_t &length, int32_t &line, bool &overflow)
    {
        overflow = false;
        if (!m_next || *m_next == '\0')
            return false;
        // Numbering stops at INT32_MAX rather than wrapping; Check and Execute then report
        // kScriptMalformed at line INT32_MAX.
        if (m_line == INT32_MAX) {
            overflow = true;
            return false;
        }
        ++m_line;
        begin = m_next;
        const char *end = m_next;
        while (*end != '\0' && *end != '\n')
            ++end;
        // The pointer steps past the LF but stays on the NUL at the end, so the following call
        // returns false. For "a\r\nb", the first line is "a" with length 1 and the second is "b".
        m_next = *end == '\n' ? end + 1 : end;
        // The end > begin test keeps an empty line from reading the byte before it.
        if (end > begin && end[-1] == '\r')
            --end;
        length = size_t(end - begin);
        line = m_line;
        return true;
    }

private:
    const char *m_next;
    int32_t m_line = 0;
};

class Run {
public:
    Run(ScriptDevice &device, ScriptCallback callback, void *user, int32_t *errorLine)
        : m_device(device), m_callback(callback), m_user(user), m_errorLine(errorLine)
    {
    }

    int32_t Check(const char *script)
    {
        LineReader reader(script);
        const char *begin = nullptr;
        size_t length = 0;
        int32_t line = 0;
        bool overflow = false;
        ScriptCommand command;
        while (reader.Next(begin, length, line, overflow)) {
            const int32_t code = ParseScriptLine(begin, length, command);
            if (code != 0)
                return Fail(line, code);
        }
        // Next returns false both at the end of the text and on overflow, so the flag tells the
        // two apart.
        return overflow ? Fail(INT32_MAX, kScriptMalformed) : 0;
    }

    int32_t Execute(const char *script)
    {
        LineReader reader(script);
        const char *begin = nullptr;
        size_t length = 0;
        int32_t line = 0;
        bool overflow = false;
        ScriptCommand command;
        while (reader.Next(begin, length, line, overflow)) {
            int32_t code = ParseScriptLine(begin, length, command);
            if (code == 0)
                code = Perform(command, line);
            if (code != 0)
                return Fail(line, code);
        }
        return overflow ? Fail(INT32_MAX, kScriptMalformed) : 0;
    }

    // The code is returned unchanged so that callers can pass it straight on.
    int32_t Fail(int32_t line, int32_t code)
    {
        ScriptEvent event{};
        event.kind = KOC_SCRIPT_EVENT_ERROR;
        event.line = line;
        event.errorCode = code;
        Report(event);
        if (m_errorLine)
            *m_errorLine = line;
        return code;
    }

private:
    // Device codes are returned as they come, with 0 meaning success; any nonzero code ends the
    // script at this line.
    int32_t Perform(const ScriptCommand &command, int32_t line)
    {
        switch (command.op) {
        case ScriptOp::None:
            return 0;
        case ScriptOp::Send:
        case ScriptOp::SendLong:
            return Send(command, line);
        case ScriptOp::Wait:
            return m_device.Wait(command.number);
        case ScriptOp::SetParameter:
            return m_device.WriteParameter(command.id, command.number);
        case ScriptOp::GetParameter:
            return GetParameter(command, line);
        case ScriptOp::Expect:
            return Matches(command) ? 0 : kScriptCheckFailed;
        case ScriptOp::Print: {
            ScriptEvent event{};
            event.kind = KOC_SCRIPT_EVENT_MESSAGE;
            event.line = line;
            event.text = command.text.c_str();
            Report(event);
            return 0;
        }
        }
        // Reached only for an op value the switch does not list.
        return kScriptMalformed;
    }

    int32_t Send(const ScriptCommand &command, int32_t line)
    {
        // The old reply is cleared first, so after a failed send an EXPECT has no earlier reply to
        // match.
        m_haveReply = false;
        std::memset(m_reply.get(), 0, sizeof(ReplyRecord));
        const int32_t code = m_device.Send(command.bytes.data(), m_reply.get());
        if (code != 0)
            return code;
        m_haveReply = true;
        if (m_callback) {
            // The callback gets a copy, so whatever it does with the record
            // cannot change what a later EXPECT compares.
            std::memcpy(m_shown.get(), m_reply.get(), sizeof(ReplyRecord));
            ScriptEvent event{};
            event.kind = KOC_SCRIPT_EVENT_REPLY;
            event.line = line;
            event.reply = m_shown.get();
            Report(event);
        }
        return 0;
    }

    int32_t GetParameter(const ScriptCommand &command, int32_t line)
    {
        uint32_t value = 0;
        const int32_t code = m_device.ReadParameter(command.id, &value);
        if (code != 0)
            return code;
        char text[40];
        // The worst case is "param 0x" plus 4 hex digits, " = " and 10 decimal digits, 25
        // characters in all, which fits in 40 together with the NUL. The text pointer is valid
        // only during the callback.
        std::snprintf(text, sizeof text, "param 0x%04x = %u", unsigned(command.id), unsigned(value));
        ScriptEvent event{};
        event.kind = KOC_SCRIPT_EVENT_VALUE;
        event.line = line;
        event.text = text;
        Report(event);
        return 0;
    }

    // The reply's count comes from the device: one outside the record never matches.
    bool Matches(const ScriptCommand &command) const
    {
        if (!m_haveReply)
            return false;
        const int32_t count = m_reply->count;
        if (count < 0 || count > KOC_REPLY_DATA_MAX)
            return false;
        const size_t expected = command.bytes.size();
        // With prefix set, a longer reply matches when it begins with the expected bytes: 2
        // expected bytes match a 5-byte reply. Without prefix, the counts must be equal.
        if (command.prefix ? size_t(count) < expected : size_t(count) != expected)
            return false;
        // An empty expectation skips memcmp, since data() of an empty vector may be null.
        return expected == 0 || std::memcmp(m_reply->data, command.bytes.data(), expected) == 0;
    }

    void Report(ScriptEvent &event)
    {
        if (m_callback)
            m_callback(&event, m_user);
    }

    ScriptDevice &m_device;
    ScriptCallback m_callback;
    void *m_user;
    int32_t *m_errorLine;
    std::unique_ptr<ReplyRecord> m_reply = std::make_unique<ReplyRecord>();
    std::unique_ptr<ReplyRecord> m_shown = std::make_unique<ReplyRecord>();
    bool m_haveReply = false;
};

} // namespace

int32_t RunScript(ScriptDevice &device, const char *script, ScriptCallback callback, void *user, int32_t *errorLine)
{
    // Cleared first, so success leaves 0 in *errorLine.
    if (errorLine)
        *errorLine = 0;
    Run run(device, callback, user, errorLine);
    if (!script)
        return run.Fail(0, kScriptMalformed);
    const int32_t code = run.Check(script);
    // Execute parses each line again rather than reusing the results of Check.
    return code != 0 ? code : run.Execute(script);
}

} // namespace korcomm
