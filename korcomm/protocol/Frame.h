// Frame.h - the frames of the korComm wire protocol (korcomm/PROTOCOL.md): constants, CRC-32,
// an encoder and an incremental decoder. No I/O: the library's transports and the emulator feed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korcomm::protocol {

inline constexpr uint8_t kMagic0 = 0x4B; // 'K'
inline constexpr uint8_t kMagic1 = 0x43; // 'C'
inline constexpr uint8_t kVersion = 2;
inline constexpr uint8_t kOldVersion = 1; // 12-byte header, one CRC at the end
inline constexpr size_t kHeaderSize = 16; // magic, version, type, request, length, header CRC
inline constexpr size_t kOldHeaderSize = 12;
inline constexpr size_t kCrcSize = 4;
inline constexpr uint32_t kMaxPayload = 65536;
inline constexpr size_t kFrameOverhead = kHeaderSize + kCrcSize;
inline constexpr size_t kMaxFrame = kFrameOverhead + kMaxPayload;

enum MessageType : uint8_t {
    kHello = 0x01,
    kGetIdentity = 0x02,
    kGetHardwareOptions = 0x03,
    kGetLicenceLength = 0x04,
    kGetLicence = 0x05,
    kSend = 0x10,
    kDownloadBegin = 0x20,
    kDownloadChunk = 0x21,
    kDownloadEnd = 0x22,
    kDownloadStatus = 0x23,
    kClearUserFlash = 0x30,
    kGetParameter = 0x38,
    kSetParameter = 0x39,
    kProgress = 0x40,
    kScan = 0x50,
    kError = 0x7F,
    kReplyBit = 0x80,
};

constexpr uint8_t ReplyType(uint8_t requestType)
{
    return static_cast<uint8_t>(requestType | kReplyBit);
}

// CRC-32 of IEEE 802.3 / gzip; `crc` continues an earlier value (0 to start).
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
// The CRC-32 of A followed by B from the CRC of A, the CRC of B and the length of B, without the bytes.
// Since the sum is an exclusive or, Crc32Combine(Crc32(A), Crc32(AB), |B|) gives the CRC of B alone.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

struct Frame {
    uint8_t type = 0;
    uint32_t request = 0;
    std::vector<uint8_t> payload;
};

// Appends one whole frame to `out`. A payload above kMaxPayload is refused (false, nothing appended).
bool EncodeFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t request, std::span<const uint8_t> payload);

// Encoding in place: StartFrame appends a header and room for `payloadSize` bytes (at most kMaxPayload)
// and returns the offset of the payload in `out`; the caller writes the payload there and calls SealFrame,
// which appends the payload CRC. Saves the copy of a payload built elsewhere.
size_t StartFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, size_t payloadSize);
void SealFrame(std::vector<uint8_t> &out, size_t payloadOffset);
// The same on a buffer the caller keeps: PutHeader writes the 16 header bytes at `out`, the payload
// follows them; PutPayloadCrc writes the payload's CRC behind its `size` bytes.
void PutHeader(uint8_t *out, uint8_t type, uint32_t request, size_t payloadSize);
void PutPayloadCrc(uint8_t *payload, size_t size);
// Writes a payload CRC the caller has worked out already (Crc32 of the `size` bytes at `payload`).
void PutPayloadCrc(uint8_t *payload, size_t size, uint32_t crc);
// The header CRC again, for whoever changes a header field after encoding (the emulator's faults).
void ResealHeader(uint8_t *header);

// A version-1 ERROR frame: all a device says to a peer of the old version.
std::vector<uint8_t> EncodeOldVersionError(uint32_t request, int32_t code);

// Reads frames from a byte stream in pieces of any size. The payload buffer is sized only after the
// header, its claimed length included, has passed its own CRC and the kMaxPayload bound, so neither a
// hostile nor a damaged length reaches the allocator or holds the reader.
class FrameDecoder {
public:
    enum class Mode {
        Stream, // a socket: a bad header is a protocol error
        Line    // a serial line: skip to the next frame start, look inside a damaged frame again
    };
    explicit FrameDecoder(Mode mode = Mode::Stream, bool answerOldVersion = false)
        : m_mode(mode), m_answerOldVersion(answerOldVersion)
    {
    }

    enum class Result {
        NeedMore,     // every byte given was taken; no frame is complete yet
        Frame,        // frame() holds a whole, checked frame
        Damaged,      // a frame with a sound header whose payload CRC did not match; dropped
        OldVersion,   // a whole version-1 frame was skipped; frame() holds its type and request number
        ProtocolError // Stream mode: a bad header, the stream cannot be trusted
    };

