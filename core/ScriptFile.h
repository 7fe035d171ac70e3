// ScriptFile.h - parameter-script files as bytes, the way the page loads and saves them.
//
// Script files are Windows-1252 text that the device library interprets; the
// page never changes their bytes. A script is loaded whole (up to
// kMaxScriptFileSize): the one thing that cannot stand in the editor is a
// zero byte, since the library takes the script as a zero-terminated text;
// such bytes are left out and counted, so the page can say so before the
// text is saved over the file it came from.
#pragma once

#include "core/SafeFile.h"

#include <QByteArray>
#include <QString>

struct ScriptLoad {
    FileOutcome outcome;
    QByteArray bytes; // the file's bytes without its zero bytes
    qsizetype droppedZeros = 0;
};

ScriptLoad ReadScriptFile(const QString &path);

// Whether the script holds at least one line that is neither blank nor a comment: a script
// without one tests nothing.
bool ScriptHasCommand(const QByteArray &bytes);

// Replaces the file with exactly `bytes`; a failed save leaves the old file
// as it was.
FileOutcome WriteScriptFile(const QString &path, const QByteArray &bytes);

// The distinct characters of `text` that Windows-1252 has no byte for (they
// would be saved as "?"), in order of first appearance.
QString CharactersWithoutCp1252Byte(const QString &text);
