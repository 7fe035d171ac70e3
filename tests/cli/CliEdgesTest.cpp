// rozizuv-cli at the edges of what it reads and writes: macro files with Unix line ends, results
// that must not pass silently, waits that Ctrl-C must end, the ports file, and every output a
// rack asks for.
#include "tests/cli/CliFiles.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/EmulatorLauncher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString Tcp(const EmulatorLauncher &emulator)
{
    return QStringLiteral("127.0.0.1:%1").arg(emulator.tcpPort());
}

// Each test gets its own temporary folder for macros, reports and outputs, and the folder is
// removed when the fixture is destroyed.
class CliEdges : public ::testing::Test {
protected:
    // If the folder could not be made, the test fails before anything is written into it.
    void SetUp() override { ASSERT_TRUE(files.isValid()); }

    QString Write(const QString &name, const QByteArray &bytes) { return WriteFile(files, name, bytes); }

    // Passes the given arguments, faults or identity, to the emulator. A failed start is recorded
    // together with the launcher's error, but the launcher is still returned, so the test goes on
    // and fails at its first run.
    std::unique_ptr<EmulatorLauncher> Emulator(const std::vector<std::string> &faults = {})
    {
        EmulatorOptions options;
        options.extraArgs = faults;
        auto emulator = std::make_unique<EmulatorLauncher>(options);
        std::string error;
        EXPECT_TRUE(emulator->Start(&error)) << error;
        return emulator;
    }

    // Returns the "blocks" array of the run's JSON report; a missing member or one that is no
    // array gives an empty array.
    static const QJsonArray Blocks(const CliRun &run) { return run.Json()["blocks"].toArray(); }

    QTemporaryDir files;
};

// ---- macro files with Unix line ends, and what each block record says ----

TEST_F(CliEdges, UnixLineEndsRunTheBlocksTheFileShows)
{
    // One emulator serves all four cases, and each case has its own CLI run against it.
    auto emulator = Emulator();
    struct Case {
        const char *name;
        QByteArray macro;
        QStringList requests;
        QList<int> lines;
    };
    const Case cases[] = {
        {"lf", "70\n40 00\n47 01 04 00\n", {"70", "40 00", "47 01 04 00"}, {1, 2, 3}},
        {"leading comment", "# ring buffer\n70\n\n40 00\n", {"70", "40 00"}, {2, 4}},
        {"crlf as before", "70\r\n# c\r\n40 00\r\n", {"70", "40 00"}, {1, 3}},
        {"mixed", "70\r\n40 00\n47 01 04 00\r\n", {"70", "40 00", "47 01 04 00"}, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString macro = Write("macro.txt", c.macro);
        const CliRun run = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "macro", macro});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QJsonArray blocks = Blocks(run);
        // An ASSERT here keeps the indexing below within both lists; on failure the whole of
        // stdout is printed.
        ASSERT_EQ(blocks.size(), c.requests.size()) << run.out.toStdString();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i]["request"].toString(), c.requests[i]);
            EXPECT_EQ(blocks[i]["source_line"].toInt(), c.lines[i]);
        }
    }
}

TEST_F(CliEdges, AFailedMacroRecordsEveryBlockWithItsOwnNumberAndResult)
{
    // The emulator ignores command 33, so the block "33 02" never gets a reply.
    auto emulator = Emulator({"--ignore-command", "33"});
    const QString macro = Write("failing.txt", "22 01\n# c\n33 02\n22 03\n");
    const QString junit = files.filePath("macro.xml");
    // --timeout 300 keeps the wait for the unanswered block short.
    const CliRun run =
        RunCli({"--json", "-q", "--timeout", "300", "--junit", junit, "--tcp", Tcp(*emulator), "macro", macro});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QJsonArray blocks = Blocks(run);
    ASSERT_EQ(blocks.size(), 3);
    const int lines[] = {1, 3, 4};
    // Only the middle block fails; the third still gets result 0, so the macro goes on after a
    // failed block.
    const int results[] = {0, 10001, 0};
    for (int i = 0; i < 3; ++i) {
        // line is the block's own count from 1, and source_line is where the block stands in the
        // file.
        EXPECT_EQ(blocks[i]["line"].toInt(), i + 1) << i;
        EXPECT_EQ(blocks[i]["source_line"].toInt(), lines[i]) << i;
        EXPECT_EQ(blocks[i]["result"].toInt(), results[i]) << i;
    }
    // The last step is the macro's. Its result must be the first failure's code, even though the
    // last block ended with 0.
    const QJsonObject step = run.Json()["steps"].toArray().last().toObject();
    EXPECT_EQ(step["result"].toInt(), 10001) << "the failed step carries the failure's code, not the last block's";
    EXPECT_EQ(run.Json()["macro"].toObject()["first_failed_result"].toInt(), 10001);
    const JUnit j = ReadJUnit(junit);
    ASSERT_TRUE(j.wellFormed);
    EXPECT_TRUE(j.failureMessage.startsWith("Erster Fehler in Zeile: 3: 10001 ")) << j.failureMessage.toStdString();
    EXPECT_GT(j.failureMessage.size(), QStringLiteral("Erster Fehler in Zeile: 3: 10001 ").size());
}

