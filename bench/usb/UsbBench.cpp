// bench_usb - what the libusb path costs against TCP, measured in one run with alternating pairs:
//  - an idle wait: koc_Send to a device that never answers, with a 2-second time-out; the figure is the
//    CPU time of this whole process (library, libusb's thread, and the test bed's threads, which only
//    sleep) as a share of the wall time. Goal: < 1 %.
//  - a download of M MiB: the libusb path's throughput as a share of TCP's.
// The device on USB is vuplus-emu behind umockdev's test bed (tests/support/UsbTestbed.h), so the
// USB figures include the test bed's cost per transfer, which real hardware does not have.
#include "tests/support/EmulatorLauncher.h"
#include "tests/support/UsbTestbed.h"

#include "device/korComm2.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double ProcessCpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spread {
    double median, p10, p90;
};

Spread Summary(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    return {at(0.5), at(0.1), at(0.9)};
}

// CPU share (percent of wall) of one idle wait for a reply that does not come.
double IdleShare(const ConnectionRecord &record)
{
    KocHandle h = 0;
    if (koc_CommOn(&h, 0, &record) != KOC_OK)
        return -1;
    koc_SetSerialTimeout(h, 2000);
    const uint8_t block[] = {0x01, 0x70};
    ReplyRecord reply;
    const double cpu = ProcessCpuMs(), wall = NowMs();
    const KocResult r = koc_Send(h, &reply, block, 0, 1, 0);
    const double share = 100.0 * (ProcessCpuMs() - cpu) / (NowMs() - wall);
    koc_CommOff(h);
    return r == KOC_ERR_TIMEOUT ? share : -1;
}

double DownloadMs(const ConnectionRecord &record, const std::string &file)
{
    KocHandle h = 0;
    if (koc_CommOn(&h, 0, &record) != KOC_OK)
        return -1;
    const double start = NowMs();
    const int32_t r = koc_DownloadBinary(h, nullptr, nullptr, file.c_str());
    const double ms = NowMs() - start;
    koc_CommOff(h);
    return int16_t(r) == KOC_OK ? ms : -1;
}

// Prints the idle wait's CPU share on a test bed whose node is umockdev's plain file.
int PlainNode(int runs)
{
    UsbTestbed testbed(UsbTestbed::NodeKind::PlainFile);
    EmulatorOptions options;
    options.extraArgs = {"--ignore-command", "70"};
    EmulatorLauncher silent(options);
    std::string error;
    if (!silent.Start(&error) || !testbed.Add(4711, silent.tcpHost(), silent.tcpPort(), &error)) {
        std::printf("failed: %s\n", error.c_str());
        return 1;
    }
    ConnectionRecord record{};
    record.kind = KOC_KIND_USB;
    record.serialNumber = 4711;
    std::vector<double> shares;
    for (int i = 0; i < runs; ++i)
        shares.push_back(IdleShare(record));
    const Spread s = Summary(shares);
    std::printf("%.3f %% (p10 %.3f, p90 %.3f)\n", s.median, s.p10, s.p90);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!UsbTestbed::RunUnderPreload(argv))
        return 1;
    if (argc == 3 && !std::strcmp(argv[1], "--plain-node"))
        return PlainNode(std::max(1, std::atoi(argv[2])));
    int pairs = 5, mib = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pairs"))
            pairs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--mib"))
            mib = std::max(1, std::atoi(argv[i + 1]));
    }
    UsbTestbed testbed;
    EmulatorOptions silentOptions;
    silentOptions.serialNumber = 4711;
    silentOptions.extraArgs = {"--ignore-command", "70"};
    EmulatorLauncher silent(silentOptions);
    EmulatorOptions plainOptions;
    plainOptions.serialNumber = 4712;
    EmulatorLauncher plain(plainOptions);
    std::string error;
    if (!silent.Start(&error) || !plain.Start(&error) ||
        !testbed.Add(4711, silent.tcpHost(), silent.tcpPort(), &error) ||
        !testbed.Add(4712, plain.tcpHost(), plain.tcpPort(), &error)) {
        std::fprintf(stderr, "bench_usb: %s\n", error.c_str());
        return 1;
    }
    ConnectionRecord silentUsb{}, plainUsb{};
    silentUsb.kind = plainUsb.kind = KOC_KIND_USB;
    silentUsb.serialNumber = 4711;
    plainUsb.serialNumber = 4712;
    const std::string file = "/tmp/bench_usb_" + std::to_string(::getpid()) + ".ram";
    {
        std::string content(size_t(mib) << 20, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + (i >> 12));
        std::ofstream(file, std::ios::binary) << content;
    }

    std::vector<double> idleUsb, idleTcp, speedRatio, usbMs, tcpMs;
    for (int p = 0; p < pairs; ++p) {
        const bool usbFirst = p % 2 == 0;
        double shares[2], times[2];
        for (int k = 0; k < 2; ++k) {
            const bool usb = (k == 0) == usbFirst;
            shares[usb] = IdleShare(usb ? silentUsb : silent.TcpRecord());
            times[usb] = DownloadMs(usb ? plainUsb : plain.TcpRecord(), file);
        }
        if (shares[0] < 0 || shares[1] < 0 || times[0] < 0 || times[1] < 0) {
            std::fprintf(stderr, "bench_usb: a call failed in pair %d\n", p + 1);
            ::unlink(file.c_str());
            return 1;
        }
        idleUsb.push_back(shares[1]);
        idleTcp.push_back(shares[0]);
        speedRatio.push_back(times[0] / times[1]);
        usbMs.push_back(times[1]);
        tcpMs.push_back(times[0]);
    }
    ::unlink(file.c_str());
    // The same wait against a node that is always ready, as a simpler test bed presents it: the
    // library must not spin on it either. umockdev allows one test bed per process: measured by a
    // second run of this program.
    std::string plainLine = "(not measured)";
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --plain-node " + std::to_string(pairs);
    if (FILE *child = ::popen(command.c_str(), "r")) {
        char line[256] = {};
        if (std::fgets(line, sizeof line, child))
            plainLine = line;
        ::pclose(child);
    }
    const Spread u = Summary(idleUsb), t = Summary(idleTcp), s = Summary(speedRatio);
    std::printf("idle 2 s wait, process CPU as %% of wall: libusb %.3f %% (p10 %.3f, p90 %.3f); "
                "TCP %.3f %% (p10 %.3f, p90 %.3f)   goal: libusb < 1 %%\n",
                u.median, u.p10, u.p90, t.median, t.p10, t.p90);
    std::printf("the same wait on an always-ready node (plain file): %s", plainLine.c_str());
    std::printf("download of %d MiB, libusb throughput / TCP throughput: %.2f (p10 %.2f, p90 %.2f); "
                "libusb %.0f ms, TCP %.0f ms (medians)\n",
                mib, s.median, s.p10, s.p90, Summary(usbMs).median, Summary(tcpMs).median);
    return 0;
}
