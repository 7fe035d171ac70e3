// Transfer.h - what a download and the flash erase share: progress reports to the host program,
// the "process your messages" tick (status 7) at least every 50 ms, and the guard that keeps a
// second transfer from starting inside a callback.
#pragma once

#include "device/korComm2.h"
#include "korcomm/lib/Connection.h"

#include <memory>

namespace korcomm {

class TransferRun {
public:
    TransferRun(std::shared_ptr<Connection> connection, ProgressCallback callback, void *context);
    ~TransferRun();
    TransferRun(const TransferRun &) = delete;
    TransferRun &operator=(const TransferRun &) = delete;

    // Reports one status; false when the host closed the connection from inside the callback.
    bool Report(int32_t status, intptr_t value = 0);
    // Status 7 when 50 ms have passed since the last one; false as Report.
    bool Tick();
    // The next frame, waiting at most until `deadline`, ticking meanwhile.
    int32_t Await(protocol::Frame &frame, Deadline deadline);
    // Waits for the final frame of `request` (PROGRESS frames of `phase` are reported as `status`).
    int32_t AwaitFinal(uint32_t request, uint8_t replyType, int32_t progressStatus, protocol::Frame &frame);

    Connection &connection() { return *m_connection; }
    bool closed() const { return m_connection->closing; }

private:
    std::shared_ptr<Connection> m_connection;
    ProgressCallback m_callback;
    void *m_context;
    Clock::time_point m_lastTick;
    int m_lastPercent[4] = {-1, -1, -1, -1};

public:
    // Reports a percentage of status 1, 2 or 3 once per change.
    bool ReportPercent(int32_t status, int percent);
};

} // namespace korcomm
