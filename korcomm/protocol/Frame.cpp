#include "korcomm/protocol/Frame.h"

#include <algorithm>
#include <cstring>
#include <isa-l/crc.h>

namespace korcomm::protocol {

namespace {

uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SetU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

#if defined(__x86_64__) || defined(__i386__)
// ISA-L's widest CRC routine (AVX-512, taken from 256 bytes up) returns with the upper halves of the
// vector registers in use. Until something clears them, every later SSE instruction - memcpy, memset,
// the kernel entry's own - runs in a slower mode on many processors: a few hundred nanoseconds per
// exchange. vzeroupper is an AVX instruction, so it is issued only where the processor has AVX.
const bool g_clearUpperVectors = [] {
    __builtin_cpu_init(); // this may run before the compiler's own start-up code has looked
    return __builtin_cpu_supports("avx") != 0;
}();

inline void ClearUpperVectors()
{
    if (g_clearUpperVectors)
        asm volatile("vzeroupper" ::: "memory");
}
#else
inline void ClearUpperVectors()
{
}
#endif

} // namespace

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc)
{
    // ISA-L's carry-less-multiply CRC: the same reflected CRC-32 as gzip, with the same inversion
    // before and after, so values chain exactly like the table-driven form did. It runs over every byte
    // of every frame on both sides and over every file downloaded.
    crc = crc32_gzip_refl(crc, bytes.data(), bytes.size());
    ClearUpperVectors();
    return crc;
}

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320; // reflected

// a * b modulo the CRC polynomial, both in the reflected bit order (x^0 is the top bit).
uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0 && a != 0; m >>= 1) {
        if (a & m) {
            product ^= b;
            a &= ~m;
        }
        b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

struct PowerTable {
    uint32_t x2n[64]; // x^(2^n) modulo the polynomial
    PowerTable()
    {
        uint32_t p = 1u << 30; // x^1
        for (uint32_t &entry : x2n) {
            entry = p;
            p = MultiplyModP(p, p);
        }
    }
};

// x^(8 * bytes) modulo the polynomial.
uint32_t ShiftBytes(uint64_t bytes)
{
    static const PowerTable table;
    uint32_t p = 1u << 31; // x^0
    for (unsigned k = 3; bytes != 0 && k < 64; bytes >>= 1, ++k)
        if (bytes & 1)
            p = MultiplyModP(table.x2n[k], p);
    return p;
}

} // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB)
{
    // The inversions before and after cancel out in the sum; what is left is A's CRC moved past B's bytes.
    // Chunks of one size come in a row: their shift is worked out once.
    thread_local uint64_t lastLength = 0;
    thread_local uint32_t lastShift = 1u << 31;
    if (lengthB != lastLength) {
        lastShift = ShiftBytes(lengthB);
        lastLength = lengthB;
    }
    return MultiplyModP(lastShift, crcA) ^ crcB;
}

void PutHeader(uint8_t *h, uint8_t type, uint32_t request, size_t payloadSize)
{
    h[0] = kMagic0;
    h[1] = kMagic1;
    h[2] = kVersion;
    h[3] = type;
    SetU32(h + 4, request);
    SetU32(h + 8, static_cast<uint32_t>(payloadSize));
    ResealHeader(h);
}

void PutPayloadCrc(uint8_t *payload, size_t size)
{
    SetU32(payload + size, Crc32(std::span<const uint8_t>(payload, size)));
}

void PutPayloadCrc(uint8_t *payload, size_t size, uint32_t crc)
{
    SetU32(payload + size, crc);
}

size_t StartFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, size_t payloadSize)
{
    const size_t start = out.size();
    out.resize(start + kHeaderSize + payloadSize);
    PutHeader(out.data() + start, type, request, payloadSize);
    return start + kHeaderSize;
}

void SealFrame(std::vector<uint8_t> &out, size_t payloadOffset)
{
    const uint32_t crc = Crc32(std::span<const uint8_t>(out.data() + payloadOffset, out.size() - payloadOffset));
    const size_t at = out.size();
    out.resize(at + kCrcSize);
    SetU32(out.data() + at, crc);
}

