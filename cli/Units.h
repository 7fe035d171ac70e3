// Units.h - the units of a run over several: those named by repeated connection options, those a
// scan finds with --all, each with its name in the reports, its DUT id and its expected serial number.
#pragma once

#include "cli/Options.h"
#include "core/Connection.h"

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

struct Unit {
    UnitSelector selector; // how its worker reaches it
    QString target;        // its name in every report: "usb:4711", "HOST:PORT", "COM3", a path
    QString dutId;         // from --dut-map, or empty
    std::optional<uint32_t> expectSerial;
};

struct UnitPlan {
    std::vector<Unit> units;
    int exitCode = 0; // not 0: the run cannot start, for the reason in `error`
    QString error;
};

// The target a selector names, as the unit is called in the reports.
QString TargetOfSelector(const UnitSelector &selector);

// Lines "TARGET=ID"; blank lines and lines starting with '#' are skipped. False with the first
// malformed line in *error.
bool ParseDutMap(const QByteArray &text, QHash<QString, QString> *map, QString *error);

// The units named in `options` in their order, then (with --all) every scanned unit that is not one
// of them. A unit named twice (also in two spellings) is a usage error; a scanned unit that a named one
// or an earlier scanned one already covers (the same serial number seen over USB and TCP/IP) is left out.
UnitPlan PlanUnits(const Options &options, const std::vector<ScannedDevice> &scanned,
                   const QHash<QString, QString> &dutMap);
