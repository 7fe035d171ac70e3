/*
 * Lists the machine's serial ports through libserialport and adds two things to each entry. For
 * USB ports it records the vendor and product ids and the adapter's serial number. It resolves
 * both the port path and every /dev/serial/by-id link with realpath and pairs them on the shared
 * tty, which gives the stable name. The list is sorted by path. FormatPortLine turns one entry
 * into a tab-separated line and writes "-" for any empty field.
 */
#include "korcomm/ports/SerialPorts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <libserialport.h>
#include <map>
#include <stdlib.h>

namespace korcomm {
namespace {

std::string Text(const char *text)
{
    // libserialport returns null for absent strings; those become empty.
    return text ? std::string(text) : std::string();
}

// The tty behind each link in /dev/serial/by-id, so a listing can show the name that survives
// replugging the adapter into another socket.
std::map<std::string, std::string> StableNames()
{
    std::map<std::string, std::string> names;
    const std::string folder = "/dev/serial/by-id";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string link = folder + "/" + name;
        // A dangling link fails realpath and is left out.
        if (char *target = ::realpath(link.c_str(), nullptr)) {
            // emplace keeps the first link seen for a tty, in readdir order.
            names.emplace(target, link);
            std::free(target);
        }
    }
    ::closedir(dir);
    return names;
}

const char *TransportName(sp_transport transport)
{
    switch (transport) {
    case SP_TRANSPORT_USB:
        return "usb";
    case SP_TRANSPORT_BLUETOOTH:
        return "bluetooth";
    case SP_TRANSPORT_NATIVE:
        break;
    }
    // Native, and any transport value not named above, are reported as "native".
    return "native";
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(std::string *error)
{
    std::vector<SerialPortInfo> ports;
    sp_port **list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        if (error) {
            // The message is copied into *error before the library frees it.
            char *message = sp_last_error_message();
            *error = Text(message);
            sp_free_error_message(message);
        }
        return ports;
    }
    // Built once per listing and looked up for each port.
    const auto stable = StableNames();
    for (sp_port **p = list; *p; ++p) {
        SerialPortInfo info;
        info.path = Text(sp_get_port_name(*p));
        info.description = Text(sp_get_port_description(*p));
        const sp_transport transport = sp_get_port_transport(*p);
        info.transport = TransportName(transport);
        if (transport == SP_TRANSPORT_USB) {
            int vid = 0, pid = 0;
            // If the query fails the ids stay unset, and the listing shows "-".
            if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                info.usbVendorId = uint16_t(vid);
                info.usbProductId = uint16_t(pid);
            }
            info.usbSerial = Text(sp_get_port_usb_serial(*p));
        }
        // The port's own path is resolved too, so it matches even when the library reports it
        // through a symlink.
        if (char *target = ::realpath(info.path.c_str(), nullptr)) {
            if (const auto it = stable.find(target); it != stable.end())
                info.stablePath = it->second;
            std::free(target);
        }
        ports.push_back(std::move(info));
    }
    sp_free_port_list(list);
    // Plain string order, so /dev/ttyUSB10 sorts before /dev/ttyUSB2.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo &a, const SerialPortInfo &b) { return a.path < b.path; });
    return ports;
}

std::string FormatPortLine(const SerialPortInfo &port)
{
    const auto field = [](const std::string &text) { return text.empty() ? std::string("-") : text; };
    std::string ids = "-";
    // Both ids must be present; vendor 0x1a with product 0x2b gives "001a:002b".
    if (port.usbVendorId && port.usbProductId) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%04x:%04x", unsigned(*port.usbVendorId), unsigned(*port.usbProductId));
        ids = buffer;
    }
    return field(port.path) + '\t' + field(port.description) + '\t' + ids + '\t' + field(port.usbSerial) + '\t' +
        field(port.stablePath);
}

} // namespace korcomm
