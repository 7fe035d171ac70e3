/*
 * Runs the emulator as a child process for a test and tears everything down again. Start() makes a
 * temporary folder, spawns the executable with its output sent to a log file there, then polls
 * that log, feeding each line to ParseLine() until a "ready" line appears, the child exits or the
 * deadline passes. Once ready it may export environment variables through SetEnv(), which saves
 * each earlier value. The destructor stops the child, restores the saved variables and removes the
 * log and folders. Stop(), Kill() and Running() share m_pid, which is -1 whenever no child is
 * known.
 */
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/UsbRecord.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// Splits at the last colon so IPv6 addresses keep their inner colons, and drops surrounding
// brackets: "[::1]:5000" gives host "::1" and port 5000. It returns false without a colon or with
// a port outside 1..65535; a non-numeric port parses as 0 and fails too, though host has already
// been overwritten by then.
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

// Unlinks each entry of dir, then removes the folder itself; it does not descend into subfolders,
// and an empty path is ignored.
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

EmulatorLauncher::EmulatorLauncher(EmulatorOptions options) : m_options(std::move(options))
{
}

EmulatorLauncher::~EmulatorLauncher()
{
    Stop();
    // Restoring in reverse order means that when one name was set twice, the value saved first,
    // from before any change, is written last.
    for (auto it = m_savedEnv.rbegin(); it != m_savedEnv.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    if (!m_logPath.empty())
        ::unlink(m_logPath.c_str());
    // Only a USB folder made inside the temporary folder is removed, and it must go first because
    // rmdir cannot remove a folder that still holds the usb subfolder; a usbDir given by the
    // caller is left alone.
    if (m_usbDir == m_tempDir + "/usb" && !m_tempDir.empty())
        RemoveTree(m_usbDir);
    RemoveTree(m_tempDir);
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
    std::ifstream in(m_logPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void EmulatorLauncher::SetEnv(const std::string &name, const std::string &value)
{
    const char *old = std::getenv(name.c_str());
    // The flag records whether the variable existed, so the destructor can unset a variable that
    // was absent instead of setting it to an empty value.
    m_savedEnv.push_back({name, {old != nullptr, old ? old : ""}});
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
        return SplitHostPort(where, m_tcpHost, m_tcpPort);
    if (kind == "udp") {
        std::string host;
        return SplitHostPort(where, host, m_udpPort);
    }
    if (kind == "pty")
        m_ptyPath = where;
    else if (kind == "usb")
        m_usbSocket = where;
    return true;
}

bool EmulatorLauncher::Start(std::string *error, int timeoutMs)
{
    // Each failure path goes through here: the log so far is appended to the reason, and Stop()
    // ends a child that may already be running.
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
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
    // rather than the string's own data.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vuplus-emu-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return fail("no temporary folder");
    m_tempDir = buffer.data();
    m_logPath = m_tempDir + "/output.log";
    m_usbDir = m_options.usbDir;
    if (m_options.usb && m_usbDir.empty()) {
        m_usbDir = m_tempDir + "/usb";
        ::mkdir(m_usbDir.c_str(), 0700);
    }

    std::vector<std::string> args = {exe, "--serial-number", std::to_string(m_options.serialNumber)};
    if (m_options.tcp) {
        args.push_back("--tcp");
        args.push_back("127.0.0.1:0");
    }
    if (m_options.pty)
        args.push_back("--pty");
    if (m_options.usb) {
        args.push_back("--usb");
        args.push_back(m_usbDir);
    }
    args.insert(args.end(), m_options.extraArgs.begin(), m_options.extraArgs.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the truncated log, stderr is duplicated onto it, and stdin reads
    // /dev/null so the emulator never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned = ::posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return fail(std::string("cannot start vuplus-emu: ") + std::strerror(spawned));
    }

    // Wait for "ready" on a deadline; the log file grows as the emulator prints.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The whole log is reread and reparsed on each pass, so a line that is still being written
        // may be parsed incomplete once and is parsed again in full later.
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
        // The exit check comes before the deadline check so that an emulator that ended is
        // reported as such even when the time is also up.
        if (!Running())
            return fail("vuplus-emu ended before it was ready");
        if (Clock::now() >= deadline)
            return fail("vuplus-emu was not ready in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if ((m_options.tcp && m_tcpPort == 0) || (m_options.pty && m_ptyPath.empty()) ||
        (m_options.usb && m_usbSocket.empty()))
        return fail("vuplus-emu did not print every endpoint asked for");

    if (m_options.setEnvironment) {
        if (m_options.usb)
            SetEnv("KORCOMM_USB_DIR", m_usbDir);
        if (m_options.pty)
            SetEnv("KORCOMM_COM" + std::to_string(m_options.comPort), m_ptyPath);
        if (m_options.tcp && m_udpPort != 0)
            SetEnv("KORCOMM_SCAN_HOSTS", m_tcpHost + ":" + std::to_string(m_udpPort));
    }
    return true;
}

bool EmulatorLauncher::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
    // reaped; clearing m_pid then makes Stop() and Kill() do nothing.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

// Sends SIGTERM and polls every 2 ms for up to 3 seconds, then falls back to SIGKILL and a
// blocking waitpid so the child is reaped.
void EmulatorLauncher::Stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Running()) {
        if (Clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void EmulatorLauncher::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

ConnectionRecord EmulatorLauncher::TcpRecord() const
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_TCP;
    r.tcpPort = m_tcpPort;
    r.scanPort = 7501;
    // server points into m_tcpHost's buffer, so the record is usable only while this launcher
    // lives and m_tcpHost is unchanged.
    r.server = m_tcpHost.c_str();
    return r;
}

ConnectionRecord EmulatorLauncher::UsbRecord() const
{
    return ::UsbRecord(m_options.serialNumber);
}

ConnectionRecord EmulatorLauncher::SerialRecord() const
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_SERIAL;
    r.serialNumber = m_options.serialNumber;
    // comPort counts from 1 and serialPortIndex from 0, so COM1 gives index 0.
    r.serialPortIndex = static_cast<uint32_t>(m_options.comPort - 1);
    return r;
}
