// Fuzzes the parameter-script language: any text, against a device whose
// answers (results, reply counts, parameter values) also come from the input.
// Traps when the engine breaks one of its promises: blocks in SendBlock form
// within their bounds, waits within range, events well-formed, exactly one
// error event for a failed run, matching the result and the error line.
#include "korcomm/script/ScriptEngine.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The first bytes of the input steer the device; the rest is the script.
class InputDevice : public korcomm::ScriptDevice {
public:
    InputDevice(const uint8_t *control, size_t size) : m_control(control), m_size(size) { }

    int32_t Send(const uint8_t *block, ReplyRecord *reply) override
    {
        size_t count = block[0];
        const uint8_t *data = block + 1;
        if (count == 0) {
            count = size_t(block[1]) << 8 | block[2];
            data = block + 3;
            Check(count >= 1 && count <= KOC_LONG_BLOCK_MAX);
        }
        for (size_t i = 0; i < sizeof(ReplyRecord); ++i)
            Check(reinterpret_cast<const uint8_t *>(reply)[i] == 0);
        if (const int32_t code = Result())
            return code;
        // Echo, or a count straight from the input (negative, beyond the record).
        const uint8_t how = Byte();
        if (how < 200) {
            reply->count = int32_t(count);
            std::memcpy(reply->data, data, count);
        } else {
            reply->count = int32_t(uint32_t(Byte()) << 24 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 8 | Byte());
            reply->data[0] = Byte();
        }
        return 0;
    }

    int32_t ReadParameter(uint16_t, uint32_t *value) override
    {
        *value = uint32_t(Byte()) << 24 | uint32_t(Byte());
        return Result();
    }

    int32_t WriteParameter(uint16_t, uint32_t) override { return Result(); }

    int32_t Wait(uint32_t milliseconds) override
    {
        Check(milliseconds <= korcomm::kScriptMaxWait);
        return 0;
    }

private:
    uint8_t Byte() { return m_size == 0 ? 0 : m_control[m_position++ % m_size]; }

    int32_t Result()
    {
        const uint8_t b = Byte();
        return b < 240 ? 0 : b == 255 ? -1 : 10001 + (b - 240);
    }

    const uint8_t *m_control;
    size_t m_size;
    size_t m_position = 0;
};

struct Seen {
    int errors = 0;
    int32_t errorCode = 0;
    int32_t errorLine = 0;
    int32_t lastLine = 0;
};

void OnEvent(ScriptEvent *event, void *user)
{
    auto &seen = *static_cast<Seen *>(user);
    Check(seen.errors == 0); // nothing after the error event
    Check(event->line >= 0 && event->line >= seen.lastLine);
    seen.lastLine = event->line;
    switch (event->kind) {
    case KOC_SCRIPT_EVENT_REPLY:
        Check(event->reply != nullptr && event->text == nullptr);
        (void)event->reply->data[KOC_REPLY_DATA_MAX - 1];
        break;
    case KOC_SCRIPT_EVENT_ERROR:
        Check(event->errorCode != 0 && event->reply == nullptr && event->text == nullptr);
        ++seen.errors;
        seen.errorCode = event->errorCode;
        seen.errorLine = event->line;
        break;
    case KOC_SCRIPT_EVENT_MESSAGE:
    case KOC_SCRIPT_EVENT_VALUE:
        Check(event->text != nullptr && event->reply == nullptr);
        (void)std::strlen(event->text);
        break;
    default:
        Check(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t controlSize = size < 16 ? size : 16;
    InputDevice device(data, controlSize);
    // The engine must stop at the NUL: the text sits at the very end of its buffer.
    const std::string script(reinterpret_cast<const char *>(data + controlSize), size - controlSize);
    Seen seen;
    int32_t errorLine = -1;
    const int32_t result = korcomm::RunScript(device, script.c_str(), OnEvent, &seen, &errorLine);
    if (result == 0) {
        Check(seen.errors == 0 && errorLine == 0);
    } else {
        Check(seen.errors == 1 && seen.errorCode == result && seen.errorLine == errorLine && errorLine >= 1);
    }
    return 0;
}
