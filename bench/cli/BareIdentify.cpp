// bench_cli_bare_identify HOST PORT - the least a program can do to identify an interface: one
// koc_CommOn, one koc_GetInterfaceInfo, one koc_CommOff. The yardstick of `rozizuv-cli identify`.
#include "device/korComm2.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    ConnectionRecord record{};
    record.kind = KOC_KIND_TCP;
    record.server = argv[1];
    record.tcpPort = uint32_t(std::strtoul(argv[2], nullptr, 10));
    record.scanPort = 7501;
    KocHandle h = 0;
    if (koc_CommOn(&h, 0, &record) != KOC_OK)
        return 3;
    InterfaceInfo info{};
    const bool identified = (koc_GetInterfaceInfo(h, &info) & 0xFF) != 0;
    koc_CommOff(h);
    if (!identified)
        return 5;
    std::printf("%.20s\n", info.serialNumber);
    return 0;
}
