/*
 * Builds and parses the protocol's message payloads in little-endian order. Builders append fields
 * to a fresh vector through ByteWriter. Parsers chain ByteReader getters with &&, so the first
 * read that runs short fails the whole parse, and most end on atEnd() so that a trailing byte
 * fails it too. Padding fields are written as zero and read past on parse, but never compared with
 * zero. SendBlockData reads the SEND data block forms straight from raw memory rather than from a
 * frame payload.
 */
#include "korcomm/protocol/Payloads.h"

namespace korcomm::protocol {

// Each getter tests remaining() before reading, so a short read changes neither v nor m_pos.
bool ByteReader::u8(uint8_t &v)
{
    if (remaining() < 1)
        return false;
    v = m_in[m_pos++];
    return true;
}

bool ByteReader::u16(uint16_t &v)
{
    if (remaining() < 2)
        return false;
    // The low byte comes first: the bytes 34 12 give 0x1234.
    v = static_cast<uint16_t>(m_in[m_pos] | m_in[m_pos + 1] << 8);
    m_pos += 2;
    return true;
}

bool ByteReader::u32(uint32_t &v)
{
    if (remaining() < 4)
        return false;
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more lands in an
    // unsigned value instead of a signed int.
    v = uint32_t(m_in[m_pos]) | uint32_t(m_in[m_pos + 1]) << 8 | uint32_t(m_in[m_pos + 2]) << 16 |
        uint32_t(m_in[m_pos + 3]) << 24;
    m_pos += 4;
    return true;
}

bool ByteReader::bytes(size_t n, std::span<const uint8_t> &v)
{
    if (remaining() < n)
        return false;
    // The result views the reader's input without copying it, so it stays valid only while the
    // caller's payload bytes do.
    v = m_in.subspan(m_pos, n);
    m_pos += n;
    return true;
}

std::vector<uint8_t> BuildHelloRequest(const HelloRequest &m)
{
    std::vector<uint8_t> p;
    // Four bytes: lowest, highest, then two bytes of zero padding.
    ByteWriter(p).u8(m.lowest).u8(m.highest).u16(0);
    return p;
}

bool ParseHelloRequest(std::span<const uint8_t> p, HelloRequest &m)
{
    ByteReader r(p);
    // The padding is consumed so that atEnd() holds, but its value is not checked.
    uint16_t zero;
    // A range with lowest above highest parses: it offers no version, which the device answers as such.
    return r.u8(m.lowest) && r.u8(m.highest) && r.u16(zero) && r.atEnd();
}

std::vector<uint8_t> BuildHelloReply(const HelloReply &m)
{
    std::vector<uint8_t> p;
    // Twelve bytes: version, three zero bytes, serial number, then the largest payload the sender
    // takes.
    ByteWriter(p).u8(m.version).u8(0).u16(0).u32(m.serialNumber).u32(m.maxPayload);
    return p;
}

bool ParseHelloReply(std::span<const uint8_t> p, HelloReply &m)
{
    ByteReader r(p);
    uint8_t zero8;
    uint16_t zero16;
    return r.u8(m.version) && r.u8(zero8) && r.u16(zero16) && r.u32(m.serialNumber) && r.u32(m.maxPayload) && r.atEnd();
}

std::vector<uint8_t> BuildU32(uint32_t v)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u32(v);
    return p;
}

bool ParseU32(std::span<const uint8_t> p, uint32_t &v)
{
    ByteReader r(p);
    return r.u32(v) && r.atEnd();
}

std::vector<uint8_t> BuildError(int32_t code)
{
    // A negative code travels as its two's-complement bits: -1 goes out as FF FF FF FF, and
    // ParseError casts it back to -1.
    return BuildU32(static_cast<uint32_t>(code));
}

bool ParseError(std::span<const uint8_t> p, int32_t &code)
{
    uint32_t v;
    if (!ParseU32(p, v))
        return false;
    code = static_cast<int32_t>(v);
    return true;
}

std::vector<uint8_t> BuildLicenceRequest(const LicenceRequest &m)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u32(m.offset).u32(m.count);
    return p;
}

bool ParseLicenceRequest(std::span<const uint8_t> p, LicenceRequest &m)
{
    ByteReader r(p);
    // Only count is bounded, so that no reply is asked for beyond one frame's payload; offset is
    // taken as given.
    return r.u32(m.offset) && r.u32(m.count) && r.atEnd() && m.count <= kMaxPayload;
}

bool ValidSendData(std::span<const uint8_t> p)
{
    return !p.empty() && p.size() <= kSendDataMax;
}

std::vector<uint8_t> BuildSendReply(std::span<const uint8_t> data, uint8_t trailer0, uint8_t trailer1)
{
    std::vector<uint8_t> p;
    // The layout is count, data, trailer0, trailer1, so three data bytes make 4 + 3 + 2 = 9
    // payload bytes.
    ByteWriter(p).u32(static_cast<uint32_t>(data.size())).bytes(data).u8(trailer0).u8(trailer1);
    return p;
}

bool ParseSendReply(std::span<const uint8_t> p, SendReply &m)
{
    ByteReader r(p);
    uint32_t count;
    // The count must equal the bytes between it and the two trailer bytes, so a 9-byte payload
    // needs count 3. Testing remaining() < 2 first keeps remaining() - 2 from wrapping around.
    if (!r.u32(count) || r.remaining() < 2 || count != r.remaining() - 2)
        return false;
    // m.data views p, so it must not outlive the frame's payload.
    return r.bytes(count, m.data) && r.u8(m.trailer[0]) && r.u8(m.trailer[1]) && r.atEnd();
}

