/*
 * Runs one command on several units by starting this same program once per unit as a worker
 * process, with --worker and --jsonl, at most --jobs at a time. RunUnits checks the DUT map, the
 * inputs and the unit plan, and RunWorkers spawns and polls the workers. Each worker's JSON lines
 * and stderr are read into its Worker record and shown on a Board. FinishRun then builds the
 * summary table, the combined JSON object, the JUnit file and the run's exit code. The signal
 * handler shares the g_workers table and g_signal with that loop: the first Ctrl-C is forwarded to
 * every worker, and a second kills them and ends this process.
 */
#include "cli/Rack.h"

#include "cli/Commands.h"
#include "cli/Connect.h"
#include "cli/ExitCodes.h"
#include "cli/Report.h"
#include "core/SafeFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- Ctrl-C for every unit ---------------------------------------------------------------------

// Workers run in process groups of their own, so a Ctrl-C on the terminal reaches this process only;
// it passes the signal on to each worker once, and each ends its unit as a single run does.
constexpr int kMaxWorkers = 4096;
// Worker pids by slot. Reap sets a slot to -1 so the handler skips that worker. Slots are never
// reused, so one run holds at most kMaxWorkers units, which RunUnits checks.
pid_t g_workers[kMaxWorkers];
volatile std::sig_atomic_t g_workerCount = 0;
// The first signal taken, 0 until then. Once set, no further worker starts, and the run's exit
// code becomes 128 plus it.
volatile std::sig_atomic_t g_signal = 0;

