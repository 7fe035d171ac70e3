// UsbTestbed.h - interfaces on "real" USB for tests, with no hardware and no kernel module.
//
// A umockdev test bed presents devices 1209:0001 (the library's built-in test ID, or another pair) with chosen serial
// numbers in the process's view of /sys and /dev/bus/usb, and answers the usbfs requests libusb makes
// on them: the string descriptors from control transfers, claim and release, reset and discard, and
// bulk transfers, whose bytes it passes to and from a TCP connection to vuplus-emu (one connection
// per claim, as every claim starts a session). Removing a device is a pulled cable: transfers in
// flight end with "no device", the node and the sysfs entry go.
//
// It works only inside umockdev's preload (libumockdev-preload), which redirects the program's own
// /sys and /dev: RunUnderPreload() re-executes the program under it. The test bed sets UMOCKDEV_DIR
// for the process; create it before the device library first looks at USB, and keep one per process.
//
// The device node is a pseudo-terminal whose output is stopped while no transfer is ready to reap:
// libusb waits on the node for "writable", and a plain file would always be, making it spin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class UsbTestbed {
public:
    // How the device node is presented: a terminal whose readiness follows the transfers to reap, or
    // umockdev's plain file, which is always ready (how a simpler test bed does it; for the bench).
    enum class NodeKind { Terminal, PlainFile };
    explicit UsbTestbed(NodeKind node = NodeKind::Terminal);
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

    // Re-executes the program under umockdev's preload unless it already runs there; returns only
    // when it does (or when the preload cannot be found: false, with the reason on stderr).
    static bool RunUnderPreload(char **argv);

    // Plugs in a device with that serial number whose sessions connect to host:port (1209:0001 unless
    // another vendor:product pair is given).
    bool Add(uint32_t serial, const std::string &host, uint16_t port, std::string *error = nullptr,
             uint16_t vendor = 0x1209, uint16_t product = 0x0001);
    // Takes every access right from the device's node, as a device without the udev rule has for a
    // user; false when no device has that number.
    bool DenyAccess(uint32_t serial);
    // Pulls it out again; false when no device has that number.
    bool Remove(uint32_t serial);
    // The device node of a plugged device ("" when none has that number).
    std::string Node(uint32_t serial) const;

    struct Counts {
        size_t sessions = 0;       // claims that opened a connection to the emulator
        size_t bulkOut = 0;        // bulk OUT transfers
        size_t bulkIn = 0;         // bulk IN transfers submitted
        size_t waitingIn = 0;      // bulk IN transfers waiting for bytes now
        size_t largestOut = 0;     // bytes of the largest bulk OUT transfer
        size_t zeroPacketOut = 0;  // OUT transfers of whole packets that asked for a zero-length packet
        size_t wholePacketOut = 0; // OUT transfers whose length is a multiple of the packet size
    };
    Counts counts(uint32_t serial) const;

    std::string rootDir() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
