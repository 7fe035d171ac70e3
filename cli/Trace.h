// Trace.h - --log FILE: every frame the library sends and receives, time-stamped, one a line.
#pragma once

#include <QString>
#include <cstdio>

class FrameTrace {
public:
    // Opens `path` and registers with the library; false (and no trace) when it cannot be written.
    bool Start(const QString &path);
    ~FrameTrace();

private:
    std::FILE *m_file = nullptr;
};
