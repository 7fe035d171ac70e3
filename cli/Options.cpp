#include "Options.h"

#include <QHash>

namespace {

const QHash<QString, Command> &Commands()
{
    static const QHash<QString, Command> table = {
        {QStringLiteral("list"), Command::List},
        {QStringLiteral("identify"), Command::Identify},
        {QStringLiteral("flash"), Command::Flash},
        {QStringLiteral("erase-user-flash"), Command::EraseUserFlash},
        {QStringLiteral("read-licence"), Command::ReadLicence},
        {QStringLiteral("send"), Command::Send},
        {QStringLiteral("macro"), Command::Macro},
        {QStringLiteral("script"), Command::Script},
    };
    return table;
}

// Decimal, at most 32 bits: serial numbers and counts must not wrap silently on the command line.
std::optional<uint32_t> ParseNumber(const QString &text, uint32_t maximum = 0xFFFFFFFFu)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    if (!ok || v > maximum)
        return std::nullopt;
    return uint32_t(v);
}

} // namespace

QString CommandName(Command command)
{
    for (auto it = Commands().begin(); it != Commands().end(); ++it)
        if (it.value() == command)
            return it.key();
    return QString();
}

ParseResult ParseArguments(const QStringList &arguments)
{
    ParseResult result;
    Options &o = result.options;
    auto fail = [&result](const QString &text) {
        if (result.error.isEmpty())
            result.error = text;
    };
    auto setSelector = [&](Selector s, const QString &value) {
        if (o.selector != Selector::None)
            fail(QStringLiteral("only one of --usb, --tcp, --com, --port may be given"));
        o.selector = s;
        o.selectorValue = value;
    };

    bool operandsOnly = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // "--name=value" is the same as "--name value".
        QString name = a;
        std::optional<QString> inlineValue;
        if (!operandsOnly && a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            name = a.section(QLatin1Char('='), 0, 0);
            inlineValue = a.section(QLatin1Char('='), 1);
        }
        auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size()) {
                fail(QStringLiteral("%1 needs a value").arg(name));
                return QString();
            }
            return arguments[++i];
        };

        if (operandsOnly || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            if (o.command == Command::None) {
                const auto it = Commands().find(a);
                if (it == Commands().end()) {
                    fail(QStringLiteral("unknown command '%1'").arg(a));
                    continue;
                }
                o.command = it.value();
                o.commandName = a;
            } else {
                o.arguments << a;
            }
        } else if (a == QLatin1String("--")) {
            operandsOnly = true;
        } else if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            o.help = true;
        } else if (name == QLatin1String("-V") || name == QLatin1String("--version")) {
            o.version = true;
        } else if (name == QLatin1String("-q") || name == QLatin1String("--quiet")) {
            o.quiet = true;
        } else if (name == QLatin1String("--usb")) {
            const QString v = value();
            if (!ParseNumber(v))
                fail(QStringLiteral("--usb needs a serial number, not '%1'").arg(v));
            setSelector(Selector::Usb, v);
        } else if (name == QLatin1String("--tcp")) {
            setSelector(Selector::Tcp, value());
        } else if (name == QLatin1String("--com")) {
            const QString v = value();
            const auto n = ParseNumber(v, 256);
            if (!n || *n == 0)
                fail(QStringLiteral("--com needs a port number 1..256, not '%1'").arg(v));
            setSelector(Selector::Com, v);
        } else if (name == QLatin1String("--port")) {
            const QString v = value();
            if (v.isEmpty())
                fail(QStringLiteral("--port needs a device path"));
            setSelector(Selector::Port, v);
        } else if (name == QLatin1String("--timeout")) {
            const QString v = value();
            const auto n = ParseNumber(v, 0x7FFFFFFF);
            if (!n || *n == 0)
                fail(QStringLiteral("--timeout needs milliseconds above 0, not '%1'").arg(v));
            else
                o.timeoutMs = int(*n);
        } else if (name == QLatin1String("--expect-serial")) {
            const QString v = value();
            o.expectSerial = ParseNumber(v);
            if (!o.expectSerial)
                fail(QStringLiteral("--expect-serial needs a serial number, not '%1'").arg(v));
        } else if (name == QLatin1String("--xml")) {
            o.xmlTarget = value();
        } else if (name == QLatin1String("--yes")) {
            o.yes = true;
        } else if (name == QLatin1String("-o")) {
            o.outputFile = value();
        } else if (name == QLatin1String("--long")) {
            o.longBlock = true;
        } else if (name == QLatin1String("--json")) {
            o.json = true;
        } else if (name == QLatin1String("--jsonl")) {
            o.jsonl = true;
        } else if (name == QLatin1String("--junit")) {
            o.junitFile = value();
        } else if (name == QLatin1String("--dut-id")) {
            o.dutId = value();
        } else if (name == QLatin1String("--log")) {
            o.logFile = value();
        } else {
            fail(QStringLiteral("unknown option '%1'").arg(a));
        }
    }
    if (o.help || o.version)
        return result;

    if (o.json && o.jsonl)
        fail(QStringLiteral("--json and --jsonl exclude each other"));
    if (o.command == Command::None) {
        fail(QStringLiteral("no command given"));
        return result;
    }
    const qsizetype n = o.arguments.size();
    switch (o.command) {
    case Command::List:
    case Command::Identify:
    case Command::EraseUserFlash:
    case Command::ReadLicence:
        if (n != 0)
            fail(QStringLiteral("%1 takes no operand").arg(o.commandName));
        break;
    case Command::Flash:
    case Command::Macro:
    case Command::Script:
        if (n != 1)
            fail(QStringLiteral("%1 needs exactly one FILE").arg(o.commandName));
        break;
    case Command::Send:
        if (n == 0)
            fail(QStringLiteral("send needs the block's bytes in hex"));
        break;
    case Command::None:
        break;
    }
    if (o.command == Command::EraseUserFlash && !o.yes)
        fail(QStringLiteral("erase-user-flash erases the user flash: confirm with --yes"));
    if (o.command == Command::ReadLicence && o.outputFile.isEmpty())
        fail(QStringLiteral("read-licence needs -o FILE"));
    if (!o.xmlTarget.isEmpty() && o.command != Command::Flash)
        fail(QStringLiteral("--xml belongs to flash"));
    if (o.longBlock && o.command != Command::Send)
        fail(QStringLiteral("--long belongs to send"));
    if (o.command == Command::List && (o.selector != Selector::None || o.expectSerial))
        fail(QStringLiteral("list scans: it takes no connection options"));
    return result;
}

