// Options.h - rozizuv-cli's command line: one command, its arguments, the connection and output options.
#pragma once

#include "device/korComm2.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

enum class Command { None, List, Identify, Flash, EraseUserFlash, ReadLicence, Send, Macro, Script };

enum class Selector { None, Usb, Tcp, Com, Port };

// One connection option as given: which kind, and its value.
struct UnitSelector {
    Selector selector = Selector::None;
    QString value;
    bool operator==(const UnitSelector &) const = default;
};

struct Options {
    Command command = Command::None;
    QString commandName;
    QStringList arguments; // the command's own operands (FILE, HEX ...)

    // connection
    Selector selector = Selector::None;
    QString selectorValue; // as given: serial number, HOST[:PORT], N, PATH
    int timeoutMs = 0;     // 0: the library's default
    std::optional<uint32_t> expectSerial;

    // several units in one run
    std::vector<UnitSelector> units;     // every connection option, in order (the first also above)
    bool all = false;                    // --all: every unit a scan finds, besides those named
    int jobs = 0;                        // --jobs: at most this many at once; 0: all
    QString dutMapFile;                  // --dut-map: lines TARGET=ID
    std::vector<uint32_t> expectSerials; // --expect-serial as a list, in the order of `units`
    bool worker = false;                 // internal: one unit of a run of several, reporting to it
    // True when the run covers several units (or whatever --all finds).
    bool Multiple() const { return all || units.size() > 1; }

    // command options
    QString xmlTarget;         // flash --xml
    bool yes = false;          // erase-user-flash --yes
    QString outputFile;        // read-licence -o
    bool longBlock = false;    // send --long
    bool refusedFails = false; // macro --refused-fails: a block refused by the interface fails the macro

    // output
    bool json = false;
    bool jsonl = false;
    QString junitFile;
    QString dutId;
    QString logFile;
    bool quiet = false;

    bool help = false;
    bool version = false;
};

struct ParseResult {
    Options options;
    QString error; // not empty: a usage error, to be printed with a hint to --help
};

ParseResult ParseArguments(const QStringList &arguments);

// --tcp HOST, HOST:PORT, [V6]:PORT or a bare V6 address; port 7501 when none is given.
struct TcpTarget {
    QString host;
    uint16_t port = 7501;
};
std::optional<TcpTarget> ParseTcpTarget(const QString &text);
// host:port as a user types it back ("[::1]:7501" for IPv6).
QString TcpTargetText(const QString &host, uint32_t port);

// The text of --help (the man page lists the same options).
QString HelpText();

// "flash", "macro" ... as typed.
QString CommandName(Command command);
