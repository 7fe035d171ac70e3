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
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kCrcSize = 4;
inline constexpr uint32_t kMaxPayload = 65536;
inline constexpr size_t kMaxFrame = kHeaderSize + kMaxPayload + kCrcSize;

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
    kClearUserFlash = 0x30,
    kGetParameter = 0x38,
    kSetParameter = 0x39,
    kProgress = 0x40,
    kScan = 0x50,
    kError = 0x7F,
    kReplyBit = 0x80,
};

constexpr uint8_t ReplyType(uint8_t requestType) { return static_cast<uint8_t>(requestType | kReplyBit); }

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

struct Frame {
    uint8_t type = 0;
    uint32_t request = 0;
    std::vector<uint8_t> payload;
};

// Appends one whole frame to `out`. A payload above kMaxPayload is refused (false, nothing appended).
bool EncodeFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t request, std::span<const uint8_t> payload);

// Reads frames from a byte stream in pieces of any size. The payload buffer is sized only after the
// claimed length has been checked against kMaxPayload, so a hostile length never reaches the allocator.
class FrameDecoder {
public:
    enum class Result {
        NeedMore,      // every byte given was taken; no frame is complete yet
        Frame,         // frame() holds a whole, checked frame
        Damaged,       // a frame of sane length whose CRC did not match; dropped, the stream is in step
        ProtocolError  // wrong magic, version or an oversized length: the stream cannot be trusted
    };

    // Takes bytes up to the end of the first complete frame; *used tells how many were taken.
    // After ProtocolError the decoder takes nothing more until Reset().
    Result Feed(const uint8_t *data, size_t size, size_t *used);
    const Frame &frame() const { return frame_; }
    Frame &frame() { return frame_; }
    bool failed() const { return failed_; }
    // True while part of a frame has been taken.
    bool midFrame() const { return filled_ > 0; }
    void Reset();

private:
    enum class Stage { Header, Body };
    Result FinishHeader();
    Result FinishBody();

    Stage stage_ = Stage::Header;
    uint8_t header_[kHeaderSize] = {};
    size_t filled_ = 0;     // bytes of the current stage collected so far
    size_t bodySize_ = 0;   // payload + CRC of the current frame
    std::vector<uint8_t> body_;
    Frame frame_;
    bool failed_ = false;
};

} // namespace korcomm::protocol
