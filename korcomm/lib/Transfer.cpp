#include "Transfer.h"

#include "Library.h"
#include "Payloads.h"

namespace korcomm {

using namespace protocol;

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(40); // status 7 comes at least every 50 ms
}

TransferRun::TransferRun(std::shared_ptr<Connection> connection, ProgressCallback callback, void *context)
    : connection_(std::move(connection)), callback_(callback), context_(context), lastTick_(Clock::now())
{
    TransferActive() = true;
    connection_->busy = true;
}

TransferRun::~TransferRun()
{
    connection_->busy = false;
    TransferActive() = false;
}

bool TransferRun::Report(int32_t status, intptr_t value)
{
    if (callback_) {
        ProgressInfo info{};
        info.status = status;
        info.context = context_;
        info.value = value;
        // The host's answer is not used: it has no way to ask for an abort in this interface.
        callback_(&info);
    }
    if (status == KOC_PROGRESS_PROCESS_EVENTS)
        lastTick_ = Clock::now();
    return !closed();
}

bool TransferRun::Tick()
{
    if (Clock::now() - lastTick_ < kTickInterval)
        return !closed();
    return Report(KOC_PROGRESS_PROCESS_EVENTS);
}

bool TransferRun::ReportPercent(int32_t status, int percent)
{
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    int &last = lastPercent_[status & 3];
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
        const Deadline slice = lastTick_ + kTickInterval;
        const int32_t r = connection_->ReadFrame(frame, slice < deadline ? slice : deadline);
        if (r != KOC_ERR_TIMEOUT || Clock::now() >= deadline)
            return r;
    }
}

int32_t TransferRun::AwaitFinal(uint32_t request, uint8_t replyType, int32_t progressStatus, Frame &frame)
{
    // Replies and PROGRESS frames here are small; on a serial line they still take their wire time.
    constexpr uint64_t kSmallFrames = 2 * (kFrameOverhead + 16);
    Deadline deadline = connection_->DeadlineFor(kSmallFrames);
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
            deadline = connection_->DeadlineFor(kSmallFrames);
            continue;
        }
        if (frame.type == kError) {
            int32_t code = KOC_ERR_GENERAL;
            ParseError(frame.payload, code);
            return code == KOC_OK ? KOC_ERR_GENERAL : code;
        }
        return frame.type == replyType ? KOC_OK : KOC_ERR_UNEXPECTED_BLOCK;
    }
}

} // namespace korcomm