std::vector<uint8_t> BuildDownloadBegin(const DownloadBegin &m)
{
    std::vector<uint8_t> p;
    // Longer names are cut to kDownloadNameMax bytes, so the length that is written always passes
    // the bound ParseDownloadBegin applies.
    const size_t n = m.name.size() < kDownloadNameMax ? m.name.size() : kDownloadNameMax;
    ByteWriter(p).u8(m.kind).u8(m.target).u16(0).u32(m.totalSize).u16(static_cast<uint16_t>(n));
    p.insert(p.end(), m.name.begin(), m.name.begin() + static_cast<std::ptrdiff_t>(n));
    return p;
}

bool ParseDownloadBegin(std::span<const uint8_t> p, DownloadBegin &m)
{
    ByteReader r(p);
    uint16_t zero, nameLength;
    std::span<const uint8_t> name;
    // nameLength is bounded before bytes() reads the name, so a claimed length above 255 fails
    // even when that many bytes are present.
    if (!(r.u8(m.kind) && r.u8(m.target) && r.u16(zero) && r.u32(m.totalSize) && r.u16(nameLength) &&
          nameLength <= kDownloadNameMax && r.bytes(nameLength, name) && r.atEnd()))
        return false;
    // The name is copied into the string because the span points into the payload buffer.
    m.name.assign(name.begin(), name.end());
    return true;
}

std::vector<uint8_t> BuildDownloadBeginReply(const DownloadBeginReply &m)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u32(m.window).u32(m.chunkMax);
    return p;
}

bool ParseDownloadBeginReply(std::span<const uint8_t> p, DownloadBeginReply &m)
{
    ByteReader r(p);
    // The bounds keep a chunk's 8-byte header plus chunkMax data bytes within kMaxPayload, and
    // keep at least one chunk in flight.
    return r.u32(m.window) && r.u32(m.chunkMax) && r.atEnd() && m.window >= 1 && m.window <= kWindowMax &&
        m.chunkMax >= 1 && m.chunkMax <= kChunkDataMax;
}

void PutDownloadChunkHeader(uint8_t *out, uint32_t offset, uint8_t flags)
{
    // The offset is written low byte first, the same order as ByteWriter::u32, so this function
    // and AppendDownloadChunk produce identical leading bytes.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(offset >> (8 * i));
    out[4] = flags;
    out[5] = out[6] = out[7] = 0;
}

void AppendDownloadChunk(std::vector<uint8_t> &out, uint32_t offset, uint8_t flags, std::span<const uint8_t> data)
{
    ByteWriter(out).u32(offset).u8(flags).u8(0).u16(0).bytes(data);
}

bool ParseDownloadChunk(std::span<const uint8_t> p, DownloadChunk &m)
{
    ByteReader r(p);
    uint8_t zero8;
    uint16_t zero16;
    // A chunk with no data after its 8-byte header is refused.
    if (!r.u32(m.offset) || !r.u8(m.flags) || !r.u8(zero8) || !r.u16(zero16) || r.remaining() == 0)
        return false;
    // The data length is whatever follows the header; the chunk carries no count field.
    return r.bytes(r.remaining(), m.data);
}

std::vector<uint8_t> BuildProgress(const Progress &m)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u8(m.phase).u8(m.percent).u16(0);
    return p;
}

bool ParseProgress(std::span<const uint8_t> p, Progress &m)
{
    ByteReader r(p);
    uint16_t zero;
    // Any percent above 100 makes the parse fail.
    return r.u8(m.phase) && r.u8(m.percent) && r.u16(zero) && r.atEnd() && m.percent <= 100;
}

std::vector<uint8_t> BuildGetParameter(uint16_t id)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u16(id);
    return p;
}

bool ParseGetParameter(std::span<const uint8_t> p, uint16_t &id)
{
    ByteReader r(p);
    return r.u16(id) && r.atEnd();
}

std::vector<uint8_t> BuildSetParameter(const SetParameter &m)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u16(m.id).u16(0).u32(m.value);
    return p;
}

bool ParseSetParameter(std::span<const uint8_t> p, SetParameter &m)
{
    ByteReader r(p);
    uint16_t zero;
    return r.u16(m.id) && r.u16(zero) && r.u32(m.value) && r.atEnd();
}

std::vector<uint8_t> BuildScanAnswer(const ScanAnswer &m)
{
    std::vector<uint8_t> p;
    ByteWriter(p).u32(m.serialNumber).u16(m.tcpPort).u16(0);
    return p;
}

bool ParseScanAnswer(std::span<const uint8_t> p, ScanAnswer &m)
{
    ByteReader r(p);
    uint16_t zero;
    return r.u32(m.serialNumber) && r.u16(m.tcpPort) && r.u16(zero) && r.atEnd();
}

// Short form: a first byte n of 1 to 255 is followed by n data bytes, so 03 AA BB CC gives three
// bytes. A zero first byte selects the long form.
bool SendBlockData(const uint8_t *block, size_t available, std::span<const uint8_t> &data)
{
    if (!block || available < 1)
        return false;
    if (block[0] != 0) {
        const size_t n = block[0];
        if (available < 1 + n)
            return false;
        data = std::span<const uint8_t>(block + 1, n);
        return true;
    }
    if (available < 3)
        return false;
    // The length is big-endian: 00 01 00 followed by 256 bytes gives n = 0x0100 = 256.
    const size_t n = size_t(block[1]) << 8 | block[2];
    // A long form with a length of 0 or above kSendDataMax is refused, as is one that runs past
    // available.
    if (n < 1 || n > kSendDataMax || available < 3 + n)
        return false;
    data = std::span<const uint8_t>(block + 3, n);
    return true;
}

} // namespace korcomm::protocol
