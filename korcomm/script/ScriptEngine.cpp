#include "ScriptEngine.h"

#include "ScriptParser.h"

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
    explicit LineReader(const char *text) : next_(text) {}

    // Gives the next line; false at the end of the text, or when the line
    // number would no longer fit (then `overflow` is set).
    bool Next(const char *&begin, size_t &length, int32_t &line, bool &overflow)
    {
        overflow = false;
        if (!next_ || *next_ == '\0')
            return false;
        if (line_ == INT32_MAX) {
            overflow = true;
            return false;
        }
        ++line_;
        begin = next_;
        const char *end = next_;
        while (*end != '\0' && *end != '\n')
            ++end;
        next_ = *end == '\n' ? end + 1 : end;
        if (end > begin && end[-1] == '\r')
            --end;
        length = size_t(end - begin);
        line = line_;
        return true;
    }

private:
    const char *next_;
    int32_t line_ = 0;
};

class Run {
public:
    Run(ScriptDevice &device, ScriptCallback callback, void *user, int32_t *errorLine)
        : device_(device), callback_(callback), user_(user), errorLine_(errorLine)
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

    int32_t Fail(int32_t line, int32_t code)
    {
        ScriptEvent event{};
        event.kind = KOC_SCRIPT_EVENT_ERROR;
        event.line = line;
        event.errorCode = code;
        Report(event);
        if (errorLine_)
            *errorLine_ = line;
        return code;
    }

private:
    int32_t Perform(const ScriptCommand &command, int32_t line)
    {
        switch (command.op) {
        case ScriptOp::None:
            return 0;
        case ScriptOp::Send:
        case ScriptOp::SendLong:
            return Send(command, line);
        case ScriptOp::Wait:
            device_.Wait(command.number);
            return 0;
        case ScriptOp::SetParameter:
            return device_.WriteParameter(command.id, command.number);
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
        return kScriptMalformed;
    }

    int32_t Send(const ScriptCommand &command, int32_t line)
    {
        haveReply_ = false;
        std::memset(reply_.get(), 0, sizeof(ReplyRecord));
        const int32_t code = device_.Send(command.bytes.data(), reply_.get());
        if (code != 0)
            return code;
        haveReply_ = true;
        if (callback_) {
            // The callback gets a copy, so whatever it does with the record
            // cannot change what a later EXPECT compares.
            std::memcpy(shown_.get(), reply_.get(), sizeof(ReplyRecord));
            ScriptEvent event{};
            event.kind = KOC_SCRIPT_EVENT_REPLY;
            event.line = line;
            event.reply = shown_.get();
            Report(event);
        }
        return 0;
    }

    int32_t GetParameter(const ScriptCommand &command, int32_t line)
    {
        uint32_t value = 0;
        const int32_t code = device_.ReadParameter(command.id, &value);
        if (code != 0)
            return code;
        char text[40];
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
        if (!haveReply_)
            return false;
        const int32_t count = reply_->count;
        if (count < 0 || count > KOC_REPLY_DATA_MAX)
            return false;
        const size_t expected = command.bytes.size();
        if (command.prefix ? size_t(count) < expected : size_t(count) != expected)
            return false;
        return expected == 0 || std::memcmp(reply_->data, command.bytes.data(), expected) == 0;
    }

    void Report(ScriptEvent &event)
    {
        if (callback_)
            callback_(&event, user_);
    }

    ScriptDevice &device_;
    ScriptCallback callback_;
    void *user_;
    int32_t *errorLine_;
    std::unique_ptr<ReplyRecord> reply_ = std::make_unique<ReplyRecord>();
    std::unique_ptr<ReplyRecord> shown_ = std::make_unique<ReplyRecord>();
    bool haveReply_ = false;
};

} // namespace

int32_t RunScript(ScriptDevice &device, const char *script, ScriptCallback callback, void *user,
                  int32_t *errorLine)
{
    if (errorLine)
        *errorLine = 0;
    Run run(device, callback, user, errorLine);
    if (!script)
        return run.Fail(0, kScriptMalformed);
    const int32_t code = run.Check(script);
    return code != 0 ? code : run.Execute(script);
}

} // namespace korcomm
