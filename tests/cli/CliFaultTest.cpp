// rozizuv-cli against vuplus-emu with one fault at a time: the exit code and the JSON verdict each
// command ends with, the reports it writes, and how it stops on Ctrl-C.
#include "tests/cli/CliFiles.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/EmulatorTesting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// How the test names the interface for one row.
enum class Target { Emulator, StoppedEmulator, MissingDevicePath, NotATerminal };

// One row of the fault table: the emulator's extra arguments, how the interface is named, the
// command with its placeholders, and the exit code and JSON verdict the run must end with.
struct FaultCase {
    const char *name;
    std::vector<std::string> faults;
    Target target;
    QStringList command; // FILE in an operand is replaced by the row's file
    int exitCode;
    const char *verdict;
};

// The frames the emulator sends while a connection comes up: the version handshake (32 bytes)
// and the identity (676 bytes). --drop-after-bytes below 32 breaks the handshake; 710 lets the
// connection come up and breaks the first exchange of the command.
const FaultCase kFaultCases[] = {
    {"identify_passes", {}, Target::Emulator, {"identify"}, 0, "passed"},
    {"send_passes", {}, Target::Emulator, {"send", "22", "01"}, 0, "passed"},
    {"macro_passes", {}, Target::Emulator, {"macro", "MACRO"}, 0, "passed"},
    {"flash_passes", {}, Target::Emulator, {"flash", "FIRMWARE"}, 0, "passed"},
    {"erase_passes", {}, Target::Emulator, {"erase-user-flash", "--yes"}, 0, "passed"},
    {"script_passes", {}, Target::Emulator, {"script", "SCRIPT"}, 0, "passed"},

    {"ignored_block_send_times_out", {"--ignore-command", "22"}, Target::Emulator, {"send", "22", "01"}, 3, "error"},
    {"ignored_block_fails_the_macro", {"--ignore-command", "22"}, Target::Emulator, {"macro", "MACRO"}, 1, "failed"},
    {"ignored_block_leaves_identify", {"--ignore-command", "22"}, Target::Emulator, {"identify"}, 0, "passed"},

    {"drop_in_handshake_identify", {"--drop-after-bytes", "10"}, Target::Emulator, {"identify"}, 3, "error"},
    {"drop_after_connect_identify", {"--drop-after-bytes", "710"}, Target::Emulator, {"identify"}, 5, "error"},
    {"drop_after_connect_send", {"--drop-after-bytes", "710"}, Target::Emulator, {"send", "22", "01"}, 5, "error"},
    {"drop_after_connect_macro", {"--drop-after-bytes", "710"}, Target::Emulator, {"macro", "MACRO"}, 5, "error"},
    {"drop_during_flash", {"--drop-after-bytes", "810"}, Target::Emulator, {"flash", "FIRMWARE"}, 5, "error"},

    {"damaged_handshake_identify", {"--damage-frame", "1"}, Target::Emulator, {"identify"}, 3, "error"},
    {"damaged_reply_identify", {"--damage-frame", "3"}, Target::Emulator, {"identify"}, 5, "error"},
    {"damaged_reply_send", {"--damage-frame", "3"}, Target::Emulator, {"send", "22", "01"}, 5, "error"},
    {"damaged_reply_fails_the_macro", {"--damage-frame", "3"}, Target::Emulator, {"macro", "MACRO"}, 1, "failed"},

    {"stopped_emulator_identify", {}, Target::StoppedEmulator, {"identify"}, 3, "error"},
    {"stopped_emulator_flash", {}, Target::StoppedEmulator, {"flash", "FIRMWARE"}, 3, "error"},
    {"stopped_emulator_macro", {}, Target::StoppedEmulator, {"macro", "MACRO"}, 3, "error"},
    {"missing_port_identify", {}, Target::MissingDevicePath, {"identify"}, 3, "error"},
    {"missing_port_macro", {}, Target::MissingDevicePath, {"macro", "MACRO"}, 3, "error"},
    {"no_terminal_port_send", {}, Target::NotATerminal, {"send", "22"}, 3, "error"},
};

