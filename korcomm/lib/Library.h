// Library.h - state shared by the koc_ functions: the handle table, the hold a call keeps on its
// handle, and the guard that keeps exceptions from crossing the C interface.
#pragma once

#include "device/korComm2.h"
#include "korcomm/lib/Connection.h"

#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace korcomm {

// One entry of the handle table. Its lock is held by every call on the handle, so that two threads
// sharing a handle take turns on the wire; it is recursive because a progress, script or trace
// callback runs inside the call and may call back in on the same thread (koc_CommOff at least).
struct HandleSlot {
    std::recursive_mutex lock;
    std::shared_ptr<Connection> connection;
    bool closed = false; // under `lock`: koc_CommOff ran while a caller waited for the lock
};

// A call's hold on its handle: waits for the handle's lock and keeps it (and the connection) until
// it goes out of scope. Empty for 0, an unknown handle, or one closed while it waited.
class HeldConnection {
public:
    explicit HeldConnection(KocHandle handle);
    explicit operator bool() const { return m_connection != nullptr; }
    Connection *operator->() const { return m_connection.get(); }
    Connection &operator*() const { return *m_connection; }
    // For what keeps the connection beyond a callback that closes it (a transfer's run).
    const std::shared_ptr<Connection> &shared() const { return m_connection; }

private:
    std::shared_ptr<HandleSlot> m_slot;
    std::unique_lock<std::recursive_mutex> m_lock;
    std::shared_ptr<Connection> m_connection;
};

// The connection behind a handle without taking its lock, or null for 0, an unknown or a closed
// handle: for a step inside a call that already holds the handle (the callback may have closed it).
std::shared_ptr<Connection> FindConnection(KocHandle handle);

// Time-out for new connections: the one last given to koc_SetSerialTimeout, so that a technician's
// "Neu Initialisieren" after changing the time-out applies it to the connection it opens.
int DefaultTimeoutMs();

// True while a download or the flash erase runs on this thread (they call back into the host
// program, which must not start another one from there). Per thread: a transfer on one handle
// never stops another thread's transfer on another handle.
bool &TransferActive();

// Runs `body`; a failure to allocate becomes KOC_ERR_NO_MEMORY, any other escaping exception
// KOC_ERR_INTERNAL: nothing is thrown across the C interface.
template <class Body>
int32_t Guarded(Body body, int32_t onNoMemory = KOC_ERR_NO_MEMORY, int32_t onOther = KOC_ERR_INTERNAL)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return onNoMemory;
    } catch (const std::exception &) {
        return onOther;
    }
}

// Sends one SendBlock and fills *reply (shared by koc_Send and the script runner).
int32_t SendBlock(Connection &connection, ReplyRecord *reply, const uint8_t *block);
int32_t ReadParameter(Connection &connection, uint16_t id, uint32_t *value);
int32_t WriteParameter(Connection &connection, uint16_t id, uint32_t value);

} // namespace korcomm
