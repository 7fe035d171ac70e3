/*
 * Turns the command-line words into an Options value in one left-to-right pass. Words not starting
 * with '-' choose the command from a fixed table and then become its operands, while options are
 * matched by name, with their values checked as they are read. Connection selectors are collected
 * into a unit list, and the first of them also fills the single-unit fields. After the pass,
 * unless help or version was requested, Validate checks whatever depends on the whole line, and
 * only the first error message is kept. TCP targets are parsed here and formatted back to text,
 * and the help text lives here too.
 */
#include "cli/Options.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <sys/stat.h>

namespace {

// Built once, on the first call, as a function-local static. It serves both the command lookup in
// Operand and the reverse lookup in CommandName.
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
    // Base 10 only, so "0x10" is rejected. Examples: "65536" with maximum 65535 fails,
    // "4294967296" fails against the default maximum, and an empty text fails because the
    // conversion reports failure.
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    if (!ok || v > maximum)
        return std::nullopt;
    return uint32_t(v);
}

// The bytes of `send` as typed: tokens of hex digit pairs, each with an optional 0x. The pages' own
// separator rule would read "hallo welt" as two bytes; on a command line that is a typing error.
std::optional<int> SendByteCount(const QStringList &arguments, QString *bad)
{
    // An optional 0x prefix followed by one or more whole digit pairs. "22", "0x22" and "2201"
    // match; "223" (odd digits) and a bare "0x" do not. It is static, so it is compiled once.
    static const QRegularExpression token(QStringLiteral("^(0[xX])?([0-9a-fA-F]{2})+$"));
    int count = 0;
    for (const QString &argument : arguments) {
        // Each argument is split on whitespace, so a quoted "22 01" gives two tokens, just like
        // two separate arguments.
        for (const QString &t : argument.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (!token.match(t).hasMatch()) {
                *bad = t;
                return std::nullopt;
            }
            // A token's digits minus any prefix, halved. Example: "0x2201" has 6 characters, minus
            // 2 for the prefix is 4, giving 2 bytes.
            count += int((t.size() - (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? 2 : 0)) / 2);
        }
    }
    return count;
}

} // namespace

// Accepts three forms. "[addr]" or "[addr]:port" allows IPv6 with a port. A text with exactly one
// colon is read as host:port. Anything else is taken whole as the host, so a bare IPv6 address
// cannot carry a port. Without a port, target.port keeps TcpTarget's default. An empty host ("[]",
// ":7501") or port 0 gives nullopt.
std::optional<TcpTarget> ParseTcpTarget(const QString &text)
{
    TcpTarget target;
    QString portText;
    bool portGiven = false;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        target.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            // Anything after ']' must be a port: "[::1]x" is rejected rather than silently
            // dropped.
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
            portGiven = true;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Everything after the single colon is the port text, so "box:" gives an empty port, which
        // ParseNumber rejects.
        target.host = text.section(QLatin1Char(':'), 0, 0);
        portText = text.section(QLatin1Char(':'), 1);
        portGiven = true;
    } else {
        target.host = text; // a name, an IPv4 address or a bare IPv6 address
    }
    if (target.host.isEmpty())
        return std::nullopt;
    if (portGiven) {
        // "host:" is a port left out by mistake, not a request for the default.
        const auto port = ParseNumber(portText, 65535);
        if (!port || *port == 0)
            return std::nullopt;
        target.port = uint16_t(*port);
    }
    return target;
}

