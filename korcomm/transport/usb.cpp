// usb.cpp - interfaces on real USB through libusb-1.0. The bulk endpoints of the interface's vendor
// interface carry exactly the byte stream of a TCP connection, so everything above this file is the
// same as over TCP: one transfer out per write chunk, one transfer in kept waiting for the reply.
#include "korcomm/transport/Transport.h"
#include "korcomm/transport/UsbIds.h"

#include "device/korComm2.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace korcomm {
namespace {

// USB costs a fixed time per transfer (a URB), not per byte: move data in large pieces. A transfer in
// stays within the 16 KiB that every usbfs takes as one URB: split into several, it would make each
// short reply (the usual case) cancel the rest.
constexpr size_t kOutTransferSize = 64 * 1024;
constexpr size_t kInTransferSize = 16 * 1024;
// The longest stretch spent inside libusb's event wait. An unplug is normally reported by the kernel
// at once; this bounds how late one that nothing reports (only the device node vanishing) is seen.
constexpr std::chrono::milliseconds kSlice{50};
// How long a cancelled transfer may take to come back before it is left to libusb_close.
constexpr std::chrono::milliseconds kCancelWait{250};
// A device reports the end of the previous program's session a little after that program closed it.
constexpr std::chrono::milliseconds kBusyClaimWait{1000};
// Returns without any event that a wait takes before it backs off (see Await).
constexpr int kFreeIdleReturns = 8;

class UsbTransport;

struct UsbContext {
    libusb_context *context = nullptr;
    std::mutex mutex; // guards open
    std::vector<UsbTransport *> open;
};

thread_local std::string t_lastNode;

UsbContext *Usb();

int LIBUSB_CALL DeviceLeft(libusb_context *, libusb_device *device, libusb_hotplug_event, void *);

void LIBUSB_CALL TransferDone(libusb_transfer *transfer)
{
    // Another thread's event handling may run this callback while the owner polls the flag.
    std::atomic_ref<int>(*static_cast<int *>(transfer->user_data)).store(1);
}

std::string DeviceNode(libusb_device *device)
{
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(device)),
                  unsigned(libusb_get_device_address(device)));
    return node;
}

// The decimal serial number the device's string holds: digits only, no leading zero, 32 bits.
bool ParseSerial(const char *text, uint32_t &serial)
{
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10 || (text[0] == '0' && length > 1))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + uint64_t(text[i] - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    serial = uint32_t(v);
    return true;
}

// The kernel's copy of iSerialNumber, readable without opening the device: lets a scan list an
// interface the user may not open yet, so that connecting to it explains why.
bool SysfsSerial(libusb_device *device, uint32_t &serial)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    if (n <= 0)
        return false;
    std::string name = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < n; ++i)
        name += (i ? "." : "") + std::to_string(ports[i]);
    std::ifstream in("/sys/bus/usb/devices/" + name + "/serial");
    std::string text;
    if (!std::getline(in, text))
        return false;
    return ParseSerial(text.c_str(), serial);
}

bool StringSerial(libusb_device_handle *handle, uint8_t index, uint32_t &serial)
{
    unsigned char text[64];
    if (index == 0)
        return false;
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text - 1);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return ParseSerial(reinterpret_cast<const char *>(text), serial);
}

struct Endpoints {
    int interfaceNumber = -1;
    uint8_t out = 0;
    uint8_t in = 0;
    uint16_t outPacket = 512;
};

