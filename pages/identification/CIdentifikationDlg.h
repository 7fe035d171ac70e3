// CIdentifikationDlg.h - the "Identifikation" page: connection, identification,
// device scan, downloads, flash erase and licence read.
//
// The page is the only writer of the host's ConnectionHandle. Every handler
// runs on the user-interface thread and blocks it while the library works;
// downloads and the erase keep the window painting through the progress
// callback.
#pragma once

#include "core/Connection.h"
#include "core/DownloadKind.h"
#include "core/IdentificationLabels.h"
#include "device/korComm2.h"
#include "ui/PageBase.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class CIdentifikationDlg : public PageBase, private DownloadView {
    Q_OBJECT
public:
    explicit CIdentifikationDlg(PageHost *host);
    ~CIdentifikationDlg() override;

    int DialogId() const override { return 129; }
    QWidget *FocusControl() override;

    // connection (public: the controls call them, and so do the tests)
    void OnInterfaceChanged();
    void ApplyTimeoutAndReconnect();
    void OnSerialChanged();
    void OnTimeoutChanged();
    void Connect();
    void ClearIdentification();
    void EnableDownloadControls(bool on);

    // identification; false when there was none to show (no connection, or
    // the interface did not deliver its record)
    bool ShowIdentification();

    // device scan and serial selection
    void ScanUsb();
    // 0, or the result of the failed probe of the server in the edits.
    KocResult ScanTcp();
    void ForgetScannedDevices();
    std::optional<ConnectionRecord> FindScannedDevice(uint32_t serialNumber) const;
    void ChooseSerial(const std::vector<uint32_t> &serials);
    size_t ScannedDeviceCount() const { return m_scannedDevices.size(); }

    // downloads, flash erase, licence
    void OnFirmware();
    void OnRepeatDownload();
    void OnClearFlash();
    void OnReadLicence();

    // True while a library operation of the download group runs.
    bool OperationRunning() const { return m_operationRunning; }

    // The firmware file filter list in the file dialog's form.
    static const char *const kFirmwareFilter;
    // Added to the status line when the identification cannot be read.
    static const QString kIdentificationFailedText;
    // The status line once a connection has been given up again.
    static const QString kNoConnectionText;

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override;

private:
    // pull (true): controls into the fields; push (false): fields into the controls.
    void Exchange(bool pull);
    void SetSerialText(const QString &text);
    QString SerialText() const;
    int SelectedInterface() const;
    void SetInterfaceListLine(const QString &line);
    void PushAndRepaintStatus();
    // Sets the time-out typed (atol's number, not cut to 32 bits) on the open
    // connection; a refusal is shown.
    void ApplyTimeout(int64_t typed);

    std::vector<uint32_t> CollectScan(bool usb);

    void RunDownload();
    void ShowProgress(const ProgressUpdate &update) override;
    void SaveLicence(const char *bytes, qint64 length);

    KocHandle Handle() const { return m_host->ConnectionHandle; }
    void SetHandle(KocHandle handle) { m_host->ConnectionHandle = handle; }
    void CloseConnection();

    // Connecting: the record for the interface chosen (saving the connection texts on the way),
    // then what the page shows of a connection made or failed.
    ConnectionRecord PrepareConnection(int choice, uint32_t serialNumber, QByteArray *server);
    void ShowConnected(KocHandle handle, int choice, const QString &typedSerial);
    void ShowConnectFailure(KocResult result);

    // controls
    QComboBox *m_interface = nullptr;      // 1002
    QPushButton *m_reinit = nullptr;       // 1012
    QLineEdit *m_serialEdit = nullptr;     // 1281
    QLineEdit *m_timeoutEdit = nullptr;    // 1004
    QLineEdit *m_serverEdit = nullptr;     // 1006
    QLineEdit *m_portEdit = nullptr;       // 1007
    QPushButton *m_firmware = nullptr;     // 1008
    QPushButton *m_repeat = nullptr;       // 1009
    QPushButton *m_clearFlash = nullptr;   // 1013
    QPushButton *m_licence = nullptr;      // 1036
    QProgressBar *m_progress = nullptr;    // 1010
    QLineEdit *m_statusEdit = nullptr;     // 1011
    QListWidget *m_hardwareList = nullptr; // 1118

    // bound texts
    QString m_rowLabels[kIdentificationRowCount];
    QString m_rowValues[kIdentificationRowCount];
    QString m_hardwareLabels; // 1117, with CR LF line ends
    QString m_tcpPort;
    QString m_server;
    QString m_timeout;
    QString m_status;
    bool m_exchanging = false;

    // scan
    std::vector<ScannedDevice> m_scannedDevices;

    // identification
    InterfaceInfo m_info{};

    // download
    QString m_lastFileName;   // without its folder
    QString m_lastFileFolder; // where the last chosen file lies
    int32_t m_lastFileType = 0;
    int32_t m_lastXmlTarget = kBinaryDownload;
    QString m_fileFilter;
    bool m_operationRunning = false;
};
