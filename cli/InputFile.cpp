#include "cli/InputFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString InputFileProblem(const QString &path, bool emptyAllowed)
{
    const QByteArray name = QFile::encodeName(path);
    // Opened without blocking and checked on the descriptor: a FIFO given by mistake must not
    // hold the run, and what is checked is what will be read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("no such file");
        return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat st { };
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!statted)
        return QStringLiteral("cannot be read");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file (a device, FIFO or socket)");
    if (st.st_size == 0 && !emptyAllowed)
        return QStringLiteral("is empty");
    return QString();
}
