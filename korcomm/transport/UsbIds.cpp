/*
 * Builds the table of vendor:product pairs taken for a USB interface: the built-in pair first,
 * then the pairs parsed from the system file and then the user's file, each read whole up to a
 * size bound. A line counts only when it is exactly four hex digits, a colon and four hex digits.
 * AddFile skips pairs already in the table, so each pair appears once, at its first place.
 */
#include "korcomm/transport/UsbIds.h"

#include "korcomm/transport/ConfigText.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace korcomm {
namespace {

// The same bound as the ports file: a list of a few pairs is far below it.
constexpr std::streamsize kIdsFileMax = kConfigFileMax;

bool ParseHex16(std::string_view text, uint16_t &value)
{
    // Exactly four characters, and end must reach the last one, so '12g4' fails even though
    // from_chars would stop after '12'.
    if (text.size() != 4)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ReadSmallFile(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads one byte past the bound: a gcount above kIdsFileMax means the file is too large, and
    // the whole file is skipped rather than cut.
    text.resize(size_t(kIdsFileMax) + 1);
    in.read(text.data(), kIdsFileMax + 1);
    if (in.bad() || in.gcount() > kIdsFileMax)
        return false;
    text.resize(size_t(in.gcount()));
    return true;
}

void AddFile(const std::string &path, std::vector<UsbId> &table)
{
    std::string text;
    if (path.empty() || !ReadSmallFile(path, text))
        return;
    for (const UsbId &id : ParseUsbIds(text))
        if (std::find(table.begin(), table.end(), id) == table.end())
            table.push_back(id);
}

} // namespace

std::vector<UsbId> ParseUsbIds(std::string_view fileText)
{
    std::vector<UsbId> ids;
    while (!fileText.empty()) {
        const size_t end = fileText.find('\n');
        const std::string_view line = TrimBlanks(fileText.substr(0, end));
        // An end of npos means the last line has no newline; all the rest is consumed, so the loop
        // ends.
        fileText.remove_prefix(end == std::string_view::npos ? fileText.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.size() != 9 || line[4] != ':')
            continue;
        UsbId id;
        if (ParseHex16(line.substr(0, 4), id.vendor) && ParseHex16(line.substr(5), id.product))
            ids.push_back(id);
    }
    return ids;
}

std::string UserUsbIdsPath()
{
    // As the XDG base directories are defined: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/korcomm/usb-ids";
    const char *home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/korcomm/usb-ids";
    return {};
}

std::vector<UsbId> UsbIdTable()
{
    std::vector<UsbId> table{kBuiltInUsbId};
    AddFile("/etc/korcomm/usb-ids", table);
    AddFile(UserUsbIdsPath(), table);
    return table;
}

bool InUsbIdTable(const std::vector<UsbId> &table, uint16_t vendor, uint16_t product)
{
    return std::find(table.begin(), table.end(), UsbId{vendor, product}) != table.end();
}

} // namespace korcomm
