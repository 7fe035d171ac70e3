// korcomm-usb-testbed - runs a program with emulated USB interfaces plugged in: each --device
// SERIAL=HOST:PORT is a device 1209:0001 with that serial number whose bulk bytes go to the emulator
// listening at HOST:PORT. The program sees them through libusb like real hardware.
//
//   korcomm-usb-testbed --device 4711=127.0.0.1:7501 -- rozizuv-cli identify --usb 4711
//
// --no-access takes every right from the device nodes, as for a user without the udev rule.
// SIGUSR1 pulls every device out, SIGUSR2 plugs them in again. The exit code is the program's (or
// 128 + its signal). Without a program it prints "ready" and the test bed's folder and waits for
// SIGTERM, for a caller that starts programs itself (with LD_PRELOAD and UMOCKDEV_DIR as printed).
#include "tests/support/UsbTestbed.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct DeviceArg {
    uint32_t serial = 0;
    std::string host;
    uint16_t port = 0;
};

bool ParseDevice(const std::string &text, DeviceArg &d)
{
    const size_t eq = text.find('=');
    const size_t colon = text.rfind(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq)
        return false;
    char *end = nullptr;
    const unsigned long long serial = std::strtoull(text.c_str(), &end, 10);
    if (end != text.c_str() + eq || serial > 0xFFFFFFFFull)
        return false;
    const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end || port == 0 || port > 65535)
        return false;
    d.serial = uint32_t(serial);
    d.host = text.substr(eq + 1, colon - eq - 1);
    if (d.host.size() > 2 && d.host.front() == '[' && d.host.back() == ']')
        d.host = d.host.substr(1, d.host.size() - 2);
    d.port = uint16_t(port);
    return !d.host.empty();
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: korcomm-usb-testbed [--no-access] --device SERIAL=HOST:PORT [--device ...] "
                 "[-- PROGRAM ARGS...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<DeviceArg> devices;
    int programAt = -1;
    bool denyAccess = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            programAt = i + 1;
            break;
        }
        if (a == "--no-access") {
            denyAccess = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        }
        DeviceArg d;
        if (a == "--device" && i + 1 < argc && ParseDevice(argv[i + 1], d)) {
            devices.push_back(d);
            ++i;
            continue;
        }
        return Usage();
    }
    if (devices.empty() || (programAt >= 0 && programAt >= argc))
        return Usage();
    if (!UsbTestbed::RunUnderPreload(argv))
        return 3;

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGCHLD, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &signals, &previous);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

    UsbTestbed testbed;
    const auto plugAll = [&] {
        for (const DeviceArg &d : devices) {
            std::string error;
            if (!testbed.Add(d.serial, d.host, d.port, &error))
                std::fprintf(stderr, "korcomm-usb-testbed: %s\n", error.c_str());
            else if (denyAccess)
                testbed.DenyAccess(d.serial);
        }
    };
    plugAll();

    pid_t child = -1;
    if (programAt >= 0) {
        child = ::fork();
        if (child == 0) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            ::execvp(argv[programAt], argv + programAt);
            std::fprintf(stderr, "korcomm-usb-testbed: cannot run %s: %s\n", argv[programAt], std::strerror(errno));
            _exit(127);
        }
    } else {
        std::printf("umockdev-dir %s\nready\n", testbed.rootDir().c_str());
        std::fflush(stdout);
    }

    for (;;) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) != ssize_t(sizeof info)) {
            if (errno == EINTR)
                continue;
            return 3;
        }
        switch (info.ssi_signo) {
        case SIGUSR1:
            for (const DeviceArg &d : devices)
                testbed.Remove(d.serial);
            break;
        case SIGUSR2:
            plugAll();
            break;
        case SIGCHLD: {
            int status = 0;
            if (child > 0 && ::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        default: // SIGTERM, SIGINT, SIGHUP: pass it on, or end
            if (child > 0)
                ::kill(child, int(info.ssi_signo));
            else
                return 0;
        }
    }
}
