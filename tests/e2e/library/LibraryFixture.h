// LibraryFixture.h - what the library's end-to-end cases share: an emulator per case, a connection
// over the transport under test, and a progress recorder.
#pragma once

#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/Links.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef KORCOMM_TEST_LIBUSB
#define KORCOMM_TEST_LINKS ::testing::Values(Link::LibUsb)
#define KORCOMM_TEST_STREAM_LINKS ::testing::Values(Link::LibUsb)
// Plugs in (or out) the test bed's device for the emulator of `owner` (tests/usb/LibUsbLinks.cpp).
bool PlugLibUsb(const void *owner, uint32_t serial, const std::string &host, uint16_t port);
void UnplugLibUsb(const void *owner, uint32_t serial);
#else
#define KORCOMM_TEST_LINKS ::testing::Values(Link::Tcp, Link::Serial, Link::Usb)
#define KORCOMM_TEST_STREAM_LINKS ::testing::Values(Link::Tcp, Link::Usb)
#endif

inline EmulatorOptions OptionsFor(Link link, std::vector<std::string> extra = {})
{
    EmulatorOptions o;
    o.tcp = link == Link::Tcp || link == Link::LibUsb;
    o.pty = link == Link::Serial;
    o.usb = link == Link::Usb;
    o.comPort = 3;
    o.extraArgs = std::move(extra);
    return o;
}

inline ConnectionRecord RecordFor(const EmulatorLauncher &emu, Link link)
{
    switch (link) {
    case Link::Tcp:
        return emu.TcpRecord();
    case Link::Serial:
        return emu.SerialRecord();
    case Link::Usb:
    case Link::LibUsb:
        return emu.UsbRecord();
    }
    return {};
}

// Every status the library reported, with the percent or file name that came with it.
struct ProgressLog {
    struct Entry {
        int32_t status;
        intptr_t value;
        std::string text;
        std::chrono::steady_clock::time_point when;
    };
    std::vector<Entry> entries;
    // Called from inside the callback, when set: lets a case act in the middle of a transfer.
    std::function<void(const ProgressInfo &)> during;

    static int32_t Callback(ProgressInfo *info)
    {
        auto *self = static_cast<ProgressLog *>(info->context);
        Entry e{info->status, info->value, {}, std::chrono::steady_clock::now()};
        if ((info->status == 6 || info->status == 17) && info->value)
            e.text = reinterpret_cast<const char *>(info->value);
        self->entries.push_back(e);
        if (self->during)
            self->during(*info);
        return 0;
    }
    std::vector<int32_t> Statuses(bool withTicks = false) const
    {
        std::vector<int32_t> s;
        for (const auto &e : entries)
            if (withTicks || e.status != KOC_PROGRESS_PROCESS_EVENTS)
                s.push_back(e.status);
        return s;
    }
    bool Has(int32_t status, intptr_t value) const
    {
        for (const auto &e : entries)
            if (e.status == status && e.value == value)
                return true;
        return false;
    }
    // Longest gap between two consecutive callbacks.
    std::chrono::milliseconds LongestGap() const
    {
        std::chrono::milliseconds longest{0};
        for (size_t i = 1; i < entries.size(); ++i)
            longest = std::max(
                longest, std::chrono::duration_cast<std::chrono::milliseconds>(entries[i].when - entries[i - 1].when));
        return longest;
    }
};

inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Starts an emulator on one link and connects to it.
class Connected {
public:
    explicit Connected(Link link, std::vector<std::string> extra = {})
        : m_link(link), m_emu(OptionsFor(link, std::move(extra)))
    {
    }
    ~Connected()
    {
        if (handle != 0) {
            // New connections start with the last time-out given: leave the usual one behind.
            koc_SetSerialTimeout(handle, 2000);
            koc_CommOff(handle);
        }
#ifdef KORCOMM_TEST_LIBUSB
        if (m_link == Link::LibUsb)
            UnplugLibUsb(this, m_emu.serialNumber());
#endif
    }
    ::testing::AssertionResult Start(bool connect = true)
    {
        std::string error;
        if (!m_emu.Start(&error))
            return ::testing::AssertionFailure() << error;
#ifdef KORCOMM_TEST_LIBUSB
        if (m_link == Link::LibUsb && !PlugLibUsb(this, m_emu.serialNumber(), m_emu.tcpHost(), m_emu.tcpPort()))
            return ::testing::AssertionFailure() << "the USB test bed refused the device";
#endif
        if (!connect)
            return ::testing::AssertionSuccess();
        const ConnectionRecord record = RecordFor(m_emu, m_link);
        const KocResult r = koc_CommOn(&handle, 0, &record);
        if (r != KOC_OK)
            return ::testing::AssertionFailure() << "koc_CommOn gave " << r << "\n" << m_emu.Output();
        return ::testing::AssertionSuccess();
    }
    ConnectionRecord Record() const
    {
        return RecordFor(m_emu, m_link);
    }
    EmulatorLauncher &emu()
    {
        return m_emu;
    }
    KocHandle handle = 0;

private:
    Link m_link;
    EmulatorLauncher m_emu;
};
