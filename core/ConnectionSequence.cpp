// The library calls of connecting and scanning: kept apart so that what needs no library links without one.
#include "core/Connection.h"

#include <cerrno>

ConnectOutcome OpenConnection(const ConnectionRecord &record)
{
    ConnectOutcome outcome;
    // The handle is copied only on KOC_OK, so a failed connection leaves the outcome's handle at
    // 0, whatever the library wrote to `h`.
    KocHandle h = 0;
    outcome.result = koc_CommOn(&h, 0, &record);
    if (outcome.ok())
        outcome.handle = h;
    return outcome;
}

bool FailureDetail::PermissionDenied() const
{
    // Either errno value means the OS refused access.
    return osError == EACCES || osError == EPERM;
}

FailureDetail LastFailureDetail()
{
    FailureDetail detail;
    char text[512];
    // When the library has no detail, osError is forced back to 0 and the text stays empty, so no
    // stale errno reaches the caller.
    if (koc_GetLastErrorDetail(text, sizeof text, &detail.osError) != KOC_OK) {
        detail.osError = 0;
        return detail;
    }
    detail.text = QString::fromLocal8Bit(text);
    return detail;
}

std::vector<ScannedDevice> CollectScan(bool usb, bool tcp)
{
    std::vector<ScannedDevice> found;
    koc_PrepareScan();
    if (usb)
        koc_ScanUSB(1);
    if (tcp)
        koc_ScanTCP(1, int32_t(kDefaultTcpPort));
    for (int32_t index = 0;; ++index) {
        ScannedDevice one;
        if (!LibraryYes(koc_GetScannedDevice(index, 0, &one.record)))
            break;
        if (one.record.server)
            one.server = QByteArray(one.record.server);
        // The server bytes are copied first, so no kept record points into the library's scan
        // results after koc_ReleaseScan. Record() points the record at the copy.
        one.record.server = nullptr;
        found.push_back(one);
    }
    koc_ReleaseScan();
    return found;
}
