// InputFile.h - the files a command reads, checked before the interface is touched, so that a
// wrong file is told as one (exit 6) and never as a device's refusal.
#pragma once

#include <QString>

// Empty when `path` names a readable regular file (with at least one byte unless `emptyAllowed`);
// else what is wrong with it, in words ("is empty", "is a folder", "cannot be read: Permission denied").
QString InputFileProblem(const QString &path, bool emptyAllowed = false);