void OnRackSignal(int signal)
{
    // The count is read once. Spawn blocks these signals while it adds an entry, so the handler
    // never sees a slot half written.
    const int count = g_workerCount;
    if (g_signal != 0) {
        // The second: the technician wants out now, workers and all.
        for (int i = 0; i < count; ++i)
            if (g_workers[i] > 0)
                ::kill(g_workers[i], SIGKILL);
        // Restoring the default action and raising the signal again ends this process as the
        // signal itself would, for example with status 130 for SIGINT.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
    for (int i = 0; i < count; ++i)
        if (g_workers[i] > 0)
            ::kill(g_workers[i], signal);
}

void InstallRackSignals()
{
    struct sigaction action { };
    action.sa_handler = &OnRackSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: poll() returns and the loop sees the signal at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---- one worker ---------------------------------------------------------------------------------

struct Worker {
    Unit unit;
    int slot = -1; // in g_workers
    pid_t pid = -1;
    // Read ends of the worker's stdout and stderr pipes, -1 once closed; the worker is reaped only
    // after both are -1.
    int out = -1;
    int err = -1;
    QByteArray outBuffer;
    QByteArray errBuffer;
    bool started = false;
    bool ended = false;
    int exitCode = kExitInterrupted; // a unit never started because of Ctrl-C
    QElapsedTimer clock;
    double seconds = 0;

    QString serial;       // from its interface event
    QString verdict;      // from its summary
    QString firstFailure; // the first step that did not pass, else the summary's error
    QJsonObject object;   // its --json object
    QByteArray junit;     // its <testsuite>
    QString phase;
    // -1 until the worker reports progress, shown as still running.
    int percent = -1;
    // The last tens step written as a tagged line. It is reset to -1 on a phase change, so each
    // step prints once per phase.
    int taggedPercent = -1;

    QString Label() const
    {
        return serial.isEmpty() ? unit.target : QStringLiteral("%1 (%2)").arg(unit.target, serial);
    }
};

QString SelfPath()
{
    char path[4096];
    // readlink adds no terminating null, so the returned length is used. On failure the path is
    // empty, and exec of it fails in the child, which then exits with 127.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(path, int(n)));
}

void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Starts the worker; false with *error when no process could be made.
bool Spawn(Worker &w, const QString &program, const QStringList &arguments, QString *error)
{
    int out[2], err[2];
    // O_CLOEXEC keeps each pipe out of workers started later; the copies that dup2 makes in the
    // child as stdout and stderr do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    const QByteArray path = QFile::encodeName(program);
    // The byte arrays must live until execv, because argv points into them.
    std::vector<QByteArray> storage;
    storage.push_back(path);
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork, so the child can tell whether this process died before prctl took
    // effect.
    const pid_t parent = ::getpid();

    // No Ctrl-C may fall between the fork and the worker's entry in the table.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &previous);
    const pid_t pid = ::fork();
    // In the child: a process group of its own keeps the terminal's Ctrl-C from reaching it
    // directly.
    if (pid == 0) {
        ::setpgid(0, 0);
        // Should this process die, its workers end their units and close their connections.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent already ended, the death signal would never come, so the worker quits at
        // once.
        if (::getppid() != parent)
            ::_exit(kExitInterrupted);
        // The child inherited the rack handler and the blocked mask. Both are reset here, since a
        // blocked mask would survive execv and keep forwarded signals from reaching the worker.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // stdin comes from /dev/null, so no worker reads the terminal.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // errno is saved now, because sigprocmask and close below may change it.
    const int forkError = errno;
    if (pid > 0) {
        // Recorded while the signals are still blocked. A signal taken before the fork only
        // reached the workers already listed, so it is passed on to the new one here.
        w.slot = g_workerCount;
        g_workers[w.slot] = pid;
        g_workerCount = w.slot + 1;
        if (g_signal != 0)
            ::kill(pid, g_signal);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        *error = QString::fromLocal8Bit(std::strerror(forkError));
        return false;
    }
    w.pid = pid;
    w.out = out[0];
    w.err = err[0];
    // Read what is there and go on to the next unit: no unit waits on another's output.
    ::fcntl(w.out, F_SETFL, ::fcntl(w.out, F_GETFL) | O_NONBLOCK);
    ::fcntl(w.err, F_SETFL, ::fcntl(w.err, F_GETFL) | O_NONBLOCK);
    w.started = true;
    w.clock.start();
    return true;
}

// Codes of 128 and above, which Reap gives a worker killed by a signal, count as interrupted.
// Every code but passed and failed is an error.
QString VerdictOfCode(int code)
{
    if (code == kExitPassed)
        return VerdictName(Verdict::Passed);
    if (code == kExitVerdictFailed)
        return VerdictName(Verdict::Failed);
    if (code >= 128)
        return VerdictName(Verdict::Interrupted);
    return VerdictName(Verdict::Error);
}

// ---- what the technician sees -------------------------------------------------------------------

// Progress on stderr: on a terminal one line per unit, redrawn in place; otherwise a tagged line
// every 10 %, as a single run writes it.
class Board {
public:
    // Keeps a reference to the workers vector, which must not be resized while the board is in
    // use.
    Board(std::vector<Worker> &workers, bool quiet)
        : m_workers(workers), m_quiet(quiet), m_terminal(::isatty(STDERR_FILENO) == 1)
    {
    }

    void Progress(Worker &w, const QString &phase, int percent)
    {
        // The worker's phase and percent are stored even with -q, because Redraw and the final
        // table read the worker's state.
        if (phase != w.phase)
            w.taggedPercent = -1;
        w.phase = phase;
        w.percent = percent;
        if (m_quiet)
            return;
        if (m_terminal) {
            // A terminal need not be redrawn faster than a technician reads.
            if (!m_lastDraw.isValid() || m_lastDraw.hasExpired(50))
                Redraw();
            return;
        }
        // Tagged lines round down as a single run does: 47 prints "40 %", and 48 then prints
        // nothing.
        const int step = percent / 10 * 10;
        if (step <= w.taggedPercent)
            return;
        w.taggedPercent = step;
        Write(QStringLiteral("[%1] %2 %3 %\n").arg(w.unit.target, phase).arg(step));
    }

    // A worker's own message (an error, a hint): tagged with its unit.
    void Message(const Worker &w, const QByteArray &line)
    {
        Note(QStringLiteral("[%1] %2\n").arg(w.unit.target, QString::fromUtf8(line)));
    }

    // A line of the run's own, above the progress lines.
    void Note(const QString &text)
    {
        if (m_terminal && !m_quiet && m_drawn > 0) {
            // Above the progress lines, which are drawn again below it.
            Write(QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_drawn) + text);
            m_drawn = 0;
            Redraw();
            return;
        }
        Write(text);
    }

    void Redraw()
    {
        if (m_quiet || !m_terminal)
            return;
        QString text;
        // Climbs back to the first line drawn last, so each line is overwritten in place; \x1b[2K
        // clears a line before it is rewritten.
        if (m_drawn > 0)
            text = QStringLiteral("\x1b[%1A\r").arg(m_drawn);
        for (const Worker &w : m_workers) {
            QString state;
            if (!w.started)
                state = g_signal ? QStringLiteral("nicht gestartet") : QStringLiteral("wartet");
            else if (w.ended)
                state = QStringLiteral("%1 (%2)")
                            .arg(w.verdict.isEmpty() ? VerdictOfCode(w.exitCode) : w.verdict)
                            .arg(w.exitCode);
            else if (w.percent >= 0)
                state = QStringLiteral("%1 %2 %").arg(w.phase).arg(w.percent, 3);
            else
                state = QStringLiteral("läuft");
            // The label is padded to 28 columns and left aligned by the negative field width.
            text += QStringLiteral("\x1b[2K%1  %2\n").arg(w.Label(), -28).arg(state);
        }
        // One line per worker, so next time the cursor climbs this many lines.
        m_drawn = int(m_workers.size());
        Write(text);
        m_lastDraw.start();
    }

private:
    static void Write(const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }

    std::vector<Worker> &m_workers;
    bool m_quiet;
    bool m_terminal;
    int m_drawn = 0;
    QElapsedTimer m_lastDraw;
};

// Flushed after every write, so a reader of the JSON lines gets each event as it happens.
void WriteStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// One line of a worker's JSON lines: forwarded with its unit (--jsonl), and what the run keeps of it.
void OnEvent(Worker &w, const QByteArray &line, const Options &options, Board &board)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // A line that is not a JSON object, such as plain text, is shown as one of the worker's
    // messages.
    if (!document.isObject()) {
        board.Message(w, line);
        return;
    }
    QJsonObject event = document.object();
    const QString kind = event.value(QStringLiteral("event")).toString();
    // The result event carries the worker's own --json object and its JUnit suite. Like progress
    // events, it is kept for the run's reports and not forwarded.
    if (kind == QLatin1String("result")) {
        w.object = event.value(QStringLiteral("object")).toObject();
        w.junit = event.value(QStringLiteral("junit")).toString().toUtf8();
        return;
    }
    if (kind == QLatin1String("progress")) {
        board.Progress(w, event.value(QStringLiteral("phase")).toString(),
                       event.value(QStringLiteral("percent")).toInt());
        return;
    }
    if (kind == QLatin1String("interface")) {
        w.serial = event.value(QStringLiteral("serial_number")).toString();
        // Redrawn so the label shows the serial number at once.
        board.Redraw();
    } else if (kind == QLatin1String("step")) {
        // Only the first step that did not pass sets the message; a summary error fills it only
        // when no step failed before.
        if (w.firstFailure.isEmpty() && event.value(QStringLiteral("verdict")).toString() != QLatin1String("passed"))
            w.firstFailure = event.value(QStringLiteral("message")).toString();
    } else if (kind == QLatin1String("summary")) {
        w.verdict = event.value(QStringLiteral("verdict")).toString();
        if (w.firstFailure.isEmpty())
            w.firstFailure = event.value(QStringLiteral("error")).toString();
    }
    // Every other event kind is forwarded with a unit field naming its target.
    if (options.jsonl) {
        event[QStringLiteral("unit")] = w.unit.target;
        WriteStdout(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    }
}

// Takes the complete lines out of `buffer`.
template <typename F> void EachLine(QByteArray &buffer, F &&onLine)
{
    // Example: for the buffer "a\nb\nc", onLine gets "a" and then "b", start ends at 4, and "c"
    // stays in the buffer for the next read.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0)
            break;
        onLine(buffer.mid(start, end - start));
        start = end + 1;
    }
    buffer.remove(0, start);
}

// Reads what is there; false at the end of the stream.
bool Drain(int fd, QByteArray &buffer)
{
    // A read shorter than the chunk means the pipe is empty for now, and a full chunk reads again.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, qsizetype(n));
            if (size_t(n) < sizeof chunk)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN from the non-blocking pipe means open but empty. Zero bytes, meaning end of
        // stream, or any other error gives false.
        return n < 0 && errno == EAGAIN;
    }
}