TEST_F(CliEdges, ARefusedBlockFailsTheMacroOnlyWithRefusedFails)
{
    auto emulator = Emulator();
    // "47" without its limit bytes is too short for its command: the interface refuses it.
    const QString macro = Write("refused.txt", "22 01\r\n47\r\n22 02\r\n");
    // Without --refused-fails, a refused block is recorded but the macro still exits with 0.
    const CliRun lenient = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "macro", macro});
    EXPECT_EQ(lenient.exitCode, 0) << lenient.err.toStdString();
    ASSERT_EQ(Blocks(lenient).size(), 3);
    // The refusal shows only in the trailer of that block, which ends in "01"; the strict run
    // below checks the same trailer.
    EXPECT_TRUE(Blocks(lenient)[1]["trailer"].toString().endsWith("01"));

    // The option is placed after the FILE operand here.
    const CliRun strict = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "macro", macro, "--refused-fails"});
    EXPECT_EQ(strict.exitCode, 1) << strict.err.toStdString();
    EXPECT_EQ(strict.Json()["macro"].toObject()["first_failed_line"].toInt(), 2);
    EXPECT_EQ(Blocks(strict)[1]["result"].toInt(), 10013);
    EXPECT_TRUE(Blocks(strict)[1]["trailer"].toString().endsWith("01"));
}

// ---- failures that passed ----

