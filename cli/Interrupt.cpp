#include "cli/Interrupt.h"

#include "device/korComm2.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int signal)
{
    // A second Ctrl-C while the first is being handled: the technician wants out now.
    if (g_signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
}

} // namespace

void InstallInterruptHandlers()
{
    struct sigaction action { };
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns early, and the library, which is given the flag
    // below, ends it there.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Whatever the library waits for (a reply, a script's WAIT) then ends with the signal, not
    // with its time-out.
    koc_SetInterruptFlag(&g_signal);
}

bool Interrupted()
{
    return g_signal != 0;
}

int InterruptExitCode()
{
    return 128 + int(g_signal);
}