void ResealHeader(uint8_t *header)
{
    SetU32(header + 12, Crc32(std::span<const uint8_t>(header, 12)));
}

bool EncodeFrame(std::vector<uint8_t> &out, uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    if (payload.size() > kMaxPayload)
        return false;
    out.reserve(out.size() + kFrameOverhead + payload.size());
    const size_t at = StartFrame(out, type, request, payload.size());
    if (!payload.empty())
        std::memcpy(out.data() + at, payload.data(), payload.size());
    SealFrame(out, at);
    return true;
}

std::vector<uint8_t> EncodeFrame(uint8_t type, uint32_t request, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> out;
    EncodeFrame(out, type, request, payload);
    return out;
}

std::vector<uint8_t> EncodeOldVersionError(uint32_t request, int32_t code)
{
    std::vector<uint8_t> out(kOldHeaderSize + 4 + kCrcSize);
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = kOldVersion;
    out[3] = kError;
    SetU32(out.data() + 4, request);
    SetU32(out.data() + 8, 4);
    SetU32(out.data() + 12, static_cast<uint32_t>(code));
    SetU32(out.data() + 16, Crc32(std::span<const uint8_t>(out.data(), 16)));
    return out;
}

void FrameDecoder::Reset()
{
    m_stage = Stage::Header;
    m_filled = 0;
    m_bodySize = 0;
    m_body.clear();
    m_replay.clear();
    m_replayPos = 0;
    m_failed = false;
    m_old.Reset();
}

void FrameDecoder::DropPartial()
{
    m_old.Reset();
    std::vector<uint8_t> again;
    if (m_mode == Mode::Line && m_stage == Stage::Body) {
        // The header checked out, so the bytes behind it are where a lost byte hides the next frame.
        again.assign(m_body.begin(), m_body.begin() + static_cast<std::ptrdiff_t>(m_filled));
        m_skipped += kHeaderSize;
    } else if (m_mode == Mode::Line && m_stage == Stage::Header && m_filled > 0) {
        again.assign(m_header + 1, m_header + m_filled);
        m_skipped += 1;
    } else {
        m_skipped += m_filled + (m_stage == Stage::Header ? 0 : kHeaderSize);
    }
    if (!again.empty()) {
        // Bytes still waiting to be searched arrived after these.
        again.insert(again.end(), m_replay.begin() + static_cast<std::ptrdiff_t>(m_replayPos), m_replay.end());
        m_replay.swap(again);
        m_replayPos = 0;
    }
    m_stage = Stage::Header;
    m_filled = 0;
}

uint32_t FrameDecoder::OldFrameScan::request() const
{
    return GetU32(m_header + 4);
}

void FrameDecoder::OldFrameScan::Shift()
{
    size_t k = 1;
    while (k < m_filled && m_header[k] != kMagic0)
        ++k;
    std::memmove(m_header, m_header + k, m_filled - k);
    m_filled -= k;
}

size_t FrameDecoder::OldFrameScan::Take(const uint8_t *data, size_t n, bool *complete)
{
    *complete = false;
    size_t at = 0;
    while (at < n) {
        if (!m_collecting) {
            if (m_filled == 0) {
                const void *k = std::memchr(data + at, kMagic0, n - at);
                if (!k)
                    return n;
                at = static_cast<size_t>(static_cast<const uint8_t *>(k) - data);
            }
            m_header[m_filled++] = data[at++];
            if ((m_filled >= 2 && m_header[1] != kMagic1) || (m_filled >= 3 && m_header[2] != kOldVersion)) {
                Shift();
                continue;
            }
            if (m_filled < kOldHeaderSize)
                continue;
            m_length = GetU32(m_header + 8);
            if (m_length > kMaxPayload) {
                Shift();
                continue;
            }
            m_collecting = true;
            m_seen = 0;
            m_crc = Crc32(std::span<const uint8_t>(m_header, kOldHeaderSize));
            continue;
        }
        if (m_seen < m_length) {
            const size_t k = std::min<size_t>(n - at, m_length - m_seen);
            m_crc = Crc32(std::span<const uint8_t>(data + at, k), m_crc);
            m_seen += static_cast<uint32_t>(k);
            at += k;
            continue;
        }
        m_tail[m_seen - m_length] = data[at++];
        if (++m_seen == m_length + kCrcSize) {
            m_collecting = false;
            m_filled = 0;
            if (GetU32(m_tail) == m_crc) {
                *complete = true;
                return at;
            }
        }
    }
    return n;
}