void Reap(Worker &w, const Options &options, Board &board)
{
    int status = 0;
    // Blocks until the worker ends and retries when a signal interrupts the wait.
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) { }
    // The slot is cleared, so the handler no longer signals this pid, which the system may reuse
    // once the worker is reaped.
    if (w.slot >= 0)
        g_workers[w.slot] = -1;
    w.ended = true;
    w.seconds = double(w.clock.nsecsElapsed()) / 1e9;
    // Example: a worker killed by SIGKILL gets 128 + 9 = 137, which VerdictOfCode calls
    // interrupted.
    w.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kExitDevice;
    // A last line without its line end.
    if (!w.outBuffer.isEmpty())
        OnEvent(w, w.outBuffer, options, board);
    if (!w.errBuffer.isEmpty())
        board.Message(w, w.errBuffer);
    w.outBuffer.clear();
    w.errBuffer.clear();
    if (w.verdict.isEmpty())
        w.verdict = VerdictOfCode(w.exitCode);
    board.Redraw();
}

// ---- the reports of the whole run ---------------------------------------------------------------

// The object a unit without its own (never started, or ended without reporting) stands for.
QJsonObject StandInObject(const Worker &w, const Options &options)
{
    // Fills the report keys with what the run itself knows about the unit, and null or empty where
    // only the worker could tell.
    QJsonObject o;
    o[QStringLiteral("schema")] = kReportSchema;
    o[QStringLiteral("dut_id")] = w.unit.dutId.isEmpty() ? QJsonValue() : QJsonValue(w.unit.dutId);
    o[QStringLiteral("tool")] = QStringLiteral("rozizuv-cli");
    o[QStringLiteral("version")] = QStringLiteral(ROZ_VERSION);
    o[QStringLiteral("command")] = options.commandName;
    o[QStringLiteral("verdict")] = w.verdict.isEmpty() ? VerdictOfCode(w.exitCode) : w.verdict;
    o[QStringLiteral("exit_code")] = w.exitCode;
    o[QStringLiteral("error")] = w.firstFailure.isEmpty() ? QJsonValue() : QJsonValue(w.firstFailure);
    o[QStringLiteral("detail")] = QJsonValue();
    o[QStringLiteral("seconds")] = w.seconds;
    o[QStringLiteral("interface")] = QJsonValue();
    o[QStringLiteral("steps")] = QJsonArray();
    o[QStringLiteral("blocks")] = QJsonArray();
    return o;
}