TEST_F(CliEdges, ReadLicenceWithoutAFileWrittenFails)
{
    // The empty file is given to the emulator as its licence in the second case.
    const QString empty = Write("empty.lic", "");
    const struct {
        const char *name;
        std::vector<std::string> identity;
    } cases[] = {
        {"bootloader older than 2.20", {"--bootloader", "0x00020013"}},
        {"empty licence", {"--licence", empty.toStdString()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh emulator, because the identity arguments are fixed when the
        // emulator starts.
        auto emulator = Emulator(c.identity);
        // Both cases use the same output path. Since neither run may create the file, a file left
        // by a faulty first case would also fail the second.
        const QString out = files.filePath("licence.txt");
        const CliRun run = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "read-licence", "-o", out});
        EXPECT_EQ(run.exitCode, 5) << run.err.toStdString();
        EXPECT_EQ(run.Json()["verdict"].toString(), "error");
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST_F(CliEdges, BadInputFilesAreNamedWithWhatIsWrong)
{
    // A folder is given where a file is expected.
    QDir(files.path()).mkdir("folder");
    const struct {
        const char *command;
        QString file;
        const char *said;
    } cases[] = {
        {"flash", Write("empty.ram", ""), "is empty"},
        {"flash", files.filePath("folder"), "is a folder"},
        {"flash", files.filePath("missing.ram"), "no such file"},
        {"script", Write("empty.script", ""), "is empty"},
        {"script", Write("comments.script", "# only\r\n\r\n   # notes\n\t\n"), "holds no command"},
        {"script", files.filePath("folder"), "is a folder"},
        {"macro", files.filePath("folder"), "is a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.said);
        // Checked before the interface is touched: no interface is needed to tell it.
        const CliRun run = RunCli({"-q", "--tcp", "127.0.0.1:9", c.command, c.file});
        // 6 is the code for a bad input file, as for the missing or empty macro in the exit-code
        // table of CliReports.
        EXPECT_EQ(run.exitCode, 6) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    }
}

// Operands that cannot be read as hex bytes end with exit 2. The three cases are words, a letter O
// in place of a zero, and --long followed by 10000 'a' characters.
TEST_F(CliEdges, SendRefusesWhatItCannotReadAsBytes)
{
    for (const QStringList &bytes : {QStringList{"hallo", "welt"}, QStringList{"4O", "01"},
                                     QStringList{"--long", QString(5000 * 2, QLatin1Char('a'))}}) {
        // Each list is appended after the send command as its operands.
        const CliRun run = RunCli(QStringList{"-q", "--tcp", "127.0.0.1:9", "send"} + bytes);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
    }
}

// For both bootloader states, the page's text and the typed value must agree.
TEST_F(CliEdges, IdentifyGivesTheFactsAsDataBesideThePagesTexts)
{
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        auto emulator = Emulator(active ? std::vector<std::string>{"--bootloader-active"} : std::vector<std::string>{});
        const CliRun run = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "identify"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QJsonObject identification = run.Json()["identification"].toObject();
        const QJsonObject values = identification["values"].toObject();
        // The text field carries the page's German words, while the values object carries the
        // bool.
        EXPECT_EQ(identification["bootloader_active"].toString(), active ? "aktiv" : "nicht aktiv");
        ASSERT_TRUE(values["bootloader_active"].isBool());
        EXPECT_EQ(values["bootloader_active"].toBool(), active);
        ASSERT_TRUE(values["ram_bytes"].isDouble());
        // ram is the byte count shifted right by 10, that is, whole kByte rounded down: 1048576
        // bytes give "1024 kByte" and 1500 bytes would give "1 kByte".
        EXPECT_EQ(identification["ram"].toString(),
                  QStringLiteral("%1 kByte").arg(qint64(values["ram_bytes"].toDouble()) >> 10));
        // These are the emulator's default identity. The bootloader version is one above the
        // 0x00020013 used above as older than 2.20.
        EXPECT_EQ(values["serial_number"].toInteger(), 4711);
        EXPECT_EQ(values["bootloader_version"].toInteger(), 0x00020014);
    }
}

// ---- waits ----

TEST_F(CliEdges, TheTimeOutGivenCoversTheGreeting)
{
    // Every frame 2.5 s late: beyond the default time-out, within the one given.
    auto emulator = Emulator({"--delay-ms", "2500"});
    // The second argument of RunCli is a 60 s limit on the process, far above what either run
    // needs.
    const CliRun slow = RunCli({"-q", "--timeout", "6000", "--tcp", Tcp(*emulator), "identify"}, 60000);
    EXPECT_EQ(slow.exitCode, 0) << slow.err.toStdString();
    const CliRun defaulted = RunCli({"-q", "--tcp", Tcp(*emulator), "identify"}, 60000);
    // With the default time-out the greeting is missed and the run ends with 3, the code the fault
    // table gives for a broken handshake.
    EXPECT_EQ(defaulted.exitCode, 3) << defaulted.err.toStdString();
}

TEST_F(CliEdges, CtrlCEndsWhateverIsWaiting)
{
    const struct {
        const char *name;
        std::vector<std::string> faults;
        const char *command;
        QByteArray file;
    } cases[] = {
        {"a script's WAIT", {}, "script", "SEND 22 01\r\nWAIT 60000\r\nSEND 22 02\r\n"},
        {"a macro block's reply", {"--ignore-command", "33"}, "macro", "22 01\r\n33 02\r\n22 03\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto emulator = Emulator(c.faults);
        const QString file = Write("input.txt", c.file);
        const QString junit = files.filePath("interrupted.xml");
        // --jsonl writes one line per event, so the first block can be seen before the run ends;
        // --timeout 60000 makes the macro's wait as long as the script's.
        CliProcess cli(
            {"--jsonl", "-q", "--timeout", "60000", "--junit", junit, "--tcp", Tcp(*emulator), c.command, file});
        // The first block's reply is out: the run is in its long wait (or just before it).
        ASSERT_TRUE(cli.WaitForStdout("\"event\":\"block\"", 20000));
        // SIGINT is the signal a terminal sends for Ctrl-C.
        cli.Signal(SIGINT);
        // Far less than the minute the wait would take; the run ends at the signal.
        const CliRun run = cli.Finish(5000);
        ASSERT_TRUE(run.finished) << "Ctrl-C was not honoured during " << c.name;
        // 130 is 128 plus SIGINT's number 2, the shell's code for a process ended by that signal.
        EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
        // The last line of stdout is the summary event, and it is parsed on its own.
        const QJsonObject summary = QJsonDocument::fromJson(run.out.trimmed().split('\n').last()).object();
        EXPECT_EQ(summary["verdict"].toString(), "interrupted");
        // The JUnit report must still be complete XML after the interruption.
        EXPECT_TRUE(ReadJUnit(junit).wellFormed);
        // The interface serves the next run.
        EXPECT_EQ(RunCli({"-q", "--tcp", Tcp(*emulator), "identify"}).exitCode, 0);
    }
}

// ---- the ports file ----

// A configuration folder of the test's own for the ports file, with no COM variable around it.
class PortsFile : public CliEdges {
protected:
    // Records for each variable whether it was set as well as its value, so TearDown can tell an
    // unset variable from an empty one.
    void SetUp() override
    {
        CliEdges::SetUp();
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_savedCom = qgetenv("KORCOMM_COM3");
        m_hadCom = qEnvironmentVariableIsSet("KORCOMM_COM3");
        // The CLI then looks for its ports file under the test's folder, at the path PortsPath
        // gives.
        qputenv("XDG_CONFIG_HOME", files.filePath("config").toLocal8Bit());
        qunsetenv("KORCOMM_COM3");
        ASSERT_TRUE(QDir().mkpath(files.filePath("config/korcomm")));
    }
    // Puts both variables back as they were found, so later tests in this process and their child
    // processes see the outer environment.
    void TearDown() override
    {
        m_hadConfig ? qputenv("XDG_CONFIG_HOME", m_savedConfig) : qunsetenv("XDG_CONFIG_HOME");
        m_hadCom ? qputenv("KORCOMM_COM3", m_savedCom) : qunsetenv("KORCOMM_COM3");
    }
    QString PortsPath() const { return files.filePath("config/korcomm/ports"); }

    QByteArray m_savedConfig, m_savedCom;
    bool m_hadConfig = false, m_hadCom = false;
};

TEST_F(PortsFile, AFifoOrALinkToOneIsRefusedNotWaitedOn)
{
    const QString fifo = files.filePath("fifo");
    // This FIFO lies outside the configuration folder and is the target in the link case.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to a FIFO" : "FIFO");
        // The previous case's FIFO or link is removed first; mkfifo and link both fail when the
        // path already exists.
        QFile::remove(PortsPath());
        if (link)
            ASSERT_TRUE(QFile::link(fifo, PortsPath()));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(PortsPath()).constData(), 0600), 0);
        // Opening a FIFO for reading waits until a writer comes. A CLI that opened it would hang,
        // and the 10 s process limit turns that hang into a failure.
        const CliRun run = RunCli({"--json", "-q", "--timeout", "500", "--com", "3", "identify"}, 10000);
        ASSERT_TRUE(run.finished) << "a ports file that is a FIFO held the connection";
        // The link case shows that the check looks through the link to the FIFO behind it.
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("not a regular file")) << run.err.toStdString();
    }
}

