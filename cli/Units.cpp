/*
 * Turns the units named on the command line, and with --all the scanned ones, into the plan of a
 * run over several units, each with its target text, an expected serial paired by position and a
 * dut id from the map. TargetOfSelector gives the one spelling by which units are compared for
 * duplicates and looked up in the map that ParseDutMap reads from TARGET=ID lines.
 */
#include "cli/Units.h"

#include "cli/ExitCodes.h"

#include <QSet>

namespace {

// The selector that reaches a scanned unit: IPv6 hosts go in brackets.
UnitSelector SelectorOfScanned(const ScannedDevice &device)
{
    // Anything not TCP/IP is reached by its serial number on USB.
    if (device.record.kind != KOC_KIND_TCP)
        return {Selector::Usb, QString::number(device.record.serialNumber)};
    QString host = QString::fromLocal8Bit(device.server);
    if (host.contains(QLatin1Char(':')))
        host = QStringLiteral("[%1]").arg(host);
    return {Selector::Tcp, QStringLiteral("%1:%2").arg(host).arg(device.record.tcpPort)};
}

} // namespace

QString TargetOfSelector(const UnitSelector &selector)
{
    switch (selector.selector) {
    case Selector::Usb:
        // toUInt spells the number anew, so "007" and "7" both give usb:7 and count as one unit;
        // text that is no number gives usb:0.
        return QStringLiteral("usb:%1").arg(selector.value.toUInt());
    case Selector::Tcp: {
        QString host;
        uint32_t port = 0;
        // A value that does not parse stays as given.
        if (!ParseHostPort(selector.value, &host, &port))
            return selector.value;
        return TcpTargetText(host, port);
    }
    case Selector::Com:
        return QStringLiteral("COM%1").arg(selector.value.toUInt());
    case Selector::Port:
    case Selector::None:
        break;
    }
    return selector.value;
}

bool ParseDutMap(const QByteArray &text, QHash<QString, QString> *map, QString *error)
{
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Split at the first '=', so an ID may itself contain '='; no '=' gives -1, which fails
        // the check below together with an empty target.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString target = line.left(equals).trimmed();
        const QString id = line.mid(equals + 1).trimmed();
        if (equals <= 0 || target.isEmpty() || id.isEmpty()) {
            *error = QStringLiteral("line %1 is no TARGET=ID: '%2'").arg(i + 1).arg(line);
            return false;
        }
        // A target named twice is an error; entries from earlier lines stay in the map.
        if (map->contains(target)) {
            *error = QStringLiteral("line %1 names %2 again").arg(i + 1).arg(target);
            return false;
        }
        map->insert(target, id);
    }
    return true;
}

UnitPlan PlanUnits(const Options &options, const std::vector<ScannedDevice> &scanned,
                   const QHash<QString, QString> &dutMap)
{
    UnitPlan plan;
    QSet<QString> targets;
    QSet<uint32_t> serials; // of units on the USB bus and of scanned ones
    for (size_t i = 0; i < options.units.size(); ++i) {
        Unit unit;
        unit.selector = options.units[i];
        unit.target = TargetOfSelector(unit.selector);
        // Duplicates compare by target text, so two spellings of one unit are caught and stop the
        // plan at once.
        if (targets.contains(unit.target)) {
            plan.exitCode = kExitUsage;
            plan.error = QStringLiteral("the unit %1 is given twice").arg(unit.target);
            return plan;
        }
        // Expected serials pair with the named units by position; units beyond that list expect
        // none.
        if (i < options.expectSerials.size())
            unit.expectSerial = options.expectSerials[i];
        targets.insert(unit.target);
        if (unit.selector.selector == Selector::Usb)
            serials.insert(unit.selector.value.toUInt());
        plan.units.push_back(unit);
    }
    if (options.all) {
        for (const ScannedDevice &device : scanned) {
            Unit unit;
            unit.selector = SelectorOfScanned(device);
            unit.target = TargetOfSelector(unit.selector);
            // Skipped when its target or its serial is already planned, so a device seen both on
            // USB and over TCP/IP joins once, in scan order.
            if (targets.contains(unit.target) || serials.contains(device.record.serialNumber))
                continue;
            targets.insert(unit.target);
            serials.insert(device.record.serialNumber);
            plan.units.push_back(unit);
        }
    }
    for (Unit &unit : plan.units) {
        // The exact target first, then the spellings with the kind in front.
        unit.dutId = dutMap.value(unit.target);
        // A map may also spell a TCP/IP unit with its kind in front, as the scan's list does.
        if (unit.dutId.isEmpty() && unit.selector.selector == Selector::Tcp)
            unit.dutId = dutMap.value(QStringLiteral("tcp:") + unit.target);
        if (unit.dutId.isEmpty() && unit.selector.selector == Selector::Port)
            unit.dutId = dutMap.value(QStringLiteral("port:") + unit.target);
    }
    // With no named unit and none found by the scan, the run has nothing to do and ends as
    // unreachable.
    if (plan.units.empty()) {
        plan.exitCode = kExitUnreachable;
        plan.error = QStringLiteral("no interface found (scanned the USB bus and TCP/IP); name them with "
                                    "--usb, --tcp, --com or --port");
    }
    return plan;
}