QByteArray StandInSuite(const Worker &w, const Options &options)
{
    const QString name = w.unit.dutId.isEmpty() ? w.unit.target : w.unit.dutId;
    const QString suite = QStringLiteral("rozizuv-cli.%1 [%2]").arg(options.commandName, name);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.setAutoFormatting(true);
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suite);
    xml.writeAttribute(QStringLiteral("tests"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("failures"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("time"), QString::number(w.seconds, 'f', 3));
    xml.writeAttribute(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    xml.writeStartElement(QStringLiteral("testcase"));
    xml.writeAttribute(QStringLiteral("classname"), suite);
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("%1 [%2]").arg(options.commandName, name));
    xml.writeAttribute(QStringLiteral("time"), QString::number(w.seconds, 'f', 3));
    // With no failure text, the message tells a worker that ended silently apart from a unit that
    // was never started.
    const QString message = w.firstFailure.isEmpty()
        ? (w.started ? QStringLiteral("the unit's worker ended with %1 without a report").arg(w.exitCode)
                     : QStringLiteral("interrupted before the unit started"))
        : w.firstFailure;
    xml.writeStartElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("message"), message);
    xml.writeAttribute(QStringLiteral("type"), VerdictOfCode(w.exitCode));
    xml.writeCharacters(message);
    xml.writeEndElement();
    xml.writeEndElement(); // testcase
    xml.writeEndElement(); // testsuite
    return buffer.data();
}

