#include "EmulatorLauncher.h"

#include <cerrno>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

bool SplitHostPort(const std::string &text, std::string &host, uint16_t &port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const long p = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (p <= 0 || p > 65535)
        return false;
    port = static_cast<uint16_t>(p);
    return true;
}

void RemoveTree(const std::string &dir)
{
    // The folders we make hold only the emulator's socket and log: one level deep.
    if (dir.empty())
        return;
    const std::string command = dir;
    if (DIR *d = ::opendir(command.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                ::unlink((dir + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

} // namespace

EmulatorLauncher::EmulatorLauncher(EmulatorOptions options) : options_(std::move(options)) {}

EmulatorLauncher::~EmulatorLauncher()
{
    Stop();
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    if (!logPath_.empty())
        ::unlink(logPath_.c_str());
    if (usbDir_ == tempDir_ + "/usb" && !tempDir_.empty())
        RemoveTree(usbDir_);
    RemoveTree(tempDir_);
}

std::string EmulatorLauncher::ExecutablePath()
{
#ifdef VUPLUS_EMU_PATH
    return VUPLUS_EMU_PATH;
#else
    return {};
#endif
}

std::string EmulatorLauncher::Output() const
{
    std::ifstream in(logPath_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void EmulatorLauncher::SetEnv(const std::string &name, const std::string &value)
{
    const char *old = std::getenv(name.c_str());
    savedEnv_.push_back({name, {old != nullptr, old ? old : ""}});
    ::setenv(name.c_str(), value.c_str(), 1);
}

bool EmulatorLauncher::ParseLine(const std::string &line)
{
    const auto blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    const std::string kind = line.substr(0, blank);
    const std::string where = line.substr(blank + 1);
    if (kind == "tcp")
        return SplitHostPort(where, tcpHost_, tcpPort_);
    if (kind == "udp") {
        std::string host;
        return SplitHostPort(where, host, udpPort_);
    }
    if (kind == "pty")
        ptyPath_ = where;
    else if (kind == "usb")
        usbSocket_ = where;
    return true;
}

bool EmulatorLauncher::Start(std::string *error, int timeoutMs)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why + "\n--- emulator output ---\n" + Output();
        Stop();
        return false;
    };
    const std::string exe = ExecutablePath();
    if (exe.empty() || ::access(exe.c_str(), X_OK) != 0)
        return fail("vuplus-emu is not built: " + exe);

    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vuplus-emu-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return fail("no temporary folder");
    tempDir_ = buffer.data();
    logPath_ = tempDir_ + "/output.log";
    usbDir_ = options_.usbDir;
    if (options_.usb && usbDir_.empty()) {
        usbDir_ = tempDir_ + "/usb";
        ::mkdir(usbDir_.c_str(), 0700);
    }

    std::vector<std::string> args = {exe, "--serial-number", std::to_string(options_.serialNumber)};
    if (options_.tcp) {
        args.push_back("--tcp");
        args.push_back("127.0.0.1:0");
    }
    if (options_.pty)
        args.push_back("--pty");
    if (options_.usb) {
        args.push_back("--usb");
        args.push_back(usbDir_);
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return fail(std::string("cannot start vuplus-emu: ") + std::strerror(spawned));
    }

    // Wait for "ready" on a deadline; the log file grows as the emulator prints.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::istringstream lines(Output());
        std::string line;
        bool ready = false;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "ready") {
                ready = true;
                break;
            }
            ParseLine(line);
        }
        if (ready)
            break;
        if (!Running())
            return fail("vuplus-emu ended before it was ready");
        if (Clock::now() >= deadline)
            return fail("vuplus-emu was not ready in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if ((options_.tcp && tcpPort_ == 0) || (options_.pty && ptyPath_.empty()) || (options_.usb && usbSocket_.empty()))
        return fail("vuplus-emu did not print every endpoint asked for");

    if (options_.setEnvironment) {
        if (options_.usb)
            SetEnv("KORCOMM_USB_DIR", usbDir_);
        if (options_.pty)
            SetEnv("KORCOMM_COM" + std::to_string(options_.comPort), ptyPath_);
        if (options_.tcp && udpPort_ != 0)
            SetEnv("KORCOMM_SCAN_HOSTS", tcpHost_ + ":" + std::to_string(udpPort_));
    }
    return true;
}

bool EmulatorLauncher::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void EmulatorLauncher::Stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Running()) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void EmulatorLauncher::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ConnectionRecord EmulatorLauncher::TcpRecord() const
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_TCP;
    r.tcpPort = tcpPort_;
    r.scanPort = 7501;
    r.server = tcpHost_.c_str();
    return r;
}

ConnectionRecord EmulatorLauncher::UsbRecord() const
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_USB;
    r.serialNumber = options_.serialNumber;
    r.usbMode = 512;
    return r;
}

ConnectionRecord EmulatorLauncher::SerialRecord() const
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_SERIAL;
    r.serialNumber = options_.serialNumber;
    r.serialPortIndex = static_cast<uint32_t>(options_.comPort - 1);
    return r;
}
