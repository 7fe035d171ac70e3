// rozizuv-cli on a rack: several emulated units in one run, each reported on its own, one unit's
// fault kept to itself, Ctrl-C for all of them.
#include "tests/cli/CliFiles.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/EmulatorLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

// One <testsuite> of a JUnit file, with the names of its testcases and its failure and error
// counts. A missing count attribute reads as 0.
struct Suite {
    QString name;
    QStringList testcases;
    int failures = 0;
    int errors = 0;
};

// The <testsuite> elements of a JUnit file; empty when it is not well-formed.
std::vector<Suite> ReadSuites(const QString &path)
{
    std::vector<Suite> suites;
    QFile file(path);
    // A file that cannot be opened gives the same empty result as a malformed one.
    if (!file.open(QIODevice::ReadOnly))
        return suites;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("testsuite")) {
            Suite s;
            s.name = xml.attributes().value("name").toString();
            s.failures = xml.attributes().value("failures").toInt();
            s.errors = xml.attributes().value("errors").toInt();
            suites.push_back(s);
        } else if (xml.name() == QLatin1String("testcase") && !suites.empty()) {
            suites.back().testcases << xml.attributes().value("name").toString();
        }
    }
    // On a parse error, all suites read so far are dropped, so one broken file reads as zero
    // suites.
    if (xml.hasError())
        suites.clear();
    return suites;
}

// Every line of a --jsonl run, each of which must parse and name its unit.
struct Events {
    bool allNameTheirUnit = true;
    QList<QJsonObject> lines;
    QMap<QString, QJsonObject> summaries; // by unit

    explicit Events(const QByteArray &out)
    {
        // trimmed() keeps a trailing newline from adding an empty line. Empty output still yields
        // one empty line, which fails to parse and clears allNameTheirUnit.
        for (const QByteArray &line : out.trimmed().split('\n')) {
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            const QJsonObject event = doc.object();
            if (!doc.isObject() || event["unit"].toString().isEmpty())
                allNameTheirUnit = false;
            lines << event;
            // A second summary for the same unit replaces the first.
            if (event["event"] == "summary")
                summaries[event["unit"].toString()] = event;
        }
    }
};

class Rack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets its own USB directory inside the temporary directory. The ASSERTs stop
        // the test before any unit is started there.
        ASSERT_TRUE(files.isValid());
        usbDir = files.filePath("usb");
        ASSERT_TRUE(QDir().mkpath(usbDir));
        // The old values are saved before they are overridden, for TearDown to put back.
        m_savedUsbDir = qgetenv("KORCOMM_USB_DIR");
        m_savedScanHosts = qgetenv("KORCOMM_SCAN_HOSTS");
        qputenv("KORCOMM_USB_DIR", QFile::encodeName(usbDir));
        // The TCP/IP scan asks a port nothing answers on: only this test's units are found.
        qputenv("KORCOMM_SCAN_HOSTS", "127.0.0.1:9");
        firmware = Write("firmware.ram", QByteArray(200000, '\x5a'));
    }

    void TearDown() override
    {
        // Every emulator launcher is destroyed before the environment is restored.
        units.clear();
        qputenv("KORCOMM_USB_DIR", m_savedUsbDir);
        if (m_savedScanHosts.isNull())
            qunsetenv("KORCOMM_SCAN_HOSTS");
        else
            qputenv("KORCOMM_SCAN_HOSTS", m_savedScanHosts);
    }

    EmulatorLauncher &Start(EmulatorOptions options)
    {
        options.setEnvironment = false;
        // The launcher is kept in units, so it lives until TearDown and the returned reference
        // stays valid. EXPECT records a failed start but still returns the unit.
        units.push_back(std::make_unique<EmulatorLauncher>(options));
        std::string error;
        EXPECT_TRUE(units.back()->Start(&error)) << error;
        return *units.back();
    }

    void StartUsb(uint32_t serial, std::vector<std::string> faults = {})
    {
        EmulatorOptions options;
        // Reached over USB only, in this test's directory, so the CLI finds it only through the
        // USB scan.
        options.tcp = false;
        options.usb = true;
        options.usbDir = usbDir.toStdString();
        options.serialNumber = serial;
        options.extraArgs = std::move(faults);
        Start(options);
    }

    QString StartPacedPty(uint32_t serial)
    {
        EmulatorOptions options;
        options.tcp = false;
        options.pty = true;
        options.serialNumber = serial;
        // A pseudo-terminal at 115200 baud. The returned path is what --port takes, and the target
        // expected in reports is this same path.
        options.extraArgs = {"--baud", "115200"};
        return QString::fromStdString(Start(options).ptyPath());
    }

    QString Write(const char *name, const QByteArray &bytes) { return WriteFile(files, name, bytes); }

    QTemporaryDir files;
    QString usbDir;
    QString firmware;
    std::vector<std::unique_ptr<EmulatorLauncher>> units;

