// Script.cpp - koc_RunScript: the parameter-script engine (korcomm/script) over an open connection.
#include "korcomm/lib/Library.h"

#include "korcomm/script/ScriptEngine.h"
#include "korcomm/transport/Transport.h"

#include <algorithm>
#include <chrono>
#include <ctime>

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
    int32_t Wait(uint32_t milliseconds) override
    {
        // Slept in short slices to a fixed end: a signal that the host does not stop on changes
        // nothing, and its Ctrl-C (also one that came just before a slice) ends the wait, and the
        // run, within one slice.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            if (InterruptRequested()) {
                // As an exchange that a signal ended: the connection is given up.
                if (std::shared_ptr<Connection> c = FindConnection(m_handle))
                    c->Drop();
                return KOC_ERR_CONNECTION_LOST;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= end)
                return KOC_OK;
            const auto slice = std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50));
            timespec rest{time_t(std::chrono::duration_cast<std::chrono::seconds>(slice).count()),
                          long(std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count() % 1000000000L)};
            ::nanosleep(&rest, nullptr);
        }
    }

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
