// Api.cpp - connections, identity, licence and koc_Send: the koc_ functions that are one exchange.
#include "korcomm/lib/Library.h"

#include "korcomm/lib/Diagnostics.h"

#include "korcomm/protocol/Payloads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

using namespace korcomm;
using namespace korcomm::protocol;

namespace korcomm {

namespace {

// Guarded by its own mutex, held only to look up, add or remove a slot: never across an exchange,
// so that a slow call on one handle does not hold up the others.
struct HandleTable {
    std::mutex mutex;
    std::map<KocHandle, std::shared_ptr<HandleSlot>> open;
    KocHandle last = 0;
};

HandleTable &Handles()
{
    static HandleTable table;
    return table;
}

std::shared_ptr<HandleSlot> FindSlot(KocHandle handle)
{
    HandleTable &table = Handles();
    std::lock_guard lock(table.mutex);
    const auto it = table.open.find(handle);
    return it == table.open.end() ? nullptr : it->second;
}

std::atomic<int> &LastTimeout()
{
    static std::atomic<int> ms = kDefaultTimeoutMs;
    return ms;
}

int32_t Open(const ConnectionRecord &record, std::unique_ptr<Transport> &transport)
{
    switch (record.kind) {
    case KOC_KIND_TCP:
        return OpenTcp(record.server, record.tcpPort, DefaultTimeoutMs(), transport);
    case KOC_KIND_SERIAL:
        return OpenSerial(record.serialPortIndex, transport);
    case KOC_KIND_USB:
        return OpenUsb(record.serialNumber, DefaultTimeoutMs(), transport);
    default:
        return KOC_ERR_PORT_UNAVAILABLE;
    }
}

// A connection for one call: 0, the unknown handle's code, or a busy or broken link's code.
int32_t Usable(const HeldConnection &connection)
{
    if (!connection)
        return KOC_ERR_NOT_CONNECTED;
    if (connection->busy)
        return 10019; // "Schnittstelle blockiert": a download on it is calling back
    if (connection->broken())
        return KOC_ERR_CONNECTION_LOST;
    return KOC_OK;
}

} // namespace

HeldConnection::HeldConnection(KocHandle handle) : m_slot(FindSlot(handle))
{
    if (!m_slot)
        return;
    m_lock = std::unique_lock(m_slot->lock);
    if (!m_slot->closed)
        m_connection = m_slot->connection;
}

std::shared_ptr<Connection> FindConnection(KocHandle handle)
{
    const auto slot = FindSlot(handle);
    if (!slot)
        return nullptr;
    std::lock_guard lock(slot->lock);
    return slot->closed ? nullptr : slot->connection;
}

int DefaultTimeoutMs()
{
    return LastTimeout();
}

bool &TransferActive()
{
    static thread_local bool active = false;
    return active;
}

namespace {

// The reply is read where it arrived and goes into the record in one pass: every byte of the record
// is written once, the reply's bytes and then zeros behind them. `filled` tells whether that happened;
// the caller clears the record otherwise.
int32_t SendAndFill(Connection &connection, ReplyRecord *reply, const uint8_t *block, bool &filled)
{
    std::span<const uint8_t> data;
    // The block's size is known only from its own header: read no further than it says.
    if (!SendBlockData(block, SIZE_MAX, data))
        return KOC_ERR_BAD_LENGTH;
    if (data.size() > connection.deviceMaxPayload())
        return KOC_ERR_BAD_LENGTH;
    Connection::FrameView frame;
    const int32_t r = connection.Exchange(kSend, data, frame);
    if (r != KOC_OK)
        return r;
    SendReply parsed;
    if (!ParseSendReply(frame.payload, parsed))
        return KOC_ERR_TCP_LENGTH;
    const size_t count = std::min<size_t>(parsed.data.size(), KOC_REPLY_DATA_MAX);
    std::memset(reply->header, 0, sizeof reply->header);
    reply->count = static_cast<int32_t>(count);
    std::memcpy(reply->data, parsed.data.data(), count);
    std::memset(reply->data + count, 0, KOC_REPLY_DATA_MAX - count);
    reply->trailer[0] = parsed.trailer[0];
    reply->trailer[1] = parsed.trailer[1];
    std::memset(reply->reserved4110, 0, sizeof reply->reserved4110);
    filled = true;
    // A reply longer than the record holds is cut, and the caller is told so.
    return parsed.data.size() > KOC_REPLY_DATA_MAX ? KOC_ERR_BAD_LENGTH : KOC_OK;
}

} // namespace

int32_t SendBlock(Connection &connection, ReplyRecord *reply, const uint8_t *block)
{
    bool filled = false;
    const int32_t r = SendAndFill(connection, reply, block, filled);
    if (!filled)
        std::memset(reply, 0, sizeof *reply);
    return r;
}

int32_t ReadParameter(Connection &connection, uint16_t id, uint32_t *value)
{
    if (!value)
        return KOC_ERR_GENERAL;
    Frame frame;
    const int32_t r = connection.Exchange(kGetParameter, BuildGetParameter(id), frame);
    if (r != KOC_OK)
        return r;
    return ParseU32(frame.payload, *value) ? KOC_OK : KOC_ERR_TCP_LENGTH;
}

int32_t WriteParameter(Connection &connection, uint16_t id, uint32_t value)
{
    Frame frame;
    const int32_t r = connection.Exchange(kSetParameter, BuildSetParameter({id, value}), frame);
    if (r != KOC_OK)
        return r;
    return frame.payload.empty() ? KOC_OK : KOC_ERR_TCP_LENGTH;
}

} // namespace korcomm