TEST_F(PortsFile, ALineNotUnderstoodIsNamedAndNoOtherPortIsOpened)
{
    const struct {
        const char *name;
        QByteArray text;
        const char *said;
    } cases[] = {
        {"relative path", "# bench 2\nCOM3=dev/ttyUSB0\n", "line 2: the path 'dev/ttyUSB0' is not absolute"},
        {"no equals sign", "COM3 /dev/ttyUSB0\n", "line 1: no '='"},
        {"no path", "com3 =  # later\n", "line 1: no path"},
        {"over 64 KiB", "COM3=/dev/ttyUSB0\n" + QByteArray(70 * 1024, '#'), "larger than 64 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(PortsPath());
        Write("config/korcomm/ports", c.text);
        const CliRun run = RunCli({"--json", "-q", "--timeout", "500", "--com", "3", "identify"}, 10000);
        EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        // Every message also names the ports file by its full path.
        EXPECT_TRUE(run.err.contains(PortsPath().toUtf8())) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains("/dev/ttyS2")) << "fell back to the machine's own port";
    }
}

TEST_F(PortsFile, ATrailingCommentIsAllowedAndTheTerminalIsHandedBackAsFound)
{
    EmulatorOptions options;
    // There is no TCP port, only a pseudo-terminal, so --com 3 can reach the emulator only through
    // the path in the ports file.
    options.tcp = false;
    options.pty = true;
    options.setEnvironment = false;
    EmulatorLauncher emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.Start(&error)) << error;
    const QByteArray pty = QByteArray::fromStdString(emulator.ptyPath());

    // A state of the terminal that the connection's raw mode would not leave behind.
    auto settings = [&pty](termios *t, bool set) {
        const int fd = ::open(pty.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = set ? ::tcsetattr(fd, TCSANOW, t) == 0 : ::tcgetattr(fd, t) == 0;
        ::close(fd);
        return ok;
    };
    termios before{};
    ASSERT_TRUE(settings(&before, false));
    // Turns on canonical input, echo and CR-to-NL mapping, which a raw mode clears; a port left in
    // raw mode would differ in these flags.
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL;
    ASSERT_TRUE(settings(&before, true));
    // Reads the settings back, so before holds what the driver kept rather than what was asked
    // for.
    ASSERT_TRUE(settings(&before, false));

    // Spaces around '=' and a "#" comment after the path are accepted on this line.
    Write("config/korcomm/ports", "COM3 = " + pty + "   # the emulator's line\n");
    const CliRun run = RunCli({"-q", "--com", "3", "identify"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    termios after{};
    ASSERT_TRUE(settings(&after, false));
    // All four flag words must be unchanged after the CLI has closed the port.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// ---- outputs ----

TEST_F(CliEdges, AnOutputThatCannotBeWrittenIsAnErrorNamingIt)
{
    auto emulator = Emulator();
    const QString fifo = files.filePath("trace.fifo");
    // Nothing ever reads this FIFO, so opening it for writing waits forever or fails, depending on
    // the open flags.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char *name;
        QString log;
        const char *said;
    } cases[] = {
        {"a FIFO nobody reads", fifo, "trace.fifo"},
        {"a full device", "/dev/full", "/dev/full"},
        {"a missing folder", files.filePath("no/such/trace.log"), "no/such/trace.log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 10 s limit turns a hang on the FIFO into a failed ASSERT.
        const CliRun run = RunCli({"-q", "--log", c.log, "--tcp", Tcp(*emulator), "identify"}, 10000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 6) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    }
}

TEST_F(CliEdges, StandardOutputThatFailsIsAnErrorAndTheJUnitReportStillComes)
{
    auto emulator = Emulator();
    // 300 blocks keep --jsonl output coming after the reader in the pipe case has gone.
    const QString macro = Write("long.txt", QByteArray("22 01 02 03\r\n").repeated(300));
    const QString junit = files.filePath("report.xml");
    const QStringList run = {"-q", "--junit", junit, "--tcp", Tcp(*emulator)};
    const struct {
        const char *name;
        QString shell; // runs the tool as "$0" "$@" and exits with its code
        QStringList arguments;
    } cases[] = {
        {"full", R"("$0" "$@" >/dev/full)", run + QStringList{"--json", "identify"}},
        {"closed", R"("$0" "$@" >&-)", run + QStringList{"--json", "identify"}},
        // The reader leaves at once; the tool is not killed by SIGPIPE and finishes its reports.
        {"reader gone", R"("$0" "$@" | true; exit ${PIPESTATUS[0]})", run + QStringList{"--jsonl", "macro", macro}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The report is removed first, so one left by the previous case cannot pass the wellFormed
        // check.
        QFile::remove(junit);
        // In the pipe case PIPESTATUS[0] gives the tool's exit code rather than the 0 of true; in
        // the other cases the tool is the last command, so its code is the shell's.
        const CliRun result = RunProgram("/bin/bash", QStringList{"-c", c.shell, CliPath()} + c.arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 6) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("standard output")) << result.err.toStdString();
        EXPECT_TRUE(ReadJUnit(junit).wellFormed);
    }
}

TEST_F(CliEdges, ControlCharactersInTextsLeaveTheJUnitReportReadable)
{
    auto emulator = Emulator();
    const QString junit = files.filePath("unit.xml");
    // The DUT id holds 0x01 and ESC, characters that XML 1.0 cannot carry, not even as character
    // references.
    const CliRun run = RunCli(
        {"-q", "--dut-id", QStringLiteral("SN\x01 7\x1b"), "--junit", junit, "--tcp", Tcp(*emulator), "identify"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const JUnit j = ReadJUnit(junit);
    ASSERT_TRUE(j.wellFormed);
    // Each control character appears as a backslash, 'x' and two hex digits, in text that still
    // parses.
    EXPECT_EQ(j.properties["dut_id"], "SN\\x01 7\\x1b");
}

TEST_F(CliEdges, JsonCarriesEveryBlockOfALongMacroInOrder)
{
    auto emulator = Emulator();
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "22 " + QByteArray::number(i % 256, 16).rightJustified(2, '0') + "\n";
    const QString macro = Write("long.txt", text);
    const CliRun run = RunCli({"--json", "-q", "--tcp", Tcp(*emulator), "macro", macro}, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray blocks = Blocks(run);
    ASSERT_EQ(blocks.size(), 2000) << run.out.left(400).toStdString();
    // Checks every 199th block, i = 0, 199, … 1990, which is 11 blocks across the whole list,
    // several of them past a wrap of i mod 256.
    for (int i = 0; i < 2000; i += 199) {
        EXPECT_EQ(blocks[i]["line"].toInt(), i + 1);
        // The field width 2, base 16 and '0' padding give the same form as the lines written
        // above.
        EXPECT_EQ(blocks[i]["request"].toString(), QStringLiteral("22 %1").arg(i % 256, 2, 16, QLatin1Char('0')));
    }
    EXPECT_EQ(run.Json()["verdict"].toString(), "passed");
}

// ---- the emulator where XDG_RUNTIME_DIR is not set ----

TEST_F(CliEdges, EmulatorWithoutARuntimeFolderUsesAPrivateOneThatTheToolFinds)
{
    // Both processes get copies of the environment without the two variables, so neither can find
    // a folder through them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.remove("KORCOMM_USB_DIR");
    // A serial number of this test's own: the folder is shared by every run of this user.
    const QString serial = QStringLiteral("97%1").arg(::getpid() % 10000);
    QProcess emulator;
    emulator.setProcessEnvironment(environment);
    emulator.start(QString::fromStdString(EmulatorLauncher::ExecutablePath()),
                   {"--tcp", "127.0.0.1:0", "--usb", "--serial-number", serial});
    ASSERT_TRUE(emulator.waitForStarted(10000));
    QByteArray out, err;
    QDeadlineTimer deadline(10000);
    // Polls in 50 ms steps until "ready" appears, 10 s pass or the emulator exits, collecting both
    // streams as it goes.
    while (!out.contains("ready") && !deadline.hasExpired() && emulator.state() == QProcess::Running) {
        emulator.waitForReadyRead(50);
        out += emulator.readAllStandardOutput();
        err += emulator.readAllStandardError();
    }
    err += emulator.readAllStandardError();
    ASSERT_TRUE(out.contains("ready")) << out.toStdString() << err.toStdString();
    // With no runtime folder, the emulator is expected to fall back to /tmp/korcomm-<uid>.
    const QString folder = QStringLiteral("/tmp/korcomm-%1").arg(::getuid());
    EXPECT_TRUE(err.contains(folder.toUtf8())) << "the emulator says where the bus is: " << err.toStdString();
    struct stat st { };
    // lstat is used rather than stat, so a symlink at that path is seen as a link and not as the
    // folder it points to; the folder must be 0700.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(CliPath(), {"-q", "--usb", serial, "identify"});
    ASSERT_TRUE(cli.waitForFinished(20000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    // terminate sends SIGTERM, and the emulator must exit within 10 s.
    emulator.terminate();
    EXPECT_TRUE(emulator.waitForFinished(10000));
}

} // namespace

int main(int argc, char **argv)
{
    // The Qt application object exists before gtest runs any test.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
