// ScriptFile.h - parameter-script files as bytes, the way the page loads and saves them.
//
// Script files are Windows-1252 text that the device library interprets; the
// page never changes their bytes. Loading goes through a fixed buffer of
// kScriptLoadBuffer bytes, of which at most kScriptLoadBuffer - 1 are read, so
// the buffer always ends in a zero byte and a longer file is cut inside it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

inline constexpr qsizetype kScriptLoadBuffer = 30000;

// The file's bytes up to its first zero byte, at most kScriptLoadBuffer - 1 of
// them; nullopt when the path is no regular file or cannot be opened or read.
std::optional<QByteArray> ReadScriptFile(const QString &path);

// Replaces the file with exactly `bytes`. The new contents go to a temporary
// file that is renamed over the old one, so a failed save (false) leaves the
// old file as it was.
bool WriteScriptFile(const QString &path, const QByteArray &bytes);
