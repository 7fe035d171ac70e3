// Trace.h - --log FILE: every frame the library sends and receives, time-stamped, one a line.
#pragma once

#include <QString>
#include <cstdio>

class FrameTrace {
public:
    // Opens `path` and registers with the library; false (and no trace) when it cannot be written,
    // with the reason in `error`. A FIFO without a reader is refused at once, never waited on.
    bool Start(const QString &path, QString *error);
    // Unregisters and closes the file; empty when every line reached it, else why not.
    QString Finish();
    ~FrameTrace();

private:
    std::FILE *m_file = nullptr;
};