bool WriteJunitFile(const QString &path, const std::vector<Worker> &workers, const Options &options)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const Worker &w : workers) {
        QByteArray suite = w.junit.isEmpty() ? StandInSuite(w, options) : w.junit;
        if (!suite.endsWith('\n'))
            suite += '\n';
        xml += suite;
    }
    xml += "</testsuites>\n";
    return WriteFileWhole(path, xml).ok();
}

// Waits a little for output of the running workers, takes it in and reaps those that ended;
// false when waiting itself failed.
bool Poll(std::vector<Worker> &workers, const Options &options, Board &board)
{
    // fds and owners grow together, so entry i of one belongs to entry i of the other.
    std::vector<pollfd> fds;
    std::vector<std::pair<Worker *, bool>> owners; // the worker, and whether it is its stdout
    for (Worker &w : workers) {
        if (!w.started || w.ended)
            continue;
        if (w.out >= 0) {
            fds.push_back({w.out, POLLIN, 0});
            owners.push_back({&w, true});
        }
        if (w.err >= 0) {
            fds.push_back({w.err, POLLIN, 0});
            owners.push_back({&w, false});
        }
    }
    // Waits at most 250 ms. A signal that interrupts poll is no error: control returns to the
    // loop, which then announces it. With no pipes open, nothing is waited for.
    if (!fds.empty() && ::poll(fds.data(), nfds_t(fds.size()), 250) < 0 && errno != EINTR)
        return false;
    for (size_t i = 0; i < fds.size(); ++i) {
        // revents also reports a hung-up pipe, so the end of a stream is found by the Drain that
        // follows.
        if (fds[i].revents == 0)
            continue;
        Worker &w = *owners[i].first;
        const bool isOut = owners[i].second;
        QByteArray &buffer = isOut ? w.outBuffer : w.errBuffer;
        const bool open = Drain(fds[i].fd, buffer);
        if (isOut)
            EachLine(buffer, [&](const QByteArray &line) { OnEvent(w, line, options, board); });
        else
            EachLine(buffer, [&](const QByteArray &line) { board.Message(w, line); });
        // At end of stream the pipe is closed and its fd set to -1, which leaves it out of the
        // next poll.
        if (!open)
            CloseFd(isOut ? w.out : w.err);
    }
    // A worker is reaped only when both of its pipes have ended, so all of its output is taken in
    // before its exit code.
    for (Worker &w : workers)
        if (w.started && !w.ended && w.out < 0 && w.err < 0)
            Reap(w, options, board);
    return true;
}

} // namespace

// Builds a single-unit command line for one worker. --worker and --jsonl make it report in JSON
// lines, its own selector, serial and DUT id replace the run's, and the shared command options are
// copied.
QStringList WorkerArguments(const Options &options, const Unit &unit)
{
    QStringList a{QStringLiteral("--worker"), QStringLiteral("--jsonl")};
    switch (unit.selector.selector) {
    case Selector::Usb:
        a << QStringLiteral("--usb");
        break;
    case Selector::Tcp:
        a << QStringLiteral("--tcp");
        break;
    case Selector::Com:
        a << QStringLiteral("--com");
        break;
    case Selector::Port:
    // A unit without a selector is passed on as --port.
    case Selector::None:
        a << QStringLiteral("--port");
        break;
    }
    a << unit.selector.value;
    if (options.timeoutMs > 0)
        a << QStringLiteral("--timeout") << QString::number(options.timeoutMs);
    if (unit.expectSerial)
        a << QStringLiteral("--expect-serial") << QString::number(*unit.expectSerial);
    if (!unit.dutId.isEmpty())
        a << QStringLiteral("--dut-id") << unit.dutId;
    if (options.quiet)
        a << QStringLiteral("-q");
    if (!options.xmlTarget.isEmpty())
        a << QStringLiteral("--xml") << options.xmlTarget;
    if (options.yes)
        a << QStringLiteral("--yes");
    if (!options.outputFile.isEmpty())
        a << QStringLiteral("-o") << options.outputFile;
    if (options.longBlock)
        a << QStringLiteral("--long");
    if (options.refusedFails)
        a << QStringLiteral("--refused-fails");
    a << options.commandName << QStringLiteral("--") << options.arguments;
    return a;
}

