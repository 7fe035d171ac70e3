// Commands.h - the commands of rozizuv-cli. Each runs on an open session, reports its steps and
// returns its exit code; RunCommand does the rest (input checks, connection, interruption, reports).
#pragma once

#include "cli/Connect.h"
#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Report.h"

struct CommandContext {
    const Options &options;
    Report &report;
    Session &session;
    Progress &progress;
    QString error;  // why the command failed, for stderr and the summary
    QString detail; // the OS's words for it, when there are any
};

int RunCommand(const Options &options, Report &report);

int RunList(const Options &options, Report &report, QString *error);
int RunIdentify(CommandContext &context);
int RunFlash(CommandContext &context);
int RunEraseUserFlash(CommandContext &context);
int RunReadLicence(CommandContext &context);
int RunSend(CommandContext &context);
int RunMacro(CommandContext &context);
int RunScript(CommandContext &context);

// Checks made before the interface is touched: files present and readable, operands well-formed.
int CheckInputs(const Options &options, QString *error);

// The labels `identify` prints, the page's: rows 0..10, hardware-option lines 0..3.
const char *IdentificationRowLabel(int row);
const char *HardwareLineLabel(int line);

// The texts of the Makro page's four indicators.
QString MacroIndicatorText(int indicatorId);
