// vuplus-emu: an emulated VU+ interface on TCP, the emulated USB bus and a
// pseudo-terminal, for a technician without hardware and for the tests.
#include "emulator/model/Device.h"
#include "emulator/server/Options.h"
#include "emulator/server/Server.h"
#include "korcomm/ports/SerialPorts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
}

// Without XDG_RUNTIME_DIR (a root shell, ssh, a container) the bus lives in a folder of the
// user's own under /tmp, where the library looks as well. It must be the user's and closed to
// everyone else: a folder another user prepared there could take the bus's sockets.
bool PrivateUsbFolder(std::string &dir, std::string &error)
{
    const std::string base = "/tmp/korcomm-" + std::to_string(::getuid());
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return error = "cannot create " + base, false;
    struct stat st { };
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return error = base + " is not a private folder of this user (mode 0700): remove it or set XDG_RUNTIME_DIR",
               false;
    dir = base + "/usb";
    return true;
}

// A licence is a few hundred bytes; anything near this bound is not one.
constexpr size_t kLicenceMax = 1 << 20;

// Opened as the tool's loaders open a file: without blocking, and a regular file only, so that a FIFO
// or a device node named by mistake cannot hold the start.
bool ReadLicence(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return error = "cannot read licence file " + path + ": " + std::strerror(errno), false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return error = "licence file " + path + " is no regular file", false;
    }
    // One byte more than the bound tells an oversized file without reading all of it.
    bytes.resize(kLicenceMax + 1);
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return error = "cannot read licence file " + path + ": " + std::strerror(errno), false;
        }
        if (n == 0)
            break;
        filled += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(filled);
    if (bytes.size() > kLicenceMax)
        return error = "licence file " + path + " is larger than 1 MiB", false;
    return true;
}

int Fail(const std::string &text, int code)
{
    std::fprintf(stderr, "vuplus-emu: %s\n", text.c_str());
    return code;
}

// The serial ports a technician can map to COM1..COM8, one a line on stdout.
int ListPorts()
{
    std::string error;
    const auto ports = korcomm::ListSerialPorts(&error);
    if (!error.empty())
        return Fail("cannot list the serial ports: " + error, 1);
    for (const auto &port : ports)
        std::printf("%s\n", korcomm::FormatPortLine(port).c_str());
    if (ports.empty())
        std::fprintf(stderr, "vuplus-emu: no serial ports found\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    vuplus::Options options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto error = vuplus::ParseOptions(args, options)) {
        return Fail(*error + "\n" + vuplus::UsageText(), 2);
    }
    if (options.help) {
        std::fputs(vuplus::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("vuplus-emu %s\n", ROZ_VERSION);
        return 0;
    }
    if (options.listPorts)
        return ListPorts();
    std::string error;
    // An unreadable or oversized licence file is a bad argument like any other.
    if (!options.licenceFile.empty() && !ReadLicence(options.licenceFile, options.identity.licence, error)) {
        return Fail(error, 2);
    }

    if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail("cannot create a pipe", 1);
    struct sigaction stop { };
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    vuplus::Device device(options.identity);
    vuplus::Faults faults = options.faults;
    vuplus::Server server(device, faults);
    server.SetLineRate(options.baud);
    server.SetIdleTimeout(options.idleTimeoutS);
    if (options.tcp && !server.ListenTcp(options.tcpHost, options.tcpPort, error))
        return Fail(error, 1);
    if (options.pty && !server.OpenPty(error))
        return Fail(error, 1);
    if (options.usb) {
        std::string dir = options.usbDir.empty() ? vuplus::DefaultUsbDir() : options.usbDir;
        if (dir.empty()) {
            if (!PrivateUsbFolder(dir, error))
                return Fail(error, 1);
            std::fprintf(stderr, "vuplus-emu: XDG_RUNTIME_DIR is not set; the USB bus is %s\n", dir.c_str());
        }
        if (!server.JoinUsb(dir, error))
            return Fail(error, 1);
    }
    for (const std::string &line : server.EndpointLines())
        std::printf("%s\n", line.c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    device.AdvanceBus(vuplus::MonotonicMs()); // the bus runs from the start, read or not
    server.Run(gStopPipe[0]);
    return 0;
}
