// FileTrouble.h - the troubles a file meets on a user's machine, made on purpose.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A small tmpfs of its own, mounted on a folder (root only). A test that
// needs one skips with whyNot() when it cannot be had.
class SmallDisk {
public:
    SmallDisk(const QString &mountPoint, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    const QString &whyNot() const { return m_whyNot; }

    // Writes a filler file until not one byte more fits, then gives `leave`
    // bytes back: a writer gets that far and fails on the page after.
    bool Fill(qint64 leave);
    // Makes the whole disk read-only: no right of any user can write there.
    bool MakeReadOnly();

private:
    QString m_path;
    bool m_mounted = false;
    QString m_whyNot;
};

// Opens the FIFO for writing if a reader still waits on it after `seconds`,
// so a loader that blocks in open() fails its test instead of hanging it.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString &fifo, int seconds = 10);
    ~FifoWatchdog();
    // Ends the watch; true when the loader was found blocked and had to be released.
    bool released();

private:
    void Stop();

    QString m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

bool MakeFifo(const QString &path);
bool MakeSparseFile(const QString &path, qint64 size);
bool IsRoot();
