// The scans that run before a USB or TCP/IP connection, and the serial choice.
#include "pages/identification/CIdentifikationDlg.h"

#include "core/IdentificationFormat.h"
#include "core/Text.h"
#include "pages/identification/CSelectSerial.h"

void CIdentifikationDlg::ForgetScannedDevices()
{
    m_scannedDevices.clear();
}

std::optional<ConnectionRecord> CIdentifikationDlg::FindScannedDevice(uint32_t serialNumber) const
{
    for (const ScannedDevice &device : m_scannedDevices)
        if (device.record.serialNumber == serialNumber)
            return device.Record();
    return std::nullopt;
}

std::vector<uint32_t> CIdentifikationDlg::CollectScan(bool usb)
{
    ForgetScannedDevices();
    // The scan result replaces the stored devices, which FindScannedDevice searches later.
    m_scannedDevices = ::CollectScan(usb, !usb);
    std::vector<uint32_t> serials;
    for (const ScannedDevice &device : m_scannedDevices)
        serials.push_back(device.record.serialNumber);
    return serials;
}

void CIdentifikationDlg::ScanUsb()
{
    const std::vector<uint32_t> serials = CollectScan(true);
    if (serials.empty()) {
        SetSerialText(QString());
    } else if (serials.size() == 1) {
        SetSerialText(QString::number(serials.front()));
    } else {
        // A number already typed that the scan found again needs no choice.
        const uint32_t typed = uint32_t(Atol32(SerialText()));
        // A typed 0 never counts as found, so it always leads to the choice dialog.
        if (typed != 0 && FindScannedDevice(typed))
            return;
        ChooseSerial(serials);
    }
}

KocResult CIdentifikationDlg::ScanTcp()
{
    std::vector<uint32_t> serials = CollectScan(false);
    if (serials.empty()) {
        // Nothing answered the scan: ask the server in the edits directly.
        ScannedDevice server;
        server.server = ToCp1252(m_server);
        server.record = TcpRecord(nullptr, uint32_t(Atol32(m_tcpPort)));
        const ConnectOutcome probe = OpenConnection(server.Record());
        if (!probe.ok()) {
            SetSerialText(QString());
            // A failed probe empties the serial text and hands the connection result back to the
            // caller.
            return probe.result;
        }
        InterfaceInfo info{};
        koc_GetInterfaceInfo(probe.handle, &info);
        // The reference writes straight into the displayed serial-number row, so the probe's
        // serial shows even before it is checked.
        QString &shownSerial = m_rowValues[kSerialNumberRow];
        shownSerial = RecordText(info.serialNumber, sizeof info.serialNumber);
        const uint32_t n = uint32_t(Atol32(shownSerial));
        // Only a nonzero serial turns the probed server into a scanned device that
        // FindScannedDevice can return later. A serial of 0 clears both the serial edit and the
        // row.
        if (n != 0) {
            m_scannedDevices.push_back(server);
            serials.push_back(n);
        } else {
            SetSerialText(QString());
            shownSerial.clear();
        }
        // The probe connection is closed on both paths. A zero serial still returns 0, not an
        // error.
        koc_CommOff(probe.handle);
        if (n == 0)
            return 0;
    }
    // A single serial fills the edit directly; more than one needs the dialog.
    if (serials.size() == 1)
        SetSerialText(QString::number(serials.front()));
    else
        ChooseSerial(serials);
    return 0;
}

void CIdentifikationDlg::ChooseSerial(const std::vector<uint32_t> &serials)
{
    // The dialog is parented to the host window, so it is modal over it.
    CSelectSerial dialog(m_host->HostWindow());
    dialog.m_serials = serials;
    // A cancelled dialog leaves the serial text as it was.
    if (dialog.DoModal() == QDialog::Accepted)
        SetSerialText(QString::number(int32_t(dialog.m_selectedSerial))); // signed, unlike the dialog's lines
}
