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
#include <cstdio>

int main(int argc, char **argv)
{
    // No QCoreApplication: nothing here needs an event loop, and a rack starts this program
    // once per unit, so its start-up counts.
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
    FrameTrace trace;
    if (!options.logFile.isEmpty() && !trace.Start(options.logFile)) {
        const QString error = QStringLiteral("cannot write the trace %1").arg(options.logFile);
        Report::Message(QStringLiteral("rozizuv-cli: ") + error);
        return report.Finish(kExitFile, error);
    }
    return RunCommand(options, report);
}
