// Transport.h - the one small interface every link to an interface implements (TCP, serial, USB
// through libusb, the emulated USB bus). The protocol code above it knows no socket and no port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korcomm {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

class Transport {
public:
    virtual ~Transport() = default;
    // Called at least every kWaitHookInterval while a write waits for room; false ends the write with
    // KOC_ERR_CONNECTION_LOST (the host closed the connection from inside it).
    using WaitHook = std::function<bool()>;
    static constexpr std::chrono::milliseconds kWaitHookInterval{40};
    // Writes every byte or fails: 0, KOC_ERR_TIMEOUT, KOC_ERR_CONNECTION_LOST or KOC_ERR_WRITE.
    virtual int32_t Write(const uint8_t *data, size_t size, Deadline deadline, const WaitHook &onWait = {}) = 0;
    // Writes the pieces one after the other as one stream of bytes, with Write's results. A link that
    // can send them from where they lie does (a frame's header, and a file's bytes from its mapping);
    // this one joins them first.
    virtual int32_t WriteGathered(std::span<const std::span<const uint8_t>> pieces, Deadline deadline,
                                  const WaitHook &onWait = {});
    // Reads at least one byte (at most `size`) unless the deadline passes: 0 with *got > 0,
    // KOC_ERR_TIMEOUT, KOC_ERR_CONNECTION_LOST (the peer is gone) or KOC_ERR_READ.
    virtual int32_t Read(uint8_t *data, size_t size, size_t *got, Deadline deadline) = 0;
    // Drops whatever the link holds unread (a serial line keeps bytes of an earlier session).
    virtual void DiscardInput() { }
    // The line rate in baud of a serial link, whose bytes take time on the wire and may be damaged or
    // lost; 0 for a stream socket.
    virtual uint32_t LineRate() const { return 0; }

private:
    std::vector<uint8_t> m_joined; // WriteGathered's pieces in one, kept to spare an allocation per write
};

// Each opener returns 0 and a ready transport, or the ResultCode of the failure.
int32_t OpenTcp(const char *host, uint32_t port, int timeoutMs, std::unique_ptr<Transport> &out);
int32_t OpenSerial(uint32_t portIndex, std::unique_ptr<Transport> &out);
int32_t OpenUsbEmu(uint32_t serialNumber, int timeoutMs, std::unique_ptr<Transport> &out);
// A USB interface by its serial number: a real device through libusb if one has it, else the emulated bus.
int32_t OpenUsb(uint32_t serialNumber, int timeoutMs, std::unique_ptr<Transport> &out);

// The emulated USB bus: its folder, and the serial numbers of the devices that answer on it.
std::string UsbBusDirectory();
std::vector<uint32_t> ListUsbDevices();
// The serial numbers of the real USB interfaces (pairs of the ID table) this process can see; empty
// when the machine has no USB at all.
std::vector<uint32_t> ListRealUsbDevices();
// The device node (/dev/bus/usb/BBB/DDD) of the real device this thread's last USB open found; empty
// when that open found none and went to the emulated bus.
std::string LastUsbDeviceNode();

// The device path of COMn (n = portIndex + 1), or, when the ports file refuses it, why.
std::string SerialDevicePath(uint32_t portIndex);

// The host's flag that its signal handler sets (koc_SetInterruptFlag); null: none.
void SetInterruptFlag(const volatile int *flag);
// Whether the host asked every wait to end: checked whenever a signal cuts a wait short.
bool InterruptRequested();

} // namespace korcomm