    // Takes bytes up to the end of the first complete frame; *used tells how many were taken. In Line
    // mode a result can come from bytes taken earlier (a damaged frame is searched again), so callers
    // feed until NeedMore, with no input at all when pending() says so.
    // After ProtocolError the decoder takes nothing more until Reset().
    Result Feed(const uint8_t *data, size_t size, size_t *used);
    const Frame &frame() const { return m_frame; }
    // In place (Stream mode only): a payload that lies whole in the bytes given to Feed is checked there
    // and not copied; payload() points at it until those bytes are given up, and frame().payload stays
    // empty. A payload that came in pieces is copied as before. Readers that go on to copy the payload
    // (into a record, a firmware image) spare the decoder's copy this way.
    void SetInPlace(bool on) { m_inPlace = on && m_mode == Mode::Stream; }
    // The last frame's payload, wherever it lies.
    std::span<const uint8_t> payload() const { return m_viewed ? m_view : std::span<const uint8_t>(m_frame.payload); }
    // Moves the last frame's payload to `out`: a copy from the caller's bytes, else a swap of buffers
    // (`out`'s room becomes the decoder's for a later frame, so a reader that keeps its vector
    // allocates nothing per frame).
    void TakePayload(std::vector<uint8_t> &out);
    // The checked CRC-32 of the last frame's payload (a body that arrives is checked whole anyway;
    // a reader that needs the CRC of a part derives it with Crc32Combine).
    uint32_t payloadCrc() const { return m_payloadCrc; }
    Frame &frame() { return m_frame; }
    bool failed() const { return m_failed; }
    // True while part of a frame has been taken.
    bool midFrame() const { return m_filled > 0 || m_stage != Stage::Header; }
    // Bytes taken earlier that are still to be searched (Line mode, after a damaged frame).
    bool pending() const { return m_replayPos < m_replay.size(); }
    // Bytes still missing from the frame begun (0 before a header is whole).
    size_t bodyRemaining() const { return m_stage == Stage::Header ? 0 : m_bodySize - m_filled; }
    // The line fell silent inside a frame: the partial frame goes. In Line mode its bytes after the
    // first (after the header once that checked out) are searched again for a frame start, as after a
    // damaged frame: a whole request may have arrived inside what was taken for a longer frame. Callers
    // then feed until NeedMore as pending() says.
    void DropPartial();
    // Bytes skipped in Line mode because they were no frame start, bad headers or silence-cut frames.
    uint64_t skipped() const { return m_skipped; }
    void Reset();

private:
    // On a serial line a version-1 header is not trusted for its length (it has no CRC of its own): the
    // frame decoder treats it as a bad header and goes on looking for our frames, while this scanner
    // watches the same bytes and reports a version-1 frame only once it is whole and its CRC checks.
    class OldFrameScan {
    public:
        // Takes up to n bytes; stops after the byte that completes a checked version-1 frame and sets
        // *complete then.
        size_t Take(const uint8_t *data, size_t n, bool *complete);
        void Reset() { m_filled = 0, m_collecting = false; }
        uint8_t type() const { return m_header[3]; }
        uint32_t request() const;

    private:
        void Shift();
        uint8_t m_header[kOldHeaderSize] = {};
        size_t m_filled = 0;
        bool m_collecting = false;
        uint32_t m_length = 0;
        uint32_t m_seen = 0; // payload and CRC bytes collected
        uint32_t m_crc = 0;
        uint8_t m_tail[kCrcSize] = {};
    };

    enum class Stage { Header, Body, SkipOld };
    Result Step(const uint8_t *data, size_t size, size_t *used);
    // Passes header-stage bytes that arrived fresh from the line to the version-1 scanner; returns how
    // many of the n bytes to take now (fewer when a version-1 frame completes among them).
    size_t ScanOld(const uint8_t *data, size_t n, bool *oldComplete);
    bool ScansOld() const { return m_mode == Mode::Line && m_answerOldVersion; }
    Result CheckHeader(size_t headerSize);
    Result FinishBody();
    void Resync(size_t from);

    Mode m_mode;
    bool m_answerOldVersion;
    bool m_inPlace = false;
    const uint8_t *m_inPlaceBody = nullptr; // the current body, when it lies whole in the bytes given
    bool m_viewed = false;                  // the last frame's payload is m_view, not m_frame.payload
    std::span<const uint8_t> m_view;
    Stage m_stage = Stage::Header;
    uint8_t m_header[kHeaderSize] = {};
    size_t m_filled = 0;   // bytes of the current stage collected so far
    size_t m_bodySize = 0; // payload + CRC of the current frame
    std::vector<uint8_t> m_body;
    std::vector<uint8_t> m_replay;
    size_t m_replayPos = 0;
    Frame m_frame;
    uint32_t m_payloadCrc = 0;
    bool m_failed = false;
    uint64_t m_skipped = 0;
    bool m_fresh = false; // Step reads bytes new from the line, not ones searched again
    OldFrameScan m_old;
};

} // namespace korcomm::protocol
