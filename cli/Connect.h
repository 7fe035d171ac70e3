// Connect.h - the connection every command but list runs on: chosen by a selector, or the single
// interface a scan finds. Several found and no selector: they are listed and nothing is guessed.
#pragma once

#include "cli/Options.h"
#include "cli/Report.h"
#include "device/korComm2.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <vector>

struct ScannedInterface {
    ConnectionRecord record{};
    QByteArray server; // the record's server text, kept here
    QJsonObject Describe() const;
    QString Text() const;
};

// Scans the emulated USB bus and TCP/IP (the hosts of KORCOMM_SCAN_HOSTS).
std::vector<ScannedInterface> ScanInterfaces();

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

    KocHandle m_handle = 0;
    InterfaceInfo m_info{};
    QByteArray m_server;
    QString m_hint;
};

// "10001 Timeout" etc.: a result code with the library's German text.
QString ResultWithText(int result);
QString ResultText(int result);
