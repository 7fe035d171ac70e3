// ConfigText.h - what the user's small configuration files (the ports file, the USB ID list) share:
// their size bound and the trimming of a line.
#pragma once

#include <cstddef>
#include <string_view>

namespace korcomm {

// Such a file holds a line per adapter or device; anything near this size is not one, and a wrong
// file (a log, a device) costs no time because a file over the bound is not read at all.
inline constexpr std::size_t kConfigFileMax = 64 * 1024;

// The line without blanks, tabs and a CR (a file written on Windows) at either end.
inline std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace korcomm
