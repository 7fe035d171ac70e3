/*
 * Emulates USB devices for libusb inside umockdev's preload: each Device answers its node's
 * usbdevfs ioctls itself and relays the bulk endpoints to an emulator over TCP. Add describes the
 * device to the testbed and, unless nodes are plain files, puts a pseudo-terminal slave in the
 * node's place, whose output flow signals that a finished URB waits. Claiming the interface opens
 * a Session whose reader thread queues the emulator's bytes for waiting bulk IN URBs, while bulk
 * OUT URBs are sent at once. Finished URBs stay in a ready queue until the program reaps them.
 */
#include "tests/support/UsbTestbed.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Weak, so its address is null unless the AddressSanitizer runtime is linked in; RunUnderPreload
// tests it before looking the library up.
extern "C" void __asan_init() __attribute__((weak));

namespace {

constexpr size_t kPacketSize = 512;

// Device, configuration, one vendor interface (class 0xFF) with bulk OUT 0x01 and bulk IN 0x81,
// 512-byte packets (high speed). iManufacturer 1, iProduct 2, iSerialNumber 3.
const uint8_t kDeviceDescriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x09,
                                       0x12, 0x01, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
const uint8_t kConfigDescriptor[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,
                                       0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02,
                                       0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};

// Two lowercase hex digits per byte with no separator: {0x12, 0x01} gives "1201", the form of the
// descriptors attribute in Add.
std::string Hex(const uint8_t *data, size_t size)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        text += two;
    }
    return text;
}

// Exactly four lowercase hex digits: 0x1209 gives "1209", as vendor and product appear in the udev
// properties and sysfs attributes.
std::string Hex4(uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04x", unsigned(value));
    return text;
}

