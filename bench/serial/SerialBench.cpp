// bench_serial - libkorComm2 over a serial line: vuplus-emu on a pty paced at 115200 baud, 8N1, so
// that every byte costs its 86.8 us on the wire as on a cable. Printed beside the line's own figures:
//   koc_DownloadBinary of 256 KiB, whole call, bytes/s / line rate (11,520 bytes/s)     goal >= 0.90
//   koc_Send of 64 bytes, round trip / wire time of request and reply frames          goal <= 1.2
// Each figure is measured `runs` times (default 3) and printed with its minimum, median and maximum.
#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBaud = 115200;
constexpr double kLineRate = kBaud / 10; // bytes per second, 8N1
// Frame overhead of the wire protocol: 16-byte header with its CRC, 4-byte payload CRC.
constexpr double kFrameOverhead = 20;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(const std::vector<double> &v)
{
    return {Percentile(v, 0), Percentile(v, 0.5), Percentile(v, 1)};
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    EmulatorOptions options;
    options.tcp = false;
    options.pty = true;
    options.comPort = 9;
    options.extraArgs = {"--baud", "115200"};
    EmulatorLauncher emu(options);
    std::string error;
    if (!emu.Start(&error)) {
        std::fprintf(stderr, "bench_serial: %s\n", error.c_str());
        return 1;
    }
    const ConnectionRecord record = emu.SerialRecord();
    KocHandle handle = 0;
    if (const KocResult r = koc_CommOn(&handle, 0, &record); r != KOC_OK) {
        std::fprintf(stderr, "bench_serial: koc_CommOn gave %d\n", r);
        return 1;
    }

    // 64-byte round trips: the request frame (20 + 64 bytes) out, the reply (20 + 4 + 64 + 2) back.
    std::vector<uint8_t> block(1 + 64);
    block[0] = 64;
    for (size_t i = 1; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0x20 + i);
    const double wireSend = ((kFrameOverhead + 64) + (kFrameOverhead + 4 + 64 + 2)) / kLineRate;
    std::vector<double> ratios;
    std::vector<double> roundTrips;
    for (int run = 0; run < runs; ++run) {
        std::vector<double> times;
        for (int i = 0; i < 40; ++i) {
            ReplyRecord reply;
            const auto start = Clock::now();
            if (koc_Send(handle, &reply, block.data(), 0, 1, 0) != KOC_OK || reply.count != 64) {
                std::fprintf(stderr, "bench_serial: koc_Send failed\n");
                return 1;
            }
            times.push_back(Seconds(Clock::now() - start));
        }
        const double median = Percentile(times, 0.5);
        roundTrips.push_back(median * 1e3);
        ratios.push_back(median / wireSend);
        std::printf("run %d: koc_Send 64 B round trip median %.2f ms (p10 %.2f, p90 %.2f), wire %.2f ms, ratio %.3f\n",
                    run + 1, median * 1e3, Percentile(times, 0.1) * 1e3, Percentile(times, 0.9) * 1e3, wireSend * 1e3,
                    median / wireSend);
        std::fflush(stdout);
    }

    // 256 KiB download, whole call.
    char dir[] = "/tmp/bench-serial-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/serial_bench.ram";
    {
        std::vector<char> content(256 * 1024);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 31 + 7);
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const int32_t r = koc_DownloadBinary(handle, nullptr, nullptr, path.c_str());
        const double seconds = Seconds(Clock::now() - start);
        if (static_cast<int16_t>(r) != KOC_OK) {
            std::fprintf(stderr, "bench_serial: koc_DownloadBinary gave %d\n", static_cast<int16_t>(r));
            return 1;
        }
        const double rate = 256.0 * 1024 / seconds;
        rates.push_back(rate);
        std::printf("run %d: koc_DownloadBinary 256 KiB in %.2f s: %.0f bytes/s, line rate %.0f bytes/s, %.3f of it\n",
                    run + 1, seconds, rate, kLineRate, rate / kLineRate);
        std::fflush(stdout);
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
    koc_CommOff(handle);

    const Spread send = SpreadOf(ratios);
    const Spread trip = SpreadOf(roundTrips);
    const Spread rate = SpreadOf(rates);
    std::printf("\n%-44s %10s %10s %10s %8s\n", "115200 baud, 8N1 (pty paced by vuplus-emu)", "min", "median", "max",
                "goal");
    std::printf("%-44s %10.2f %10.2f %10.2f %8s\n", "koc_Send 64 B round trip (ms)", trip.min, trip.median, trip.max,
                "");
    std::printf("%-44s %10.2f %10.2f %10.2f %8s\n", "  its wire time (ms)", wireSend * 1e3, wireSend * 1e3,
                wireSend * 1e3, "");
    std::printf("%-44s %10.3f %10.3f %10.3f %8s\n", "  round trip / wire time", send.min, send.median, send.max,
                "<= 1.2");
    std::printf("%-44s %10.0f %10.0f %10.0f %8s\n", "koc_DownloadBinary 256 KiB (bytes/s)", rate.min, rate.median,
                rate.max, "");
    std::printf("%-44s %10.0f %10.0f %10.0f %8s\n", "  line rate (bytes/s)", kLineRate, kLineRate, kLineRate, "");
    std::printf("%-44s %10.3f %10.3f %10.3f %8s\n", "  download / line rate", rate.min / kLineRate,
                rate.median / kLineRate, rate.max / kLineRate, ">= 0.90");
    return 0;
}