private:
    QByteArray m_savedUsbDir;
    QByteArray m_savedScanHosts;
};

TEST_F(Rack, EveryUnitFlashesAtOnceAndOnlyTheFaultyOneFails)
{
    StartUsb(5001);
    StartUsb(5002);
    StartUsb(5003);
    // Drops the connection after 810 bytes of the download. Its expected exit code is 5, the
    // absent usb:5999 expects 3, and the run's code is the higher of the two.
    StartUsb(5004, {"--drop-after-bytes", "810"}); // breaks the download
    const QString first = StartPacedPty(6001);
    const QString second = StartPacedPty(6002);
    const QString small = Write("small.ram", QByteArray(16 * 1024, '\x5a'));
    const QString junit = files.filePath("r.xml");

    // --all finds the four on the bus, the paced ports are named; one unit named is not there at all.
    const CliRun run = RunCli({"--all", "--usb", "5999", "--port", first, "--port", second, "--timeout", "2000",
                               "flash", small, "--jsonl", "--junit", junit},
                              60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5) << "the highest of the units' codes\n" << run.err.toStdString();

    const Events events(run.out);
    EXPECT_TRUE(events.allNameTheirUnit) << run.out.toStdString();
    const QMap<QString, int> expected{{"usb:5001", 0}, {"usb:5002", 0}, {"usb:5003", 0}, {"usb:5004", 5},
                                      {"usb:5999", 3}, {first, 0},      {second, 0}};
    // Comparing the keys proves there is a summary for every unit, the absent one included, and
    // for no other.
    ASSERT_EQ(events.summaries.keys(), expected.keys()) << run.out.toStdString();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(events.summaries[it.key()]["exit_code"].toInt(), it.value()) << it.key().toStdString();
        EXPECT_EQ(events.summaries[it.key()]["verdict"].toString(), it.value() == 0 ? "passed" : "error")
            << it.key().toStdString();
    }

    const std::vector<Suite> suites = ReadSuites(junit);
    ASSERT_EQ(suites.size(), 7u) << "one suite per unit, in one well-formed file";
    for (const Suite &suite : suites) {
        // A dashboard that shows names only still tells the units apart.
        const QString unit = suite.name.section('[', 1).section(' ', 0, 0).remove(']');
        EXPECT_TRUE(expected.contains(unit)) << suite.name.toStdString();
        for (const QString &testcase : suite.testcases)
            EXPECT_TRUE(testcase.contains(unit)) << testcase.toStdString();
        // A suite counts errors exactly when its unit's expected exit code is not 0.
        EXPECT_EQ(suite.errors > 0, expected.value(unit) != 0) << suite.name.toStdString();
    }
    // A worker's own messages reach stderr tagged with their unit.
    EXPECT_TRUE(run.err.contains("[usb:5004] rozizuv-cli: download of")) << run.err.toStdString();
}