// gtest calls this to print a row, so failure messages show the row's name instead of its raw
// bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliFault : public ::testing::TestWithParam<FaultCase> {
protected:
    // Writes the three files a row may name: a two-block macro, a 200000-byte firmware image and
    // the sample parameter script.
    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        // A comment line stands between the two blocks, so a passing run reports exactly two block
        // events.
        macro = Write("macro.txt", "22 01 02\r\n# the second block\r\n22 03\r\n");
        firmware = Write("firmware.ram", QByteArray(200000, '\x5a'));
        script = Write("parameter.script", ReadSample("parameter.script"));
    }

    QString Write(const char *name, const QByteArray &bytes) { return WriteFile(files, name, bytes); }

    // A failed open is recorded but does not stop the test; readAll then gives empty content,
    // which is written as the script.
    static QByteArray ReadSample(const char *name)
    {
        QFile file(QStringLiteral(ROZ_SAMPLES_DIR "/") + QString::fromLatin1(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Replaces each placeholder, MACRO, FIRMWARE or SCRIPT, with the path of the file SetUp wrote,
    // and passes every other operand through unchanged; {"flash", "FIRMWARE"}, for example,
    // becomes "flash" and the path of firmware.ram.
    QStringList Operands(const QStringList &command) const
    {
        QStringList out;
        for (const QString &a : command)
            out << (a == "MACRO" ? macro : a == "FIRMWARE" ? firmware : a == "SCRIPT" ? script : a);
        return out;
    }

    QTemporaryDir files;
    QString macro, firmware, script;
};

// Runs one row. It names the interface the row's way, adds --timeout 500, --json and -q, and
// checks the exit code, the verdict and the JSON envelope.
TEST_P(CliFault, EndsWithItsExitCodeAndVerdict)
{
    const FaultCase &c = GetParam();
    EmulatorOptions options;
    options.extraArgs = c.faults;
    EmulatorLauncher emulator(options);
    QStringList arguments;
    // For StoppedEmulator the port is read first and the emulator is then stopped, so the CLI gets
    // the number of a port whose emulator is gone.
    if (c.target == Target::Emulator || c.target == Target::StoppedEmulator) {
        ASSERT_TRUE(Started(emulator));
        arguments << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort());
        if (c.target == Target::StoppedEmulator)
            emulator.Stop();
    } else if (c.target == Target::MissingDevicePath) {
        // A device path inside the temporary folder that does not exist.
        arguments << "--port" << files.filePath("ttyUSB9");
    } else {
        // A regular file holding one byte is given as the port: it exists but is no terminal.
        arguments << "--port" << Write("not-a-terminal", "x");
    }
    // The fixed 500 time-out keeps rows whose replies never come short.
    arguments << "--timeout"
              << "500"
              << "--json"
              << "-q" << Operands(c.command);

    const CliRun run = RunCli(arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    const QJsonObject json = run.Json();
    // Every row must print a JSON object, passed or not; the ASSERT stops before fields are read
    // from an empty object.
    ASSERT_FALSE(json.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(json["schema"].toInt(), 1);
    EXPECT_EQ(json["verdict"].toString(), QString::fromLatin1(c.verdict));
    EXPECT_EQ(json["exit_code"].toInt(), c.exitCode);
    // A failed run must carry a non-empty error text in its JSON and a line on stderr that starts
    // with the tool's name.
    if (c.exitCode != 0) {
        EXPECT_FALSE(json["error"].toString().isEmpty());
        EXPECT_TRUE(run.err.startsWith("rozizuv-cli: ")) << run.err.toStdString();
    }
}

// Each instance is named after its row, for example
// Table/CliFault.EndsWithItsExitCodeAndVerdict/identify_passes, so the names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(Table, CliFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A plain fixture for TEST_F that reuses the files and helpers of CliFault; its tests never call
// GetParam.
class CliReports : public CliFault { };

TEST_F(CliReports, ExitCodesWithoutTheInterface)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    const QString tcp = QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort());
    struct Row {
        QStringList arguments;
        int exitCode;
    } rows[] = {
        {{"--tcp", tcp, "erase-user-flash"}, 2},                   // no --yes
        {{"--tcp", tcp, "macro"}, 2},                              // no FILE
        {{"--tcp", tcp, "--tcp", tcp, "identify"}, 2},             // one unit given twice
        {{"--tcp", tcp, "send", "zz"}, 2},                         // no hex byte
        {{"--tcp", tcp, "flash", macro, "--xml", "eeprom"}, 2},    // unknown target
        {{"--tcp", tcp, "flash", Write("config.xml", "<a/>")}, 2}, // RAM or flash?
        {{"--tcp", tcp, "macro", files.filePath("missing.txt")}, 6},
        {{"--tcp", tcp, "flash", Write("bad.xml", "<a"), "--xml", "ram"}, 6},
        {{"--tcp", tcp, "macro", Write("empty.txt", "")}, 6},
        {{"--tcp", tcp, "--expect-serial", "4712", "identify"}, 1},
        {{"--tcp", tcp, "--expect-serial", "4711", "identify"}, 0},
        {{"--tcp", tcp, "read-licence", "-o", files.filePath("licence.bin")}, 0},
        {{"--tcp", tcp, "read-licence", "-o", files.filePath("no/such/dir/licence.bin")}, 6},
    };
    // Each row runs with -q --json in front of it, and the exit_code in the JSON must equal the
    // process's own exit code.
    for (const Row &row : rows) {
        const CliRun run = RunCli(QStringList{"-q", "--json"} + row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.arguments.join(' ').toStdString() << "\n" << run.err.toStdString();
        EXPECT_EQ(run.Json()["exit_code"].toInt(), row.exitCode) << run.out.toStdString();
    }
    // The serial number that was expected and the one found are both in the record.
    const CliRun wrong = RunCli({"--json", "--tcp", tcp, "--expect-serial", "4712", "identify"});
    // The last step is the serial check, and "reported" holds the number that was found.
    const QJsonArray steps = wrong.Json()["steps"].toArray();
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.last()["name"].toString(), "expect-serial");
    EXPECT_EQ(steps.last()["reported"].toString(), "4711");
    EXPECT_EQ(steps.last()["verdict"].toString(), "failed");
}

TEST_F(CliReports, SeveralInterfacesAndNoSelectorListsThemAndStops)
{
    EmulatorOptions options;
    options.usb = true; // box 4711 on the USB bus and on TCP/IP, box 4712 on the USB bus
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    EmulatorOptions secondOptions;
    secondOptions.tcp = false;
    secondOptions.usb = true;
    secondOptions.serialNumber = 4712;
    // Shares the first emulator's USB folder, so both boxes appear on one bus.
    secondOptions.usbDir = emulator.usbDir();
    secondOptions.setEnvironment = false;
    EmulatorLauncher second(secondOptions);
    ASSERT_TRUE(Started(second));

    // With two units and no selector, identify ends with 2 and names a --usb selector for each
    // unit.
    const CliRun run = RunCli({"--json", "identify"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("--usb 4711")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--usb 4712")) << run.err.toStdString();
    EXPECT_EQ(run.Json()["interfaces"].toArray().size(), 2) << "one unit per serial number";

    // The list shows every way to reach each unit.
    const CliRun list = RunCli({"--json", "list"});
    EXPECT_EQ(list.exitCode, 0);
    // list counts each way to reach a unit: 4711 on USB and on TCP, plus 4712 on USB, makes 3,
    // while the refusal above counts 2 units.
    EXPECT_EQ(list.Json()["interfaces"].toArray().size(), 3);

    // A selector picks one of them.
    EXPECT_EQ(RunCli({"-q", "--usb", "4711", "identify"}).exitCode, 0);
}

TEST_F(CliReports, OneUnitOnTheUsbBusAndOnTcpIsOneAndTakenOnUsb)
{
    EmulatorOptions options;
    options.usb = true;
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    const CliRun run = RunCli({"--json", "identify"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The only emulator is on both buses, and the report's interface kind shows that USB was
    // taken.
    EXPECT_EQ(run.Json()["interface"].toObject()["kind"].toString(), "usb");
}

TEST_F(CliReports, TheSingleInterfaceFoundIsUsed)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    const CliRun run = RunCli({"--json", "identify"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // With one emulator and no selector, identify connects to it and reports its default serial
    // 4711.
    EXPECT_EQ(run.Json()["identification"].toObject()["serial_number"].toString(), "4711");
}

TEST_F(CliReports, JsonLinesParseOneByOneAndCarryTheUnit)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    const CliRun run = RunCli({"--jsonl", "-q", "--dut-id", "UNIT-7", "--tcp",
                               QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort()), "macro", macro});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // There must be at least start, two blocks, the summary and one line more; the exact count
    // beyond that is left open.
    ASSERT_GE(lines.size(), 5);
    QStringList events;
    for (const QByteArray &line : lines) {
        // Each line must parse on its own as an object, and the parse error is printed when one
        // does not.
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        ASSERT_TRUE(doc.isObject()) << line.toStdString() << ": " << parse.errorString().toStdString();
        EXPECT_EQ(doc["schema"].toInt(), 1);
        EXPECT_EQ(doc["dut_id"].toString(), "UNIT-7");
        events << doc["event"].toString();
        if (doc["event"] == "block") {
            EXPECT_EQ(doc["result"].toInt(), 0);
            EXPECT_FALSE(doc["request"].toString().isEmpty());
            // Both blocks of the macro use command 22, and each trailer must read "22 00".
            EXPECT_EQ(doc["trailer"].toString(), "22 00");
            EXPECT_TRUE(doc["ms"].isDouble());
        }
    }
    // start comes first and summary last, with exactly one block event for each of the macro's two
    // blocks.
    EXPECT_EQ(events.first(), "start");
    EXPECT_EQ(events.count("block"), 2);
    EXPECT_EQ(events.last(), "summary");
    EXPECT_EQ(QJsonDocument::fromJson(lines.last())["verdict"].toString(), "passed");
}

TEST_F(CliReports, JUnitCarriesTheFailedMacroWithItsWholeTranscript)
{
    EmulatorOptions options;
    options.extraArgs = {"--ignore-command", "33"};
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    // Block 2 goes unanswered, block 3 still answers: the verdict is "fehlerhaft" at line 2.
    const QString failing = Write("failing.txt", "22 01\r\n33 02\r\n22 03\r\n");
    const QString junit = files.filePath("macro.xml");
    // --timeout 300 keeps the wait for the unanswered block short.
    const CliRun run = RunCli({"-q", "--timeout", "300", "--dut-id", "UNIT-9", "--junit", junit, "--tcp",
                               QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort()), "macro", failing});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();

    const JUnit j = ReadJUnit(junit);
    ASSERT_TRUE(j.wellFormed);
    // There are two test cases: one for connecting and one named after the macro file.
    EXPECT_EQ(j.testcases, (QStringList{"connect", "macro failing.txt"}));
    // The page's words and the reason of that line's failure.
    EXPECT_TRUE(j.failureMessage.startsWith("Erster Fehler in Zeile: 2: 10001 ")) << j.failureMessage.toStdString();
    EXPECT_EQ(j.properties["dut_id"], "UNIT-9");
    EXPECT_EQ(j.properties["interface.serial_number"], "4711");
    // Nothing of the transcript is cleared by the failure: the replies before and after it stay.
    EXPECT_TRUE(j.systemOut.contains("[1]> 22 00 - 22 01")) << j.systemOut.toStdString();
    EXPECT_TRUE(j.systemOut.contains("Zeile 2")) << j.systemOut.toStdString();
    EXPECT_TRUE(j.systemOut.contains("[2]> 22 00 - 22 03")) << j.systemOut.toStdString();
}

TEST_F(CliReports, CtrlCDuringADownloadClosesAndStillReports)
{
    EmulatorOptions options;
    options.extraArgs = {"--delay-ms", "20"}; // a download that lasts long enough to be interrupted
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    const QString tcp = QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort());
    // 8 MiB is far more than the 200000 bytes of the table's rows, so the download is still
    // running when the signal comes.
    const QString big = Write("big.ram", QByteArray(8 * 1024 * 1024, '\x33'));
    const QString junit = files.filePath("flash.xml");

    CliProcess cli({"--json", "--junit", junit, "--tcp", tcp, "flash", big});
    ASSERT_TRUE(cli.WaitForStderr("Download", 20000));
    cli.Signal(SIGINT);
    const CliRun run = cli.Finish(20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    const QJsonObject json = run.Json();
    EXPECT_EQ(json["verdict"].toString(), "interrupted");
    // Both the whole run and its last step report "interrupted".
    EXPECT_EQ(json["steps"].toArray().last()["verdict"].toString(), "interrupted");
    const JUnit j = ReadJUnit(junit);
    ASSERT_TRUE(j.wellFormed);
    // Both test cases, connect and flash, are still in the report.
    EXPECT_EQ(j.testcases.size(), 2);
    // The connection was given back: the same interface serves the next run at once.
    EXPECT_EQ(RunCli({"-q", "--tcp", tcp, "identify"}).exitCode, 0);
}

TEST_F(CliReports, CtrlCDuringAMacroEndsItAtOnceAndReportsWhatRan)
{
    EmulatorOptions options;
    options.extraArgs = {"--delay-ms", "5"};
    EmulatorLauncher emulator(options);
    ASSERT_TRUE(Started(emulator));
    const QString tcp = QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort());
    const QString junit = files.filePath("macro.xml");
    // 2000 blocks with every frame 5 ms late take 10 s or more, which leaves time for the signal.
    const QString longMacro = Write("long.txt", QByteArray("22 01 02 03\r\n").repeated(2000));

    CliProcess cli({"--jsonl", "--junit", junit, "--tcp", tcp, "macro", longMacro});
    // The signal is sent once stderr shows the macro at 10 %.
    ASSERT_TRUE(cli.WaitForStderr("Makro 10 %", 20000));
    cli.Signal(SIGINT);
    const CliRun run = cli.Finish(20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    EXPECT_EQ(summary["event"].toString(), "summary");
    EXPECT_EQ(summary["verdict"].toString(), "interrupted");
    // Every block before the interruption was answered and reported; the one whose reply the
    // signal cut short (if the signal came during an exchange) says so; none comes after it.
    QList<QJsonObject> blockEvents;
    for (const QByteArray &line : lines) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event["event"] == "block")
            blockEvents << event;
    }
    const int blocks = int(blockEvents.size());
    for (int i = 0; i + 1 < blocks; ++i)
        EXPECT_EQ(blockEvents[i]["result"].toInt(), 0) << i;
    if (blocks > 0) {
        EXPECT_TRUE(blockEvents.last()["result"].toInt() == 0 || blockEvents.last()["result"].toInt() == 10023);
    }
    EXPECT_GT(blocks, 0);
    // More than 0 blocks shows the macro was under way; fewer than 2000 shows it stopped before
    // its end.
    EXPECT_LT(blocks, 2000);
    const JUnit j = ReadJUnit(junit);
    ASSERT_TRUE(j.wellFormed);
    EXPECT_EQ(j.testcases.size(), 2);
    // The same interface must serve the next run at once.
    EXPECT_EQ(RunCli({"-q", "--tcp", tcp, "identify"}).exitCode, 0);
}

TEST_F(CliReports, LogTracesEveryFrameWithItsTime)
{
    EmulatorLauncher emulator;
    ASSERT_TRUE(Started(emulator));
    const QString log = files.filePath("trace.log");
    const CliRun run = RunCli({"-q", "--log", log, "--tcp", QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort()),
                               "send", "22", "0a", "0b"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Handshake, identity, the block: each sent and received.
    ASSERT_EQ(lines.size(), 6);
    // Each line starts with a UTC time with six fractional digits, then the direction, the frame
    // type in two hex digits, the request number and the size.
    const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (sent|received) type=0x[0-9a-f]{2} )"
                                     R"(request=\d+ size=\d+)");
    for (const QByteArray &line : lines)
        EXPECT_TRUE(stamped.match(QString::fromLatin1(line)).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[4].contains(" sent type=0x10 ") && lines[4].endsWith("size=3 22 0a 0b"))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[5].contains(" received type=0x90 ")) << lines[5].toStdString();

    // Without --log nothing is traced and no file appears.
    QFile::remove(log);
    EXPECT_EQ(RunCli({"-q", "--tcp", QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort()), "identify"}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(CliReports, PermissionDeniedOnThePortNamesTheReason)
{
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    // The test is skipped unless it runs as root and setpriv is available.
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to open a port as another user";
    // A port only its owner may open, tried by another user (as a technician outside 'dialout').
    const QString port = Write("ttyUSB0", "");
    // The fake port is a plain file that only its owner, root, may read and write.
    QFile::setPermissions(port, QFile::ReadOwner | QFile::WriteOwner);
    // Others may pass through the folder but not list it, so uid 65534 can reach the port's path.
    QFile::setPermissions(files.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    // The other user may not reach the build tree (a checkout in a folder only its owner may
    // enter, such as root's home): the program and its library run from a copy that user can read.
    QTemporaryDir stage(QDir::tempPath() + QStringLiteral("/rozizuv-stage-XXXXXX"));
    ASSERT_TRUE(stage.isValid());
    const QString program = stage.filePath("rozizuv-cli");
    const QString library = stage.filePath(QStringLiteral(ROZ_KORCOMM_SONAME));
    ASSERT_TRUE(QFile::copy(CliPath(), program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ROZ_KORCOMM_LIBRARY), library));
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    // The stage folder, the program and the library get read and execute rights for others.
    for (const QString &path : {stage.path(), program, library})
        ASSERT_TRUE(QFile::setPermissions(path, readable));
    // Searched before the program's own run path, which points into the build tree.
    const QByteArray savedPath = qgetenv("LD_LIBRARY_PATH");
    const bool hadPath = qEnvironmentVariableIsSet("LD_LIBRARY_PATH");
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(stage.path()));
    const CliRun run = RunProgram(
        setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", program, "--json", "--port", port, "identify"});
    // LD_LIBRARY_PATH is restored right after the run, before any check can end the test.
    hadPath ? qputenv("LD_LIBRARY_PATH", savedPath) : qunsetenv("LD_LIBRARY_PATH");
    // The run must end with 4, give "Permission denied: " and the port's path as detail, and
    // mention the dialout group on stderr.
    EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
    EXPECT_EQ(run.Json()["detail"].toString(), QStringLiteral("Permission denied: ") + port);
    EXPECT_TRUE(run.err.contains("dialout")) << run.err.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    // The Qt application object exists before gtest runs any test.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
