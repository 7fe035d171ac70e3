/* A test rack's own program, built against the installed header and pkg-config
 * file: reads an interface's serial number over TCP/IP.
 *   consumer HOST PORT   ->   prints the serial number, exit 0 */
#include <korComm2.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: consumer HOST PORT\n");
        return 2;
    }
    if (koc_CommOff(12345) != KOC_ERR_NOT_CONNECTED) {
        fprintf(stderr, "koc_CommOff of an unknown handle did not say so\n");
        return 1;
    }
    ConnectionRecord record = {0};
    record.kind = KOC_KIND_TCP;
    record.tcpPort = (uint32_t)strtoul(argv[2], NULL, 10);
    record.scanPort = 7501;
    record.server = argv[1];
    KocHandle handle = 0;
    const KocResult opened = koc_CommOn(&handle, 0, &record);
    if (opened != KOC_OK) {
        fprintf(stderr, "koc_CommOn: %d\n", (int)opened);
        return 1;
    }
    InterfaceInfo info = {0};
    const int32_t read = koc_GetInterfaceInfo(handle, &info);
    koc_CommOff(handle);
    if ((read & 0xFF) == 0) {
        fprintf(stderr, "koc_GetInterfaceInfo: %d\n", (int)read);
        return 1;
    }
    printf("%.*s\n", (int)sizeof info.serialNumber, info.serialNumber);
    return 0;
}
