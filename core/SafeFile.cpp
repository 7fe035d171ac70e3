#include "core/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

FileOutcome Failed(FileStatus status, int error = 0)
{
    return FileOutcome{status, error ? SystemReason(error) : QString()};
}

FileStatus OpenStatus(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileStatus::NotFound;
    case EISDIR:
        return FileStatus::NotRegular;
    default:
        return FileStatus::OpenFailed;
    }
}

bool WriteAll(int fd, const char *data, qint64 size, int &error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The file a save replaces: a link's final target, so the link stays a link.
QString SaveTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString canonical = info.canonicalFilePath();
    // A dangling link: its target is created, as a plain open would.
    return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

FileIdentity IdentityOfStat(const struct stat &st)
{
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Opens `path` read-only without waiting for a FIFO's writer or a device,
// and accepts only a regular file; `identity` is the file's when opened.
int OpenRegular(const QString &path, FileOutcome &outcome, FileIdentity &identity)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        outcome = Failed(FileStatus::NotFound, ENOENT);
        return -1;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        outcome = Failed(OpenStatus(error), error);
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        outcome = Failed(FileStatus::OpenFailed, error);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        outcome = Failed(FileStatus::NotRegular);
        return -1;
    }
    // Reads of a regular file never wait; clear the flag so nothing later sees EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    identity = IdentityOfStat(st);
    outcome = FileOutcome{};
    return fd;
}

} // namespace

FileOutcome WriteFileWhole(const QString &path, const QByteArray &bytes)
{
    const QString target = SaveTarget(path);
    const QByteArray targetName = QFile::encodeName(target);
    if (targetName.isEmpty())
        return Failed(FileStatus::NotFound, ENOENT);

    struct stat old { };
    const bool replacing = ::stat(targetName.constData(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        return Failed(FileStatus::NotRegular, EISDIR);
    if (replacing && !S_ISREG(old.st_mode))
        return Failed(FileStatus::NotRegular); // a FIFO or device is never renamed away

    // A new name in the same folder, so the rename stays on one file system.
    // The kernel applies the umask to 0666, as for any new file.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = targetName + ".rz-" +
            QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        return Failed(OpenStatus(error) == FileStatus::NotFound ? FileStatus::NotFound : FileStatus::OpenFailed, error);
    }

    int error = 0;
    bool written = WriteAll(fd, bytes.constData(), bytes.size(), error);
    // The old file's permissions carry over to its replacement.
    if (written && replacing && ::fchmod(fd, old.st_mode & 07777) != 0) {
        error = errno;
        written = false;
    }
    if (written && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno; // EINVAL/EROFS: the file system cannot sync; the data is written all the same
        written = false;
    }
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written && ::rename(temporary.constData(), targetName.constData()) != 0) {
        error = errno;
        written = false;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return Failed(error == EISDIR ? FileStatus::NotRegular : FileStatus::WriteFailed, error);
    }
    return FileOutcome{};
}

FileIdentity IdentityOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st { };
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0)
        return FileIdentity{};
    return IdentityOfStat(st);
}

FileContents ReadRegularFile(const QString &path, qint64 maxBytes)
{
    FileContents contents;
    const int fd = OpenRegular(path, contents.outcome, contents.identity);
    if (fd < 0)
        return contents;
    const qint64 size = contents.identity.size;
    if (size > maxBytes) {
        ::close(fd);
        contents.outcome = Failed(FileStatus::TooLarge);
        return contents;
    }
    // The size is a hint only: a file may grow while it is read, and files of
    // /proc and /sys tell 0. Read to the end, never past the bound.
    QByteArray bytes;
    bytes.resize(qMin<qint64>(qMax<qint64>(size + 1, 4096), maxBytes + 1));
    qint64 have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have > maxBytes)
                break;
            bytes.resize(qMin<qint64>(maxBytes + 1, have * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            contents.outcome = Failed(FileStatus::ReadFailed, error);
            return contents;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    if (have > maxBytes) {
        contents.outcome = Failed(FileStatus::TooLarge);
        return contents;
    }
    bytes.truncate(have);
    contents.bytes = std::move(bytes);
    return contents;
}

FileOutcome OpenRegularFile(const QString &path, QFile &file)
{
    FileOutcome outcome;
    FileIdentity identity;
    const int fd = OpenRegular(path, outcome, identity);
    if (fd < 0)
        return outcome;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failed(FileStatus::OpenFailed);
    }
    return outcome;
}
