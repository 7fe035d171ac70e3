// UsbRecord.h - the ConnectionRecord of a USB interface by its serial number, as a scan gives it.
#pragma once

#include "device/korComm2.h"

inline ConnectionRecord UsbRecord(uint32_t serial)
{
    ConnectionRecord r{};
    r.kind = KOC_KIND_USB;
    r.serialNumber = serial;
    r.usbMode = 512;
    return r;
}
