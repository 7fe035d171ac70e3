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
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    const char *first = text.data() + start;
    const char *last = text.data() + text.size();
    if (first == last)
        return false;
    const auto [end, ec] = std::from_chars(first, last, value, base);
    return ec == std::errc() && end == last && value <= max;
}

bool ParseHostPort(const std::string &text, std::string &host, uint16_t &port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t value;
    if (!ParseNumber(text.substr(colon + 1), 65535, value))
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

std::string DefaultUsbDir()
{
    if (const char *dir = std::getenv("KORCOMM_USB_DIR"); dir && *dir)
        return dir;
    if (const char *run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/korcomm/usb";
    return {};
}

std::string UsageText()
{
    return "usage: vuplus-emu [--tcp [HOST:PORT]] [--usb [DIR]] [--usb-dir DIR] [--pty] [identity] [faults]\n"
           "transports (TCP on 127.0.0.1:7501 when none is named):\n"
           "  --tcp HOST:PORT          listen on TCP and answer scans on UDP (port 0: any free port)\n"
           "  --usb [DIR]              join the emulated USB bus (DIR, else $KORCOMM_USB_DIR,\n"
           "                           else $XDG_RUNTIME_DIR/korcomm/usb)\n"
           "  --usb-dir DIR            the bus directory for --usb\n"
           "  --pty                    open a pseudo-terminal as a serial port\n"
           "  --baud N                 carry N baud (8N1) on the pty, both ways (default: unpaced)\n"
           "  --idle-timeout S         close a connection silent for S seconds (default 300, 0: never)\n"
           "identity:\n"
           "  --serial-number N        serial number (default 4711)\n"
           "  --firmware NAME          firmware name (default VUPLUS_FW.ram)\n"
           "  --bootloader 0xHHHHLLLL  bootloader version (default 0x00020014)\n"
           "  --bootloader-active      report the bootloader as running\n"
           "  --licence FILE           licence bytes from FILE (an empty file: no licence)\n"
           "  --date TEXT  --exception TEXT  --identifier N\n"
           "faults (for tests):\n"
           "  --drop-after-bytes N     close a connection after sending N bytes\n"
           "  --delay-ms N             wait N ms before every frame\n"
           "  --ignore-command HH      never answer a block that starts with byte HH\n"
           "  --damage-frame N         damage the N-th frame of each connection\n"
           "  --reply-count N          answer every block with N data bytes\n"
           "  --oversize-frame N       the N-th frame claims an oversized length\n"
           "  --wrong-request N        the N-th frame answers the wrong request\n"
           "  --mute-after-frames N    after N frames of a connection, answer nothing more\n"
           "  --damage-length N        change the length field of the N-th frame (a bad header)\n"
           "  --noise-before N         send line noise just before the N-th frame\n"
           "  --drop-ack N             never send the N-th download chunk acknowledgement\n"
           "  --truncate-frame N       send only half the header of the N-th frame\n"
           "other:\n"
           "  --list-ports             list the machine's serial ports (path, description,\n"
           "                           USB VID:PID, USB serial, /dev/serial/by-id link) and end\n"
           "  -V, --version            print the version and end\n"
           "  -h, --help               print this text and end\n";
}

std::optional<std::string> ParseOptions(const std::vector<std::string> &args, Options &o)
{
    bool serialGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // An option's value: inline after '=', else the next word.
        auto value = [&](std::string &out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        // An optional value: inline, or a next word that is no option itself.
        auto optionalValue = [&](std::string &out) -> bool {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                out = args[++i];
                return true;
            }
            return false;
        };
        auto number = [&](uint64_t max, uint64_t &out) -> std::optional<std::string> {
            std::string text;
            if (!value(text))
                return name + " needs a value";
            if (!ParseNumber(text, max, out))
                return name + ": not a number from 0 to " + std::to_string(max) + ": " + text;
            return std::nullopt;
        };

        std::string text;
        uint64_t n = 0;
        if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version" || name == "-V") {
            o.version = true;
        } else if (name == "--list-ports") {
            o.listPorts = true;
        } else if (name == "--tcp") {
            o.tcp = true;
            if (optionalValue(text) && !ParseHostPort(text, o.tcpHost, o.tcpPort)) {
                return "--tcp: expected HOST:PORT, got " + text;
            }
        } else if (name == "--usb") {
            o.usb = true;
            if (optionalValue(text))
                o.usbDir = text;
        } else if (name == "--usb-dir") {
            if (!value(o.usbDir) || o.usbDir.empty())
                return "--usb-dir needs a directory";
        } else if (name == "--pty") {
            o.pty = true;
        } else if (name == "--serial-number") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.identity.serialNumber = static_cast<uint32_t>(n);
            serialGiven = true;
        } else if (name == "--firmware") {
            if (!value(text) || text.empty() || text.size() > 255)
                return "--firmware needs a name of 1 to 255 bytes";
            o.identity.firmwareName = text;
        } else if (name == "--bootloader") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.identity.SetBootloaderVersion(static_cast<uint32_t>(n));
        } else if (name == "--bootloader-active") {
            o.identity.flags |= 1u;
        } else if (name == "--licence") {
            if (!value(o.licenceFile) || o.licenceFile.empty())
                return "--licence needs a file";
        } else if (name == "--date") {
            if (!value(text) || text.size() > 19)
                return "--date needs a text of at most 19 bytes";
            o.identity.date = text;
        } else if (name == "--exception") {
            if (!value(text) || text.size() > 255)
                return "--exception needs a text of at most 255 bytes";
            o.identity.exceptionText = text;
        } else if (name == "--identifier") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.identity.identifier = static_cast<uint32_t>(n);
        } else if (name == "--drop-after-bytes") {
            if (auto e = number(UINT64_MAX, n))
                return e;
            o.faults.dropAfterBytes = n;
        } else if (name == "--delay-ms") {
            if (auto e = number(600000, n))
                return e;
            o.faults.delayMs = static_cast<uint32_t>(n);
        } else if (name == "--ignore-command") {
            if (!value(text))
                return "--ignore-command needs a byte in hex";
            const std::string hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text : "0x" + text;
            if (!ParseNumber(hex, 0xFF, n))
                return "--ignore-command: not a byte in hex: " + text;
            o.faults.ignoreCommand = static_cast<uint8_t>(n);
        } else if (name == "--damage-frame") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.damageFrame = static_cast<uint32_t>(n);
        } else if (name == "--reply-count") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.replyCount = static_cast<uint32_t>(n);
        } else if (name == "--oversize-frame") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.oversizeFrame = static_cast<uint32_t>(n);
        } else if (name == "--wrong-request") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.wrongRequest = static_cast<uint32_t>(n);
        } else if (name == "--baud") {
            if (auto e = number(4000000, n))
                return e;
            if (n < 300)
                return "--baud: at least 300";
            o.baud = static_cast<uint32_t>(n);
        } else if (name == "--idle-timeout") {
            if (auto e = number(86400, n))
                return e;
            o.idleTimeoutS = static_cast<uint32_t>(n);
        } else if (name == "--damage-length") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.damageLength = static_cast<uint32_t>(n);
        } else if (name == "--noise-before") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.noiseBefore = static_cast<uint32_t>(n);
        } else if (name == "--truncate-frame") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.truncateFrame = static_cast<uint32_t>(n);
        } else if (name == "--drop-ack") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.dropAck = static_cast<uint32_t>(n);
        } else if (name == "--mute-after-frames") {
            if (auto e = number(UINT32_MAX, n))
                return e;
            o.faults.muteAfterFrames = static_cast<uint32_t>(n);
        } else {
            return "unknown option: " + args[i];
        }
    }
    if (serialGiven)
        o.identity.licence = SampleLicence(o.identity.serialNumber);
    if (!o.tcp && !o.usb && !o.pty)
        o.tcp = true;
    return std::nullopt;
}

} // namespace vuplus
