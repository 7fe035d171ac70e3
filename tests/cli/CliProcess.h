// CliProcess.h - runs rozizuv-cli as a rack would: a separate process, its exit code and streams.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

struct CliRun {
    int exitCode = -1;
    bool finished = false; // false: it did not end within the deadline (and was killed)
    QByteArray out;
    QByteArray err;
    // stdout as the one JSON object of --json (empty when it is none).
    QJsonObject Json() const;
};

QString CliPath();
CliRun RunCli(const QStringList &arguments, int timeoutMs = 30000);
CliRun RunProgram(const QString &program, const QStringList &arguments, int timeoutMs = 30000);

// A run that the test steers while it lasts (e.g. interrupts it).
class CliProcess {
public:
    // `program` empty: rozizuv-cli itself; else a wrapper that starts it (arguments then name it).
    explicit CliProcess(const QStringList &arguments, const QString &program = QString());
    ~CliProcess();
    // Waits until stderr holds `text`; false at the deadline.
    bool WaitForStderr(const QByteArray &text, int timeoutMs);
    // The same for stdout (kept for Finish).
    bool WaitForStdout(const QByteArray &text, int timeoutMs);
    void Signal(int signal);
    CliRun Finish(int timeoutMs);

private:
    QProcess m_process;
    QByteArray m_err;
    QByteArray m_out;
};
