// A run over several units, without an interface: which units it covers and how each is named,
// the DUT map, what each unit's worker is told, the run's exit code and its summary table.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Rack.h"
#include "cli/Units.h"

#include <gtest/gtest.h>

namespace {

// A scanned USB unit that carries only the record UsbRecord gives for the serial number.
ScannedDevice Usb(uint32_t serial)
{
    ScannedDevice d;
    d.record = UsbRecord(serial);
    return d;
}

// A scanned TCP/IP unit: the record has no host and carries the port and serial number, and the
// host is kept in server. The expected targets below join server and port, with an IPv6 host in
// brackets.
ScannedDevice Tcp(const char *host, uint32_t port, uint32_t serial)
{
    ScannedDevice d;
    d.record = TcpRecord(nullptr, port);
    d.record.serialNumber = serial;
    d.server = host;
    return d;
}

struct PlanCase {
    const char *name;
    QStringList arguments;
    std::vector<ScannedDevice> scanned;
    // Targets are compared only when exitCode is kExitPassed; any other code must come with an
    // error text.
    QStringList targets; // in run order
    int exitCode;
};

TEST(RackUnits, NamedFirstInTheirOrderThenWhatTheScanAdds)
{
    // Named units keep their command-line order, and the scan then adds only the units not already
    // named. In "all besides those named", usb:2 and /dev/pts/3 come first, then the scan adds
    // usb:1, while its usb:2 is dropped. A serial number seen over USB and over TCP/IP is one
    // unit, reached over USB. "box" is expected to mean box:7501, so giving it both ways is a
    // usage error, and so is 04711 beside 4711.
    const PlanCase cases[] = {
        {"named",
         {"--usb", "4711", "--tcp", "box", "--com", "3", "--port", "/dev/pts/7", "identify"},
         {Usb(1)}, // no --all: the scan is not asked
         {"usb:4711", "box:7501", "COM3", "/dev/pts/7"},
         kExitPassed},
        {"one unit in two spellings", {"--tcp", "box", "--tcp", "box:7501", "identify"}, {}, {}, kExitUsage},
        {"one serial number in two spellings", {"--usb", "04711", "--usb", "4711", "identify"}, {}, {}, kExitUsage},
        {"all",
         {"--all", "identify"},
         {Usb(1), Usb(2), Tcp("127.0.0.1", 7600, 3)},
         {"usb:1", "usb:2", "127.0.0.1:7600"},
         kExitPassed},
        {"all besides those named",
         {"--all", "--usb", "2", "--port", "/dev/pts/3", "identify"},
         {Usb(1), Usb(2)},
         {"usb:2", "/dev/pts/3", "usb:1"},
         kExitPassed},
        {"one box seen over USB and TCP/IP",
         {"--all", "identify"},
         {Usb(5), Tcp("127.0.0.1", 7600, 5)},
         {"usb:5"},
         kExitPassed},
        {"a named USB box also on TCP/IP",
         {"--all", "--usb", "5", "identify"},
         {Tcp("127.0.0.1", 7600, 5)},
         {"usb:5"},
         kExitPassed},
        {"IPv6 host", {"--all", "identify"}, {Tcp("::1", 7501, 9)}, {"[::1]:7501"}, kExitPassed},
        {"all finds none", {"--all", "identify"}, {}, {}, kExitUnreachable},
    };
    for (const PlanCase &c : cases) {
        const ParseResult parsed = ParseArguments(c.arguments);
        ASSERT_TRUE(parsed.error.isEmpty()) << c.name << ": " << parsed.error.toStdString();
        // The third argument is the DUT map, empty here.
        const UnitPlan plan = PlanUnits(parsed.options, c.scanned, {});
        EXPECT_EQ(plan.exitCode, c.exitCode) << c.name << ": " << plan.error.toStdString();
        QStringList targets;
        for (const Unit &u : plan.units)
            targets << u.target;
        if (c.exitCode == kExitPassed)
            EXPECT_EQ(targets, c.targets) << c.name;
        else
            EXPECT_FALSE(plan.error.isEmpty()) << c.name;
    }
}

TEST(RackUnits, ScannedUnitsAreReachedByWhatTheyWereFoundAs)
{
    const ParseResult parsed = ParseArguments({"--all", "identify"});
    // Each scanned unit is reached the way it was found: USB by serial number, TCP/IP by host and
    // port, with ::1 in brackets.
    const UnitPlan plan = PlanUnits(parsed.options, {Usb(7), Tcp("::1", 7600, 8), Tcp("10.0.0.2", 7501, 9)}, {});
    ASSERT_EQ(plan.units.size(), 3u);
    EXPECT_EQ(plan.units[0].selector, (UnitSelector{Selector::Usb, "7"}));
    EXPECT_EQ(plan.units[1].selector, (UnitSelector{Selector::Tcp, "[::1]:7600"}));
    EXPECT_EQ(plan.units[2].selector, (UnitSelector{Selector::Tcp, "10.0.0.2:7501"}));
    // What the worker is given names the same unit again.
    for (const Unit &u : plan.units)
        EXPECT_EQ(TargetOfSelector(u.selector), u.target);
}

TEST(RackUnits, ExpectedSerialsAndDutIdsGoToTheirUnits)
{
    // Repeated --expect-serial values add up and go to the units in order: 11 and 12 from the
    // first option, then 13 from the second.
    const ParseResult parsed = ParseArguments({"--usb", "1", "--tcp", "box:7600", "--port", "/dev/pts/4",
                                               "--expect-serial", "11,12", "--expect-serial", "13", "identify"});
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    QHash<QString, QString> map;
    QString error;
    // Map keys name a unit by its kind and target. Comment and blank lines are skipped, and spaces
    // around '=' go while "SN 2" keeps its inner space. usb:99 matches no planned unit, yet the
    // map is still accepted.
    ASSERT_TRUE(
        ParseDutMap("# rack 3\nusb:1=SN-1\n\ntcp:box:7600 = SN 2\nport:/dev/pts/4=SN-4\nusb:99=gone\n", &map, &error))
        << error.toStdString();
    const UnitPlan plan = PlanUnits(parsed.options, {}, map);
    ASSERT_EQ(plan.units.size(), 3u);
    EXPECT_EQ(plan.units[0].expectSerial, 11u);
    EXPECT_EQ(plan.units[1].expectSerial, 12u);
    EXPECT_EQ(plan.units[2].expectSerial, 13u);
    EXPECT_EQ(plan.units[0].dutId, "SN-1");
    EXPECT_EQ(plan.units[1].dutId, "SN 2");
    EXPECT_EQ(plan.units[2].dutId, "SN-4");
}

TEST(RackUnits, MalformedDutMapsAreRefusedWithTheirLine)
{
    const struct {
        const char *text;
        const char *line; // in the error
    } cases[] = {
        {"usb:1\n", "line 1"},
        {"usb:1=A\n=B\n", "line 2"},
        {"usb:1=\n", "line 1"},
        {"usb:1=A\nusb:1=B\n", "line 2"},
    };
    // The four malformed forms are a line without '=', an empty key, an empty value and a key
    // given twice. Each error must name the offending line.
    for (const auto &c : cases) {
        QHash<QString, QString> map;
        QString error;
        EXPECT_FALSE(ParseDutMap(c.text, &map, &error)) << c.text;
        EXPECT_TRUE(error.contains(QLatin1String(c.line))) << c.text << " -> " << error.toStdString();
    }
}

TEST(RackWorker, ArgumentsCarryTheCommandAndOneUnit)
{
    // The lines include "--", arguments starting with '-' and options both before and after the
    // command, to check that each survives the round trip through WorkerArguments.
    const QStringList lines[] = {
        {"--usb", "1", "--tcp", "box", "--timeout", "900", "--expect-serial", "11,12", "-q", "send", "--long", "--",
         "0x1f", "22"},
        {"--usb", "1", "--usb", "2", "macro", "--refused-fails", "--", "-macro.txt"},
        {"--usb", "1", "--com", "2", "flash", "fw.xml", "--xml", "ram", "--json"},
        {"--all", "--port", "/dev/pts/9", "erase-user-flash", "--yes", "--junit", "r.xml"},
    };
    for (const QStringList &line : lines) {
        const ParseResult parsed = ParseArguments(line);
        ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        const Options &o = parsed.options;
        // Only usb:1 has a DUT id, so the other units carry an empty one to their workers.
        const UnitPlan plan = PlanUnits(o, {}, {{QStringLiteral("usb:1"), QStringLiteral("SN 1")}});
        for (const Unit &unit : plan.units) {
            // The worker's command line, parsed back, must give worker mode with JSON-lines output
            // for exactly its own unit. It must carry no JUnit file, and the command, its
            // arguments and the per-unit serial number and DUT id must pass through unchanged.
            const ParseResult worker = ParseArguments(WorkerArguments(o, unit));
            ASSERT_TRUE(worker.error.isEmpty()) << worker.error.toStdString();
            const Options &w = worker.options;
            EXPECT_TRUE(w.worker);
            EXPECT_TRUE(w.jsonl);
            EXPECT_FALSE(w.json);
            EXPECT_FALSE(w.Multiple());
            EXPECT_TRUE(w.junitFile.isEmpty()); // the run writes the one file
            EXPECT_EQ(w.units, std::vector<UnitSelector>{unit.selector});
            EXPECT_EQ(w.command, o.command);
            EXPECT_EQ(w.arguments, o.arguments);
            EXPECT_EQ(w.timeoutMs, o.timeoutMs);
            EXPECT_EQ(w.quiet, o.quiet);
            EXPECT_EQ(w.xmlTarget, o.xmlTarget);
            EXPECT_EQ(w.yes, o.yes);
            EXPECT_EQ(w.longBlock, o.longBlock);
            EXPECT_EQ(w.refusedFails, o.refusedFails);
            EXPECT_EQ(w.expectSerial, unit.expectSerial);
            EXPECT_EQ(w.dutId, unit.dutId);
        }
    }
}

TEST(RackExit, HighestUnitCodeUnlessInterrupted)
{
    // The run's code is the highest of its units' codes, 0 with no units: {0, 5, 1} gives 5. A
    // signal overrides the units with 128 plus its number: SIGINT gives 130 and SIGTERM 143.
    const struct {
        std::vector<int> codes;
        int signal;
        int exitCode;
    } cases[] = {
        {{}, 0, 0},        {{0, 0, 0}, 0, 0},     {{0, 1}, 0, 1},          {{0, 5, 1}, 0, 5},
        {{6, 3, 0}, 0, 6}, {{0, 0}, SIGINT, 130}, {{5, 130}, SIGINT, 130}, {{0}, SIGTERM, 143},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunExitCode(c.codes, c.signal), c.exitCode);
}

TEST(RackSummary, OneAlignedLinePerUnitBelowItsHead)
{
    // Each row is unit, serial number, verdict, exit code, seconds and message. The second row's
    // empty serial number is expected to show as "-".
    const QString table = SummaryTable({
        {"usb:4711", "4711", "passed", 0, 1.5, ""},
        {"/dev/pts/12 SN-0815", "", "error", 5, 12.25, "download of fw.ram failed: 10001 Timeout"},
    });
    // SkipEmptyParts keeps a trailing newline from counting as a fourth line.
    const QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("unit")) << table.toStdString();
    for (const char *column : {"serial", "verdict", "exit", "seconds", "message"})
        EXPECT_TRUE(lines[0].contains(column)) << column;
    EXPECT_TRUE(lines[1].startsWith("usb:4711 ")) << table.toStdString();
    EXPECT_TRUE(lines[2].contains(" -  ")) << "an unknown serial number shows as -: " << table.toStdString();
    EXPECT_TRUE(lines[2].endsWith("download of fw.ram failed: 10001 Timeout"));
    EXPECT_TRUE(lines[2].contains("12.25"));
    // Every column starts where its head does.
    const qsizetype verdict = lines[0].indexOf("verdict");
    EXPECT_EQ(lines[1].indexOf("passed"), verdict);
    EXPECT_EQ(lines[2].indexOf("error"), verdict);
}

} // namespace
