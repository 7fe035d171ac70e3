/*
 * Lets a transfer report progress to the host and wait for device frames. Constructing a
 * TransferRun marks the connection busy and the library's transfer flag active, and the destructor
 * clears both, so the object's lifetime brackets the transfer. Await reads frames in short slices
 * so that Tick can send the process-events status between reads. AwaitFinal builds on Await to
 * wait for the final reply of one request.
 */
#include "korcomm/lib/Transfer.h"

#include "korcomm/lib/Library.h"
#include "korcomm/protocol/Payloads.h"

namespace korcomm {

using namespace protocol;

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(40); // status 7 comes at least every 50 ms
}

TransferRun::TransferRun(std::shared_ptr<Connection> connection, ProgressCallback callback, void *context)
    : m_connection(std::move(connection)), m_callback(callback), m_context(context), m_lastTick(Clock::now())
{
    TransferActive() = true;
    // While set, the script device in Script.cpp refuses parameter steps on this handle.
    m_connection->busy = true;
}

TransferRun::~TransferRun()
{
    m_connection->busy = false;
    TransferActive() = false;
}

bool TransferRun::Report(int32_t status, intptr_t value)
{
    if (m_callback) {
        ProgressInfo info{};
        info.status = status;
        info.context = m_context;
        info.value = value;
        // The host's answer is not used: it has no way to ask for an abort in this interface.
        m_callback(&info);
    }
    if (status == KOC_PROGRESS_PROCESS_EVENTS)
        m_lastTick = Clock::now();
    // False once the connection is closing, which the host can cause from inside the callback.
    return !closed();
}

bool TransferRun::Tick()
{
    if (Clock::now() - m_lastTick < kTickInterval)
        return !closed();
    return Report(KOC_PROGRESS_PROCESS_EVENTS);
}

bool TransferRun::ReportPercent(int32_t status, int percent)
{
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    // The low two bits pick the slot, so statuses 1, 2 and 3 each remember their own last value;
    // the initial -1 lets a first report of 0 through.
    int &last = m_lastPercent[status & 3];
    if (last == percent)
        return !closed();
    last = percent;
    return Report(status, percent);
}

int32_t TransferRun::Await(Frame &frame, Deadline deadline)
{
    for (;;) {
        if (!Tick())
            return KOC_ERR_CONNECTION_LOST;
        // The slice ends when the next tick is due, or at the deadline if that is sooner. For
        // example, with the last tick at 0 ms and the deadline at 100 ms, reads end at 40 and 80
        // ms with ticks between them, and the last read runs to 100 ms.
        const Deadline slice = m_lastTick + kTickInterval;
        const int32_t r = m_connection->ReadFrame(frame, slice < deadline ? slice : deadline);
        // A timeout before the deadline only means the slice ended.
        if (r != KOC_ERR_TIMEOUT || Clock::now() >= deadline)
            return r;
    }
}

int32_t TransferRun::AwaitFinal(uint32_t request, uint8_t replyType, int32_t progressStatus, Frame &frame)
{
    // Replies and PROGRESS frames here are small; on a serial line they still take their wire time.
    constexpr uint64_t kSmallFrames = 2 * (kFrameOverhead + 16);
    Deadline deadline = m_connection->DeadlineFor(kSmallFrames);
    for (;;) {
        const int32_t r = Await(frame, deadline);
        if (r != KOC_OK)
            return r;
        if (frame.request != request)
            return KOC_ERR_UNEXPECTED_BLOCK;
        if (frame.type == kProgress) {
            Progress p;
            if (ParseProgress(frame.payload, p) && !ReportPercent(progressStatus, p.percent))
                return KOC_ERR_CONNECTION_LOST;
            // Each PROGRESS frame renews the deadline, so a long device operation is waited for as
            // long as progress keeps coming.
            deadline = m_connection->DeadlineFor(kSmallFrames);
            continue;
        }
        if (frame.type == kError) {
            int32_t code = KOC_ERR_GENERAL;
            ParseError(frame.payload, code);
            // An error frame that yields no code, or a code of OK, still ends the request as a
            // failure.
            return code == KOC_OK ? KOC_ERR_GENERAL : code;
        }
        return frame.type == replyType ? KOC_OK : KOC_ERR_UNEXPECTED_BLOCK;
    }
}

} // namespace korcomm