// The first vendor-specific interface with one bulk OUT and one bulk IN endpoint.
bool FindEndpoints(libusb_device *device, Endpoints &found)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return false;
    for (int i = 0; i < config->bNumInterfaces && found.interfaceNumber < 0; ++i) {
        const libusb_interface &interface = config->interface[i];
        if (interface.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor &setting = interface.altsetting[0];
        if (setting.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC)
            continue;
        Endpoints e;
        for (int k = 0; k < setting.bNumEndpoints; ++k) {
            const libusb_endpoint_descriptor &ep = setting.endpoint[k];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!e.in)
                    e.in = ep.bEndpointAddress;
            } else if (!e.out) {
                e.out = ep.bEndpointAddress;
                e.outPacket = ep.wMaxPacketSize ? ep.wMaxPacketSize : 512;
            }
        }
        if (e.in && e.out) {
            e.interfaceNumber = setting.bInterfaceNumber;
            found = e;
        }
    }
    libusb_free_config_descriptor(config);
    return found.interfaceNumber >= 0;
}

class UsbTransport : public Transport {
public:
    UsbTransport(libusb_device_handle *handle, const Endpoints &endpoints, std::string node)
        : m_handle(handle), m_endpoints(endpoints), m_node(std::move(node))
    {
        m_out.buffer.resize(kOutTransferSize);
        m_in.buffer.resize(kInTransferSize);
        m_out.transfer = libusb_alloc_transfer(0);
        m_in.transfer = libusb_alloc_transfer(0);
        std::lock_guard lock(Usb()->mutex);
        Usb()->open.push_back(this);
    }

    ~UsbTransport() override
    {
        {
            std::lock_guard lock(Usb()->mutex);
            auto &open = Usb()->open;
            open.erase(std::remove(open.begin(), open.end(), this), open.end());
        }
        Cancel(m_in);
        Cancel(m_out);
        if (!m_gone)
            libusb_release_interface(m_handle, m_endpoints.interfaceNumber);
        // Closing takes back a transfer whose cancellation never came back; only then may it be freed.
        libusb_close(m_handle);
        libusb_free_transfer(m_in.transfer);
        libusb_free_transfer(m_out.transfer);
    }

    UsbTransport(const UsbTransport &) = delete;
    UsbTransport &operator=(const UsbTransport &) = delete;

    bool Usable() const { return m_in.transfer && m_out.transfer; }
    libusb_device *device() const { return libusb_get_device(m_handle); }
    void MarkGone() { m_gone = true; }

    int32_t Write(const uint8_t *data, size_t size, Deadline deadline, const WaitHook &onWait) override
    {
        while (size > 0) {
            if (Gone())
                return KOC_ERR_CONNECTION_LOST;
            const size_t n = std::min(size, kOutTransferSize);
            std::memcpy(m_out.buffer.data(), data, n);
            libusb_fill_bulk_transfer(m_out.transfer, m_handle, m_endpoints.out, m_out.buffer.data(), int(n),
                                      TransferDone, &m_out.done, 0);
            // A transfer of whole packets would leave the device waiting for more: end it with a ZLP.
            // A host controller (or test bed) that cannot send one gets the bytes without it.
            const bool zlp = m_zeroPackets && n % m_endpoints.outPacket == 0;
            m_out.transfer->flags = zlp ? LIBUSB_TRANSFER_ADD_ZERO_PACKET : 0;
            int32_t r = Submit(m_out, KOC_ERR_WRITE);
            if (r == KOC_ERR_WRITE && zlp && m_lastSubmit == LIBUSB_ERROR_NOT_SUPPORTED) {
                m_zeroPackets = false;
                m_out.transfer->flags = 0;
                r = Submit(m_out, KOC_ERR_WRITE);
            }
            if (r == KOC_OK)
                r = Await(m_out, deadline, &onWait);
            if (r != KOC_OK) {
                Cancel(m_out);
                return r;
            }
            r = Outcome(m_out, KOC_ERR_WRITE);
            if (r != KOC_OK)
                return r;
            const size_t sent = std::min(n, size_t(std::max(0, m_out.transfer->actual_length)));
            if (sent == 0)
                return KOC_ERR_WRITE;
            data += sent;
            size -= sent;
        }
        return KOC_OK;
    }

