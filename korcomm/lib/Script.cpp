// Script.cpp - koc_RunScript: the parameter-script engine (korcomm/script) over an open connection.
#include "korcomm/lib/Library.h"

#include "korcomm/script/ScriptEngine.h"

#include <chrono>
#include <thread>

using namespace korcomm;

namespace {

class ConnectionScriptDevice : public ScriptDevice {
public:
    explicit ConnectionScriptDevice(KocHandle handle) : m_handle(handle) { }

    int32_t Send(const uint8_t *block, ReplyRecord *reply) override
    {
        return koc_Send(m_handle, reply, block, 0, 1, 0);
    }
    int32_t ReadParameter(uint16_t id, uint32_t *value) override
    {
        std::shared_ptr<Connection> c;
        const int32_t r = Usable(c);
        return r != KOC_OK ? r : korcomm::ReadParameter(*c, id, value);
    }
    int32_t WriteParameter(uint16_t id, uint32_t value) override
    {
        std::shared_ptr<Connection> c;
        const int32_t r = Usable(c);
        return r != KOC_OK ? r : korcomm::WriteParameter(*c, id, value);
    }
    void Wait(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

private:
    // Looked up on every step: the script's callback may close the connection between steps.
    int32_t Usable(std::shared_ptr<Connection> &c)
    {
        c = FindConnection(m_handle);
        if (!c)
            return KOC_ERR_NOT_CONNECTED;
        if (c->broken())
            return KOC_ERR_CONNECTION_LOST;
        return c->busy ? 10019 : KOC_OK;
    }

    KocHandle m_handle;
};

} // namespace

extern "C" KocResult koc_RunScript(KocHandle handle, const char *script, ScriptCallback callback, void *user,
                                   int32_t *errorLine)
{
    // Without a connection nothing of the script runs; the error line stays 0 (no line failed).
    if (errorLine)
        *errorLine = 0;
    // The whole script is one call: another thread's calls on the handle wait until it has run.
    HeldConnection held(handle);
    if (!held)
        return KOC_ERR_NOT_CONNECTED;
    int32_t line = 0;
    const int32_t r = Guarded([&] {
        ConnectionScriptDevice device(handle);
        return RunScript(device, script, callback, user, &line);
    });
    if (errorLine)
        *errorLine = line;
    return r;
}
