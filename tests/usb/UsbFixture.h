// UsbFixture.h - what the cases of the libusb path share: the process's one USB test bed, and an
// emulator on TCP presented on it as a USB interface.
#pragma once

#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/UsbRecord.h"
#include "tests/support/UsbTestbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// One per process, made before the library first looks at USB (UsbTestMain.cpp).
UsbTestbed &TheTestbed();

// Waits for a condition with a deadline; true when it held in time.
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::vector<uint32_t> ScannedUsbSerials()
{
    std::vector<uint32_t> serials;
    koc_PrepareScan();
    koc_ScanUSB(1);
    ConnectionRecord r{};
    for (int32_t i = 0; koc_GetScannedDevice(i, 0, &r); ++i)
        if (r.kind == KOC_KIND_USB)
            serials.push_back(r.serialNumber);
    koc_ReleaseScan();
    return serials;
}

// vuplus-emu on TCP, plugged in as a USB interface with its serial number.
class PluggedEmulator {
public:
    explicit PluggedEmulator(uint32_t serial = 4711, std::vector<std::string> extra = {}, bool alsoOnUsbBus = false)
    {
        EmulatorOptions o;
        o.tcp = true;
        o.usb = alsoOnUsbBus;
        o.serialNumber = serial;
        o.extraArgs = std::move(extra);
        m_emu = std::make_unique<EmulatorLauncher>(o);
    }
    ~PluggedEmulator()
    {
        if (handle)
            koc_CommOff(handle);
        Unplug();
    }
    ::testing::AssertionResult Start(bool connect = true)
    {
        std::string error;
        if (!m_emu->Start(&error))
            return ::testing::AssertionFailure() << error;
        if (!Plug())
            return ::testing::AssertionFailure() << "the test bed refused the device";
        if (!connect)
            return ::testing::AssertionSuccess();
        const ConnectionRecord record = UsbRecord(serial());
        const KocResult r = koc_CommOn(&handle, 0, &record);
        if (r != KOC_OK)
            return ::testing::AssertionFailure() << "koc_CommOn gave " << r << "\n" << m_emu->Output();
        return ::testing::AssertionSuccess();
    }
    bool Plug()
    {
        std::string error;
        m_plugged = TheTestbed().Add(serial(), m_emu->tcpHost(), m_emu->tcpPort(), &error);
        if (!m_plugged)
            ADD_FAILURE() << error;
        return m_plugged;
    }
    void Unplug()
    {
        if (m_plugged)
            TheTestbed().Remove(serial());
        m_plugged = false;
    }
    uint32_t serial() const { return m_emu->serialNumber(); }
    UsbTestbed::Counts counts() const { return TheTestbed().counts(serial()); }
    EmulatorLauncher &emu() { return *m_emu; }
    KocHandle handle = 0;

private:
    std::unique_ptr<EmulatorLauncher> m_emu;
    bool m_plugged = false;
};