    int32_t Read(uint8_t *data, size_t size, size_t *got, Deadline deadline) override
    {
        *got = 0;
        for (;;) {
            if (m_head < m_tail) {
                const size_t n = std::min(size, m_tail - m_head);
                std::memcpy(data, m_in.buffer.data() + m_head, n);
                m_head += n;
                *got = n;
                return KOC_OK;
            }
            if (Gone())
                return KOC_ERR_CONNECTION_LOST;
            // The transfer in stays submitted across time-outs: cancelling it could drop bytes that
            // were already on their way. It may also have completed while a write handled the events.
            if (!m_inSubmitted) {
                libusb_fill_bulk_transfer(m_in.transfer, m_handle, m_endpoints.in, m_in.buffer.data(),
                                          int(kInTransferSize), TransferDone, &m_in.done, 0);
                const int32_t r = Submit(m_in, KOC_ERR_READ);
                if (r != KOC_OK)
                    return r;
                m_inSubmitted = true;
            }
            int32_t r = Await(m_in, deadline, nullptr);
            if (r == KOC_ERR_CONNECTION_LOST)
                Cancel(m_in);
            if (r != KOC_OK)
                return r;
            m_inSubmitted = false;
            r = Outcome(m_in, KOC_ERR_READ);
            if (r != KOC_OK)
                return r;
            m_head = 0;
            m_tail = size_t(std::max(0, m_in.transfer->actual_length));
            // A zero-length transfer only ends one that was a whole number of packets: wait on.
        }
    }

private:
    struct Slot {
        libusb_transfer *transfer = nullptr;
        int done = 1; // set by TransferDone; 1 while nothing is submitted
        std::vector<uint8_t> buffer;
    };

    static std::atomic_ref<int> Done(Slot &slot) { return std::atomic_ref<int>(slot.done); }

