#include "korcomm/transport/PortMap.h"

#include "korcomm/transport/ConfigText.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korcomm {
namespace {

constexpr size_t kPortsFileMax = kConfigFileMax;

// "COM<n>" with n a whole decimal number from 1 up.
std::optional<uint64_t> ComNumber(std::string_view name)
{
    if (name.size() < 4)
        return std::nullopt;
    for (size_t i = 0; i < 3; ++i)
        if ((name[i] | 0x20) != "com"[i])
            return std::nullopt;
    uint64_t n = 0;
    const char *first = name.data() + 3;
    const char *last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last || n == 0)
        return std::nullopt;
    return n;
}

// Reads the ports file as the loaders read their files: only a regular file, opened without
// blocking (a FIFO must not hold every COM connection), and at most one byte more than a ports
// file may hold. False with the reason when the file is there but cannot be used; a missing
// file is no error (empty text).
bool ReadPortsFile(const std::string &path, std::string &text, std::string &refusal)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        refusal = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refusal = "is not a regular file (a FIFO, a device or a folder)";
        return false;
    }
    text.resize(kPortsFileMax + 1);
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            refusal = std::string("cannot be read: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > kPortsFileMax) {
        refusal = "is larger than 64 KiB, which no ports file is";
        return false;
    }
    text.resize(got);
    return true;
}

std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

ComPortLookup ConfiguredPath(uint64_t comNumber)
{
    const std::string variable = "KORCOMM_COM" + std::to_string(comNumber);
    if (std::string path = Variable(variable.c_str()); !path.empty())
        return {path, {}};
    if (const std::string file = PortsFilePath(); !file.empty()) {
        std::string text, refusal;
        if (!ReadPortsFile(file, text, refusal))
            return {{}, "ports file " + file + " " + refusal};
        const PortsFileLine line = PortsFileLookup(text, comNumber);
        if (line.path)
            return {*line.path, {}};
        if (!line.refusal.empty())
            return {{}, "ports file " + file + ", " + line.refusal};
    }
    return {"/dev/ttyS" + std::to_string(comNumber - 1), {}};
}

// The stable names under /dev/serial/by-id and by-path are links to the adapter's tty; the serial
// library knows a port only by its tty name, so the link is followed. A path that does not
// resolve stays as it is, and opening it reports the missing port.
std::string FollowLinks(const std::string &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

} // namespace

PortsFileLine PortsFileLookup(std::string_view fileText, uint64_t comNumber)
{
    PortsFileLine found;
    size_t number = 0;
    while (!fileText.empty()) {
        ++number;
        const size_t end = fileText.find('\n');
        std::string_view line = TrimBlanks(fileText.substr(0, end));
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // A comment after the path, as macros allow: '#' after a blank (a '#' inside a name stays).
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line = TrimBlanks(line.substr(0, i));
                break;
            }
        }
        const size_t eq = line.find('=');
        // The port a line is meant for, also when the line is not well-formed: its first word.
        const std::string_view name =
            TrimBlanks(line.substr(0, eq == std::string_view::npos ? line.find_first_of(" \t") : eq));
        if (ComNumber(name) != comNumber)
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string_view::npos) {
            found = {std::nullopt, where + "no '=' between the port and its path"};
            continue;
        }
        const std::string_view path = TrimBlanks(line.substr(eq + 1));
        if (path.empty())
            found = {std::nullopt, where + "no path after '='"};
        else if (path.front() != '/')
            found = {std::nullopt, where + "the path '" + std::string(path) + "' is not absolute"};
        else
            found = {std::string(path), {}};
    }
    return found;
}

std::optional<std::string> PortsFileEntry(std::string_view fileText, uint64_t comNumber)
{
    return PortsFileLookup(fileText, comNumber).path;
}

std::string PortsFilePath()
{
    // As the XDG base directories are defined: a relative XDG_CONFIG_HOME is invalid and ignored.
    const std::string config = Variable("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/')
        return config + "/korcomm/ports";
    const std::string home = Variable("HOME");
    if (!home.empty())
        return home + "/.config/korcomm/ports";
    return {};
}

ComPortLookup LookUpComPort(uint64_t comNumber)
{
    ComPortLookup lookup = ConfiguredPath(comNumber);
    if (!lookup.path.empty())
        lookup.path = FollowLinks(lookup.path);
    return lookup;
}

std::string ComPortPath(uint64_t comNumber)
{
    return LookUpComPort(comNumber).path;
}

} // namespace korcomm
