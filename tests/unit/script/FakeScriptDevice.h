// FakeScriptDevice.h - a ScriptDevice that logs every call and answers from a script.
#pragma once

#include "korcomm/script/ScriptEngine.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace scripttest {

// "41 42" for the bytes 0x41 0x42.
inline std::string Hex(const uint8_t *data, size_t count)
{
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%s%02x", i ? " " : "", data[i]);
        text += pair;
    }
    return text;
}

class FakeScriptDevice : public korcomm::ScriptDevice {
public:
    // One log for device calls and (through the test's callback) events, so
    // their order can be checked against each other.
    std::vector<std::string> *log = &ownLog;
    std::vector<std::string> ownLog;

    std::deque<ReplyRecord> replies;                     // next Send fills the front one; else an echo of the data
    std::map<std::string, std::deque<int32_t>> failures; // "send", "read", "write", "wait": next results
    std::map<uint16_t, uint32_t> parameters;

    int32_t Send(const uint8_t *block, ReplyRecord *reply) override
    {
        const bool longForm = block[0] == 0;
        const size_t count = longForm ? size_t(block[1]) << 8 | block[2] : block[0];
        const uint8_t *data = block + (longForm ? 3 : 1);
        log->push_back("send " + Hex(block, (longForm ? 3 : 1) + count));
        if (const int32_t code = Next("send"))
            return code;
        if (!replies.empty()) {
            *reply = replies.front();
            replies.pop_front();
        } else {
            reply->count = int32_t(count);
            std::memcpy(reply->data, data, count);
        }
        return 0;
    }

    int32_t ReadParameter(uint16_t id, uint32_t *value) override
    {
        log->push_back("read " + Id(id));
        if (const int32_t code = Next("read"))
            return code;
        *value = parameters[id];
        return 0;
    }

    int32_t WriteParameter(uint16_t id, uint32_t value) override
    {
        log->push_back("write " + Id(id) + " " + std::to_string(value));
        if (const int32_t code = Next("write"))
            return code;
        parameters[id] = value;
        return 0;
    }

    int32_t Wait(uint32_t milliseconds) override
    {
        log->push_back("wait " + std::to_string(milliseconds));
        return Next("wait");
    }

    static ReplyRecord Reply(const std::vector<uint8_t> &data)
    {
        ReplyRecord reply{};
        if (!data.empty())
            std::memcpy(reply.data, data.data(), data.size());
        reply.count = int32_t(data.size());
        return reply;
    }

private:
    int32_t Next(const std::string &what)
    {
        auto &queue = failures[what];
        if (queue.empty())
            return 0;
        const int32_t code = queue.front();
        queue.pop_front();
        return code;
    }

    static std::string Id(uint16_t id)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", unsigned(id));
        return text;
    }
};

} // namespace scripttest
