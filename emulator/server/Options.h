// The command line of vuplus-emu.
#pragma once

#include "emulator/model/Identity.h"
#include "emulator/server/Faults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vuplus {

struct Options {
    // transports; with none named the emulator listens on TCP 127.0.0.1:7501
    bool tcp = false;
    std::string tcpHost = "127.0.0.1";
    uint16_t tcpPort = 7501;
    bool usb = false;
    std::string usbDir; // empty: $KORCOMM_USB_DIR, else $XDG_RUNTIME_DIR/korcomm/usb
    bool pty = false;
    uint32_t baud = 0;           // the pty's line rate; 0: unpaced
    uint32_t idleTimeoutS = 300; // close a socket connection silent this long; 0: never

    Identity identity = SampleIdentity();
    std::string licenceFile; // empty: the sample licence
    Faults faults;
    bool help = false;
    bool version = false;   // print the version and end
    bool listPorts = false; // list the machine's serial ports and end
};

// Fills options from argv; on a bad argument returns its explanation.
std::optional<std::string> ParseOptions(const std::vector<std::string> &args, Options &options);
std::string UsageText();

// The USB bus directory the emulator and the library agree on; empty when
// the environment names none.
std::string DefaultUsbDir();

} // namespace vuplus
