// Rack.h - one run over several units: each unit in a worker process of its own (this program again,
// with one selector and JSON lines), at most --jobs at once, their events merged into one set of reports.
//
// A process per unit, not a thread: one unit's hang, crash or stuck port never touches another, the
// serial-port mapping of --port (an environment variable) stays the unit's own, and Ctrl-C reaches
// every unit through its own, already tested single-unit handling.
#pragma once

#include "cli/Options.h"
#include "cli/Units.h"

#include <QJsonObject>
#include <QStringList>

// Runs the command on every unit of `options` (Multiple()); the run's exit code: 0 when every unit
// passed, 128 + the signal when interrupted, else the highest code of a unit.
int RunUnits(const Options &options);

// The arguments a unit's worker runs with.
QStringList WorkerArguments(const Options &options, const Unit &unit);

// The run's exit code from the units' codes.
int RunExitCode(const std::vector<int> &unitCodes, int signal);

// One row of the summary table.
struct UnitSummary {
    QString unit;
    QString serial;
    QString verdict;
    int exitCode = 0;
    double seconds = 0;
    QString message; // the first failure's
};
QString SummaryTable(const std::vector<UnitSummary> &rows);
