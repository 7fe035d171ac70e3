// Diagnostics.cpp - the last open failure's OS detail and the frame trace (the library's
// extensions of the C interface).
#include "korcomm/lib/Diagnostics.h"

#include "device/ResultCodes.h"
#include "korcomm/transport/Transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#ifndef KORCOMM_VERSION
#define KORCOMM_VERSION "unknown"
#endif

namespace korcomm {

namespace {

struct OpenFailure {
    std::string text;
    int osError = 0;
};

// Per thread: a rack that opens several interfaces from several threads explains each failure
// to the thread that met it.
OpenFailure &LastFailure()
{
    static thread_local OpenFailure failure;
    return failure;
}

// One callback for the process. Deliveries hold the lock shared for the length of the callback,
// so that once koc_SetTraceCallback has returned no thread is still inside the old one (its
// `user` may be freed then). `on` spares every frame the lock while no trace is set.
struct Trace {
    std::shared_mutex mutex;
    std::atomic<bool> on = false;
    KocTraceCallback callback = nullptr;
    void *user = nullptr;
};

Trace &CurrentTrace()
{
    static Trace trace;
    return trace;
}

// Set on a thread while it runs the trace callback: frames moved from inside it (a koc_CommOff)
// are not delivered again into it, and it cannot change the trace, which waits for deliveries to end.
thread_local bool insideTrace = false;

// What the open tried to reach: a device path, host:port, the device's socket on the USB bus.
std::string Target(const ConnectionRecord &record)
{
    switch (record.kind) {
    case KOC_KIND_SERIAL:
        return SerialDevicePath(record.serialPortIndex);
    case KOC_KIND_TCP:
        return std::string(record.server ? record.server : "") + ":" + std::to_string(record.tcpPort);
    case KOC_KIND_USB:
        if (std::string node = LastUsbDeviceNode(); !node.empty())
            return node;
        return UsbBusDirectory() + "/" + std::to_string(record.serialNumber);
    default:
        return "connection kind " + std::to_string(record.kind);
    }
}

// The reason in words when the opener left no errno behind it.
const char *ReasonOfCode(int32_t result)
{
    switch (result) {
    case KOC_ERR_TIMEOUT:
        return "No answer within the time-out";
    case KOC_ERR_HOST_UNRESOLVED:
        return "Host name not resolved";
    case KOC_ERR_INVALID_PORT:
        return "Invalid TCP port";
    case KOC_ERR_USB_UNAVAILABLE:
        return "No device with that serial number on the USB bus";
    case KOC_ERR_TCP_INIT:
        return "Server refused or unreachable";
    case KOC_ERR_PORT_UNAVAILABLE:
        return "Port not available";
    case KOC_ERR_CONNECTION_LOST:
        return "The interface closed the connection";
    case KOC_ERR_UNEXPECTED_BLOCK:
        return "The interface answered with an unknown protocol";
    case KOC_ERR_DEVICE_FULL:
        return "The interface serves no more connections";
    case KOC_ERR_USB_FOREIGN:
        return "The socket of that serial number is held by another user";
    default:
        return "Connection failed";
    }
}

void Deliver(int32_t direction, uint8_t type, uint32_t request, const uint8_t *payload, size_t size)
{
    Trace &trace = CurrentTrace();
    if (!trace.on.load(std::memory_order_acquire) || insideTrace)
        return;
    std::shared_lock lock(trace.mutex);
    if (!trace.callback)
        return;
    KocTraceFrame frame{};
    frame.direction = direction;
    frame.type = type;
    frame.request = request;
    frame.size = uint32_t(size);
    frame.payload = payload;
    insideTrace = true;
    trace.callback(&frame, trace.user);
    insideTrace = false;
}

} // namespace

int32_t NoteOpenFailure(const ConnectionRecord &record, int32_t result, int osError)
{
    OpenFailure &failure = LastFailure();
    // Errors the opener did not cause through the OS (a refused port number, a name that
    // does not resolve) leave a stale errno: only those that fit the result count.
    const bool osReason = osError != 0 && osError != EINPROGRESS && osError != EAGAIN &&
        (result == KOC_ERR_PORT_UNAVAILABLE || result == KOC_ERR_TCP_INIT || result == KOC_ERR_USB_UNAVAILABLE);
    failure.osError = osReason ? osError : 0;
    failure.text = std::string(osReason ? std::strerror(osError) : ReasonOfCode(result)) + ": " + Target(record);
    // Access to a USB interface comes from the udev rule, and only for devices plugged in after it.
    if (record.kind == KOC_KIND_USB && failure.osError == EACCES && !LastUsbDeviceNode().empty())
        failure.text += " (is the udev rule 60-korcomm.rules installed? Unplug the interface and plug it in again)";
    return result;
}

void ClearOpenFailure()
{
    LastFailure() = {};
}

bool InTraceCallback()
{
    return insideTrace;
}

bool TraceWanted()
{
    return CurrentTrace().on.load(std::memory_order_acquire) && !insideTrace;
}

void TraceSent(uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    Deliver(KOC_TRACE_SENT, type, request, payload.data(), payload.size());
}

void TraceReceived(const protocol::Frame &frame)
{
    TraceReceived(frame.type, frame.request, frame.payload);
}

void TraceReceived(uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    Deliver(KOC_TRACE_RECEIVED, type, request, payload.data(), payload.size());
}

} // namespace korcomm

extern "C" {

KocResult koc_GetLastErrorDetail(char *buffer, uint32_t capacity, int32_t *osError)
{
    const korcomm::OpenFailure &failure = korcomm::LastFailure();
    if (osError)
        *osError = failure.osError;
    if (capacity == 0)
        return buffer ? KOC_ERR_GENERAL : KOC_OK;
    if (!buffer)
        return KOC_ERR_GENERAL;
    const size_t n = std::min<size_t>(failure.text.size(), capacity - 1);
    std::memcpy(buffer, failure.text.data(), n);
    buffer[n] = '\0';
    return KOC_OK;
}

KocResult koc_SetTraceCallback(KocTraceCallback callback, void *user)
{
    if (korcomm::insideTrace)
        return KOC_ERR_GENERAL;
    korcomm::Trace &trace = korcomm::CurrentTrace();
    std::lock_guard lock(trace.mutex);
    trace.callback = callback;
    trace.user = callback ? user : nullptr;
    trace.on.store(callback != nullptr, std::memory_order_release);
    return KOC_OK;
}

KocResult koc_GetResultText(int32_t code, char *buffer, uint32_t capacity)
{
    if (!buffer || capacity == 0)
        return KOC_ERR_GENERAL;
    char text[kResultCodeTextMax];
    ResultCodeText(text, code);
    const size_t n = std::min<size_t>(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return KOC_OK;
}

KocResult koc_SetInterruptFlag(const volatile int *flag)
{
    korcomm::SetInterruptFlag(flag);
    return KOC_OK;
}

const char *koc_GetLibraryVersion(void)
{
    return KORCOMM_VERSION;
}

} // extern "C"