TEST_F(Rack, JsonHoldsEveryUnitsObjectAndTheHumanFormEndsWithTheTable)
{
    StartUsb(5001);
    StartUsb(5002);
    // Serial number 77 does not match usb:5002, so that unit fails with 1 and so does the run.
    const QStringList line{"--usb", "5001", "--usb", "5002", "--expect-serial", "5001,77", "-q", "identify"};

    // A copy of line, so the human-form run below gets the line without --json.
    const CliRun json = RunCli(QStringList(line) << "--json");
    ASSERT_TRUE(json.finished);
    EXPECT_EQ(json.exitCode, 1) << json.err.toStdString();
    const QJsonObject all = json.Json();
    ASSERT_FALSE(all.isEmpty()) << json.out.toStdString();
    EXPECT_EQ(all["exit_code"].toInt(), 1);
    EXPECT_EQ(all["verdict"].toString(), "failed");
    EXPECT_EQ(all["schema"].toInt(), 1);
    const QJsonArray units = all["units"].toArray();
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(units[0]["unit"].toString(), "usb:5001");
    EXPECT_EQ(units[0]["verdict"].toString(), "passed");
    EXPECT_EQ(units[0]["identification"]["serial_number"].toString(), "5001");
    EXPECT_EQ(units[1]["unit"].toString(), "usb:5002");
    EXPECT_EQ(units[1]["verdict"].toString(), "failed");
    EXPECT_EQ(units[1]["exit_code"].toInt(), 1);
    EXPECT_EQ(units[1]["interface"]["target"].toString(), "usb:5002");

    // Without --json, stdout is only the summary table: a head and one row per unit.
    const CliRun human = RunCli(line);
    EXPECT_EQ(human.exitCode, 1);
    const QStringList rows = QString::fromUtf8(human.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << human.out.toStdString();
    EXPECT_TRUE(rows[0].startsWith("unit")) << human.out.toStdString();
    EXPECT_TRUE(rows[1].startsWith("usb:5001") && rows[1].contains("passed"));
    EXPECT_TRUE(rows[2].startsWith("usb:5002") && rows[2].contains("failed") &&
                rows[2].contains("the interface reports serial number 5002, expected 77"))
        << rows[2].toStdString();
}

TEST_F(Rack, PacedPortsCarryTheirDutIdsAndShowTaggedProgress)
{
    const QString first = StartPacedPty(6001);
    const QString second = StartPacedPty(6002);
    // The first unit is keyed by its bare path, the second with the port: prefix. Both must find
    // their unit.
    const QString map =
        Write("duts.txt", QStringLiteral("# bench 2\n%1=SN-A\nport:%2=SN-B\n").arg(first, second).toUtf8());
    const QString small = Write("small.ram", QByteArray(8 * 1024, '\x11'));
    const QString junit = files.filePath("r.xml");

    const CliRun run = RunCli(
        {"--port", first, "--port", second, "--dut-map", map, "flash", small, "--jsonl", "--junit", junit}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const Events events(run.out);
    EXPECT_TRUE(events.allNameTheirUnit);
    // Every event, not only the summary, carries its unit's DUT id.
    for (const QJsonObject &event : events.lines)
        EXPECT_EQ(event["dut_id"].toString(), event["unit"].toString() == first ? "SN-A" : "SN-B");
    QStringList names;
    for (const Suite &suite : ReadSuites(junit))
        names << suite.name;
    // With a DUT id, the suite name shows the id in place of the target.
    EXPECT_EQ(names, (QStringList{"rozizuv-cli.flash [SN-A]", "rozizuv-cli.flash [SN-B]"}));
    // Not a terminal: a line every 10 % for each unit, tagged with it.
    for (const QString &unit : {first, second}) {
        EXPECT_TRUE(run.err.contains(QStringLiteral("[%1] Download 0 %").arg(unit).toUtf8())) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QStringLiteral("[%1] Download 100 %").arg(unit).toUtf8()));
    }
}

