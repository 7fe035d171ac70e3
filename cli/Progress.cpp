/*
 * Shows one job's progress on stderr, or hands it to a sink when one is set. On a terminal the
 * line is rewritten in place and stays open until Done; on other output a line is printed once per
 * new tens step.
 */
#include "cli/Progress.h"

#include <cstdio>
#include <unistd.h>

Progress::Progress(bool quiet) : m_quiet(quiet), m_terminal(::isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    Done();
}

void Progress::Update(const QString &phase, int percent)
{
    if (m_quiet)
        return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (phase != m_phase) {
        Done();
        m_phase = phase;
        m_lastShown = -1;
    }
    if (m_sink) {
        if (percent != m_lastShown)
            m_sink(phase, percent);
    } else if (m_terminal) {
        if (percent == m_lastShown)
            return;
        std::fprintf(stderr, "\r%s %3d %%", phase.toUtf8().constData(), percent);
        std::fflush(stderr);
        m_lineOpen = true;
    } else {
        // Rounds down to the tens, so 57 prints "50 %" once and 58 or 59 then return early.
        const int step = percent / 10 * 10;
        if (step <= m_lastShown)
            return;
        std::fprintf(stderr, "%s %d %%\n", phase.toUtf8().constData(), step);
        percent = step;
    }
    m_lastShown = percent;
}

void Progress::Done()
{
    if (m_lineOpen) {
        std::fputc('\n', stderr);
        m_lineOpen = false;
    }
}
