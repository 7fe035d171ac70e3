// MacroFile.h - a macro file as the Makro page loads it.
#pragma once

#include "core/SafeFile.h"

#include <QString>
#include <cstdint>
#include <optional>

struct LoadedMacro {
    QString text;           // up to the first zero byte, tabs as blanks, a lone LF as CR LF, Windows-1252 decoded
    int32_t loadedFlag = 0; // the runner's flag: 1 when the file held at least one byte
};

// nullopt when the file cannot be read: not there, no regular file (a FIFO or
// a device is never waited on), unreadable, or larger than kMaxMacroFileSize;
// `failure` then says which.
std::optional<LoadedMacro> LoadMacroFile(const QString &path, FileOutcome *failure = nullptr);
