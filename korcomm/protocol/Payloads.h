// Payloads.h - builders and bounds-checked parsers of the payloads of korcomm/PROTOCOL.md.
// Every parser takes the payload exactly as a frame carried it and says false on any size mismatch.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korcomm/protocol/Frame.h"

namespace korcomm::protocol {

inline constexpr size_t kIdentitySize = 656;
inline constexpr size_t kHardwareOptionsSize = 44;
inline constexpr size_t kSendDataMax = 4096;
inline constexpr size_t kDownloadNameMax = 255;
inline constexpr uint32_t kWindowMax = 64;
inline constexpr size_t kChunkHeaderSize = 8; // u32 offset, u8 flags, u8 0, u16 0
inline constexpr uint32_t kChunkDataMax = kMaxPayload - kChunkHeaderSize;
inline constexpr uint8_t kChunkAcknowledge = 0x01; // chunk flag: answer with the bytes taken
// The largest SEND reply a frame carries: count, 4096 data bytes, two trailer bytes.
inline constexpr size_t kSendReplyFrameMax = kFrameOverhead + 4 + kSendDataMax + 2;

// Little-endian writer over a growing byte vector.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t> &out) : m_out(out) { }
    ByteWriter &u8(uint8_t v)
    {
        m_out.push_back(v);
        return *this;
    }
    ByteWriter &u16(uint16_t v)
    {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        m_out.insert(m_out.end(), b, b + 2);
        return *this;
    }
    ByteWriter &u32(uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        m_out.insert(m_out.end(), b, b + 4);
        return *this;
    }
    ByteWriter &bytes(std::span<const uint8_t> v)
    {
        m_out.insert(m_out.end(), v.begin(), v.end());
        return *this;
    }

private:
    std::vector<uint8_t> &m_out;
};

// Little-endian reader that never reads past its span; every getter says false when the bytes run out.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> in) : m_in(in) { }
    bool u8(uint8_t &v);
    bool u16(uint16_t &v);
    bool u32(uint32_t &v);
    bool bytes(size_t n, std::span<const uint8_t> &v);
    size_t remaining() const { return m_in.size() - m_pos; }
    bool atEnd() const { return m_pos == m_in.size(); }

private:
    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
};

struct HelloRequest {
    uint8_t lowest = kVersion;
    uint8_t highest = kVersion;
};
struct HelloReply {
    uint8_t version = kVersion;
    uint32_t serialNumber = 0;
    uint32_t maxPayload = kMaxPayload;
};
struct LicenceRequest {
    uint32_t offset = 0;
    uint32_t count = 0;
};
struct SendReply {
    std::span<const uint8_t> data; // as carried, possibly more than 4096 bytes
    uint8_t trailer[2] = {0, 0};
};
struct DownloadBegin {
    uint8_t kind = 1;   // 1 binary, 2 XML
    uint8_t target = 0; // 0 binary; 1 RAM, 2 flash, 4 co-CPU
    uint32_t totalSize = 0;
    std::string name; // base name, cp1252 bytes
};
struct DownloadBeginReply {
    uint32_t window = 8;
    uint32_t chunkMax = 32768;
};
struct DownloadChunk {
    uint32_t offset = 0;
    uint8_t flags = 0;
    std::span<const uint8_t> data;
};
struct Progress {
    uint8_t phase = 0; // 2 programming, 3 erase
    uint8_t percent = 0;
};
struct SetParameter {
    uint16_t id = 0;
    uint32_t value = 0;
};
struct ScanAnswer {
    uint32_t serialNumber = 0;
    uint16_t tcpPort = 0;
};

std::vector<uint8_t> BuildHelloRequest(const HelloRequest &m);
bool ParseHelloRequest(std::span<const uint8_t> p, HelloRequest &m);
std::vector<uint8_t> BuildHelloReply(const HelloReply &m);
bool ParseHelloReply(std::span<const uint8_t> p, HelloReply &m);

std::vector<uint8_t> BuildU32(uint32_t v); // GET_LICENCE_LENGTH, chunk acknowledgement, DOWNLOAD_END both ways
bool ParseU32(std::span<const uint8_t> p, uint32_t &v);
std::vector<uint8_t> BuildError(int32_t code);
bool ParseError(std::span<const uint8_t> p, int32_t &code);

std::vector<uint8_t> BuildLicenceRequest(const LicenceRequest &m);
bool ParseLicenceRequest(std::span<const uint8_t> p, LicenceRequest &m);

// SEND request: the data bytes themselves (1..4096).
bool ValidSendData(std::span<const uint8_t> p);
std::vector<uint8_t> BuildSendReply(std::span<const uint8_t> data, uint8_t trailer0, uint8_t trailer1);
// A reply whose count disagrees with its length is refused; a count above 4096 is accepted here
// (the library decides what to do with it).
bool ParseSendReply(std::span<const uint8_t> p, SendReply &m);

std::vector<uint8_t> BuildDownloadBegin(const DownloadBegin &m);
bool ParseDownloadBegin(std::span<const uint8_t> p, DownloadBegin &m);
std::vector<uint8_t> BuildDownloadBeginReply(const DownloadBeginReply &m);
bool ParseDownloadBeginReply(std::span<const uint8_t> p, DownloadBeginReply &m);
// Writes a chunk's 8 leading bytes; the data follows them (the download reads the file straight behind).
void PutDownloadChunkHeader(uint8_t *out, uint32_t offset, uint8_t flags);
void AppendDownloadChunk(std::vector<uint8_t> &out, uint32_t offset, uint8_t flags, std::span<const uint8_t> data);
bool ParseDownloadChunk(std::span<const uint8_t> p, DownloadChunk &m);

std::vector<uint8_t> BuildProgress(const Progress &m);
bool ParseProgress(std::span<const uint8_t> p, Progress &m);

std::vector<uint8_t> BuildGetParameter(uint16_t id);
bool ParseGetParameter(std::span<const uint8_t> p, uint16_t &id);
std::vector<uint8_t> BuildSetParameter(const SetParameter &m);
bool ParseSetParameter(std::span<const uint8_t> p, SetParameter &m);

std::vector<uint8_t> BuildScanAnswer(const ScanAnswer &m);
bool ParseScanAnswer(std::span<const uint8_t> p, ScanAnswer &m);

// The short ([n][data], n 1..255) and long ([0][n hi][n lo][data], n 1..4096) SendBlock forms.
// Returns the data bytes of a valid block; `available` bounds how far the block may be read when known
// (SIZE_MAX when the caller only has a pointer).
bool SendBlockData(const uint8_t *block, size_t available, std::span<const uint8_t> &data);

} // namespace korcomm::protocol
