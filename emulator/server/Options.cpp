/*
 * Reads the emulator's command line into Options and prints its help, both from one table of
 * option rows. ParseOptions splits each word into a name and an optional inline value after '=',
 * finds the row whose names match, and calls its apply function. That function may use up the next
 * word by advancing the shared loop index. The first error stops parsing and comes back as a
 * message. After the loop, a given serial number rebuilds the sample licence, and TCP is chosen
 * when no transport was named.
 */
#include "emulator/server/Options.h"

#include <charconv>
#include <cstdlib>

namespace vuplus {
namespace {

// Whole unsigned number in decimal, or in hex after 0x; nothing else in the word.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t &value)
{
    int base = 10;
    size_t start = 0;
    // A bare "0x" is not taken as hex: it stays base 10, from_chars reads only the "0", and the
    // word fails because text is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    const char *first = text.data() + start;
    const char *last = text.data() + text.size();
    if (first == last)
        return false;
    // A value past 64 bits gives an error code, trailing text leaves end short of last, and
    // anything over max is refused; each returns false.
    const auto [end, ec] = std::from_chars(first, last, value, base);
    return ec == std::errc() && end == last && value <= max;
}

bool ParseHostPort(const std::string &text, std::string &host, uint16_t &port)
{
    // The last colon splits the word, so a bracketed IPv6 host such as [::1]:7501 keeps its own
    // colons; a word that starts with a colon has no host and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    // Brackets are stripped only when both are there with something between them: "[::1]" becomes
    // "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t value;
    // Port 0 is accepted (any free port, as the help says); 65536 and above are refused.
    if (!ParseNumber(text.substr(colon + 1), 65535, value))
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

using Error = std::optional<std::string>;

// One argument being read: its name, a value given inline after '=', and the words after it.
struct Argument {
    const std::vector<std::string> &args;
    // A reference to the parser's loop index: when Value advances it, the loop skips the word that
    // was used up.
    size_t &at;
    std::string name;
    std::optional<std::string> inlineValue;
    Options &options;
    // The parser's flag, set by --serial-number so that the licence is rebuilt once all options
    // are read.
    bool &serialGiven;

    // An option's value: inline after '=', else the next word.
    bool Value(std::string &out)
    {
        if (inlineValue) {
            out = *inlineValue;
            return true;
        }
        // A missing value at the end of the words fails; any next word is taken, even one that
        // starts with "--".
        if (at + 1 >= args.size())
            return false;
        out = args[++at];
        return true;
    }
    // An optional value: inline, or a next word that is no option itself.
    bool OptionalValue(std::string &out)
    {
        if (inlineValue) {
            out = *inlineValue;
            return true;
        }
        // A next word that starts with "--" is left for the loop, so "--tcp --pty" turns on both
        // and keeps the default address; a one-dash word such as "-h" is taken as the value.
        if (at + 1 < args.size() && args[at + 1].rfind("--", 0) != 0) {
            out = args[++at];
            return true;
        }
        return false;
    }
    Error Number(uint64_t max, uint64_t &out)
    {
        std::string text;
        if (!Value(text))
            return name + " needs a value";
        // For example "--baud: not a number from 0 to 4000000: fast".
        if (!ParseNumber(text, max, out))
            return name + ": not a number from 0 to " + std::to_string(max) + ": " + text;
        return std::nullopt;
    }
    Error U32(uint32_t &out)
    {
        uint64_t n = 0;
        // Number has already bounded the value at UINT32_MAX, so the cast below keeps every bit.
        if (auto e = Number(UINT32_MAX, n))
            return e;
        out = static_cast<uint32_t>(n);
        return std::nullopt;
    }
    Error Text(std::string &out, size_t maxBytes, const char *what)
    {
        // An empty value passes; only a missing value or one longer than maxBytes fails.
        if (!Value(out) || out.size() > maxBytes)
            return name + " needs " + what;
        return std::nullopt;
    }
};

using Apply = Error (*)(Argument &);

// One row, read in table order both for parsing and for --help.
struct OptionSpec {
    const char *section; // printed above the first option of a section
    const char *names;   // "--name", or "-x, --name"
    const char *value;   // how --help shows its value; "" for none
    const char *help;    // a line break continues the text under itself
    Apply apply;
};

// UsageText compares section headings by pointer, so every row of a section must use the same
// constant, and rows of one section must stay next to each other or the heading prints again.
constexpr const char *kTransports = "transports (TCP on 127.0.0.1:7501 when none is named):";
constexpr const char *kIdentity = "identity:";
constexpr const char *kFaults = "faults (for tests):";
constexpr const char *kOther = "other:";

// Every option, once: the parser reads it and --help prints it from here.
const OptionSpec kOptions[] = {
    {kTransports, "--tcp", "HOST:PORT", "listen on TCP and answer scans on UDP (port 0: any free port)",
     [](Argument &a) -> Error {
         // --tcp on its own keeps the default host and port; with a value, a bad HOST:PORT is an
         // error.
         a.options.tcp = true;
         std::string text;
         if (a.OptionalValue(text) && !ParseHostPort(text, a.options.tcpHost, a.options.tcpPort))
             return "--tcp: expected HOST:PORT, got " + text;
         return std::nullopt;
     }},
    {kTransports, "--usb", "[DIR]",
     "join the emulated USB bus (DIR, else $KORCOMM_USB_DIR,\nelse $XDG_RUNTIME_DIR/korcomm/usb)",
     [](Argument &a) -> Error {
         a.options.usb = true;
         std::string text;
         // An inline "--usb=" sets usbDir to an empty text, while a bare --usb followed by an
         // option leaves usbDir unchanged.
         if (a.OptionalValue(text))
             a.options.usbDir = text;
         return std::nullopt;
     }},
    {kTransports, "--usb-dir", "DIR", "the bus directory for --usb",
     [](Argument &a) -> Error {
         // Unlike the optional DIR of --usb, this one must be present and not empty.
         if (!a.Value(a.options.usbDir) || a.options.usbDir.empty())
             return "--usb-dir needs a directory";
         return std::nullopt;
     }},
    {kTransports, "--pty", "", "open a pseudo-terminal as a serial port",
     [](Argument &a) -> Error {
         a.options.pty = true;
         return std::nullopt;
     }},
    {kTransports, "--baud", "N", "carry N baud (8N1) on the pty, both ways (default: unpaced)",
     [](Argument &a) -> Error {
         uint64_t n = 0;
         // Number bounds the rate from above; the floor of 300 is checked on its own so that its
         // message differs.
         if (auto e = a.Number(4000000, n))
             return e;
         if (n < 300)
             return "--baud: at least 300";
         a.options.baud = static_cast<uint32_t>(n);
         return std::nullopt;
     }},
    {kTransports, "--idle-timeout", "S", "close a connection silent for S seconds (default 300, 0: never)",
     [](Argument &a) -> Error {
         uint64_t n = 0;
         // At most one day; 0 is accepted and means never, as the help says.
         if (auto e = a.Number(86400, n))
             return e;
         a.options.idleTimeoutS = static_cast<uint32_t>(n);
         return std::nullopt;
     }},
    {kIdentity, "--serial-number", "N", "serial number (default 4711)",
     [](Argument &a) -> Error {
         a.serialGiven = true;
         return a.U32(a.options.identity.serialNumber);
     }},
    {kIdentity, "--firmware", "NAME", "firmware name (default VUPLUS_FW.ram)",
     [](Argument &a) -> Error {
         std::string text;
         // The name is limited to 255 bytes here; BuildInterfaceInfo still cuts it to the
         // firmwareName area of the record.
         if (!a.Value(text) || text.empty() || text.size() > 255)
             return "--firmware needs a name of 1 to 255 bytes";
         a.options.identity.firmwareName = text;
         return std::nullopt;
     }},
    {kIdentity, "--bootloader", "0xHHHHLLLL", "bootloader version (default 0x00020014)",
     [](Argument &a) -> Error {
         uint32_t n = 0;
         if (auto e = a.U32(n))
             return e;
         // 0x00020014 splits into high 2 and low 0x14 = 20, the defaults.
         a.options.identity.SetBootloaderVersion(n);
         return std::nullopt;
     }},
    {kIdentity, "--bootloader-active", "", "report the bootloader as running",
     [](Argument &a) -> Error {
         // Sets only bit 0 of flags, leaving any other bits as they are.
         a.options.identity.flags |= 1u;
         return std::nullopt;
     }},
    {kIdentity, "--licence", "FILE", "licence bytes from FILE (an empty file: no licence)",
     [](Argument &a) -> Error {
         // Only the path is stored here.
         if (!a.Value(a.options.licenceFile) || a.options.licenceFile.empty())
             return "--licence needs a file";
         return std::nullopt;
     }},
    {kIdentity, "--date", "TEXT", "date text, at most 19 bytes, shown as given (default 18.03.2024)",
     [](Argument &a) -> Error { return a.Text(a.options.identity.date, 19, "a text of at most 19 bytes"); }},
    {kIdentity, "--exception", "TEXT", "exception text, at most 255 bytes (default keine)",
     [](Argument &a) -> Error { return a.Text(a.options.identity.exceptionText, 255, "a text of at most 255 bytes"); }},
    {kIdentity, "--identifier", "N", "identifier, 32 bits, decimal or 0x hex; bit 31 set: intern",
     [](Argument &a) -> Error { return a.U32(a.options.identity.identifier); }},
    {kFaults, "--drop-after-bytes", "N", "close a connection after sending N bytes",
     [](Argument &a) -> Error { return a.Number(UINT64_MAX, a.options.faults.dropAfterBytes); }},
    {kFaults, "--delay-ms", "N", "wait N ms before every frame",
     [](Argument &a) -> Error {
         uint64_t n = 0;
         if (auto e = a.Number(600000, n))
             return e;
         a.options.faults.delayMs = static_cast<uint32_t>(n);
         return std::nullopt;
     }},
    {kFaults, "--ignore-command", "HH", "never answer a block that starts with byte HH",
     [](Argument &a) -> Error {
         std::string text;
         if (!a.Value(text))
             return "--ignore-command needs a byte in hex";
         // Adds 0x so that ParseNumber reads hex: "ff" and "0xff" both give 255, "fff" is over
         // 0xFF and fails, and an empty value becomes "0x", which fails.
         const std::string hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text : "0x" + text;
         uint64_t n = 0;
         if (!ParseNumber(hex, 0xFF, n))
             return "--ignore-command: not a byte in hex: " + text;
         a.options.faults.ignoreCommand = static_cast<uint8_t>(n);
         return std::nullopt;
     }},
    {kFaults, "--damage-frame", "N", "damage the N-th frame of each connection",
     [](Argument &a) -> Error { return a.U32(a.options.faults.damageFrame); }},
    {kFaults, "--reply-count", "N", "answer every block with N data bytes",
     [](Argument &a) -> Error {
         // Kept in an optional, so "--reply-count 0" asks for empty replies and differs from not
         // giving the option.
         uint32_t n = 0;
         if (auto e = a.U32(n))
             return e;
         a.options.faults.replyCount = n;
         return std::nullopt;
     }},
    {kFaults, "--oversize-frame", "N", "the N-th frame claims an oversized length",
     [](Argument &a) -> Error { return a.U32(a.options.faults.oversizeFrame); }},
    {kFaults, "--wrong-request", "N", "the N-th frame answers the wrong request",
     [](Argument &a) -> Error { return a.U32(a.options.faults.wrongRequest); }},
    {kFaults, "--mute-after-frames", "N", "after N frames of a connection, answer nothing more",
     [](Argument &a) -> Error { return a.U32(a.options.faults.muteAfterFrames); }},
    {kFaults, "--damage-length", "N", "change the length field of the N-th frame (a bad header)",
     [](Argument &a) -> Error { return a.U32(a.options.faults.damageLength); }},
    {kFaults, "--noise-before", "N", "send line noise just before the N-th frame",
     [](Argument &a) -> Error { return a.U32(a.options.faults.noiseBefore); }},
    {kFaults, "--drop-ack", "N", "never send the N-th download chunk acknowledgement",
     [](Argument &a) -> Error { return a.U32(a.options.faults.dropAck); }},
    {kFaults, "--truncate-frame", "N", "send only half the header of the N-th frame (a socket then closes)",
     [](Argument &a) -> Error { return a.U32(a.options.faults.truncateFrame); }},
    {kOther, "--list-ports", "",
     "list the machine's serial ports (path, description,\nUSB VID:PID, USB serial, /dev/serial/by-id link) and end",
     [](Argument &a) -> Error {
         a.options.listPorts = true;
         return std::nullopt;
     }},
    {kOther, "-V, --version", "", "print the version and end",
     [](Argument &a) -> Error {
         a.options.version = true;
         return std::nullopt;
     }},
    {kOther, "-h, --help", "", "print this text and end",
     [](Argument &a) -> Error {
         a.options.help = true;
         return std::nullopt;
     }},
};

bool Names(const OptionSpec &spec, const std::string &name)
{
    // "-h, --help" is split at ", " into "-h" and "--help". A part matches only when it equals
    // name in full, so "--hel" matches nothing.
    const std::string names = spec.names;
    size_t at = 0;
    while (at < names.size()) {
        const size_t end = std::min(names.find(", ", at), names.size());
        if (names.compare(at, end - at, name) == 0 && end - at == name.size())
            return true;
        // Steps past ", "; after the last part, at goes beyond the size and the loop ends.
        at = end + 2;
    }
    return false;
}

} // namespace

std::string DefaultUsbDir()
{
    // The environment variable set for the bus comes first; an empty value counts as unset.
    if (const char *dir = std::getenv("KORCOMM_USB_DIR"); dir && *dir)
        return dir;
    if (const char *run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/korcomm/usb";
    // Empty when neither variable is set, or both are empty.
    return {};
}

std::string UsageText()
{
    // Help texts start at column 2 + 25 = 27.
    constexpr size_t kIndent = 2, kColumn = 25; // the help texts start after the names' column
    std::string text =
        "usage: vuplus-emu [--tcp [HOST:PORT]] [--usb [DIR]] [--usb-dir DIR] [--pty] [identity] [faults]\n";
    const char *section = nullptr;
    for (const OptionSpec &spec : kOptions) {
        if (spec.section != section) {
            section = spec.section;
            text += std::string(section) + "\n";
        }
        std::string left = spec.names;
        if (*spec.value)
            left += std::string(" ") + spec.value;
        // Pads to column 25 and always leaves at least two spaces: "--truncate-frame N" (18 bytes)
        // pads to 25, while a 30-byte left part pads to 32 and pushes its help further right.
        left.resize(std::max(left.size() + 2, kColumn), ' ');
        std::string help = spec.help;
        // Each continuation line is indented by 27 spaces to sit under the help column. The
        // inserted spaces contain no line break, so the search goes on past them.
        for (size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1))
            help.insert(nl + 1, std::string(kIndent + kColumn, ' '));
        text += std::string(kIndent, ' ') + left + help + "\n";
    }
    return text;
}

std::optional<std::string> ParseOptions(const std::vector<std::string> &args, Options &o)
{
    bool serialGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // i is passed by reference, so an apply function that uses up the next word moves the loop
        // past it.
        Argument argument{args, i, args[i], std::nullopt, o, serialGiven};
        // Only words that start with "--" split at '='. "-V=1" stays one whole name and is
        // reported as unknown.
        if (const size_t eq = argument.name.find('='); argument.name.rfind("--", 0) == 0 && eq != std::string::npos) {
            argument.inlineValue = argument.name.substr(eq + 1);
            argument.name = argument.name.substr(0, eq);
        }
        const OptionSpec *spec = nullptr;
        // Every row is checked and the last match is kept. No name appears in two rows, so at most
        // one matches.
        for (const OptionSpec &candidate : kOptions) {
            if (Names(candidate, argument.name))
                spec = &candidate;
        }
        if (!spec)
            return "unknown option: " + args[i];
        if (auto error = spec->apply(argument))
            return error;
    }
    // Done after the loop, so the licence matches the final serial number whatever order the
    // options came in.
    if (serialGiven)
        o.identity.licence = SampleLicence(o.identity.serialNumber);
    // TCP becomes the transport only when none of the three was named.
    if (!o.tcp && !o.usb && !o.pty)
        o.tcp = true;
    return std::nullopt;
}

} // namespace vuplus
