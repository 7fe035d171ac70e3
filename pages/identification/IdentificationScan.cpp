// The scans that run before a USB or TCP/IP connection, and the serial choice.
#include "pages/identification/CIdentifikationDlg.h"

#include "core/Text.h"
#include "pages/identification/CSelectSerial.h"

#include <cstring>

void CIdentifikationDlg::ForgetScannedDevices()
{
    m_scannedDevices.clear();
}

const ConnectionRecord *CIdentifikationDlg::FindScannedDevice(uint32_t serialNumber) const
{
    for (const auto &device : m_scannedDevices)
        if (device->record.serialNumber == serialNumber)
            return &device->record;
    return nullptr;
}

void CIdentifikationDlg::AddScannedDevice(const ConnectionRecord &record, const char *server)
{
    auto device = std::make_unique<ScannedDevice>();
    device->record = record;
    if (server) {
        device->server = QByteArray(server);
        device->record.server = device->server.constData();
    }
    m_scannedDevices.push_back(std::move(device));
}

std::vector<uint32_t> CIdentifikationDlg::CollectScan(bool usb)
{
    std::vector<uint32_t> serials;
    ForgetScannedDevices();
    koc_PrepareScan();
    if (usb)
        koc_ScanUSB(1);
    else
        koc_ScanTCP(1, 7501);
    for (int32_t index = 0;; ++index) {
        ConnectionRecord record{};
        if ((koc_GetScannedDevice(index, 0, &record) & 0xFF) == 0)
            break;
        AddScannedDevice(record, record.server);
        serials.push_back(record.serialNumber);
    }
    koc_ReleaseScan();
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
        const QByteArray server = ToCp1252(m_server);
        ConnectionRecord record{};
        record.kind = KOC_KIND_TCP;
        record.tcpPort = uint32_t(Atol32(m_tcpPort));
        record.scanPort = 7501;
        record.server = server.constData();
        KocHandle probe = 0;
        const KocResult probeResult = koc_CommOn(&probe, 0, &record);
        if (probeResult != 0) {
            SetSerialText(QString());
            return probeResult;
        }
        InterfaceInfo info{};
        koc_GetInterfaceInfo(probe, &info);
        m_rowValues[3] = FromCp1252(info.serialNumber, qsizetype(strnlen(info.serialNumber, sizeof info.serialNumber)));
        const uint32_t n = uint32_t(Atol32(m_rowValues[3]));
        if (n != 0) {
            AddScannedDevice(record, server.constData());
            serials.push_back(n);
        } else {
            SetSerialText(QString());
            m_rowValues[3].clear();
        }
        koc_CommOff(probe);
        if (n == 0)
            return 0;
    }
    if (serials.size() == 1)
        SetSerialText(QString::number(serials.front()));
    else
        ChooseSerial(serials);
    return 0;
}

void CIdentifikationDlg::ChooseSerial(const std::vector<uint32_t> &serials)
{
    CSelectSerial dialog(m_host->HostWindow());
    dialog.m_serials = serials;
    if (dialog.DoModal() == QDialog::Accepted)
        SetSerialText(QString::number(int32_t(dialog.m_selectedSerial))); // signed, unlike the dialog's lines
}
