#include "cli/Trace.h"

#include "device/korComm2.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kShownBytes = 256;

void OnFrame(const KocTraceFrame *frame, void *user)
{
    auto *file = static_cast<std::FILE *>(user);
    if (!frame || !file)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(file, "%s.%06ldZ %s type=0x%02x request=%u size=%u", stamp, long(now.tv_nsec / 1000),
                 frame->direction == KOC_TRACE_SENT ? "sent" : "received", unsigned(frame->type),
                 unsigned(frame->request), unsigned(frame->size));
    if (frame->size > 0 && frame->payload) {
        // Download chunks would turn a firmware into megabytes of hex: their head tells enough.
        const uint32_t shown = frame->size < kShownBytes ? frame->size : kShownBytes;
        std::fputc(' ', file);
        for (uint32_t i = 0; i < shown; ++i)
            std::fprintf(file, i ? " %02x" : "%02x", unsigned(frame->payload[i]));
        if (shown < frame->size)
            std::fprintf(file, " ...");
    }
    std::fputc('\n', file);
}

} // namespace

bool FrameTrace::Start(const QString &path, QString *error)
{
    // Without O_NONBLOCK a FIFO nobody reads would hold the open forever.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno));
        return false;
    }
    // The writes themselves block again: a reader that is slow must not lose lines.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_file = ::fdopen(fd, "w");
    if (!m_file) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    koc_SetTraceCallback(&OnFrame, m_file);
    return true;
}

QString FrameTrace::Finish()
{
    if (!m_file)
        return QString();
    koc_SetTraceCallback(nullptr, nullptr);
    // A full disk or a device such as /dev/full shows only here: every line went to the buffer.
    const bool failedBefore = std::ferror(m_file) != 0;
    errno = 0;
    const bool flushed = std::fflush(m_file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(m_file) == 0;
    const int closeError = errno;
    m_file = nullptr;
    if (!failedBefore && flushed && closed)
        return QString();
    const int reason = !flushed ? flushError : !closed ? closeError : 0;
    return reason ? QString::fromLocal8Bit(std::strerror(reason)) : QStringLiteral("a write failed");
}

FrameTrace::~FrameTrace()
{
    Finish();
}