// Length 2 + 2 per character, type 3, then each char as a little-endian 16-bit unit with a zero
// high byte: "42" gives {6, 3, '4', 0, '2', 0}.
std::vector<uint8_t> StringDescriptor(const std::string &text)
{
    std::vector<uint8_t> d{uint8_t(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

// Tries each resolved address in turn and keeps the first socket that connects; returns -1 when
// resolution fails or no address connects.
int ConnectTcp(const std::string &host, uint16_t port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

struct Device;

// One emulator connection: from a claim to its release (or the next claim, or the unplug).
struct Session {
    int fd = -1;
    // A pipe whose write end wakes the reader thread out of poll so End can join it.
    int wake[2] = {-1, -1};
    std::thread reader;
};

// The testbed's lock guards the map of Devices, while this struct's mutex guards the queues,
// session state and counts shared by the reader thread, the ioctl handler and the test's calls.
struct Device {
    uint32_t serial = 0;
    uint16_t vendor = 0x1209;
    uint16_t product = 0x0001;
    std::string node;
    std::string syspath;
    std::string host;
    uint16_t port = 0;
    UMockdevIoctlBase *handler = nullptr;
    // Both stay -1 with plain-file nodes; UpdateReadiness then changes nothing and DenyAccess
    // returns false.
    int ptyMaster = -1;
    int ptySlave = -1;

    std::mutex mutex;
    std::unique_ptr<Session> session;
    bool sessionOver = false; // the emulator hung up: the device has gone from the bus for this session
    bool removed = false;
    // The client whose claim started the current session; a release from any other client is
    // ignored.
    UMockdevIoctlClient *owner = nullptr;
    std::deque<UMockdevIoctlData *> waitingIn; // bulk IN transfers waiting for bytes
    std::deque<UMockdevIoctlData *> ready;     // transfers done, to be reaped
    std::vector<uint8_t> pending;              // bytes from the emulator not yet handed over
    bool readable = false;                     // the node reports "writable" (something to reap)
    UsbTestbed::Counts counts;

    // Copies the fixed descriptor and writes vendor and product low byte first into bytes 8 to 11:
    // vendor 0x1209 puts 0x09 at 8 and 0x12 at 9.
    std::vector<uint8_t> DeviceDescriptor() const
    {
        std::vector<uint8_t> d(kDeviceDescriptor, kDeviceDescriptor + sizeof kDeviceDescriptor);
        d[8] = uint8_t(vendor);
        d[9] = uint8_t(vendor >> 8);
        d[10] = uint8_t(product);
        d[11] = uint8_t(product >> 8);
        return d;
    }

    usbdevfs_urb *Urb(UMockdevIoctlData *d) { return reinterpret_cast<usbdevfs_urb *>(d->data); }

    // libusb waits on the node for POLLOUT: let that follow whether something is ready to reap.
    void UpdateReadiness()
    {
        // Only a change reaches the terminal: output resumes when ready gains its first URB and is
        // suspended when it empties. Callers hold mutex.
        const bool want = !ready.empty();
        if (want != readable && ptySlave >= 0) {
            ::tcflow(ptySlave, want ? TCOON : TCOOFF);
            readable = want;
        }
    }

    // Records the outcome in the URB and queues it for Reap; callers follow with UpdateReadiness
    // so the program notices.
    void Finish(UMockdevIoctlData *d, int status, int length)
    {
        Urb(d)->status = status;
        Urb(d)->actual_length = length;
        ready.push_back(d);
    }

    void HandOver()
    {
        // Each waiting IN takes as many pending bytes as its buffer holds and completes at once
        // with what it got: 700 pending bytes and two 512-byte buffers give 512 and 188. Leftovers
        // wait for the next IN URB.
        while (!waitingIn.empty() && !pending.empty()) {
            UMockdevIoctlData *d = waitingIn.front();
            waitingIn.pop_front();
            usbdevfs_urb *urb = Urb(d);
            const size_t n = std::min(pending.size(), size_t(std::max(0, urb->buffer_length)));
            std::memcpy(urb->buffer, pending.data(), n);
            pending.erase(pending.begin(), pending.begin() + long(n));
            Finish(d, 0, int(n));
        }
    }

    // Everything waiting ends with `status` (a pulled cable: -ENODEV; an ended session: -ESHUTDOWN).
    void FailWaiting(int status)
    {
        while (!waitingIn.empty()) {
            Finish(waitingIn.front(), status, 0);
            waitingIn.pop_front();
        }
    }

    void Read(Session *s)
    {
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
            pollfd fds[2] = {{s->fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno == EINTR)
                continue;
            // A byte on the wake pipe means End is joining: leave without touching the shared
            // state.
            if (fds[1].revents)
                return;
            const ssize_t n = ::recv(s->fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(mutex);
            // Zero bytes (the emulator closed) or an error ends the session: waiting INs fail with
            // -ESHUTDOWN, and later bulk URBs meet sessionOver in Submit.
            if (n <= 0) {
                sessionOver = true;
                FailWaiting(-ESHUTDOWN);
                UpdateReadiness();
                return;
            }
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            HandOver();
            UpdateReadiness();
        }
    }

    // Called without the lock held: the reader may be waiting for it.
    static void End(std::unique_ptr<Session> s)
    {
        if (!s)
            return;
        // Wakes and joins the reader before closing the descriptors, so the thread never polls a
        // closed descriptor; a session whose pipe never opened has no reader and is only closed.
        if (s->reader.joinable()) {
            const char one = 1;
            (void)!::write(s->wake[1], &one, 1);
            s->reader.join();
        }
        for (int fd : {s->fd, s->wake[0], s->wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // A claim starts a fresh session, as the device forgets the previous one's bytes. umockdev does not
    // tell when a program closed the node, so a claim from another program simply takes over.
    int StartSession(UMockdevIoctlClient *client)
    {
        // The old session is detached under the lock and joined after releasing it; owner is
        // cleared so a release from its client no longer matches.
        std::unique_ptr<Session> old;
        {
            std::lock_guard lock(mutex);
            old = std::move(session);
            owner = nullptr;
        }
        End(std::move(old));
        auto s = std::make_unique<Session>();
        s->fd = ConnectTcp(host, port);
        // Failure yields EIO, a positive errno that the claim handler passes back as the ioctl's
        // error.
        if (s->fd < 0 || ::pipe2(s->wake, O_CLOEXEC) != 0) {
            End(std::move(s));
            return EIO;
        }
        std::lock_guard lock(mutex);
        // Bytes left from the previous connection are dropped, and sessionOver is reset so bulk
        // URBs are accepted again.
        pending.clear();
        sessionOver = false;
        owner = client;
        ++counts.sessions;
        // The reader gets a raw pointer; StartSession and EndSession drop a session only through
        // End, which joins the thread first.
        Session *raw = s.get();
        s->reader = std::thread([this, raw] { Read(raw); });
        session = std::move(s);
        return 0;
    }

    void EndSession(UMockdevIoctlClient *client)
    {
        std::unique_ptr<Session> old;
        {
            std::lock_guard lock(mutex);
            // A null client is the forced end from Remove; a release by a client that does not own
            // the session changes nothing.
            if (client && client != owner)
                return;
            old = std::move(session);
            owner = nullptr;
            FailWaiting(-ESHUTDOWN);
            UpdateReadiness();
        }
        End(std::move(old));
    }

    // The answer to a control transfer (only GET_DESCRIPTOR is ever asked for).
    bool ControlReply(const uint8_t *setup, std::vector<uint8_t> &reply)
    {
        // Any other request returns false, and Submit then completes the URB with -EPIPE.
        if (setup[0] != 0x80 || setup[1] != 0x06)
            return false;
        const uint8_t type = setup[3];
        const uint8_t index = setup[2];
        if (type == 1)
            reply = DeviceDescriptor();
        else if (type == 2)
            reply.assign(kConfigDescriptor, kConfigDescriptor + sizeof kConfigDescriptor);
        else if (type == 3 && index == 0)
            reply = {0x04, 0x03, 0x09, 0x04};
        else if (type == 3 && index == 1)
            reply = StringDescriptor("Korvan GmbH");
        else if (type == 3 && index == 2)
            reply = StringDescriptor("VU+ (emulated)");
        else if (type == 3 && index == 3)
            reply = StringDescriptor(std::to_string(serial));
        else
            return false;
        // The reply is cut to the requested length: asking 9 bytes of the 32-byte configuration
        // descriptor yields 9, asking more than exists yields the whole descriptor.
        const size_t asked = size_t(setup[6]) | size_t(setup[7]) << 8;
        reply.resize(std::min(reply.size(), asked));
        return true;
    }

    void Submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        // Resolves the program's URB and then the buffer it points to, so urb->buffer can be read
        // and written here.
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        usbdevfs_urb *urb = Urb(d);
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(d, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                                size_t(std::max(0, urb->buffer_length)), nullptr);
        if (buffer)
            g_object_unref(buffer); // the URB's data keeps it
        std::unique_lock lock(mutex);
        // After the emulator hung up, the bytes it sent before still reach the host; then the device
        // is gone for this session.
        const bool bulkIn = urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint & 0x80);
        // Once removed, every URB fails with ENODEV. After a hang-up only bulk URBs do, except a
        // bulk IN while bytes are still pending; control transfers keep their answers.
        if (removed || (sessionOver && urb->type == USBDEVFS_URB_TYPE_BULK && !(bulkIn && !pending.empty()))) {
            lock.unlock();
            g_object_unref(d);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        const auto *bytes = static_cast<const uint8_t *>(urb->buffer);
        // A control URB's buffer begins with the 8-byte setup packet, so the reply goes after it
        // and its length excludes it.
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
            std::vector<uint8_t> reply;
            if (ControlReply(bytes, reply)) {
                std::memcpy(static_cast<uint8_t *>(urb->buffer) + 8, reply.data(), reply.size());
                Finish(d, 0, int(reply.size()));
            } else {
                Finish(d, -EPIPE, 0);
            }
        } else if (bulkIn) {
            ++counts.bulkIn;
            waitingIn.push_back(d);
            HandOver();
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
            const size_t n = size_t(std::max(0, urb->buffer_length));
            ++counts.bulkOut;
            counts.largestOut = std::max(counts.largestOut, n);
            // 1024 bytes count as whole packets, 1000 do not; the zero-packet flag is counted only
            // on such lengths.
            if (n > 0 && n % kPacketSize == 0) {
                ++counts.wholePacketOut;
                if (urb->flags & USBDEVFS_URB_ZERO_PACKET)
                    ++counts.zeroPacketOut;
            }
            // Sent while holding the lock; with no session nothing goes out, so a non-empty OUT
            // fails with -ESHUTDOWN while an empty one succeeds.
            const int fd = session ? session->fd : -1;
            size_t sent = 0;
            while (fd >= 0 && sent < n) {
                const ssize_t w = ::send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;
                sent += size_t(w);
            }
            Finish(d, sent == n ? 0 : -ESHUTDOWN, int(sent));
        } else {
            // Other URB types, and control URBs shorter than a setup packet, are refused with
            // EINVAL.
            lock.unlock();
            g_object_unref(d);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        UpdateReadiness();
        lock.unlock();
        // The submit itself succeeds; the URB's outcome reaches the program only when it reaps it.
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    void Reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        std::lock_guard lock(mutex);
        // With nothing finished, blocking and non-blocking reaps alike get EAGAIN, or ENODEV once
        // the device is removed.
        if (ready.empty()) {
            umockdev_ioctl_client_complete(client, -1, removed ? ENODEV : EAGAIN);
            return;
        }
        UMockdevIoctlData *d = ready.front();
        ready.pop_front();
        UpdateReadiness();
        // The program's output argument receives the pointer of its own finished URB; both
        // references are dropped after completion.
        UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, d);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(pointer);
        g_object_unref(d);
    }

    void Discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
    {
        // The argument is the URB's address in the program, matched against the address each
        // waiting URB was resolved from.
        const auto address = *reinterpret_cast<gulong *>(arg->data);
        std::lock_guard lock(mutex);
        const auto it = std::find_if(waitingIn.begin(), waitingIn.end(),
                                     [&](UMockdevIoctlData *d) { return d->client_addr == address; });
        // Only bulk IN URBs still waiting can be discarded; a finished URB is already in ready and
        // gives EINVAL.
        if (it == waitingIn.end()) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        UMockdevIoctlData *d = *it;
        waitingIn.erase(it);
        // A discarded URB is still reaped, with -ENOENT and no data.
        Finish(d, -ENOENT, 0);
        UpdateReadiness();
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    gboolean Ioctl(UMockdevIoctlClient *client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        // URB requests come before the removal check: Submit and Reap apply it themselves, and a
        // removed device has no waiting INs left to discard.
        switch (request) {
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return TRUE;
        default:
            break;
        }
        bool gone;
        {
            std::lock_guard lock(mutex);
            gone = removed;
        }
        if (gone) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
            // As a kernel with a scatter-gather host controller: libusb then submits a transfer as
            // one URB, however long, instead of 16 KiB pieces.
            *reinterpret_cast<uint32_t *>(caps->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(caps);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            const int error = StartSession(client);
            umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
            return TRUE;
        }
        case USBDEVFS_RELEASEINTERFACE:
            EndSession(client);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        // Both report ENODATA, as for an interface with no driver bound.
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        default:
            return FALSE;
        }
    }
};

// Signal trampoline: user is the Device given to g_signal_connect in Add, which is why removed
// Devices are kept until the testbed is destroyed.
gboolean OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user)
{
    return static_cast<Device *>(user)->Ioctl(client);
}

} // namespace

struct UsbTestbed::Impl {
    UMockdevTestbed *testbed = nullptr;
    mutable std::mutex mutex;
    // Plugged devices by serial number; a serial appears at most once.
    std::map<uint32_t, std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Device>> unplugged; // kept: a program may still hold the node open
    // Never reused: the first device gets node .../001/002 and sysfs path 1-1, and a device added
    // again after removal gets a new node.
    int nextIndex = 1;
    bool plainNode = false;
};

UsbTestbed::UsbTestbed(NodeKind node) : m_impl(std::make_unique<Impl>())
{
    m_impl->plainNode = node == NodeKind::PlainFile;
    m_impl->testbed = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed()
{
    // Serials are copied first because Remove erases from the map being walked.
    std::vector<uint32_t> serials;
    for (const auto &[serial, device] : m_impl->devices)
        serials.push_back(serial);
    for (uint32_t serial : serials)
        Remove(serial);
    // Handlers are detached before they are released, and terminals are closed only here, since
    // programs may keep unplugged nodes open until now.
    for (auto &device : m_impl->unplugged) {
        umockdev_testbed_detach_ioctl(m_impl->testbed, device->node.c_str(), nullptr);
        g_object_unref(device->handler);
        if (device->ptySlave >= 0)
            ::close(device->ptySlave);
        if (device->ptyMaster >= 0)
            ::close(device->ptyMaster);
    }
    g_object_unref(m_impl->testbed);
}

bool UsbTestbed::RunUnderPreload(char **argv)
{
    // Already under the preload, as in the re-executed process: the caller carries on.
    if (const char *preload = std::getenv("LD_PRELOAD"); preload && std::strstr(preload, "libumockdev-preload"))
        return true;
    std::string preload = "libumockdev-preload.so.0";
    // AddressSanitizer's shared runtime refuses to start unless it comes first among the libraries
    // (measured: "ASan runtime does not come first in initial library list"); put it before umockdev's.
    Dl_info asan{};
    // When the sanitizer runtime is a shared library it goes first, umockdev's library next, and
    // any earlier preload last.
    if (&__asan_init && ::dladdr(reinterpret_cast<void *>(&__asan_init), &asan) && asan.dli_fname &&
        std::strstr(asan.dli_fname, "libasan"))
        preload = std::string(asan.dli_fname) + ":" + preload;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload += std::string(":") + old;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // execv returns only on failure; on success the process starts over under the preload and
    // takes the first branch.
    std::fprintf(stderr, "cannot run under umockdev's preload: %s\n", std::strerror(errno));
    return false;
}

bool UsbTestbed::Add(uint32_t serial, const std::string &host, uint16_t port, std::string *error, uint16_t vendor,
                     uint16_t product)
{
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::lock_guard lock(m_impl->mutex);
    // A serial already plugged in is refused; the same serial can be added again after Remove.
    if (m_impl->devices.count(serial))
        return fail("a device with serial number " + std::to_string(serial) + " is plugged in already");
    auto device = std::make_unique<Device>();
    const int index = m_impl->nextIndex++;
    char node[40];
    // Index 1 yields /dev/bus/usb/001/002 and /sys/devices/usb1/1-1; the devnum attribute below
    // follows the same index + 1.
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", index + 1);
    device->serial = serial;
    device->vendor = vendor;
    device->product = product;
    device->node = node;
    device->syspath = "/sys/devices/usb1/1-" + std::to_string(index);
    device->host = host;
    device->port = port;

    std::string slave;
    if (!m_impl->plainNode) {
        device->ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (device->ptyMaster < 0 || ::grantpt(device->ptyMaster) != 0 || ::unlockpt(device->ptyMaster) != 0)
            return fail(std::string("no pseudo-terminal: ") + std::strerror(errno));
        slave = ::ptsname(device->ptyMaster);
        device->ptySlave = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (device->ptySlave < 0)
            return fail("cannot open " + slave);
        ::tcflow(device->ptySlave, TCOOFF); // nothing to reap yet
    }

    device->handler = umockdev_ioctl_base_new();
    g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(OnIoctl), device.get());
    if (!umockdev_testbed_attach_ioctl(m_impl->testbed, node, device->handler, nullptr))
        return fail("umockdev cannot attach a handler to " + device->node);

    // umockdev's text form: P the sysfs path, N the node, E udev properties, A and H sysfs attributes
    // (libusb reads the descriptors, bus and device numbers from sysfs).
    const std::string number = node + 17; // "002" of /dev/bus/usb/001/002
    const std::string serialText = std::to_string(serial);
    const std::vector<uint8_t> deviceDescriptor = device->DeviceDescriptor();
    std::string description;
    description += "P: /devices/usb1/1-" + std::to_string(index) + "\n";
    description += "N: bus/usb/001/" + number + "\n";
    description += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n";
    description += "E: DEVNUM=" + number + "\nE: DEVNAME=" + device->node + "\n";
    description += "E: ID_VENDOR_ID=" + Hex4(vendor) + "\nE: ID_MODEL_ID=" + Hex4(product) + "\n";
    description += "E: ID_SERIAL_SHORT=" + serialText + "\n";
    description += "A: busnum=1\\n\nA: devnum=" + std::to_string(index + 1) + "\\n\n";
    description += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
    description += "A: idVendor=" + Hex4(vendor) + "\\n\nA: idProduct=" + Hex4(product) + "\\n\n";
    description += "A: serial=" + serialText + "\\n\n";
    description += "H: descriptors=" + Hex(deviceDescriptor.data(), deviceDescriptor.size()) +
        Hex(kConfigDescriptor, sizeof kConfigDescriptor) + "\n";
    GError *gerror = nullptr;
    if (!umockdev_testbed_add_from_string(m_impl->testbed, description.c_str(), &gerror)) {
        const std::string why = gerror ? gerror->message : "?";
        g_clear_error(&gerror);
        return fail("umockdev refused the device: " + why);
    }
    // The node umockdev made is a plain file; the program must find the terminal in its place.
    char *root = umockdev_testbed_get_root_dir(m_impl->testbed);
    const std::string nodeFile = std::string(root) + device->node;
    g_free(root);
    if (!m_impl->plainNode) {
        ::unlink(nodeFile.c_str());
        if (::symlink(slave.c_str(), nodeFile.c_str()) != 0)
            return fail("cannot place the node " + nodeFile + ": " + std::strerror(errno));
    }
    m_impl->devices[serial] = std::move(device);
    return true;
}

bool UsbTestbed::Remove(uint32_t serial)
{
    // The device leaves the map under the testbed lock, so later Add, Node and counts calls no
    // longer find it.
    std::unique_ptr<Device> device;
    {
        std::lock_guard lock(m_impl->mutex);
        const auto it = m_impl->devices.find(serial);
        if (it == m_impl->devices.end())
            return false;
        device = std::move(it->second);
        m_impl->devices.erase(it);
    }
    {
        std::lock_guard lock(device->mutex);
        // Waiting INs fail with -ENODEV here, before EndSession, whose own -ESHUTDOWN pass then
        // finds none left.
        device->removed = true;
        device->FailWaiting(-ENODEV);
        device->UpdateReadiness();
    }
    device->EndSession(nullptr);
    // The remove uevent is sent before the sysfs entry goes, and the Device is kept so a program
    // still holding the node reaches its handler and gets ENODEV.
    umockdev_testbed_uevent(m_impl->testbed, device->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_impl->testbed, device->syspath.c_str());
    std::lock_guard lock(m_impl->mutex);
    m_impl->unplugged.push_back(std::move(device));
    return true;
}

bool UsbTestbed::DenyAccess(uint32_t serial)
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->devices.find(serial);
    if (it == m_impl->devices.end() || it->second->ptySlave < 0)
        return false;
    // Mode 0 on the terminal slave, which the node links to, takes away permission to open the
    // node again; false with plain-file nodes or an unknown serial.
    return ::fchmod(it->second->ptySlave, 0) == 0;
}

std::string UsbTestbed::Node(uint32_t serial) const
{
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->devices.find(serial);
    return it == m_impl->devices.end() ? std::string() : it->second->node;
}

UsbTestbed::Counts UsbTestbed::counts(uint32_t serial) const
{
    // Testbed lock first, then the device's; waitingIn is counted at the moment of the call.
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->devices.find(serial);
    if (it == m_impl->devices.end())
        return {};
    std::lock_guard deviceLock(it->second->mutex);
    Counts counts = it->second->counts;
    counts.waitingIn = it->second->waitingIn.size();
    return counts;
}

std::string UsbTestbed::rootDir() const
{
    char *root = umockdev_testbed_get_root_dir(m_impl->testbed);
    std::string text(root ? root : "");
    g_free(root);
    return text;
}