QString HelpText()
{
    return QStringLiteral(
        "Usage: rozizuv-cli [OPTIONS] COMMAND [ARGS]\n"
        "\n"
        "The jobs of ROzIzuv without a window, for production lines, scripts and CI.\n"
        "\n"
        "Commands:\n"
        "  list                      scan the USB bus and TCP/IP for interfaces\n"
        "  identify                  show the interface's identification and hardware options\n"
        "  flash FILE [--xml TARGET] download firmware or a configuration (TARGET: ram, flash, cocpu)\n"
        "  erase-user-flash --yes    erase the user flash (the bootloader stays)\n"
        "  read-licence -o FILE      save the licence information to FILE\n"
        "  send [--long] HEX...      send one block and show the reply, its trailer and time\n"
        "  macro FILE                run a macro (one block a line) and give its verdict\n"
        "  script FILE               run a parameter script\n"
        "\n"
        "Connection (without one: the single interface a scan finds):\n"
        "  --usb SERIAL              the interface with this serial number on the USB bus\n"
        "  --tcp HOST[:PORT]         an interface over TCP/IP (port 7501 by default)\n"
        "  --com N                   serial port COMn\n"
        "  --port PATH               a serial device by its path, e.g. /dev/ttyUSB0\n"
        "  --timeout MS              time-out of every exchange in milliseconds\n"
        "  --expect-serial N         fail (exit 1) when the interface reports another serial number\n"
        "\n"
        "Output:\n"
        "  --json                    one JSON object at the end on stdout\n"
        "  --jsonl                   one JSON event a line on stdout, as it happens\n"
        "  --junit FILE              a JUnit XML report\n"
        "  --dut-id ID               the unit under test, carried into every record\n"
        "  --log FILE                a time-stamped trace of every frame sent and received\n"
        "  -q, --quiet               no progress on stderr\n"
        "  -h, --help                this text\n"
        "  -V, --version             the tool's and the device library's version\n"
        "\n"
        "Exit codes: 0 passed, 1 verdict failed, 2 usage, 3 interface not reachable,\n"
        "4 permission denied on the port, 5 device refused or transfer failed,\n"
        "6 file missing, unreadable or malformed, 130 interrupted.\n");
}
