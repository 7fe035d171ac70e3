/*
 * Runs the command-line program, or a given wrapper, as a child QProcess. RunCli and RunProgram
 * start it and finish at once, while a CliProcess lets a test wait for output and send signals
 * before Finish. The wait methods drain the child's streams into m_out and m_err, and Finish puts
 * those in front of whatever is still unread, so text read while waiting still appears in the
 * CliRun. The destructor kills a child that is still running.
 */
#include "tests/cli/CliProcess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <csignal>

QJsonObject CliRun::Json() const
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    // Invalid JSON or a top-level array both give an empty object; the parse error is not used.
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString CliPath()
{
    // The build must define ROZIZUV_CLI_PATH for this to compile.
    return QStringLiteral(ROZIZUV_CLI_PATH);
}

CliRun RunCli(const QStringList &arguments, int timeoutMs)
{
    CliProcess process(arguments);
    return process.Finish(timeoutMs);
}

CliRun RunProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    CliProcess process(arguments, program);
    return process.Finish(timeoutMs);
}

CliProcess::CliProcess(const QStringList &arguments, const QString &program)
{
    m_process.setProgram(program.isEmpty() ? CliPath() : program);
    m_process.setArguments(arguments);
    m_process.start();
    m_process.waitForStarted(10000);
}

CliProcess::~CliProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool CliProcess::WaitForStderr(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Only stderr is drained here, so stdout stays buffered in QProcess until Finish reads it.
    while (!m_err.contains(text)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        // Waits at most 50 ms per round, so the deadline and the child's exit are checked often.
        m_process.waitForReadyRead(50);
        m_err += m_process.readAllStandardError();
    }
    return true;
}

bool CliProcess::WaitForStdout(const QByteArray &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_out.contains(text)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(50);
        m_out += m_process.readAllStandardOutput();
        // Stderr is collected too, so Finish still returns it.
        m_err += m_process.readAllStandardError();
    }
    return true;
}

// Calls POSIX kill directly, because QProcess offers only terminate and kill, not an arbitrary
// signal.
void CliProcess::Signal(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
}

CliRun CliProcess::Finish(int timeoutMs)
{
    CliRun run;
    run.finished = m_process.waitForFinished(timeoutMs);
    // A child that outlives the deadline is killed and reaped for up to 5 s; finished stays false.
    if (!run.finished) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // A crashed or killed child gives -1, so it never looks like a passing exit code 0.
    run.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    run.out = m_out + m_process.readAllStandardOutput();
    run.err = m_err + m_process.readAllStandardError();
    return run;
}
