#include "Frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korcomm::protocol {

namespace {

// Slicing-by-16 tables: sixteen bytes per step. The checksum runs over every byte of every frame on both
// sides of the link, so it is the largest cost of a 4 KiB exchange.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 16; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc)
{
    crc = ~crc;
    const uint8_t *p = bytes.data();
    size_t n = bytes.size();
    while (n >= 16) {
        const uint32_t w0 = GetU32(p) ^ crc;
        const uint32_t w1 = GetU32(p + 4);
        const uint32_t w2 = GetU32(p + 8);
        const uint32_t w3 = GetU32(p + 12);
        crc = kCrc[15][w0 & 0xFF] ^ kCrc[14][(w0 >> 8) & 0xFF] ^ kCrc[13][(w0 >> 16) & 0xFF] ^ kCrc[12][w0 >> 24]
            ^ kCrc[11][w1 & 0xFF] ^ kCrc[10][(w1 >> 8) & 0xFF] ^ kCrc[9][(w1 >> 16) & 0xFF] ^ kCrc[8][w1 >> 24]
            ^ kCrc[7][w2 & 0xFF] ^ kCrc[6][(w2 >> 8) & 0xFF] ^ kCrc[5][(w2 >> 16) & 0xFF] ^ kCrc[4][w2 >> 24]
            ^ kCrc[3][w3 & 0xFF] ^ kCrc[2][(w3 >> 8) & 0xFF] ^ kCrc[1][(w3 >> 16) & 0xFF] ^ kCrc[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n-- > 0)
        crc = kCrc[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool EncodeFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    if (payload.size() > kMaxPayload)
        return false;
    const size_t start = out.size();
    out.reserve(start + kHeaderSize + payload.size() + kCrcSize);
    out.push_back(kMagic0);
    out.push_back(kMagic1);
    out.push_back(kVersion);
    out.push_back(type);
    PutU32(out, request);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    PutU32(out, Crc32(std::span<const uint8_t>(out.data() + start, out.size() - start)));
    return true;
}

std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    EncodeFrame(out, type, request, payload);
    return out;
}

void FrameDecoder::Reset()
{
    stage_ = Stage::Header;
    filled_ = 0;
    bodySize_ = 0;
    body_.clear();
    failed_ = false;
}

FrameDecoder::Result FrameDecoder::Feed(const uint8_t *data, size_t size, size_t *used)
{
    size_t taken = 0;
    Result result = Result::NeedMore;
    while (!failed_ && taken < size && result == Result::NeedMore) {
        if (stage_ == Stage::Header) {
            const size_t n = std::min(size - taken, kHeaderSize - filled_);
            std::memcpy(header_ + filled_, data + taken, n);
            filled_ += n;
            taken += n;
            // Refuse a bad magic as early as its first byte, so a desynchronised stream fails fast.
            if ((filled_ >= 1 && header_[0] != kMagic0) || (filled_ >= 2 && header_[1] != kMagic1)
                || (filled_ >= 3 && header_[2] != kVersion)) {
                failed_ = true;
                result = Result::ProtocolError;
            } else if (filled_ == kHeaderSize) {
                result = FinishHeader();
            }
        } else {
            const size_t n = std::min(size - taken, bodySize_ - filled_);
            std::memcpy(body_.data() + filled_, data + taken, n);
            filled_ += n;
            taken += n;
            if (filled_ == bodySize_)
                result = FinishBody();
        }
    }
    if (used)
        *used = taken;
    if (failed_)
        return Result::ProtocolError;
    return result;
}

FrameDecoder::Result FrameDecoder::FinishHeader()
{
    const uint32_t length = GetU32(header_ + 8);
    if (length > kMaxPayload) {
        failed_ = true;
        return Result::ProtocolError;
    }
    bodySize_ = length + kCrcSize;
    body_.resize(bodySize_);
    stage_ = Stage::Body;
    filled_ = 0;
    return Result::NeedMore;
}

FrameDecoder::Result FrameDecoder::FinishBody()
{
    const size_t length = bodySize_ - kCrcSize;
    uint32_t crc = Crc32(std::span<const uint8_t>(header_, kHeaderSize));
    crc = Crc32(std::span<const uint8_t>(body_.data(), length), crc);
    const bool intact = crc == GetU32(body_.data() + length);
    stage_ = Stage::Header;
    filled_ = 0;
    if (!intact)
        return Result::Damaged;
    frame_.type = header_[3];
    frame_.request = GetU32(header_ + 4);
    // The body becomes the payload without a copy; the next frame's body takes the old payload's room.
    body_.resize(length);
    frame_.payload.swap(body_);
    return Result::Frame;
}

} // namespace korcomm::protocol
