// usb_emu.cpp - the emulated USB bus: one Unix-domain stream socket per device in a folder, named by
// the device's serial number. A libusb back end for real hardware would sit beside this file behind
// the same openers.
#include "korcomm/transport/FdTransport.h"

#include "device/korComm2.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korcomm {

std::string UsbBusDirectory()
{
    if (const char *dir = std::getenv("KORCOMM_USB_DIR"); dir && *dir)
        return dir;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/korcomm/usb";
    // Where vuplus-emu puts the bus without XDG_RUNTIME_DIR: used only while it is this user's
    // own folder, closed to everyone else.
    const std::string base = "/tmp/korcomm-" + std::to_string(::getuid());
    struct stat st { };
    if (::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
        return base + "/usb";
    return {};
}

namespace {

bool ParseSerialName(const char *name, uint32_t &serial)
{
    if (!*name || std::strlen(name) > 10)
        return false;
    uint64_t v = 0;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    serial = static_cast<uint32_t>(v);
    return true;
}

// 0 and a connected socket, or KOC_ERR_USB_UNAVAILABLE.
int32_t ConnectDevice(const std::string &path, int timeoutMs, int &fdOut)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return KOC_ERR_USB_UNAVAILABLE;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return KOC_ERR_USB_UNAVAILABLE;
    int r = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (r < 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
        const Deadline deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int error = 0;
        socklen_t length = sizeof error;
        r = (WaitFd(fd, POLLOUT, deadline) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
             error == 0)
            ? 0
            : -1;
    }
    if (r < 0) {
        ::close(fd);
        return KOC_ERR_USB_UNAVAILABLE;
    }
    fdOut = fd;
    return KOC_OK;
}

} // namespace

std::vector<uint32_t> ListUsbDevices()
{
    std::vector<uint32_t> serials;
    const std::string dir = UsbBusDirectory();
    if (dir.empty())
        return serials;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return serials;
    while (const dirent *e = ::readdir(d)) {
        uint32_t serial = 0;
        if (!ParseSerialName(e->d_name, serial))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st { };
        if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        // A socket file left behind by a device that is gone refuses at once: list only live ones.
        int fd = -1;
        if (ConnectDevice(path, 200, fd) != KOC_OK)
            continue;
        ::close(fd);
        serials.push_back(serial);
    }
    ::closedir(d);
    std::sort(serials.begin(), serials.end());
    return serials;
}

int32_t OpenUsbEmu(uint32_t serialNumber, int timeoutMs, std::unique_ptr<Transport> &out)
{
    const std::string dir = UsbBusDirectory();
    if (dir.empty())
        return KOC_ERR_USB_UNAVAILABLE;
    int fd = -1;
    const int32_t r = ConnectDevice(dir + "/" + std::to_string(serialNumber), timeoutMs, fd);
    if (r != KOC_OK)
        return r;
    // The bus is a folder of sockets: whoever may write to it can put a listener of their own in a
    // device's place. Nothing is sent before the peer is known to be this user's or the system's.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        ::close(fd);
        return KOC_ERR_USB_FOREIGN;
    }
    out = std::make_unique<FdTransport>(fd, true);
    return KOC_OK;
}

} // namespace korcomm
