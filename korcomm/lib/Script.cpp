// Script.cpp - koc_RunScript: the parameter-script engine (korcomm/script) over an open connection.
#include "korcomm/lib/Library.h"

#include "korcomm/script/ScriptEngine.h"
#include "korcomm/transport/Transport.h"

#include <cerrno>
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
        // One sleep to an absolute end: a signal that the host does not stop on only resumes it;
        // one it does (Ctrl-C) ends the wait, and the run, at once.
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        end.tv_sec += time_t(milliseconds / 1000);
        end.tv_nsec += long(milliseconds % 1000) * 1000000L;
        if (end.tv_nsec >= 1000000000L) {
            end.tv_sec += 1;
            end.tv_nsec -= 1000000000L;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
            if (InterruptRequested()) {
                // As an exchange that a signal ended: the connection is given up.
                if (std::shared_ptr<Connection> c = FindConnection(m_handle))
                    c->Drop();
                return KOC_ERR_CONNECTION_LOST;
            }
        }
        return KOC_OK;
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
    if (!FindConnection(handle))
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