// A signal wins, so Ctrl-C gives 128 + 2 = 130 whatever the units did. Otherwise the result is the
// highest of kExitPassed and every unit's code, and an empty list gives kExitPassed.
int RunExitCode(const std::vector<int> &unitCodes, int signal)
{
    if (signal != 0)
        return 128 + signal;
    int highest = kExitPassed;
    for (const int code : unitCodes)
        highest = std::max(highest, code);
    return highest;
}

// Each column is as wide as its widest cell plus two spaces, and the last column is not padded.
// Example: unit names of 4 and 9 characters make the first column 11 wide. trimmed drops the
// trailing blanks that an empty last cell would leave.
QString SummaryTable(const std::vector<UnitSummary> &rows)
{
    const QStringList head{QStringLiteral("unit"), QStringLiteral("serial"),  QStringLiteral("verdict"),
                           QStringLiteral("exit"), QStringLiteral("seconds"), QStringLiteral("message")};
    std::vector<QStringList> table{head};
    for (const UnitSummary &r : rows)
        table.push_back({r.unit, r.serial.isEmpty() ? QStringLiteral("-") : r.serial, r.verdict,
                         QString::number(r.exitCode), QString::number(r.seconds, 'f', 2), r.message});
    std::vector<qsizetype> width(head.size(), 0);
    for (const QStringList &row : table)
        for (qsizetype c = 0; c < row.size(); ++c)
            width[size_t(c)] = std::max(width[size_t(c)], row[c].size());
    QString text;
    for (const QStringList &row : table) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(width[size_t(c)] + 2) : row[c];
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

namespace {

// Runs every unit's worker, at most `jobs` at once, until all have ended or Ctrl-C leaves the rest
// unstarted; what they report lands in `workers`.
void RunWorkers(std::vector<Worker> &workers, const Options &options)
{
    const QString self = SelfPath();
    // --jobs 0 means no limit, so every unit starts at once.
    const size_t jobs = options.jobs > 0 ? size_t(options.jobs) : workers.size();
    Board board(workers, options.quiet);
    board.Redraw();
    size_t next = 0;
    bool announced = false;
    for (;;) {
        size_t running = 0;
        for (const Worker &w : workers)
            running += w.started && !w.ended;
        // Workers start in plan order while slots are free. After a signal no more start, and
        // those left keep the interrupted exit code they were built with.
        while (!g_signal && running < jobs && next < workers.size()) {
            Worker &w = workers[next++];
            QString error;
            if (Spawn(w, self, WorkerArguments(options, w.unit), &error)) {
                ++running;
            } else {
                w.ended = true;
                w.exitCode = kExitDevice;
                w.firstFailure = QStringLiteral("cannot start the unit's worker: %1").arg(error);
                board.Message(w, w.firstFailure.toUtf8());
            }
        }
        // Ends once nothing runs, meaning every started worker has ended and either all were
        // started or a signal stopped the starting.
        if (running == 0)
            break;
        if (g_signal && !announced) {
            announced = true;
            board.Note(QStringLiteral("rozizuv-cli: interrupted: every unit stops and reports; "
                                      "a second Ctrl-C ends at once\n"));
        }
        if (!Poll(workers, options, board))
            break;
    }
}

} // namespace

namespace {

// The table, the JSON object and the JUnit file of the whole run; its exit code.
int FinishRun(const std::vector<Worker> &workers, const Options &options, const QElapsedTimer &clock)
{
    // Read once, so every report uses the same signal.
    const int signal = g_signal;
    std::vector<int> codes;
    std::vector<UnitSummary> rows;
    for (const Worker &w : workers) {
        codes.push_back(w.exitCode);
        rows.push_back(
            {w.unit.dutId.isEmpty() ? w.unit.target : QStringLiteral("%1 %2").arg(w.unit.target, w.unit.dutId),
             w.serial, w.verdict.isEmpty() ? VerdictOfCode(w.exitCode) : w.verdict, w.exitCode, w.seconds,
             w.firstFailure});
    }
    int exitCode = RunExitCode(codes, signal);
    if (!options.junitFile.isEmpty() && !WriteJunitFile(options.junitFile, workers, options)) {
        Report::Message(QStringLiteral("rozizuv-cli: cannot write the JUnit report %1").arg(options.junitFile));
        // A JUnit write failure replaces only a passing exit code with the file error; a worse
        // code stands.
        if (exitCode == kExitPassed)
            exitCode = kExitFile;
    }
    if (options.json) {
        QJsonArray units;
        for (const Worker &w : workers) {
            QJsonObject o = w.object.isEmpty() ? StandInObject(w, options) : w.object;
            o[QStringLiteral("unit")] = w.unit.target;
            units.append(o);
        }
        QJsonObject all;
        all[QStringLiteral("schema")] = kReportSchema;
        all[QStringLiteral("tool")] = QStringLiteral("rozizuv-cli");
        all[QStringLiteral("version")] = QStringLiteral(ROZ_VERSION);
        all[QStringLiteral("command")] = options.commandName;
        all[QStringLiteral("verdict")] = VerdictOfCode(exitCode);
        all[QStringLiteral("exit_code")] = exitCode;
        all[QStringLiteral("seconds")] = double(clock.nsecsElapsed()) / 1e9;
        all[QStringLiteral("units")] = units;
        WriteStdout(QJsonDocument(all).toJson(QJsonDocument::Indented).trimmed() + '\n');
    } else if (!options.jsonl) {
        WriteStdout(SummaryTable(rows).toUtf8());
    }
    return exitCode;
}

} // namespace

int RunUnits(const Options &options)
{
    // Installed first, so a Ctrl-C during the scan or the planning is only recorded. No worker
    // then starts, and the run ends with 128 plus the signal.
    InstallRackSignals();
    // A run that cannot start reports its error in the usual forms.
    auto fail = [&options](int code, const QString &error, bool usage = false) {
        Report report(options);
        Report::Message(QStringLiteral("rozizuv-cli: ") + error +
                        (usage ? QStringLiteral("\nTry 'rozizuv-cli --help'.") : QString()));
        return report.Finish(code, error);
    };

    QHash<QString, QString> dutMap;
    if (!options.dutMapFile.isEmpty()) {
        QFile file(options.dutMapFile);
        if (!file.open(QIODevice::ReadOnly))
            return fail(kExitFile, QStringLiteral("%1: no such readable file").arg(options.dutMapFile));
        QString error;
        // At most 1 MiB of the map file is read.
        if (!ParseDutMap(file.read(1 << 20), &dutMap, &error))
            return fail(kExitUsage, QStringLiteral("--dut-map %1: %2").arg(options.dutMapFile, error), true);
    }
    // The files and operands every unit needs are checked once, before any unit is touched.
    QString inputError;
    const int inputCode = CheckInputs(options, &inputError);
    if (inputCode != kExitPassed)
        return fail(inputCode, inputError);
    // Only --all scans for interfaces; otherwise the plan works from the named units alone.
    const UnitPlan plan = PlanUnits(options, options.all ? ScanInterfaces() : std::vector<ScannedDevice>(), dutMap);
    if (plan.exitCode != kExitPassed)
        return fail(plan.exitCode, plan.error, plan.exitCode == kExitUsage);
    // The fixed g_workers table holds one entry per unit, since slots are never reused.
    if (plan.units.size() > size_t(kMaxWorkers))
        return fail(kExitUsage,
                    QStringLiteral("%1 units: at most %2 in one run").arg(plan.units.size()).arg(kMaxWorkers), true);
    std::vector<Worker> workers(plan.units.size());
    for (size_t i = 0; i < workers.size(); ++i)
        workers[i].unit = plan.units[i];
    QElapsedTimer clock;
    clock.start();
    RunWorkers(workers, options);
    return FinishRun(workers, options, clock);
}