    int32_t Submit(Slot &slot, int32_t failure)
    {
        Done(slot).store(0);
        const int r = m_lastSubmit = libusb_submit_transfer(slot.transfer);
        if (r == 0)
            return KOC_OK;
        Done(slot).store(1);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            m_gone = true;
            return KOC_ERR_CONNECTION_LOST;
        }
        return failure;
    }

    int32_t Outcome(const Slot &slot, int32_t failure)
    {
        switch (slot.transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return KOC_OK;
        case LIBUSB_TRANSFER_NO_DEVICE:
            m_gone = true;
            return KOC_ERR_CONNECTION_LOST;
        case LIBUSB_TRANSFER_CANCELLED:
            return m_gone ? KOC_ERR_CONNECTION_LOST : failure;
        default:
            return failure;
        }
    }

    // The device left the bus: the kernel (or the hot-plug monitor) said so, or its node is gone.
    bool Gone()
    {
        if (m_gone)
            return true;
        const auto now = Clock::now();
        if (now >= m_nextNodeCheck) {
            m_nextNodeCheck = now + kSlice;
            if (::access(m_node.c_str(), F_OK) != 0 && errno == ENOENT)
                m_gone = true;
        }
        return m_gone;
    }

    // Handles libusb's events until the slot's transfer is back: 0, KOC_ERR_TIMEOUT, or
    // KOC_ERR_CONNECTION_LOST (device gone, or the wait hook said stop). The transfer may still be
    // in flight on a failure.
    int32_t Await(Slot &slot, Deadline deadline, const WaitHook *onWait)
    {
        const bool hooked = onWait && *onWait;
        auto nextHook = Clock::now() + kWaitHookInterval;
        int idleReturns = 0;
        while (!Done(slot).load()) {
            if (Gone())
                return KOC_ERR_CONNECTION_LOST;
            auto now = Clock::now();
            if (now >= deadline) {
                // What has already arrived still counts (a caller may ask with a deadline that has passed).
                timeval zero{0, 0};
                libusb_handle_events_timeout_completed(Usb()->context, &zero, &slot.done);
                return Done(slot).load() ? KOC_OK : KOC_ERR_TIMEOUT;
            }
            if (hooked && now >= nextHook) {
                if (!(*onWait)())
                    return KOC_ERR_CONNECTION_LOST;
                now = Clock::now();
                nextHook = now + kWaitHookInterval;
            }
            auto wait = std::min<Clock::duration>(deadline - now, kSlice);
            if (hooked)
                wait = std::min<Clock::duration>(wait, nextHook - now);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
            timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
            const auto before = Clock::now();
            const int doneBefore = Done(m_in).load() + Done(m_out).load();
            libusb_handle_events_timeout_completed(Usb()->context, &tv, &slot.done);
            // A device node that reports itself ready while nothing is there to reap (some test beds
            // present a plain file) would make this loop spin: back off instead of burning a core,
            // the longer the node has been idle. Only returns that brought nothing at all count; a
            // device node that works (real hardware) does not return without an event.
            const bool idle = !Done(slot).load() && Done(m_in).load() + Done(m_out).load() == doneBefore &&
                Clock::now() - before < std::chrono::milliseconds(1);
            idleReturns = idle ? idleReturns + 1 : 0;
            if (idleReturns > kFreeIdleReturns) {
                const int shift = std::min(idleReturns - kFreeIdleReturns - 1, 8);
                const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(std::min(1 << shift, 200)),
                                                             deadline - Clock::now());
                std::this_thread::sleep_for(pause);
            }
        }
        return KOC_OK;
    }

    void Cancel(Slot &slot)
    {
        if (Done(slot).load() || !slot.transfer)
            return;
        if (libusb_cancel_transfer(slot.transfer) != 0)
            return; // already on its way back, or the device is gone: libusb_close takes it back
        const Deadline deadline = Clock::now() + kCancelWait;
        while (!Done(slot).load() && Clock::now() < deadline) {
            timeval tv{0, 20000};
            libusb_handle_events_timeout_completed(Usb()->context, &tv, &slot.done);
        }
    }

    libusb_device_handle *m_handle;
    Endpoints m_endpoints;
    std::string m_node;
    Slot m_out;
    Slot m_in;
    size_t m_head = 0; // unread bytes of the last transfer in: m_in.buffer[m_head, m_tail)
    size_t m_tail = 0;
    bool m_inSubmitted = false; // the transfer in was submitted and its outcome not yet taken
    std::atomic<bool> m_gone{false};
    Clock::time_point m_nextNodeCheck{};
    bool m_zeroPackets = true;
    int m_lastSubmit = 0;
};

int LIBUSB_CALL DeviceLeft(libusb_context *, libusb_device *device, libusb_hotplug_event, void *)
{
    UsbContext *usb = Usb();
    std::lock_guard lock(usb->mutex);
    for (UsbTransport *t : usb->open)
        if (t->device() == device)
            t->MarkGone();
    return 0;
}

// libusb is started on first use and kept for the life of the process: a handle may be open until
// the very end, and a machine without USB (no usbfs, as in containers) simply has no devices.
UsbContext *Usb()
{
    static UsbContext *usb = []() -> UsbContext * {
        auto *u = new UsbContext;
        if (libusb_init(&u->context) != 0) {
            delete u;
            return nullptr;
        }
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            libusb_hotplug_register_callback(u->context, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, DeviceLeft, nullptr, nullptr);
        return u;
    }();
    return usb;
}