size_t FrameDecoder::ScanOld(const uint8_t *data, size_t n, bool *oldComplete)
{
    *oldComplete = false;
    if (!m_fresh || !ScansOld() || n == 0)
        return n;
    const size_t taken = m_old.Take(data, n, oldComplete);
    if (*oldComplete) {
        m_frame.type = m_old.type();
        m_frame.request = m_old.request();
    }
    return taken;
}

void FrameDecoder::Resync(size_t from)
{
    // Drop what cannot start a frame and keep the bytes from the next 'K' on: they may be one.
    size_t k = from;
    while (k < m_filled && m_header[k] != kMagic0)
        ++k;
    m_skipped += k;
    std::memmove(m_header, m_header + k, m_filled - k);
    m_filled -= k;
}

FrameDecoder::Result FrameDecoder::Feed(const uint8_t *data, size_t size, size_t *used)
{
    if (used)
        *used = 0;
    if (m_failed)
        return Result::ProtocolError;
    // Bytes of a damaged frame come first: they arrived before anything given now.
    m_fresh = false;
    while (pending()) {
        const size_t from = m_replayPos;
        size_t taken = 0;
        const Result r = Step(m_replay.data() + from, m_replay.size() - from, &taken);
        m_replayPos = from + taken;
        if (r == Result::Damaged && m_mode == Mode::Line) {
            // The newly damaged frame's payload is searched before the rest of the older one.
            std::vector<uint8_t> next(m_body.begin(), m_body.begin() + static_cast<std::ptrdiff_t>(m_bodySize));
            next.insert(next.end(), m_replay.begin() + static_cast<std::ptrdiff_t>(m_replayPos), m_replay.end());
            m_replay.swap(next);
            m_replayPos = 0;
        }
        if (!pending()) {
            m_replay.clear();
            m_replayPos = 0;
        }
        if (r != Result::NeedMore)
            return r;
    }
    size_t taken = 0;
    m_fresh = true;
    const Result r = Step(data, size, &taken);
    m_fresh = false;
    if (used)
        *used = taken;
    if (r == Result::Damaged && m_mode == Mode::Line) {
        m_replay.assign(m_body.begin(), m_body.begin() + static_cast<std::ptrdiff_t>(m_bodySize));
        m_replayPos = 0;
    }
    return r;
}

