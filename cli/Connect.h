// Connect.h - the connection every command but list runs on: chosen by a selector, or the single
// interface a scan finds. Several found and no selector: they are listed and nothing is guessed.
#pragma once

#include "cli/Options.h"
#include "cli/Report.h"
#include "core/Connection.h"
#include "core/ResultText.h"
#include "device/korComm2.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <vector>

// A scanned interface as `list` reports it: kind, serial number, target.
QJsonObject DescribeScanned(const ScannedDevice &device);
// "USB    serial 4711  (--usb 4711)": the line `list` prints, with the selector that picks it.
QString ScannedLine(const ScannedDevice &device);

// Scans the emulated USB bus and TCP/IP (the hosts of KORCOMM_SCAN_HOSTS).
std::vector<ScannedDevice> ScanInterfaces();

// The record and the name (`usb:4711`, `HOST:PORT`, `COM3`, a path) of the unit `selector`
// names; false with *error for a malformed one. `server` keeps the record's server text.
bool RecordOfSelector(Selector selector, const QString &value, ConnectionRecord *record, QByteArray *server,
                      QString *target, QString *error);

// An open connection; closed when it goes out of scope (or earlier, on an interruption).
class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the connection the options name; the exit code (0 on success) and, on failure,
    // the reason in *error and the OS detail in *detail.
    int Open(const Options &options, Report &report, QString *error, QString *detail);
    void Close();

    KocHandle handle() const { return m_handle; }
    const InterfaceInfo &info() const { return m_info; }
    // What the technician can do about a failed Open, or empty.
    const QString &hint() const { return m_hint; }

private:
    // The single interface a scan finds, or the exit code of none or several.
    int ChooseScanned(Report &report, ConnectionRecord *record, QString *target, QString *error);
    int OpenRecord(const ConnectionRecord &record, const QString &target, const Options &options, Report &report,
                   QString *error, QString *detail);
    // The three steps of OpenRecord.
    int Connect(const ConnectionRecord &record, const QString &target, Report &report, Step &step, QString *error,
                QString *detail);
    int Identify(uint32_t kind, const QString &target, const Options &options, Report &report, Step &step,
                 QString *error);
    int CheckSerial(const Options &options, Report &report, QString *error);

    KocHandle m_handle = 0;
    InterfaceInfo m_info{};
    QByteArray m_server;
    QString m_hint;
    QElapsedTimer m_clock; // of the connect step
};
