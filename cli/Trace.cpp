#include "cli/Trace.h"

#include "device/korComm2.h"

#include <ctime>
#include <sys/time.h>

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

bool FrameTrace::Start(const QString &path)
{
    m_file = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!m_file)
        return false;
    koc_SetTraceCallback(&OnFrame, m_file);
    return true;
}

FrameTrace::~FrameTrace()
{
    if (!m_file)
        return;
    koc_SetTraceCallback(nullptr, nullptr);
    std::fclose(m_file);
}