struct DeviceList {
    libusb_device **devices = nullptr;
    ssize_t count = 0;
    explicit DeviceList(libusb_context *context) { count = libusb_get_device_list(context, &devices); }
    ~DeviceList()
    {
        if (devices)
            libusb_free_device_list(devices, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;
};

// Calls visit(device, handle or nullptr, open result, serial) for each device of the ID table whose
// serial number could be read; a true return stops the walk and keeps the handle (the visitor owns it).
template <typename Visit> void EachInterface(Visit visit)
{
    UsbContext *usb = Usb();
    if (!usb)
        return;
    const std::vector<UsbId> table = UsbIdTable();
    DeviceList list(usb->context);
    for (ssize_t i = 0; i < list.count; ++i) {
        libusb_device *device = list.devices[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0 ||
            !InUsbIdTable(table, descriptor.idVendor, descriptor.idProduct))
            continue;
        libusb_device_handle *handle = nullptr;
        const int opened = libusb_open(device, &handle);
        uint32_t serial = 0;
        const bool known =
            opened == 0 ? StringSerial(handle, descriptor.iSerialNumber, serial) : SysfsSerial(device, serial);
        if (known && visit(device, handle, opened, serial))
            return;
        if (handle)
            libusb_close(handle);
    }
}

int32_t Claim(libusb_device_handle *handle, int interfaceNumber)
{
    const Deadline deadline = Clock::now() + kBusyClaimWait;
    for (;;) {
        const int r = libusb_claim_interface(handle, interfaceNumber);
        if (r == 0)
            return KOC_OK;
        if (r != LIBUSB_ERROR_BUSY || Clock::now() >= deadline) {
            errno = r == LIBUSB_ERROR_BUSY ? EBUSY : r == LIBUSB_ERROR_NO_DEVICE ? ENODEV : EIO;
            return KOC_ERR_USB_UNAVAILABLE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// 0 and a transport; KOC_ERR_USB_UNAVAILABLE with t_lastNode set (errno the reason) when a device
// with the number is there but cannot be used; KOC_ERR_USB_UNAVAILABLE with t_lastNode empty when
// there is none.
int32_t OpenReal(uint32_t serialNumber, std::unique_ptr<Transport> &out)
{
    libusb_device_handle *found = nullptr;
    int openResult = 0;
    EachInterface([&](libusb_device *device, libusb_device_handle *handle, int opened, uint32_t serial) {
        if (serial != serialNumber)
            return false;
        t_lastNode = DeviceNode(device);
        found = handle;
        openResult = opened;
        return true;
    });
    if (t_lastNode.empty())
        return KOC_ERR_USB_UNAVAILABLE;
    if (!found) {
        errno = openResult == LIBUSB_ERROR_ACCESS ? EACCES : openResult == LIBUSB_ERROR_NO_DEVICE ? ENODEV : EIO;
        return KOC_ERR_USB_UNAVAILABLE;
    }
    libusb_device *device = libusb_get_device(found);
    Endpoints endpoints;
    if (!FindEndpoints(device, endpoints)) {
        libusb_close(found);
        errno = ENXIO;
        return KOC_ERR_USB_UNAVAILABLE;
    }
    const int32_t claimed = Claim(found, endpoints.interfaceNumber);
    if (claimed != KOC_OK) {
        const int reason = errno;
        libusb_close(found);
        errno = reason;
        return claimed;
    }
    auto transport = std::make_unique<UsbTransport>(found, endpoints, t_lastNode);
    if (!transport->Usable()) {
        errno = ENOMEM;
        return KOC_ERR_USB_UNAVAILABLE;
    }
    out = std::move(transport);
    return KOC_OK;
}

} // namespace

std::vector<uint32_t> ListRealUsbDevices()
{
    std::vector<uint32_t> serials;
    EachInterface([&](libusb_device *, libusb_device_handle *, int, uint32_t serial) {
        if (std::find(serials.begin(), serials.end(), serial) == serials.end())
            serials.push_back(serial);
        return false;
    });
    std::sort(serials.begin(), serials.end());
    return serials;
}

std::string LastUsbDeviceNode()
{
    return t_lastNode;
}

int32_t OpenUsb(uint32_t serialNumber, int timeoutMs, std::unique_ptr<Transport> &out)
{
    t_lastNode.clear();
    const int32_t r = OpenReal(serialNumber, out);
    if (r == KOC_OK || !t_lastNode.empty())
        return r;
    return OpenUsbEmu(serialNumber, timeoutMs, out);
}

} // namespace korcomm
