/*
 * Helpers that create filesystem trouble on purpose for file-loading tests. SmallDisk mounts a
 * size-limited tmpfs when running as root, can fill it to a chosen number of free bytes or remount
 * it read-only, and detaches it on destruction. FifoWatchdog starts a thread that waits either for
 * Stop or for its timeout; after a timeout it opens the FIFO for writing, which unblocks a reader
 * stuck in open(). The free functions create a FIFO, create a sparse file and check for root.
 */
#include "tests/pages/files/FileTrouble.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

SmallDisk::SmallDisk(const QString &mountPoint, qint64 bytes) : m_path(mountPoint)
{
    // Without root, m_whyNot is set and m_mounted stays false, so the destructor leaves the folder
    // alone.
    if (!IsRoot()) {
        m_whyNot = QStringLiteral("mounting a small tmpfs needs root (CI runs as root)");
        return;
    }
    QDir().mkpath(mountPoint);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_whyNot = QStringLiteral("cannot mount a tmpfs here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool SmallDisk::Fill(qint64 leave)
{
    QFile filler(m_path + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Large pieces first, then single bytes up to the very last one.
    for (qint64 piece = 4096; piece >= 1; piece /= 2) {
        const QByteArray bytes(piece, 'f');
        while (filler.write(bytes) == piece) { }
        filler.unsetError();
    }
    // Shrinking the filler by leave gives those bytes back; qMax keeps the new size from going
    // below zero.
    return filler.resize(qMax<qint64>(0, filler.size() - leave));
}

bool SmallDisk::MakeReadOnly()
{
    return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

FifoWatchdog::FifoWatchdog(const QString &fifo, int seconds) : m_fifo(fifo)
{
    m_thread = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate returns true when Stop came before the timeout, and in that case the FIFO
        // is never opened.
        if (m_stop.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stopping; }))
            return;
        // Succeeds only while a reader waits in open().
        const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            m_released = true;
            ::close(fd);
        }
    });
}

FifoWatchdog::~FifoWatchdog()
{
    Stop();
}

void FifoWatchdog::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    // The joinable check lets Stop run twice, once from released() and again from the destructor.
    if (m_thread.joinable())
        m_thread.join();
}

bool FifoWatchdog::released()
{
    // The released reader may run on before the watchdog has noted it: wait for the note.
    Stop();
    return m_released;
}

bool MakeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}

bool MakeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    // Resizing a new, empty file extends it without writing any data.
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

bool IsRoot()
{
    return ::geteuid() == 0;
}
