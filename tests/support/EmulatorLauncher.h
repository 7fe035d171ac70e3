// EmulatorLauncher.h - starts vuplus-emu for an end-to-end test and stops it again.
//
// The emulator is started on an ephemeral loopback port, a pty and/or a temporary emulated USB bus,
// as asked. Start() waits (with a deadline) until the emulator has printed its endpoints and
// "ready", then sets the environment the device library reads (KORCOMM_USB_DIR, KORCOMM_COM<n>,
// KORCOMM_SCAN_HOSTS) for the test; the destructor stops the emulator and restores the environment.
// No Qt: library tests link it without the toolkit.
#pragma once

#include "device/korComm2.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct EmulatorOptions {
    bool tcp = true;
    bool pty = false;
    bool usb = false;
    uint32_t serialNumber = 4711;
    std::string usbDir;                 // empty: a fresh temporary folder, removed afterwards
    int comPort = 1;                    // the pty becomes COM<comPort> (KORCOMM_COM<comPort>)
    std::vector<std::string> extraArgs; // identity and fault options, e.g. {"--delay-ms", "50"}
    bool setEnvironment = true;
};

class EmulatorLauncher {
public:
    explicit EmulatorLauncher(EmulatorOptions options = {});
    ~EmulatorLauncher();
    EmulatorLauncher(const EmulatorLauncher &) = delete;
    EmulatorLauncher &operator=(const EmulatorLauncher &) = delete;

    // Starts the emulator and waits until it is ready; false with a reason in *error otherwise.
    bool Start(std::string *error = nullptr, int timeoutMs = 10000);
    // Stops it (SIGTERM, then SIGKILL after a grace period); also done by the destructor.
    void Stop();
    // Ends it at once with SIGKILL, as a pulled cable or a crashed device would: no goodbye, no cleanup.
    void Kill();
    bool Running();

    // Endpoints as the emulator printed them.
    const std::string &tcpHost() const { return m_tcpHost; }
    uint16_t tcpPort() const { return m_tcpPort; }
    uint16_t udpPort() const { return m_udpPort; }
    const std::string &ptyPath() const { return m_ptyPath; }
    const std::string &usbSocket() const { return m_usbSocket; }
    const std::string &usbDir() const { return m_usbDir; }
    uint32_t serialNumber() const { return m_options.serialNumber; }
    // Everything the emulator printed so far.
    std::string Output() const;

    // ConnectionRecords as the Identifikation page builds them (the server text lives in here).
    ConnectionRecord TcpRecord() const;
    ConnectionRecord UsbRecord() const;
    ConnectionRecord SerialRecord() const;

    // The emulator's path (from the build).
    static std::string ExecutablePath();

private:
    bool ParseLine(const std::string &line);
    void SetEnv(const std::string &name, const std::string &value);

    EmulatorOptions m_options;
    pid_t m_pid = -1;
    std::string m_logPath;
    std::string m_tempDir;
    std::string m_tcpHost;
    uint16_t m_tcpPort = 0;
    uint16_t m_udpPort = 0;
    std::string m_ptyPath;
    std::string m_usbSocket;
    std::string m_usbDir;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_savedEnv;
};
