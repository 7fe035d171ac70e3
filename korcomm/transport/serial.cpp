// serial.cpp - the COM ports through libserialport. The port is opened and configured by
// libserialport; the waits use its descriptor with poll(), like every other link.
#include "korcomm/transport/FdTransport.h"
#include "korcomm/transport/PortMap.h"

#include "device/korComm2.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libserialport.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace korcomm {

std::string SerialDevicePath(uint32_t portIndex)
{
    const ComPortLookup lookup = LookUpComPort(uint64_t(portIndex) + 1);
    return lookup.refusal.empty() ? lookup.path : lookup.refusal;
}

namespace {

class SerialTransport : public FdTransport {
public:
    SerialTransport(sp_port *port, int fd) : FdTransport(fd, false), m_port(port) { }
    ~SerialTransport() override
    {
        ReleaseFd();
        sp_close(m_port);
        sp_free_port(m_port);
    }

private:
    sp_port *m_port;
};

// A terminal is handed back in the state it was found in: a pseudo-terminal that a user or a test
// rig reads must not stay raw after the connection.
class TerminalTransport : public FdTransport {
public:
    TerminalTransport(int fd, const termios &saved) : FdTransport(fd, false), m_saved(saved) { }
    ~TerminalTransport() override
    {
        // The descriptor itself is closed by FdTransport.
        if (fd() >= 0)
            ::tcsetattr(fd(), TCSANOW, &m_saved);
    }

private:
    termios m_saved;
};

bool Configure(sp_port *port)
{
    return sp_set_baudrate(port, 115200) == SP_OK && sp_set_bits(port, 8) == SP_OK &&
        sp_set_parity(port, SP_PARITY_NONE) == SP_OK && sp_set_stopbits(port, 1) == SP_OK &&
        sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) == SP_OK;
}

// libserialport knows the ports the kernel lists as serial devices; a pseudo-terminal (the emulator's
// COM port, a virtual port of a test rig) is not among them. Such a terminal is opened and set raw
// with termios directly, 115200 8N1 like a real port.
int32_t OpenTerminal(const std::string &path, std::unique_ptr<Transport> &out)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return KOC_ERR_PORT_UNAVAILABLE;
    termios t{};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return KOC_ERR_PORT_UNAVAILABLE;
    }
    const termios saved = t;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return KOC_ERR_PORT_UNAVAILABLE;
    }
    out = std::make_unique<TerminalTransport>(fd, saved);
    return KOC_OK;
}

} // namespace

int32_t OpenSerial(uint32_t portIndex, std::unique_ptr<Transport> &out)
{
    const ComPortLookup lookup = LookUpComPort(uint64_t(portIndex) + 1);
    if (!lookup.refusal.empty()) {
        errno = 0; // the reason is the ports file's line, not the system's
        return KOC_ERR_PORT_UNAVAILABLE;
    }
    const std::string &path = lookup.path;
    sp_port *port = nullptr;
    if (sp_get_port_by_name(path.c_str(), &port) != SP_OK || !port)
        return OpenTerminal(path, out);
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        sp_free_port(port);
        return KOC_ERR_PORT_UNAVAILABLE;
    }
    int fd = -1;
    if (!Configure(port) || sp_get_port_handle(port, &fd) != SP_OK || fd < 0) {
        sp_close(port);
        sp_free_port(port);
        return KOC_ERR_PORT_UNAVAILABLE;
    }
    out = std::make_unique<SerialTransport>(port, fd);
    return KOC_OK;
}

} // namespace korcomm
