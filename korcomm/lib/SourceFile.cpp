#include "korcomm/lib/SourceFile.h"

#include "korcomm/protocol/Frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korcomm {

namespace {

// A mapped file that shrinks under a reader makes the system send SIGBUS to the reading thread. While a
// download holds a mapping, the library's handler turns that signal into a failed read of the thread
// that was reading; any other SIGBUS goes on to whatever handled it before.

// The landing of this thread's guarded read, if one runs. Initial-exec: the handler reads it with no
// call into the dynamic loader.
thread_local sigjmp_buf *t_landing __attribute__((tls_model("initial-exec"))) = nullptr;

std::mutex g_guardMutex;
int g_guardUsers = 0;
struct sigaction g_previous { };

extern "C" void OnBusError(int signal, siginfo_t *info, void *context)
{
    if (sigjmp_buf *landing = t_landing) {
        t_landing = nullptr;
        siglongjmp(*landing, 1);
    }
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action ends the process, as it would have without the guard: the signal comes again
    // when this returns (raised, or the faulting access repeated).
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void HoldGuard()
{
    std::lock_guard lock(g_guardMutex);
    if (g_guardUsers++ > 0)
        return;
    struct sigaction guard { };
    guard.sa_sigaction = OnBusError;
    guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGBUS, &guard, &g_previous);
}

void ReleaseGuard()
{
    std::lock_guard lock(g_guardMutex);
    if (--g_guardUsers > 0)
        return;
    // A handler the host set meanwhile stays.
    struct sigaction current { };
    if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnBusError)
        ::sigaction(SIGBUS, &g_previous, nullptr);
}

// The CRC-32 of mapped bytes; false when the file no longer holds them.
bool GuardedCrc(const uint8_t *data, size_t n, uint32_t &crc)
{
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0) {
        // The jump leaves SIGBUS blocked, as it was inside the handler.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        return false;
    }
    t_landing = &landing;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    crc = protocol::Crc32(std::span<const uint8_t>(data, n));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_landing = nullptr;
    return true;
}

} // namespace

SourceFile::~SourceFile()
{
    if (m_map)
        ::munmap(const_cast<uint8_t *>(m_map), static_cast<size_t>(m_size));
    if (m_guarded)
        ReleaseGuard();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SourceFile::Open(const char *name)
{
    // A relative name is resolved against the current directory, where the host's file dialog left it.
    m_fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st { };
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    m_size = static_cast<uint64_t>(st.st_size);
    if (m_access == Access::Mapped && m_size > 0 && m_size <= SIZE_MAX) {
        void *map = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
        // A file system that maps no files is read piece by piece instead.
        if (map != MAP_FAILED) {
            m_map = static_cast<const uint8_t *>(map);
            ::madvise(map, static_cast<size_t>(m_size), MADV_SEQUENTIAL);
            HoldGuard();
            m_guarded = true;
        }
    }
    return true;
}

bool SourceFile::ReadAt(uint64_t offset, uint8_t *out, size_t n) const
{
    while (n > 0) {
        const ssize_t got = ::pread(m_fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool SourceFile::Piece(uint64_t offset, size_t n, std::span<const uint8_t> &out, uint32_t &crc)
{
    if (offset > m_size || n > m_size - offset)
        return false;
    if (m_map) {
        if (!GuardedCrc(m_map + offset, n, crc))
            return false;
        out = std::span<const uint8_t>(m_map + offset, n);
        return true;
    }
    if (m_piece.size() < n)
        m_piece.resize(n);
    if (!ReadAt(offset, m_piece.data(), n))
        return false;
    out = std::span<const uint8_t>(m_piece.data(), n);
    crc = protocol::Crc32(out);
    return true;
}

void SourceFile::Release(uint64_t offset)
{
    // In steps of a few MiB: a step costs a system call.
    constexpr uint64_t kStep = 8u << 20;
    if (!m_map || offset < m_released + kStep)
        return;
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t end = std::min(offset, m_size) / page * page;
    if (end <= m_released)
        return;
    ::madvise(const_cast<uint8_t *>(m_map + m_released), static_cast<size_t>(end - m_released), MADV_DONTNEED);
    m_released = end;
}

} // namespace korcomm
