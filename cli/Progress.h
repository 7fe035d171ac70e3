// Progress.h - progress of long jobs on stderr: one updating line on a terminal, a line every
// 10 % otherwise (a log file stays short), nothing with -q.
#pragma once

#include <QString>
#include <functional>

class Progress {
public:
    explicit Progress(bool quiet);
    ~Progress();
    // `phase` names what runs ("Download", "Programmierung" ...); percent 0..100.
    void Update(const QString &phase, int percent);
    // Ends the updating line, so that what follows starts on a line of its own.
    void Done();
    // Every change of percent goes here instead of stderr (a unit of a run over several reports
    // its progress to the run, which shows every unit's).
    void SetSink(std::function<void(const QString &phase, int percent)> sink) { m_sink = std::move(sink); }

private:
    bool m_quiet;
    bool m_terminal;
    bool m_lineOpen = false;
    QString m_phase;
    int m_lastShown = -1;
    std::function<void(const QString &, int)> m_sink;
};