FrameDecoder::Result FrameDecoder::Step(const uint8_t *data, size_t size, size_t *used)
{
    size_t taken = 0;
    for (;;) {
        if (m_stage == Stage::Header) {
            // Check the magic and version as their bytes arrive, so a stream out of step fails fast.
            // A line trusts no version-1 header: its length has no CRC (the scanner answers whole ones).
            const bool versionOk = m_filled < 3 || m_header[2] == kVersion ||
                (m_header[2] == kOldVersion && m_answerOldVersion && m_mode == Mode::Stream);
            if ((m_filled >= 1 && m_header[0] != kMagic0) || (m_filled >= 2 && m_header[1] != kMagic1) || !versionOk) {
                if (m_mode == Mode::Stream) {
                    m_failed = true;
                    *used = taken;
                    return Result::ProtocolError;
                }
                Resync(1);
                continue;
            }
            const size_t need = m_filled < 3 ? 3 : (m_header[2] == kOldVersion ? kOldHeaderSize : kHeaderSize);
            if (m_filled >= need && need > 3) {
                // More than a header can be held after a resync lands on a shorter, old-version one.
                const Result r = CheckHeader(need);
                if (r == Result::ProtocolError) {
                    *used = taken;
                    return r;
                }
                continue;
            }
            if (taken == size)
                break;
            if (m_filled == 0 && m_mode == Mode::Line) {
                // Between frames on a line: skip to the next possible frame start in one go.
                const void *k = std::memchr(data + taken, kMagic0, size - taken);
                size_t skip = k ? static_cast<size_t>(static_cast<const uint8_t *>(k) - (data + taken)) : size - taken;
                bool oldComplete = false;
                skip = ScanOld(data + taken, skip, &oldComplete);
                m_skipped += skip;
                taken += skip;
                if (oldComplete) {
                    *used = taken;
                    return Result::OldVersion;
                }
                if (taken == size)
                    break;
            }
            bool oldComplete = false;
            const size_t n = ScanOld(data + taken, std::min(size - taken, need - m_filled), &oldComplete);
            std::memcpy(m_header + m_filled, data + taken, n);
            m_filled += n;
            taken += n;
            if (oldComplete) {
                *used = taken;
                return Result::OldVersion;
            }
            continue;
        }
        if (m_filled < m_bodySize) {
            if (taken == size)
                break;
            const size_t n = std::min(size - taken, m_bodySize - m_filled);
            if (m_stage == Stage::Body) {
                if (m_inPlace && m_filled == 0 && n == m_bodySize) {
                    m_inPlaceBody = data + taken;
                } else {
                    // Grown only here: a body read in place needs no room, and growing zeroes.
                    if (m_body.size() < m_bodySize)
                        m_body.resize(m_bodySize);
                    std::memcpy(m_body.data() + m_filled, data + taken, n);
                }
            }
            m_filled += n;
            taken += n;
            if (m_filled < m_bodySize)
                continue;
        }
        *used = taken;
        if (m_stage == Stage::SkipOld) {
            m_stage = Stage::Header;
            m_filled = 0;
            return Result::OldVersion;
        }
        return FinishBody();
    }
    *used = taken;
    return Result::NeedMore;
}

FrameDecoder::Result FrameDecoder::CheckHeader(size_t headerSize)
{
    const uint32_t length = GetU32(m_header + 8);
    const bool old = m_header[2] == kOldVersion;
    const bool sound =
        length <= kMaxPayload && (old || GetU32(m_header + 12) == Crc32(std::span<const uint8_t>(m_header, 12)));
    if (!sound) {
        if (m_mode == Mode::Stream) {
            m_failed = true;
            return Result::ProtocolError;
        }
        Resync(1);
        return Result::NeedMore;
    }
    m_frame.type = m_header[3];
    m_frame.request = GetU32(m_header + 4);
    m_viewed = false;
    m_bodySize = length + kCrcSize;
    // Bytes taken beyond the header already belong to the body (at most the 4 an old header leaves).
    const size_t extra = m_filled - headerSize;
    m_filled = extra;
    if (old) {
        // Not ours to read: skip it whole, the caller answers in the old format.
        m_stage = Stage::SkipOld;
        return Result::NeedMore;
    }
    // What follows a sound header is this frame's body, not the rest of a version-1 frame.
    m_old.Reset();
    if (extra > 0) {
        if (m_body.size() < m_bodySize)
            m_body.resize(m_bodySize);
        std::memcpy(m_body.data(), m_header + headerSize, extra);
    }
    m_stage = Stage::Body;
    return Result::NeedMore;
}

FrameDecoder::Result FrameDecoder::FinishBody()
{
    const size_t length = m_bodySize - kCrcSize;
    const uint8_t *body = m_inPlaceBody ? m_inPlaceBody : m_body.data();
    m_inPlaceBody = nullptr;
    m_payloadCrc = GetU32(body + length);
    const bool intact = Crc32(std::span<const uint8_t>(body, length)) == m_payloadCrc;
    m_stage = Stage::Header;
    m_filled = 0;
    m_viewed = false;
    if (!intact)
        return Result::Damaged;
    if (body != m_body.data()) {
        m_view = std::span<const uint8_t>(body, length);
        m_viewed = true;
        m_frame.payload.clear();
        return Result::Frame;
    }
    // The payload is handed over by a swap: the body buffer takes the old payload's room for the next one.
    m_frame.payload.swap(m_body);
    m_frame.payload.resize(length);
    return Result::Frame;
}

void FrameDecoder::TakePayload(std::vector<uint8_t> &out)
{
    if (m_viewed)
        out.assign(m_view.begin(), m_view.end());
    else
        out.swap(m_frame.payload);
}

} // namespace korcomm::protocol
