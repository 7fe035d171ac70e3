#include "korcomm/transport/PortMap.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdlib.h>

namespace korcomm {
namespace {

// A ports file holds a line per adapter; anything near this size is not one.
constexpr std::streamsize kPortsFileMax = 64 * 1024;

std::string_view Trim(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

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

// Reads at most one byte more than a ports file may hold, so that a wrong file (a log, a device)
// costs no time: a file over the bound is not read at all.
bool ReadSmallFile(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.resize(size_t(kPortsFileMax) + 1);
    in.read(text.data(), kPortsFileMax + 1);
    if (in.bad() || in.gcount() > kPortsFileMax)
        return false;
    text.resize(size_t(in.gcount()));
    return true;
}

std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string ConfiguredPath(uint64_t comNumber)
{
    const std::string variable = "KORCOMM_COM" + std::to_string(comNumber);
    if (std::string path = Variable(variable.c_str()); !path.empty())
        return path;
    if (const std::string file = PortsFilePath(); !file.empty()) {
        std::string text;
        if (ReadSmallFile(file, text))
            if (auto path = PortsFileEntry(text, comNumber))
                return *path;
    }
    return "/dev/ttyS" + std::to_string(comNumber - 1);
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

std::optional<std::string> PortsFileEntry(std::string_view fileText, uint64_t comNumber)
{
    std::optional<std::string> found;
    while (!fileText.empty()) {
        const size_t end = fileText.find('\n');
        const std::string_view line = Trim(fileText.substr(0, end));
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view path = Trim(line.substr(eq + 1));
        if (ComNumber(Trim(line.substr(0, eq))) == comNumber && !path.empty() && path.front() == '/')
            found = std::string(path);
    }
    return found;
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

std::string ComPortPath(uint64_t comNumber)
{
    return FollowLinks(ConfiguredPath(comNumber));
}

} // namespace korcomm
