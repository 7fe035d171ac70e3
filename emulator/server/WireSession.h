// One client's conversation with the emulated interface over the wire
// protocol (korcomm/PROTOCOL.md): frames in, answers out, faults applied.
// No sockets here; the server moves the bytes and says what time it is.
#pragma once

#include "emulator/model/Device.h"
#include "emulator/model/Transfer.h"
#include "emulator/server/Faults.h"
#include "korcomm/protocol/Frame.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace vuplus {

class WireSession {
public:
    // serialLine: a pty, where a broken stream is resynchronised instead of closed.
    WireSession(Device &device, const Faults &faults, bool serialLine);
    ~WireSession();
    WireSession(const WireSession &) = delete;
    WireSession &operator=(const WireSession &) = delete;

    enum class Verdict { kKeep, kDrop };
    // Takes bytes from the client. kDrop: the stream cannot be trusted any more.
    Verdict Feed(const uint8_t *data, size_t n, uint64_t nowMs);

    // Moves the bytes due by nowMs to out (cut at the drop-after-bytes limit).
    void TakeDue(uint64_t nowMs, std::vector<uint8_t> &out);
    std::optional<uint64_t> NextDue() const;
    // Bytes made but not yet taken, and forgetting them (a line nobody listens to).
    size_t Backlog() const { return m_outBytes.size() - m_outHead; }
    void DiscardBacklog();
    // True once everything due has gone and the connection is to be closed.
    bool CloseAfterFlush() const { return m_closeAfterFlush && m_pendingHead == m_pending.size(); }

    // True while part of a frame has arrived.
    bool MidFrame() const { return m_decoder.midFrame(); }
    // The line fell silent inside a frame: the partial frame goes, and a request that arrived inside
    // what was taken for it is found and answered (serial lines only).
    void LineSilent(uint64_t nowMs);

    // Frames of the wire protocol handled so far, and greetings among them.
    uint32_t framesReceived() const { return m_framesReceived; }
    uint32_t greetings() const { return m_greetings; }

    // Timing of the simulated erasing and programming steps. Programming follows a transfer the
    // host already waited for, so its steps are short: the bar still moves, the call is not drawn out.
    static constexpr uint64_t kStepMs = 25;
    static constexpr uint64_t kProgramStepMs = 2;
    static constexpr uint32_t kDownloadWindow = 8;
    static constexpr uint32_t kChunkMax = 32768;

private:
    void Restart();
    // A transfer that ended gives the interface free for other connections.
    void ReleaseTransferIfEnded();
    void Handle(const korcomm::protocol::Frame &frame, uint64_t nowMs);
    void HandleHello(uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void HandleSend(uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void HandleDownloadBegin(uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void HandleDownloadChunk(uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void HandleDownloadEnd(uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void HandleClearUserFlash(uint32_t request, uint64_t nowMs);
    void HandleDownloadStatus(uint32_t request, uint64_t nowMs);
    void AnswerOldVersion(uint32_t request, uint64_t nowMs);
    // A frame is encoded in place at the end of the outbox: BeginFrame gives room for the payload,
    // EndFrame seals it and applies the faults. Nothing is allocated once the outbox has grown.
    uint8_t *BeginFrame(uint8_t type, uint32_t request, size_t payloadSize);
    // The same with the payload's parts given: they are appended, not written into zeroed room.
    void BeginFrame(uint8_t type, uint32_t request, std::initializer_list<std::span<const uint8_t>> parts);
    // What every frame begins with: the faults that drop it or change its request number, the line
    // noise before it. Returns the request number to put in its header.
    uint32_t OpenFrame(uint32_t request);
    void EndFrame(uint64_t dueMs);
    void Queue(uint8_t type, uint32_t request, std::span<const uint8_t> payload, uint64_t dueMs);
    void Reply(uint8_t requestType, uint32_t request, std::span<const uint8_t> payload, uint64_t nowMs);
    void Error(uint32_t request, int32_t code, uint64_t nowMs);
    // A reply (or ERROR) whose payload is one u32, encoded in place.
    void ReplyU32(uint8_t type, uint32_t request, uint32_t value, uint64_t nowMs);

    struct Pending {
        uint64_t dueMs;
        size_t end; // where its bytes end in m_outBytes
    };

    Device &m_device;
    const Faults &m_faults;
    const bool m_serialLine;
    korcomm::protocol::FrameDecoder m_decoder;
    bool m_helloDone = false;
    Session m_model;
    Transfer m_transfer;
    uint32_t m_chunkReplies = 0;
    // The outbox: frames in the order made, their bytes one after the other.
    std::vector<uint8_t> m_outBytes;
    size_t m_outHead = 0;
    std::vector<Pending> m_pending;
    size_t m_pendingHead = 0;
    size_t m_frameStart = 0; // of the frame being encoded
    size_t m_framePayload = 0;
    size_t m_headerAt = 0;
    bool m_frameDropped = false; // the frame being encoded is not to be sent (a fault)
    bool m_brokenOff = false;    // a socket whose link broke off inside a frame: nothing more is sent
    uint64_t m_lastDueMs = 0;
    vuplus::Reply m_answer; // the device's answer to a SEND, kept to reuse its room
    uint32_t m_framesQueued = 0;
    uint32_t m_framesReceived = 0;
    uint32_t m_greetings = 0;
    uint64_t m_bytesSent = 0;
    bool m_closeAfterFlush = false;
    bool m_muted = false;
};

} // namespace vuplus