extern "C" {

KocResult koc_CommOn(KocHandle *handle, int32_t, const ConnectionRecord *record)
{
    if (handle)
        *handle = 0;
    if (!handle || !record)
        return KOC_ERR_GENERAL;
    return Guarded([&]() -> int32_t {
        std::unique_ptr<Transport> transport;
        int32_t r = Open(*record, transport);
        if (r != KOC_OK)
            return NoteOpenFailure(*record, r, errno);
        if (record->kind == KOC_KIND_SERIAL)
            transport->DiscardInput();
        auto connection = std::make_shared<Connection>(std::move(transport), DefaultTimeoutMs());
        r = connection->Hello();
        if (r != KOC_OK)
            return NoteOpenFailure(*record, r, 0);
        ClearOpenFailure();
        auto slot = std::make_shared<HandleSlot>();
        slot->connection = std::move(connection);
        auto &table = Handles();
        std::lock_guard lock(table.mutex);
        do {
            ++table.last;
        } while (table.last == 0 || table.open.count(table.last));
        table.open.emplace(table.last, std::move(slot));
        *handle = table.last;
        return KOC_OK;
    });
}

KocResult koc_CommOff(KocHandle handle)
{
    const auto slot = FindSlot(handle);
    if (!slot)
        return KOC_ERR_NOT_CONNECTED;
    // Another thread's call on the handle ends first. From a callback inside a call on this
    // thread the lock is ours already: the download holds its own reference, sees `closing` and ends.
    std::lock_guard hold(slot->lock);
    if (slot->closed)
        return KOC_ERR_NOT_CONNECTED;
    slot->closed = true;
    slot->connection->closing = true;
    // The trace callback runs while its frame is being moved: the link goes with the connection's
    // last holder, once that call has ended, not under it.
    if (!InTraceCallback())
        slot->connection->Drop();
    HandleTable &table = Handles();
    std::lock_guard lock(table.mutex);
    table.open.erase(handle);
    return KOC_OK;
}

KocResult koc_SetUserArrayOverwriteMode(int32_t)
{
    // User arrays belong to a production page that this library's devices do not offer; the mode
    // is accepted so that callers can pass it after every connection.
    return KOC_OK;
}

KocResult koc_SetDefaultTimeout(int32_t milliseconds)
{
    if (milliseconds <= 0)
        return KOC_ERR_GENERAL;
    LastTimeout() = milliseconds;
    return KOC_OK;
}

KocResult koc_SetSerialTimeout(KocHandle handle, int32_t milliseconds)
{
    HeldConnection connection(handle);
    if (!connection)
        return KOC_ERR_NOT_CONNECTED;
    if (milliseconds <= 0)
        return KOC_ERR_GENERAL;
    connection->setTimeoutMs(milliseconds);
    LastTimeout() = milliseconds;
    return KOC_OK;
}

int32_t koc_GetInterfaceInfo(KocHandle handle, InterfaceInfo *info)
{
    if (!info)
        return 0;
    const int32_t r = Guarded([&]() -> int32_t {
        HeldConnection connection(handle);
        int32_t r = Usable(connection);
        if (r != KOC_OK)
            return r;
        Frame frame;
        r = connection->Exchange(kGetIdentity, {}, frame);
        if (r != KOC_OK)
            return r;
        if (frame.payload.size() != sizeof(InterfaceInfo))
            return KOC_ERR_TCP_LENGTH;
        std::memcpy(info, frame.payload.data(), sizeof(InterfaceInfo));
        return KOC_OK;
    });
    return r == KOC_OK ? 1 : 0;
}

KocResult koc_GetHardwareOptions(KocHandle handle, int32_t words, uint32_t *record)
{
    if (!record)
        return KOC_ERR_GENERAL;
    if (words < 1 || words > KOC_HARDWARE_OPTION_WORDS)
        return KOC_ERR_INDEX;
    return Guarded([&]() -> int32_t {
        HeldConnection connection(handle);
        int32_t r = Usable(connection);
        if (r != KOC_OK)
            return r;
        Frame frame;
        r = connection->Exchange(kGetHardwareOptions, {}, frame);
        if (r != KOC_OK)
            return r;
        if (frame.payload.size() != kHardwareOptionsSize)
            return KOC_ERR_TCP_LENGTH;
        std::memcpy(record, frame.payload.data(), size_t(words) * 4);
        return KOC_OK;
    });
}

KocResult koc_GetLicenceInformation(KocHandle handle, uint32_t *length, uint32_t capacity, char *buffer)
{
    if (!length)
        return KOC_ERR_GENERAL;
    return Guarded([&]() -> int32_t {
        HeldConnection connection(handle);
        int32_t r = Usable(connection);
        if (r != KOC_OK)
            return r;
        Frame frame;
        r = connection->Exchange(kGetLicenceLength, {}, frame);
        if (r != KOC_OK)
            return r;
        uint32_t total = 0;
        if (!ParseU32(frame.payload, total))
            return KOC_ERR_TCP_LENGTH;
        *length = total;
        if (capacity == 0 && !buffer)
            return KOC_OK;
        // The text and its NUL must fit: a short buffer gets nothing rather than a cut text.
        if (!buffer || uint64_t(capacity) < uint64_t(total) + 1)
            return KOC_ERR_BAD_LENGTH;
        uint32_t done = 0;
        const uint32_t piece = connection->deviceMaxPayload();
        while (done < total) {
            const uint32_t want = total - done < piece ? total - done : piece;
            r = connection->Exchange(kGetLicence, BuildLicenceRequest({done, want}), frame, {}, kFrameOverhead + want);
            if (r != KOC_OK)
                return r;
            if (frame.payload.empty() || frame.payload.size() > want)
                return KOC_ERR_READ;
            std::memcpy(buffer + done, frame.payload.data(), frame.payload.size());
            done += static_cast<uint32_t>(frame.payload.size());
        }
        buffer[total] = '\0';
        return KOC_OK;
    });
}

KocResult koc_Send(KocHandle handle, ReplyRecord *reply, const uint8_t *block, int32_t, int32_t, int32_t)
{
    if (!reply)
        return KOC_ERR_GENERAL;
    bool filled = false;
    const int32_t r = !block ? KOC_ERR_GENERAL : Guarded([&]() -> int32_t {
        HeldConnection connection(handle);
        const int32_t r = Usable(connection);
        if (r != KOC_OK)
            return r;
        return SendAndFill(*connection, reply, block, filled);
    });
    // Whatever failed before a reply came, the record is left empty.
    if (!filled)
        std::memset(reply, 0, sizeof *reply);
    return r;
}

} // extern "C"
