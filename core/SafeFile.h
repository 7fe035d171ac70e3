// SafeFile.h - how every file the tool writes or reads from a user's path is
// written and opened.
//
// Writing: the bytes go to a new file next to the target, are written with
// write(2) itself (no buffer that could hold back a failure such as a full
// disk until it is too late to keep the old file), synced and closed with
// every result checked; only then is the new file renamed over the old one.
// On any failure the new file is removed and the old file stays byte for byte
// as it was.
//
// Reading: a path chosen in a dialog or remembered from a past session may
// name a FIFO, a device, a directory or a file far larger than anything the
// tool reads. The file is opened without blocking, checked on the open
// descriptor (so nothing can be swapped in between) and read only when it is
// a regular file within the caller's bound.
#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// What went wrong, so a page can choose its words; `reason` is the system's
// text ("No space left on device"), empty when there is none.
enum class FileStatus {
    Ok,
    NotFound,    // no such file (also a file that vanished)
    NotRegular,  // a directory, FIFO, device or socket
    TooLarge,    // larger than the bound
    OpenFailed,  // exists but cannot be opened (permissions ...)
    ReadFailed,  // opened, but a read failed
    WriteFailed, // the new contents could not be written whole (disk full ...)
};

struct FileOutcome {
    FileStatus status = FileStatus::Ok;
    QString reason;
    bool ok() const { return status == FileStatus::Ok; }
};

// Replaces the file at `path` with exactly `bytes`, or leaves it untouched
// and says why. A symbolic link is followed: the file it names is replaced.
FileOutcome WriteFileWhole(const QString &path, const QByteArray &bytes);

// Bounds of the loaders: a macro of 10,000 lines is about 300 KB, a parameter
// script a few KB; anything larger is not one of them.
inline constexpr qint64 kMaxMacroFileSize = 16 * 1024 * 1024;
inline constexpr qint64 kMaxScriptFileSize = 16 * 1024 * 1024;

// Which file, in which state: a file replaced by a rename has another inode,
// one changed in place another size or time stamp.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The identity of whatever `path` names now; size -1 when nothing is there.
FileIdentity IdentityOf(const QString &path);

struct FileContents {
    FileOutcome outcome;
    QByteArray bytes;      // the whole file when outcome.ok()
    FileIdentity identity; // of the file as opened
};

// Reads the whole regular file at `path` if it holds at most `maxBytes`.
FileContents ReadRegularFile(const QString &path, qint64 maxBytes);

// Opens the regular file at `path` for reading into `file` (which then owns
// the descriptor); anything else is refused without blocking.
FileOutcome OpenRegularFile(const QString &path, QFile &file);