// Adds brackets only when the host contains a colon. Example: ("::1", 7501) gives "[::1]:7501" and
// ("box", 7501) gives "box:7501". This is the form that ParseTcpTarget reads back.
QString TcpTargetText(const QString &host, uint32_t port)
{
    // An IPv6 address's own colons would run into the port's.
    if (host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// A linear reverse lookup over the table; Command::None is not in it, so it yields an empty text.
QString CommandName(Command command)
{
    for (auto it = Commands().begin(); it != Commands().end(); ++it)
        if (it.value() == command)
            return it.key();
    return QString();
}

namespace {

// One pass over the arguments; the first error is kept, later ones would only follow from it.
class ArgumentParser {
public:
    // Only a reference to the list is kept, so the list must outlive the parser; ParseArguments
    // builds and runs it within one expression.
    explicit ArgumentParser(const QStringList &arguments) : m_arguments(arguments) { }

    ParseResult Run()
    {
        // m_index is a member so that Value can consume the following argument as an option's
        // value; the loop's increment then steps past it.
        for (m_index = 0; m_index < m_arguments.size(); ++m_index) {
            const QString &a = m_arguments[m_index];
            // A lone "-" counts as an operand. After "--", every word is an operand, so a file
            // named "-x" can be passed. Options and operands may be mixed in any order.
            if (m_operandsOnly || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-"))
                Operand(a);
            else if (a == QLatin1String("--"))
                m_operandsOnly = true;
            else
                Option(a);
        }
        // Help and version skip the whole-line checks, so "--help" alone does not fail for the
        // missing command; errors found during the pass are still kept.
        if (!m_result.options.help && !m_result.options.version)
            Validate();
        return m_result;
    }

private:
    void Fail(const QString &text)
    {
        // Only the first message is kept, which makes the order of the checks decide what the user
        // is told.
        if (m_result.error.isEmpty())
            m_result.error = text;
    }

    // The value of `name`: from "--name=value" or the next argument.
    QString Value(const QString &name, const std::optional<QString> &inlineValue)
    {
        if (inlineValue)
            return *inlineValue;
        if (m_index + 1 >= m_arguments.size()) {
            Fail(QStringLiteral("%1 needs a value").arg(name));
            return QString();
        }
        // The next word is taken even if it starts with '-'. Example: "--timeout --json" reads
        // "--json" as the time-out and fails as not a number.
        return m_arguments[++m_index];
    }

    // A value that names a file or a target: an empty one would be ignored silently.
    QString NonEmptyValue(const QString &name, const std::optional<QString> &inlineValue)
    {
        const QString v = Value(name, inlineValue);
        // When the value was missing, Value has already stored "needs a value", and this second
        // message is dropped.
        if (v.isEmpty())
            Fail(QStringLiteral("%1 needs a value, not an empty text").arg(name));
        return v;
    }

    // Every selector goes into units, duplicates included, after the duplicate is flagged. Only
    // the first selector fills selector and selectorValue, which single-unit commands use.
    // Duplicates are found by comparing kind and text as a UnitSelector.
    void SetSelector(Selector selector, const QString &value)
    {
        Options &o = m_result.options;
        const UnitSelector unit{selector, value};
        for (const UnitSelector &given : o.units)
            if (given == unit)
                Fail(QStringLiteral("the unit %1 is given twice").arg(value));
        o.units.push_back(unit);
        if (o.selector != Selector::None)
            return;
        o.selector = selector;
        o.selectorValue = value;
    }

    // The first operand must name a command. Later operands are the command's arguments. While no
    // command has been recognised, each further operand is tried as a command again.
    void Operand(const QString &a)
    {
        Options &o = m_result.options;
        if (o.command != Command::None) {
            o.arguments << a;
            return;
        }
        const auto it = Commands().find(a);
        if (it == Commands().end()) {
            Fail(QStringLiteral("unknown command '%1'").arg(a));
            return;
        }
        o.command = it.value();
        o.commandName = a;
    }

    void Option(const QString &a)
    {
        Options &o = m_result.options;
        QString name = a;
        std::optional<QString> inlineValue;
        // The "--name=value" form is split only for long options, at the first '=', and the value
        // keeps any later ones: "--dut-id=A=B" gives "A=B". "-o=x" is not split and ends as an
        // unknown option.
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            name = a.section(QLatin1Char('='), 0, 0);
            inlineValue = a.section(QLatin1Char('='), 1);
        }
        // value() and nonEmpty() may consume the next argument, so each branch calls one of them
        // at most once.
        auto is = [&name](const char *option) { return name == QLatin1String(option); };
        auto value = [&] { return Value(name, inlineValue); };
        auto nonEmpty = [&] { return NonEmptyValue(name, inlineValue); };

        if (is("-h") || is("--help")) {
            o.help = true;
        } else if (is("-V") || is("--version")) {
            o.version = true;
        } else if (is("-q") || is("--quiet")) {
            o.quiet = true;
        } else if (is("--usb")) {
            const QString v = value();
            if (!ParseNumber(v))
                Fail(QStringLiteral("--usb needs a serial number, not '%1'").arg(v));
            // The selector is stored even when its value was rejected; the kept error is what the
            // caller receives.
            SetSelector(Selector::Usb, v);
        } else if (is("--tcp")) {
            const QString v = value();
            if (!ParseTcpTarget(v))
                Fail(QStringLiteral("--tcp needs HOST[:PORT] with a port 1..65535, not '%1'").arg(v));
            SetSelector(Selector::Tcp, v);
        } else if (is("--com")) {
            const QString v = value();
            // The maximum of 256 plus the zero check give the range 1..256.
            const auto n = ParseNumber(v, 256);
            if (!n || *n == 0)
                Fail(QStringLiteral("--com needs a port number 1..256, not '%1'").arg(v));
            SetSelector(Selector::Com, v);
        } else if (is("--port")) {
            const QString v = value();
            if (v.isEmpty())
                Fail(QStringLiteral("--port needs a device path"));
            SetSelector(Selector::Port, v);
        } else if (is("--timeout")) {
            const QString v = value();
            // The limit of 0x7FFFFFFF keeps the milliseconds within int.
            const auto n = ParseNumber(v, 0x7FFFFFFF);
            if (!n || *n == 0)
                Fail(QStringLiteral("--timeout needs milliseconds above 0, not '%1'").arg(v));
            else
                o.timeoutMs = int(*n);
        } else if (is("--expect-serial")) {
            // A list for several units: "4711,4712", or the option repeated.
            const QString v = value();
            // Parts are trimmed, so "4711, 4712" works, but a trailing comma leaves an empty part,
            // which fails. Numbers parsed before a bad part stay in the list. Repeating the option
            // appends, and expectSerial always holds the first number of the whole list.
            for (const QString &one : v.split(QLatin1Char(','))) {
                const auto n = ParseNumber(one.trimmed());
                if (!n) {
                    Fail(QStringLiteral("--expect-serial needs serial numbers, not '%1'").arg(v));
                    break;
                }
                o.expectSerials.push_back(*n);
            }
            if (!o.expectSerials.empty())
                o.expectSerial = o.expectSerials.front();
        } else if (is("--all")) {
            o.all = true;
        } else if (is("--jobs")) {
            const QString v = value();
            // Limited to 1..4096 units at once.
            const auto n = ParseNumber(v, 4096);
            if (!n || *n == 0)
                Fail(QStringLiteral("--jobs needs a number of units above 0, not '%1'").arg(v));
            else
                o.jobs = int(*n);
        } else if (is("--dut-map")) {
            // Not checked for emptiness: an empty --dut-map or --dut-id counts as not given in
            // ValidateUnits.
            o.dutMapFile = value();
        } else if (is("--worker")) {
            o.worker = true;
        } else if (is("--xml")) {
            o.xmlTarget = nonEmpty();
        } else if (is("--yes")) {
            o.yes = true;
        } else if (is("-o")) {
            o.outputFile = nonEmpty();
        } else if (is("--long")) {
            o.longBlock = true;
        } else if (is("--refused-fails")) {
            o.refusedFails = true;
        } else if (is("--json")) {
            o.json = true;
        } else if (is("--jsonl")) {
            o.jsonl = true;
        } else if (is("--junit")) {
            o.junitFile = nonEmpty();
        } else if (is("--dut-id")) {
            o.dutId = value();
        } else if (is("--log")) {
            o.logFile = nonEmpty();
        } else {
            Fail(QStringLiteral("unknown option '%1'").arg(a));
        }
    }

    // What only the whole line can tell: the operands a command needs, options that belong elsewhere.
    void Validate()
    {
        // The checks run in a fixed order, and since only the first failure is kept, that order
        // decides the message. Without a command, nothing else is checked.
        const Options &o = m_result.options;
        if (o.json && o.jsonl)
            Fail(QStringLiteral("--json and --jsonl exclude each other"));
        if (o.command == Command::None) {
            Fail(QStringLiteral("no command given"));
            return;
        }
        // The number of operands each command accepts: none, exactly one file, or at least one hex
        // token for send.
        const qsizetype n = o.arguments.size();
        switch (o.command) {
        case Command::List:
        case Command::Identify:
        case Command::EraseUserFlash:
        case Command::ReadLicence:
            if (n != 0)
                Fail(QStringLiteral("%1 takes no operand").arg(o.commandName));
            break;
        case Command::Flash:
        case Command::Macro:
        case Command::Script:
            if (n != 1)
                Fail(QStringLiteral("%1 needs exactly one FILE").arg(o.commandName));
            break;
        case Command::Send:
            if (n == 0)
                Fail(QStringLiteral("send needs the block's bytes in hex"));
            else
                ValidateSendBytes();
            break;
        case Command::None:
            break;
        }
        // The erase needs explicit confirmation on the command line; it is never assumed.
        if (o.command == Command::EraseUserFlash && !o.yes)
            Fail(QStringLiteral("erase-user-flash erases the user flash: confirm with --yes"));
        if (o.command == Command::ReadLicence && o.outputFile.isEmpty())
            Fail(QStringLiteral("read-licence needs -o FILE"));
        // Options that only one command uses are errors with any other command, rather than being
        // ignored silently.
        if (!o.xmlTarget.isEmpty() && o.command != Command::Flash)
            Fail(QStringLiteral("--xml belongs to flash"));
        if (o.longBlock && o.command != Command::Send)
            Fail(QStringLiteral("--long belongs to send"));
        if (o.refusedFails && o.command != Command::Macro)
            Fail(QStringLiteral("--refused-fails belongs to macro"));
        ValidateOutputs();
        // Connection options are meaningless for a scan, so list rejects any selector,
        // --expect-serial or --all.
        if (o.command == Command::List && (o.selector != Selector::None || o.expectSerial || o.all))
            Fail(QStringLiteral("list scans: it takes no connection options"));
        ValidateUnits();
    }

    // The options of a run over several units, and those that name one unit only.
    void ValidateUnits()
    {
        // When Multiple() is false, the options meant for several units are rejected and the rest
        // is skipped. Otherwise the single-unit options are rejected, and the serial list must
        // match the units one to one, in order.
        const Options &o = m_result.options;
        if (o.all && !o.expectSerials.empty())
            Fail(QStringLiteral("--expect-serial cannot go with --all: name the units to compare"));
        if (!o.Multiple()) {
            if (o.expectSerials.size() > 1)
                Fail(
                    QStringLiteral("--expect-serial lists %1 serial numbers for one unit").arg(o.expectSerials.size()));
            if (!o.dutMapFile.isEmpty())
                Fail(QStringLiteral("--dut-map names several units; for one, use --dut-id"));
            return;
        }
        // Example: two --usb options with "--expect-serial 4711" gives "1 serial numbers for 2
        // units".
        if (!o.expectSerials.empty() && o.expectSerials.size() != o.units.size())
            Fail(QStringLiteral("--expect-serial lists %1 serial numbers for %2 units")
                     .arg(o.expectSerials.size())
                     .arg(o.units.size()));
        if (!o.dutId.isEmpty())
            Fail(QStringLiteral("--dut-id names a single unit; for several, use --dut-map FILE"));
        if (!o.logFile.isEmpty())
            Fail(QStringLiteral("--log traces one unit; run it on one unit at a time"));
        if (o.command == Command::ReadLicence)
            Fail(QStringLiteral("read-licence -o FILE saves one unit's licence; run it on one unit at a time"));
    }

    // The byte count is compared with KOC_LONG_BLOCK_MAX only when --long is given; bytes that are
    // not hex pairs are reported by the first offending token.
    void ValidateSendBytes()
    {
        const Options &o = m_result.options;
        QString bad;
        const std::optional<int> count = SendByteCount(o.arguments, &bad);
        if (!count)
            Fail(QStringLiteral("send takes bytes as hex digit pairs (22, 0x22, 2201), not '%1'").arg(bad));
        else if (o.longBlock && *count > KOC_LONG_BLOCK_MAX)
            Fail(QStringLiteral("send: %1 bytes do not fit a long block (%2)").arg(*count).arg(KOC_LONG_BLOCK_MAX));
    }

    // Two outputs on one file would leave only the one written last.
    void ValidateOutputs()
    {
        const Options &o = m_result.options;
        struct Output {
            const char *option;
            QString path;
        };
        // The three output paths are compared pairwise (log-junit, log-o, junit-o), skipping any
        // that were not given; each clash names the later path as written.
        const Output outputs[] = {{"--log", o.logFile}, {"--junit", o.junitFile}, {"-o", o.outputFile}};
        for (size_t i = 0; i < std::size(outputs); ++i) {
            for (size_t j = i + 1; j < std::size(outputs); ++j) {
                if (outputs[i].path.isEmpty() || outputs[j].path.isEmpty())
                    continue;
                if (SameFile(outputs[i].path, outputs[j].path))
                    Fail(QStringLiteral("%1 and %2 name the same file %3")
                             .arg(QLatin1String(outputs[i].option), QLatin1String(outputs[j].option), outputs[j].path));
            }
        }
    }

    // Equal absolute paths count as the same file, which is the only match possible for files not
    // yet created. Otherwise both are stat'ed, and equal device and inode numbers reveal two names
    // of one existing file, such as a link. If either stat fails, the files are taken as
    // different.
    static bool SameFile(const QString &a, const QString &b)
    {
        if (QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath())
            return true;
        // Two names of one existing file (a link, "./x" and "x" through another folder).
        struct stat sa { };
        struct stat sb { };
        return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
            ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    const QStringList &m_arguments;
    qsizetype m_index = 0;
    bool m_operandsOnly = false;
    // Filled in during the pass and returned by value from Run.
    ParseResult m_result;
};

} // namespace

// Each call parses with a fresh parser, so no state carries over between calls.
ParseResult ParseArguments(const QStringList &arguments)
{
    return ArgumentParser(arguments).Run();
}

// The text is written out by hand and not generated from the command table, the options or
// ExitCodes, so a new command, option or exit code needs a matching line here.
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
        "                            (bytes as hex digit pairs: 22 01, 0x22, 2201)\n"
        "  macro FILE [--refused-fails]\n"
        "                            run a macro (one block a line) and give its verdict;\n"
        "                            --refused-fails: a block the interface refused fails it\n"
        "  script FILE               run a parameter script\n"
        "\n"
        "Connection (without one: the single interface a scan finds):\n"
        "  --usb SERIAL              the interface with this serial number on the USB bus\n"
        "  --tcp HOST[:PORT]         an interface over TCP/IP (port 7501 by default)\n"
        "  --com N                   serial port COMn\n"
        "  --port PATH               a serial device by its path, e.g. /dev/ttyUSB0\n"
        "  --timeout MS              time-out of connecting and of every exchange in\n"
        "                            milliseconds (2000 by default)\n"
        "  --expect-serial N[,N...]  fail (exit 1) when the interface reports another serial number\n"
        "                            (one for each unit named, in their order)\n"
        "\n"
        "Several units (every connection option may be repeated):\n"
        "  --all                     also every unit a scan of the USB bus and TCP/IP finds\n"
        "  --jobs N                  at most N units at once (default: all)\n"
        "  --dut-map FILE            lines TARGET=ID (usb:4711=SN-0815) naming each unit\n"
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
        "6 file missing, unreadable or malformed, or an output not written,\n"
        "130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n");
}
