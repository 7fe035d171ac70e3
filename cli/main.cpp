// rozizuv-cli: the jobs of ROzIzuv's pages without a window, for production lines, scripts and CI.
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Rack.h"
#include "cli/Report.h"
#include "cli/Trace.h"
#include "device/korComm2.h"

#include <QStringList>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A closed standard output would be the next file opened (the trace, a serial port) and receive
// the reports. A descriptor that refuses writes holds its place, so the loss shows as an error.
void HoldStandardOutput()
{
    if (::fcntl(STDOUT_FILENO, F_GETFD) >= 0)
        return;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDOUT_FILENO) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // No QCoreApplication: nothing here needs an event loop, and a rack starts this program
    // once per unit, so its start-up counts.
    HoldStandardOutput();
    // A reader that leaves (`| head`, a closed --jsonl pipe) makes writes fail instead of ending the
    // run before its JUnit report and the connection's orderly close.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const ParseResult parsed = ParseArguments(arguments);
    const Options &options = parsed.options;
    if (options.help) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return kExitPassed;
    }
    if (options.version) {
        std::printf("rozizuv-cli %s\nlibkorComm2 %s\n", ROZ_VERSION, koc_GetLibraryVersion());
        return kExitPassed;
    }
    if (parsed.error.isEmpty() && options.Multiple() && !options.worker)
        return RunUnits(options);
    Report report(options);
    if (!parsed.error.isEmpty()) {
        Report::Message(QStringLiteral("rozizuv-cli: %1\nTry 'rozizuv-cli --help'.").arg(parsed.error));
        return report.Finish(kExitUsage, parsed.error);
    }
    InstallInterruptHandlers();
    // The time-out given covers the greeting of the connection as well.
    if (options.timeoutMs > 0)
        koc_SetDefaultTimeout(options.timeoutMs);
    FrameTrace trace;
    if (!options.logFile.isEmpty()) {
        QString why;
        if (!trace.Start(options.logFile, &why)) {
            const QString error = QStringLiteral("cannot write the trace %1: %2").arg(options.logFile, why);
            Report::Message(QStringLiteral("rozizuv-cli: ") + error);
            return report.Finish(kExitFile, error);
        }
        report.AddOutput(QStringLiteral("the trace %1").arg(options.logFile), [&trace] { return trace.Finish(); });
    }
    return RunCommand(options, report);
}
