// Options.h - rozizuv-cli's command line: one command, its arguments, the connection and output options.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

enum class Command { None, List, Identify, Flash, EraseUserFlash, ReadLicence, Send, Macro, Script };

enum class Selector { None, Usb, Tcp, Com, Port };

struct Options {
    Command command = Command::None;
    QString commandName;
    QStringList arguments; // the command's own operands (FILE, HEX ...)

    // connection
    Selector selector = Selector::None;
    QString selectorValue; // as given: serial number, HOST[:PORT], N, PATH
    int timeoutMs = 0;     // 0: the library's default
    std::optional<uint32_t> expectSerial;

    // command options
    QString xmlTarget;      // flash --xml
    bool yes = false;       // erase-user-flash --yes
    QString outputFile;     // read-licence -o
    bool longBlock = false; // send --long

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

// The text of --help (the man page lists the same options).
QString HelpText();

// "flash", "macro" ... as typed.
QString CommandName(Command command);
