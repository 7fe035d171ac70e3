// libFuzzer target: the frame decoder and every payload parser against arbitrary bytes from a peer.
#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <cstdlib>
#include <cstring>

using namespace korcomm::protocol;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void ParseEverything(const Frame &frame)
{
    const std::span<const uint8_t> p(frame.payload);
    Check(p.size() <= kMaxPayload);
    HelloRequest hq;
    HelloReply hr;
    LicenceRequest lq;
    SendReply sr;
    DownloadBegin db;
    DownloadBeginReply dbr;
    DownloadChunk dc;
    Progress pr;
    SetParameter sp;
    ScanAnswer sa;
    uint32_t u = 0;
    int32_t code = 0;
    uint16_t id = 0;
    ParseHelloRequest(p, hq);
    ParseHelloReply(p, hr);
    ParseLicenceRequest(p, lq);
    if (ParseSendReply(p, sr))
        Check(sr.data.size() + 6 == p.size());
    if (ParseDownloadBegin(p, db))
        Check(db.name.size() <= kDownloadNameMax);
    if (ParseDownloadBeginReply(p, dbr))
        Check(dbr.window >= 1 && dbr.window <= kWindowMax && dbr.chunkMax <= kChunkDataMax);
    if (ParseDownloadChunk(p, dc))
        Check(!dc.data.empty() && dc.data.size() + kChunkHeaderSize == p.size());
    ParseProgress(p, pr);
    ParseSetParameter(p, sp);
    ParseScanAnswer(p, sa);
    ParseU32(p, u);
    ParseError(p, code);
    ParseGetParameter(p, id);
    std::span<const uint8_t> block;
    if (SendBlockData(p.data(), p.size(), block))
        Check(block.size() >= 1 && block.size() <= kSendDataMax && block.data() + block.size() <= p.data() + p.size());

    // What was decoded encodes back to a frame that decodes to the same.
    const auto again = EncodeFrame(frame.type, frame.request, p);
    FrameDecoder d;
    size_t used = 0;
    Check(d.Feed(again.data(), again.size(), &used) == FrameDecoder::Result::Frame && used == again.size());
    Check(d.frame().payload == frame.payload && d.frame().type == frame.type && d.frame().request == frame.request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut into reads, as a socket or a line might deliver it,
    // whether it is read as a socket's stream or a serial line's, and where the line falls silent.
    const size_t piece = 1 + data[0] % 64;
    const bool line = data[0] & 0x40;
    const bool silences = data[0] & 0x80;
    ++data;
    --size;
    FrameDecoder decoder(line ? FrameDecoder::Mode::Line : FrameDecoder::Mode::Stream, true);
    size_t pos = 0;
    for (;;) {
        const size_t n = std::min(piece, size - pos);
        size_t used = 0;
        const auto r = decoder.Feed(data + pos, n, &used);
        Check(used <= n);
        pos += used;
        if (r == FrameDecoder::Result::Frame)
            ParseEverything(decoder.frame());
        else if (r == FrameDecoder::Result::ProtocolError) {
            Check(!line);
            break;
        } else if (r == FrameDecoder::Result::NeedMore) {
            Check(used == n);
            if (pos == size && !decoder.pending())
                break;
            if (silences && decoder.midFrame() && pos % 7 == 0)
                decoder.DropPartial();
        }
        Check(decoder.bodyRemaining() <= kMaxPayload + kCrcSize);
    }
    return 0;
}
