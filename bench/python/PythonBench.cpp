// PythonBench.cpp - the korcomm package's 64-byte send round trip against the C koc_Send loop, both
// against one vuplus-emu. The Python loop runs in a child process that stays up for the whole run
// and times its own loop, so interpreter start and connecting are not counted.
#include "bench/common/BenchRun.h"
#include "device/korComm2.h"
#include "tests/support/EmulatorLauncher.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the Python child inherits this process's environment, including the
// variables set in Start.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlockBytes = 64;

struct Options {
    int pairs = 15;
    int rounds = 2000;
};

// Flags are read in flag-value pairs, so an unrecognised flag also skips the word after it; a
// value of zero, a negative value or a non-number keeps the default.
Options ParseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int v = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--pairs") == 0)
            o.pairs = v > 0 ? v : o.pairs;
        else if (std::strcmp(argv[i], "--rounds") == 0)
            o.rounds = v > 0 ? v : o.rounds;
        else
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
    }
    return o;
}

std::vector<uint8_t> Block()
{
    // Holds 65 bytes: the count byte 64, then the command byte and 63 filler bytes, where block[i]
    // is i (block[2] is 2, block[64] is 64).
    std::vector<uint8_t> block(kBlockBytes + 1);
    block[0] = uint8_t(kBlockBytes);
    block[1] = 0x01; // no command of the device: answered with the block's own bytes
    for (size_t i = 2; i <= kBlockBytes; ++i)
        block[i] = uint8_t(i);
    return block;
}

// Seconds for `rounds` sends, or -1 when one failed.
double CLoop(KocHandle handle, int rounds)
{
    // Static, so the block is built once and reused by the warm-up and by every timed loop.
    static const std::vector<uint8_t> block = Block();
    ReplyRecord reply;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        if (koc_Send(handle, &reply, block.data(), 0, 1, 0) != KOC_OK || reply.count != int32_t(kBlockBytes))
            return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The Python loop: /usr/bin/python3 send_loop.py TARGET, asked over a pipe.
class PythonLoop {
public:
    bool Start(const std::string &target)
    {
        // toChild becomes the child's stdin and fromChild its stdout; the parent keeps the other
        // two ends.
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child closes the parent's ends, so closing m_in in the destructor gives the child
        // end of input.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        ::setenv("KORCOMM_LIBRARY", KORCOMM_LIBRARY_FILE, 1);
        ::setenv("PYTHONPATH", KORCOMM_PYTHON_DIR, 1);
        ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        // These strings must outlive posix_spawn, because args points into their buffers.
        std::string python = "/usr/bin/python3", script = SEND_LOOP_SCRIPT;
        char *args[] = {python.data(), script.data(), const_cast<char *>(target.c_str()), nullptr};
        const int r = ::posix_spawn(&m_pid, python.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // posix_spawn returns the error number itself instead of setting errno, hence strerror(r).
        if (r != 0) {
            std::fprintf(stderr, "cannot start /usr/bin/python3: %s\n", std::strerror(r));
            return false;
        }
        m_in = ::fdopen(toChild[1], "w");
        m_out = ::fdopen(fromChild[0], "r");
        return m_in && m_out;
    }
    double Loop(int rounds)
    {
        // One request is a line with the round count; the child answers with its own loop's time
        // in seconds.
        std::fprintf(m_in, "%d\n", rounds);
        std::fflush(m_in);
        // Stays -1 when no number comes back, which main treats as a failed round trip.
        double seconds = -1;
        if (std::fscanf(m_out, "%lf", &seconds) != 1)
            return -1;
        return seconds;
    }
    ~PythonLoop()
    {
        if (m_in)
            std::fclose(m_in); // end of input ends the loop
        if (m_out)
            std::fclose(m_out);
        // Waits for the child to exit after its input closed; m_pid stays -1 when it was never
        // spawned.
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    pid_t m_pid = -1;
    std::FILE *m_in = nullptr;
    std::FILE *m_out = nullptr;
};

} // namespace

int main(int argc, char **argv)
{
    const CpuPlan plan = ParseCpuPlan(argc, argv);
    const Options options = ParseOptions(argc, argv);

    PinForPeers(plan);
    EmulatorOptions emulatorOptions;
    emulatorOptions.setEnvironment = false;
    EmulatorLauncher emulator(emulatorOptions);
    std::string error;
    if (!emulator.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // The emulator is started while the peer placement is in effect, and only then is this process
    // moved to the bench's CPU.
    PinForBench(plan);
    const ConnectionRecord record = emulator.TcpRecord();
    KocHandle handle = 0;
    if (koc_CommOn(&handle, 0, &record) != KOC_OK) {
        std::fprintf(stderr, "cannot connect to the emulator\n");
        return 2;
    }
    // The Python process runs where the bench runs: it is the bench's other half, not a peer.
    PythonLoop python;
    if (!python.Start("tcp:" + emulator.tcpHost() + ":" + std::to_string(emulator.tcpPort())))
        return 2;

    std::printf("bench_python: %s; %d pairs of %d round trips of %zu bytes\n", plan.Describe().c_str(), options.pairs,
                options.rounds, kBlockBytes);
    PrintRatioHeader("measure (medians)", "python", "C");
    // Only the C side is warmed up here; the Python loop's first block runs cold.
    CLoop(handle, 200);
    std::vector<double> py, c, ratio;
    for (int p = 0; p < options.pairs; ++p) {
        double a = 0, b = 0;
        // The first block of a pair alternates: for p = 0 Python runs first, then C; for p = 1 C
        // runs first, then Python.
        for (int k = 0; k < 2; ++k) {
            if ((p + k) % 2 == 0)
                a = python.Loop(options.rounds);
            else
                b = CLoop(handle, options.rounds);
        }
        // Catches both the -1 failure value and a zero time from either side.
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "a round trip failed\n");
            koc_CommOff(handle);
            return 1;
        }
        // Microseconds per round trip: 0.1 s over 2000 rounds gives 50 us.
        py.push_back(a / options.rounds * 1e6);
        c.push_back(b / options.rounds * 1e6);
        // Taken pair by pair, so the printed median and spread compare runs made back to back;
        // above 1 means Python is slower.
        ratio.push_back(a / b);
    }
    PrintRatioLine("korcomm send 64 bytes / koc_Send loop", "us", MedianOf(py), MedianOf(c), SpreadOf(ratio), "<= 1.5");
    koc_CommOff(handle);
    return 0;
}
