// Library.h - state shared by the koc_ functions: the handle table and the guard that keeps
// exceptions from crossing the C interface.
#pragma once

#include "device/korComm2.h"
#include "korcomm/lib/Connection.h"

#include <exception>
#include <memory>
#include <new>

namespace korcomm {

// The connection behind a handle, or null for 0, an unknown or a closed handle. Callers hold the
// shared pointer for the length of the call, so koc_CommOff from inside a callback cannot pull the
// connection away under them.
std::shared_ptr<Connection> FindConnection(KocHandle handle);

// Time-out for new connections: the one last given to koc_SetSerialTimeout, so that a technician's
// "Neu Initialisieren" after changing the time-out applies it to the connection it opens.
int DefaultTimeoutMs();

// True while a download or the flash erase runs (they call back into the host program).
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