TEST_F(Rack, JobsLimitsHowManyUnitsRunAtOnce)
{
    StartUsb(5001);
    StartUsb(5002);
    // --jobs 1 makes the units run one after the other.
    const CliRun run = RunCli({"--all", "--jobs", "1", "-q", "identify", "--jsonl"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const Events events(run.out);
    ASSERT_TRUE(events.allNameTheirUnit);
    // The first unit ends before the second starts.
    qsizetype firstSummary = -1, secondStart = -1;
    for (qsizetype i = 0; i < events.lines.size(); ++i) {
        const QJsonObject &e = events.lines[i];
        if (e["event"] == "summary" && e["unit"] == "usb:5001")
            firstSummary = i;
        if (e["event"] == "start" && e["unit"] == "usb:5002")
            secondStart = i;
    }
    ASSERT_GE(firstSummary, 0);
    ASSERT_GE(secondStart, 0);
    EXPECT_LT(firstSummary, secondStart);
}

TEST_F(Rack, CtrlCStopsEveryUnitWritesEveryReportAndFreesEveryUnit)
{
    for (uint32_t serial : {5001u, 5002u, 5003u})
        StartUsb(serial, {"--delay-ms", "20"}); // downloads that last long enough to be interrupted
    const QString big = Write("big.ram", QByteArray(8 * 1024 * 1024, '\x33'));
    const QString junit = files.filePath("r.xml");

    CliProcess cli({"--all", "flash", big, "--json", "--junit", junit});
    // The signal waits until every unit has reported a download line, so all three are running
    // when it is stopped.
    for (const char *unit : {"[usb:5001] Download", "[usb:5002] Download", "[usb:5003] Download"})
        ASSERT_TRUE(cli.WaitForStderr(unit, 30000)) << unit;
    cli.Signal(SIGINT);
    const CliRun run = cli.Finish(30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    const QJsonObject all = run.Json();
    EXPECT_EQ(all["verdict"].toString(), "interrupted") << run.out.toStdString();
    const QJsonArray units = all["units"].toArray();
    ASSERT_EQ(units.size(), 3);
    // Each unit reports 130, and its last step is marked interrupted.
    for (const QJsonValue &unit : units) {
        EXPECT_EQ(unit["exit_code"].toInt(), 130) << unit["unit"].toString().toStdString();
        EXPECT_EQ(unit["steps"].toArray().last()["verdict"].toString(), "interrupted");
    }
    // The JUnit file is still written, with one suite per unit.
    EXPECT_EQ(ReadSuites(junit).size(), 3u);
    // Every connection was given back: each unit serves the next run at once.
    for (const char *serial : {"5001", "5002", "5003"})
        EXPECT_EQ(RunCli({"-q", "--usb", serial, "identify"}).exitCode, 0) << serial;
}

TEST_F(Rack, ARunThatCannotStartSaysWhyBeforeAnyUnitIsTouched)
{
    StartUsb(5001);
    // Each row is refused before any unit is used: a missing DUT map, a map line without '=', one
    // unit named twice, and a missing image. The rows expect code 6 for a missing file and 2 for
    // the others, and the JSON error must name the cause.
    const struct {
        QStringList arguments;
        int exitCode;
        const char *error;
    } rows[] = {
        {{"--all", "--dut-map", files.filePath("missing.txt"), "identify"}, 6, "missing.txt"},
        {{"--all", "--dut-map", Write("bad.txt", "usb:5001 SN-1\n"), "identify"}, 2, "line 1"},
        {{"--tcp", "box", "--tcp", "box:7501", "identify"}, 2, "given twice"},
        {{"--all", "flash", files.filePath("missing.ram")}, 6, "missing.ram"},
    };
    for (const auto &row : rows) {
        const CliRun run = RunCli(QStringList{"--json"} + row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.arguments.join(' ').toStdString() << "\n" << run.err.toStdString();
        EXPECT_EQ(run.Json()["exit_code"].toInt(), row.exitCode) << run.out.toStdString();
        EXPECT_TRUE(run.Json()["error"].toString().contains(QLatin1String(row.error))) << run.out.toStdString();
    }
    // The unit was never opened: it serves a run at once.
    EXPECT_EQ(RunCli({"-q", "--usb", "5001", "identify"}).exitCode, 0);
}

TEST_F(Rack, CtrlCLeavesWaitingUnitsUnstartedAndStillReportsThem)
{
    for (uint32_t serial : {5001u, 5002u})
        StartUsb(serial, {"--delay-ms", "20"});
    const QString big = Write("big.ram", QByteArray(8 * 1024 * 1024, '\x33'));
    const QString junit = files.filePath("r.xml");

    // --jobs 1 keeps usb:5002 waiting while usb:5001 downloads.
    CliProcess cli({"--all", "--jobs", "1", "flash", big, "--json", "--junit", junit});
    ASSERT_TRUE(cli.WaitForStderr("[usb:5001] Download", 30000));
    cli.Signal(SIGINT);
    const CliRun run = cli.Finish(30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    const QJsonArray units = run.Json()["units"].toArray();
    ASSERT_EQ(units.size(), 2) << run.out.toStdString();
    // The unit that never ran is still reported, interrupted with 130 and without steps, and it
    // gets its own JUnit suite with one error.
    EXPECT_EQ(units[1]["unit"].toString(), "usb:5002");
    EXPECT_EQ(units[1]["verdict"].toString(), "interrupted");
    EXPECT_EQ(units[1]["exit_code"].toInt(), 130);
    EXPECT_TRUE(units[1]["steps"].toArray().isEmpty()) << "it never ran";
    const std::vector<Suite> suites = ReadSuites(junit);
    ASSERT_EQ(suites.size(), 2u);
    EXPECT_EQ(suites[1].name, "rozizuv-cli.flash [usb:5002]");
    EXPECT_EQ(suites[1].errors, 1);
}

TEST_F(Rack, ASecondCtrlCEndsAtOnceAndTakesEveryWorkerWithIt)
{
    // Units whose reply never comes. The first Ctrl-C ends the workers' waits within half a second, so
    // the second one may land while they wind up (the run ends by the signal itself) or just after the
    // run ended with 130: either way it ends long before the units' time-out, and no worker lives on.
    for (uint32_t serial : {5001u, 5002u})
        StartUsb(serial, {"--ignore-command", "22"});

    CliProcess cli({"--all", "--timeout", "60000", "send", "22", "01", "--jsonl"});
    QElapsedTimer clock;
    clock.start();
    // Waiting for both units' JSON lines on stdout means both workers are running before the first
    // Ctrl-C.
    ASSERT_TRUE(cli.WaitForStdout(R"("target":"usb:5001","unit":"usb:5001")", 30000));
    ASSERT_TRUE(cli.WaitForStdout(R"("target":"usb:5002","unit":"usb:5002")", 30000));
    cli.Signal(SIGINT);
    // The second SIGINT is sent only after the CLI shows it has taken the first.
    ASSERT_TRUE(cli.WaitForStderr("a second Ctrl-C ends at once", 30000));
    cli.Signal(SIGINT);
    const CliRun run = cli.Finish(30000);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.exitCode == -1 || run.exitCode == 130) << run.exitCode << "\n" << run.err.toStdString();
    EXPECT_LT(clock.elapsed(), 60000) << "long before the units' time-out";
    // No worker lives on holding its unit.
    for (const char *serial : {"5001", "5002"})
        EXPECT_EQ(RunCli({"-q", "--usb", serial, "identify"}).exitCode, 0) << serial;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object lives for every test. Like InitGoogleTest, it takes argc and argv by
    // reference.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
