/*
 * Drives a WireSession as a client would, with no socket or line: tests encode request frames,
 * feed them at a virtual time, drain every delayed reply by moving that time to each NextDue, and
 * decode the stream that came back. The fixture shares one Device and one Faults value with the
 * session, so faults set before Make apply from the session's first frame, and device state can be
 * checked afterwards. The tests cover the greeting and version handling, identity, licence and
 * parameter requests, downloads with windowed acknowledgements and rewinds, erase progress, stream
 * damage on sockets versus serial lines, and the injected faults.
 */
#include "emulator/server/WireSession.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace vuplus;
namespace kp = korcomm::protocol;
using Bytes = std::vector<uint8_t>;

// What a stream decodes to: the good frames in order, the number of damaged frames skipped, and
// whether a protocol error stopped the reading.
struct Received {
    std::vector<kp::Frame> frames;
    int damaged = 0;
    bool broken = false; // a protocol error: the rest could not be read
};

// Feeds the stream and advances by what the decoder used each time. A damaged frame is counted and
// decoding goes on past it; a protocol error stops the loop, since the decoder cannot find its
// place again after one.
Received Decode(const Bytes &stream)
{
    Received r;
    kp::FrameDecoder decoder;
    size_t at = 0;
    while (at < stream.size()) {
        size_t used = 0;
        const auto result = decoder.Feed(stream.data() + at, stream.size() - at, &used);
        at += used;
        if (result == kp::FrameDecoder::Result::Frame)
            r.frames.push_back(decoder.frame());
        if (result == kp::FrameDecoder::Result::Damaged)
            ++r.damaged;
        if (result == kp::FrameDecoder::Result::ProtocolError) {
            r.broken = true;
            break;
        }
    }
    return r;
}

// Records a test failure if the frame is no parsable error, but still returns the code (0 when
// unparsed), so the caller's comparison also fails.
int32_t ErrorCode(const kp::Frame &f)
{
    int32_t code = 0;
    EXPECT_EQ(f.type, kp::kError);
    EXPECT_TRUE(kp::ParseError(f.payload, code));
    return code;
}

class WireSessionTest : public ::testing::Test {
protected:
    // Replaces any earlier session, which is destroyed. The request counter is not reset, so
    // numbers keep rising across sessions in one test.
    void Make(bool serialLine = false) { session = std::make_unique<WireSession>(device, faults, serialLine); }

    // Only feeds the frame and returns the session's verdict; the replies wait in the session
    // until a Flush takes them.
    WireSession::Verdict Request(uint8_t type, const Bytes &payload = {})
    {
        const Bytes frame = kp::EncodeFrame(type, ++request, payload);
        return session->Feed(frame.data(), frame.size(), now);
    }
    void Hello()
    {
        // The greeting must be kept and answered by exactly one HELLO reply, so the tests that
        // follow start from a greeted session.
        ASSERT_EQ(Request(kp::kHello, kp::BuildHelloRequest({})), WireSession::Verdict::kKeep);
        const Received r = Flush();
        ASSERT_EQ(r.frames.size(), 1u);
        ASSERT_EQ(r.frames[0].type, kp::ReplyType(kp::kHello));
    }
    // Everything the session sends from now until all delays have passed.
    Bytes FlushBytes()
    {
        // Loops until NextDue has nothing left. `now` is left at the last due time, so later
        // requests are fed no earlier than the replies already taken.
        Bytes out;
        while (auto due = session->NextDue()) {
            now = std::max(now, *due);
            session->TakeDue(now, out);
        }
        return out;
    }
    Received Flush() { return Decode(FlushBytes()); }

    Device device{SampleIdentity(4711)};
    Faults faults;
    std::unique_ptr<WireSession> session;
    uint32_t request = 0;
    uint64_t now = 10'000;
};

TEST_F(WireSessionTest, GreetingComesFirstAndNamesTheDevice)
{
    Make();
    // Sent before any greeting, so it is refused.
    Request(kp::kGetIdentity);
    Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(ErrorCode(r.frames[0]), KOC_ERR_REJECTED);

    Request(kp::kHello, kp::BuildHelloRequest({}));
    r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    // The reply carries the request number of the HELLO it answers.
    EXPECT_EQ(r.frames[0].request, request);
    kp::HelloReply hello;
    ASSERT_TRUE(kp::ParseHelloReply(r.frames[0].payload, hello));
    EXPECT_EQ(hello.version, kp::kVersion);
    EXPECT_EQ(hello.serialNumber, 4711u);
    EXPECT_LE(hello.maxPayload, kp::kMaxPayload);
}

TEST_F(WireSessionTest, AGreetingWithoutACommonVersionEndsASocketButNotALine)
{
    // Versions above ours only, below ours only, and an empty range that offers none at all.
    const kp::HelloRequest offers[] = {{3, 4}, {1, 1}, {2, 1}};
    for (bool serialLine : {false, true}) {
        for (const auto &offer : offers) {
            Make(serialLine);
            Request(kp::kHello, kp::BuildHelloRequest(offer));
            const Received r = Flush();
            ASSERT_EQ(r.frames.size(), 1u);
            // The same error code for every offer, on either kind of link.
            EXPECT_EQ(ErrorCode(r.frames[0]), 10010);
            // Only a socket is marked to close once the error has been sent; a line stays open.
            EXPECT_EQ(session->CloseAfterFlush(), !serialLine);
        }
    }
    // A greeting of the wrong size is a malformed request: refused, the connection stays.
    Make(false);
    // A two-byte payload is not a valid HelloRequest.
    Request(kp::kHello, Bytes{2, 2});
    const Received r = Flush();
    EXPECT_EQ(ErrorCode(r.frames.at(0)), KOC_ERR_REJECTED);
    EXPECT_FALSE(session->CloseAfterFlush());
}

TEST_F(WireSessionTest, APeerOfTheOldVersionIsToldSoInItsOwnFormat)
{
    // A version-1 greeting: 12-byte header, one CRC over everything at the end.
    Bytes old{kp::kMagic0, kp::kMagic1, 1, kp::kHello, 1, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0};
    // The CRC is appended low byte first, over the header and payload together, as the comment
    // above describes.
    const uint32_t crc = kp::Crc32(old);
    for (int i = 0; i < 4; ++i)
        old.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    for (bool serialLine : {false, true}) {
        Make(serialLine);
        EXPECT_EQ(session->Feed(old.data(), old.size(), now), WireSession::Verdict::kKeep);
        // The answer is exactly an old-format error frame that carries the request number from the
        // old header (1 here, 9 in the later test).
        EXPECT_EQ(FlushBytes(), kp::EncodeOldVersionError(1, 10010));
        EXPECT_EQ(session->CloseAfterFlush(), !serialLine);
    }
}

TEST_F(WireSessionTest, IdentityOptionsAndLicenceAreTheDevicesOwn)
{
    Make();
    Hello();
    Request(kp::kGetIdentity);
    Request(kp::kGetHardwareOptions);
    Request(kp::kGetLicenceLength);
    // The first request reads from offset 10 and is clipped at the end of the licence; the second
    // starts beyond the licence's end.
    Request(kp::kGetLicence, kp::BuildLicenceRequest({10, 65536}));
    Request(kp::kGetLicence, kp::BuildLicenceRequest({100000, 10}));
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 5u);

    const InterfaceInfo info = device.Info();
    // The identity reply is the raw bytes of the InterfaceInfo struct as it sits in memory.
    EXPECT_EQ(r.frames[0].payload,
              Bytes(reinterpret_cast<const uint8_t *>(&info), reinterpret_cast<const uint8_t *>(&info) + sizeof info));
    // Eleven 32-bit words of options; word 0 and byte 40 are checked against the identity.
    ASSERT_EQ(r.frames[1].payload.size(), 44u);
    uint32_t word0;
    std::memcpy(&word0, r.frames[1].payload.data(), 4);
    EXPECT_EQ(word0, device.identity().hardwareOptions[0]);
    EXPECT_EQ(r.frames[1].payload[40], vuplus::HardwareOptionByte(device.identity(), 40));

    const Bytes &licence = device.identity().licence;
    uint32_t length = 0;
    ASSERT_TRUE(kp::ParseU32(r.frames[2].payload, length));
    EXPECT_EQ(length, licence.size());
    EXPECT_EQ(r.frames[3].payload, Bytes(licence.begin() + 10, licence.end())); // clipped at the end
    EXPECT_TRUE(r.frames[4].payload.empty());                                   // beyond the end
}

TEST_F(WireSessionTest, SendAnswersWithCountDataAndTrailer)
{
    Make();
    Hello();
    Request(kp::kSend, {0x22, 0xF1, 0x90});
    Request(kp::kSend, {});
    // The empty payload and the one byte over 4096 are the two malformed sends.
    Request(kp::kSend, Bytes(4097, 0x11));
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 3u);
    kp::SendReply reply;
    ASSERT_TRUE(kp::ParseSendReply(r.frames[0].payload, reply));
    EXPECT_EQ(Bytes(reply.data.begin(), reply.data.end()), (Bytes{0x22, 0xF1, 0x90}));
    // The test expects the first trailer byte to match the first byte sent and the second trailer
    // byte to be zero.
    EXPECT_EQ(reply.trailer[0], 0x22);
    EXPECT_EQ(reply.trailer[1], 0x00);
    // 0 or more than 4096 bytes: a malformed request, refused as such.
    EXPECT_EQ(ErrorCode(r.frames[1]), KOC_ERR_REJECTED);
    EXPECT_EQ(ErrorCode(r.frames[2]), KOC_ERR_REJECTED);
}

TEST_F(WireSessionTest, ParametersAnswerOrRefuse)
{
    Make();
    Hello();
    // The sequence: set and read back a known parameter (0x1000), then read and write an unknown
    // one (0x7777, KOC_ERR_INDEX both ways), then write the serial number, which is refused as
    // KOC_ERR_REJECTED.
    Request(kp::kSetParameter, kp::BuildSetParameter({0x1000, 1234}));
    Request(kp::kGetParameter, kp::BuildGetParameter(0x1000));
    Request(kp::kGetParameter, kp::BuildGetParameter(0x7777));
    Request(kp::kSetParameter, kp::BuildSetParameter({0x7777, 1}));
    Request(kp::kSetParameter, kp::BuildSetParameter({kParamSerialNumber, 1}));
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 5u);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kSetParameter));
    uint32_t value = 0;
    ASSERT_TRUE(kp::ParseU32(r.frames[1].payload, value));
    EXPECT_EQ(value, 1234u);
    EXPECT_EQ(ErrorCode(r.frames[2]), KOC_ERR_INDEX);
    EXPECT_EQ(ErrorCode(r.frames[3]), KOC_ERR_INDEX);
    EXPECT_EQ(ErrorCode(r.frames[4]), KOC_ERR_REJECTED);
}

class DownloadTest : public WireSessionTest {
protected:
    // Begins a transfer of `file`'s size with kind 1, and keeps the window and chunkMax the
    // session grants for the chunk helpers; the window must lie in 1..kWindowMax.
    void Begin(const Bytes &file, const std::string &name)
    {
        kp::DownloadBegin begin;
        begin.kind = 1;
        begin.totalSize = static_cast<uint32_t>(file.size());
        begin.name = name;
        Request(kp::kDownloadBegin, kp::BuildDownloadBegin(begin));
        const Received r = Flush();
        ASSERT_EQ(r.frames.size(), 1u);
        kp::DownloadBeginReply reply;
        ASSERT_TRUE(kp::ParseDownloadBeginReply(r.frames[0].payload, reply));
        window = reply.window;
        chunkMax = reply.chunkMax;
        ASSERT_GE(window, 1u);
        ASSERT_LE(window, kp::kWindowMax);
    }
    // One chunk as the library sends it.
    void Chunk(const Bytes &file, size_t at, size_t n, bool acknowledge)
    {
        Bytes payload;
        kp::AppendDownloadChunk(payload, static_cast<uint32_t>(at), acknowledge ? kp::kChunkAcknowledge : 0,
                                std::span<const uint8_t>(file.data() + at, n));
        Request(kp::kDownloadChunk, payload);
    }
    // Sends the file pipelined, as the library does (the acknowledge flag on every window's last
    // chunk and on the file's last); returns what came back.
    Received Chunks(const Bytes &file, size_t chunk)
    {
        // The first chunk's number is one above the current one, because Request pre-increments.
        firstChunkRequest = request + 1;
        for (size_t at = 0, i = 0; at < file.size(); at += chunk, ++i) {
            const size_t n = std::min(chunk, file.size() - at);
            // Sets the flag on every window-th chunk and on the last. For example, with window 8
            // and 25 chunks the flag goes on indices 7, 15, 23 and 24.
            Chunk(file, at, n, (i + 1) % window == 0 || at + n == file.size());
        }
        return Flush();
    }
    void End(uint32_t crc) { Request(kp::kDownloadEnd, kp::BuildU32(crc)); }
    static uint32_t Received32(const kp::Frame &f)
    {
        uint32_t v = 0;
        EXPECT_TRUE(kp::ParseU32(f.payload, v));
        return v;
    }
    // The bytes follow i*31+7, so neighbouring bytes differ and a misplaced or repeated chunk
    // changes both the content and the CRC.
    static Bytes File(size_t n)
    {
        Bytes file(n);
        for (size_t i = 0; i < n; ++i)
            file[i] = static_cast<uint8_t>(i * 31 + 7);
        return file;
    }
    // window and chunkMax come from the last Begin; firstChunkRequest from the last Chunks call.
    uint32_t window = 0, chunkMax = 0, firstChunkRequest = 0;
};

TEST_F(DownloadTest, ChunksAreAcknowledgedPerWindowAndTheFirmwareTakesTheFilesName)
{
    Make();
    Hello();
    const Bytes file = File(100'000);
    Begin(file, "NEU_FW.040");
    const size_t chunk = 4000; // 25 chunks
    const Received acks = Chunks(file, chunk);
    std::vector<uint32_t> ackedRequests;
    for (const auto &f : acks.frames) {
        ASSERT_EQ(f.type, kp::ReplyType(kp::kDownloadChunk));
        // Offsets relative to the first chunk's request number, to compare with chunk indices.
        ackedRequests.push_back(f.request - firstChunkRequest);
    }
    std::vector<uint32_t> expected;
    // The same rule as Chunks: only chunks that carried the acknowledge flag are answered.
    for (uint32_t i = 0; i < 25; ++i) {
        if ((i + 1) % window == 0 || i == 24)
            expected.push_back(i);
    }
    EXPECT_EQ(ackedRequests, expected);
    uint32_t received = 0;
    // The last acknowledgement reports the whole 100000 bytes taken.
    ASSERT_TRUE(kp::ParseU32(acks.frames.back().payload, received));
    EXPECT_EQ(received, file.size());

    End(kp::Crc32(file));
    const Received end = Flush();
    ASSERT_GE(end.frames.size(), 2u);
    int lastPercent = -1;
    // Every frame before the final reply is a phase-2 progress frame whose percent rises strictly,
    // ending at 100.
    for (size_t i = 0; i + 1 < end.frames.size(); ++i) {
        kp::Progress progress;
        ASSERT_EQ(end.frames[i].type, kp::kProgress);
        ASSERT_TRUE(kp::ParseProgress(end.frames[i].payload, progress));
        EXPECT_EQ(progress.phase, 2);
        EXPECT_GT(progress.percent, lastPercent);
        lastPercent = progress.percent;
    }
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(end.frames.back().type, kp::ReplyType(kp::kDownloadEnd));
    EXPECT_STREQ(device.Info().firmwareName, "NEU_FW.040");
    EXPECT_EQ(device.firmware()->bytes, file);
}

TEST_F(DownloadTest, ADamagedFileIsRefusedAndChangesNothing)
{
    Make();
    Hello();
    const Bytes file = File(5000);
    Begin(file, "BAD.ram");
    Chunks(file, 1000);
    // Flipping the lowest bit makes the announced CRC wrong by exactly one bit.
    End(kp::Crc32(file) ^ 1);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(ErrorCode(r.frames[0]), KOC_ERR_CHECKSUM);
    // The firmware name stays the sample identity's.
    EXPECT_STREQ(device.Info().firmwareName, "VUPLUS_FW.ram");
}

TEST_F(DownloadTest, AChunkAfterAGapIsNotTakenAndTellsWhereToGoOn)
{
    Make();
    Hello();
    const Bytes file = File(3000);
    Begin(file, "fw.ram");
    Chunk(file, 0, 1000, false);
    // The gap is answered even without the acknowledge flag. The reply carries the chunk's own
    // request number and R = 1000, the offset to resend from.
    Chunk(file, 2000, 1000, false); // the chunk at 1000 was lost on the way
    Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].request, request);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kDownloadChunk));
    EXPECT_EQ(Received32(r.frames[0]), 1000u);
    // Sent again from there, a repeat of taken bytes included: only what was missing is taken.
    Chunk(file, 0, 1000, true);
    Chunk(file, 1000, 1000, false);
    Chunk(file, 2000, 1000, false);
    r = Flush();
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(Received32(r.frames[0]), 1000u); // the repeat, acknowledged as asked
    EXPECT_EQ(Received32(r.frames[1]), 3000u); // the last chunk always is
    End(kp::Crc32(file));
    r = Flush();
    EXPECT_EQ(r.frames.back().type, kp::ReplyType(kp::kDownloadEnd));
    EXPECT_EQ(device.firmware()->bytes, file);
}

TEST_F(DownloadTest, AfterOneLostChunkEveryChunkInFlightShowsTheSameRewind)
{
    // The client acts on the first of these replies only; each of them names the same R.
    Make();
    Hello();
    const Bytes file = File(6000);
    Begin(file, "fw.ram");
    Chunk(file, 0, 1000, false);
    // Four chunks, at 2000, 3000, 4000 and 5000, all beyond the gap; the test expects each one to
    // be answered with R = 1000.
    for (size_t at = 2000; at < file.size(); at += 1000) // the chunk at 1000 was lost
        Chunk(file, at, 1000, false);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 4u);
    for (const auto &f : r.frames)
        EXPECT_EQ(Received32(f), 1000u);
}

TEST_F(DownloadTest, StatusTellsTheBytesTakenAndLostAcknowledgementsAreAskedForAgain)
{
    // The first chunk acknowledgement of this session is lost.
    faults.dropAck = 1;
    Make();
    Hello();
    const Bytes file = File(2500);
    Begin(file, "fw.ram");
    Chunk(file, 0, 2500, true);
    EXPECT_TRUE(Flush().frames.empty()) << "the acknowledgement was to be lost";
    Request(kp::kDownloadStatus);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kDownloadStatus));
    // The status request reports all 2500 bytes, so a client whose acknowledgement was lost can
    // find out what was taken.
    EXPECT_EQ(Received32(r.frames[0]), 2500u);
}

TEST_F(DownloadTest, TransferRequestsWithoutATransferAreRefused)
{
    Make();
    Hello();
    const Bytes file = File(100);
    // No Begin came first, so chunk, status and end are each refused.
    Chunk(file, 0, 100, true);
    Request(kp::kDownloadStatus);
    End(kp::Crc32(file));
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 3u);
    for (const auto &f : r.frames)
        EXPECT_EQ(ErrorCode(f), KOC_ERR_REJECTED);
}

TEST_F(WireSessionTest, EraseReportsProgressThenAnswers)
{
    Make();
    Hello();
    // Puts a file into user flash so the erase has something to clear.
    device.StoreXml(KOC_XML_FLASH, {"conf.xml", vuplus::MemoryBytes(10, 0)});
    Request(kp::kClearUserFlash);
    const uint64_t asked = now;
    const Received r = Flush();
    ASSERT_GE(r.frames.size(), 2u);
    kp::Progress first, last;
    ASSERT_TRUE(kp::ParseProgress(r.frames.front().payload, first));
    ASSERT_TRUE(kp::ParseProgress(r.frames[r.frames.size() - 2].payload, last));
    EXPECT_EQ(first.phase, 3);
    EXPECT_EQ(last.percent, 100);
    EXPECT_EQ(r.frames.back().type, kp::ReplyType(kp::kClearUserFlash));
    EXPECT_TRUE(r.frames.back().payload.empty());
    // `now` moved past the request time, so the progress frames fell due at separate later times.
    EXPECT_GT(now, asked); // the steps take time, so the tool sees them one by one
    // Erased flash reads 0xFF.
    EXPECT_EQ(device.userFlash()[0], 0xFF);
}

TEST_F(WireSessionTest, GarbageEndsASocketButALineFindsTheNextFrame)
{
    const Bytes garbage{'X', 'Y', 'Z', 0x00, 0x4B, 0x00};
    Make(false);
    // A socket gives up on bytes it cannot read as a frame.
    EXPECT_EQ(session->Feed(garbage.data(), garbage.size(), now), WireSession::Verdict::kDrop);

    Make(true);
    Bytes stream = garbage;
    const Bytes hello = kp::EncodeFrame(kp::kHello, 1, kp::BuildHelloRequest({}));
    stream.insert(stream.end(), hello.begin(), hello.end());
    // A line skips the garbage and answers the greeting that follows it.
    EXPECT_EQ(session->Feed(stream.data(), stream.size(), now), WireSession::Verdict::kKeep);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kHello));
}

TEST_F(WireSessionTest, AnOversizedLengthIsRefusedFromTheHeaderAlone)
{
    Make();
    Bytes header{0x4B, 0x43, kp::kVersion, kp::kSend, 1, 0, 0, 0};
    for (uint32_t length : {kp::kMaxPayload + 1, 0xFFFFFFFFu}) {
        // A fresh session for each length, since each one is dropped.
        Make();
        Bytes h = header;
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<uint8_t>(length >> (8 * i)));
        // The length is appended low byte first and the header padded to full size before it is
        // resealed.
        h.resize(kp::kHeaderSize);
        kp::ResealHeader(h.data()); // a header that checks out, but claims too much
        EXPECT_EQ(session->Feed(h.data(), h.size(), now), WireSession::Verdict::kDrop) << length;
    }
}

TEST_F(WireSessionTest, ADamagedRequestIsDroppedAndTheNextOneAnswered)
{
    Make();
    Hello();
    Bytes bad = kp::EncodeFrame(kp::kSend, ++request, Bytes{0x22, 0x01});
    // Flips a bit in the first payload byte, so the frame's check fails; it is dropped without an
    // answer, and the session keeps the connection.
    bad[kp::kHeaderSize] ^= 0x80;
    EXPECT_EQ(session->Feed(bad.data(), bad.size(), now), WireSession::Verdict::kKeep);
    Request(kp::kSend, {0x23});
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    // Only the second request, the last one numbered, is answered.
    EXPECT_EQ(r.frames[0].request, request);
}

// ---- fault injection ----

TEST_F(WireSessionTest, IgnoredCommandGetsNoAnswerOthersDo)
{
    // A send whose first byte is 0x40 gets no reply; 0x41 is answered as usual.
    faults.ignoreCommand = 0x40;
    Make();
    Hello();
    Request(kp::kSend, {0x40, 0x00});
    Request(kp::kSend, {0x41, 0x00});
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].request, request);
}

TEST_F(WireSessionTest, ReplyCountFaultAnnouncesTheCountItIsTold)
{
    // The Send reply announces 5000 data bytes, whatever the device answered.
    faults.replyCount = 5000;
    Make();
    Hello();
    Request(kp::kSend, {0x22, 0x01});
    Received r = Flush();
    kp::SendReply reply;
    ASSERT_TRUE(kp::ParseSendReply(r.frames.at(0).payload, reply));
    EXPECT_EQ(reply.data.size(), 5000u);
    EXPECT_EQ(reply.data[0], 0x22);
    // Beyond the device's answer the bytes count up with their offset.
    size_t wrong = 0;
    // From offset 16 on, each byte is its own offset truncated to 8 bits.
    for (size_t i = 16; i < reply.data.size(); ++i)
        wrong += reply.data[i] != static_cast<uint8_t>(i);
    EXPECT_EQ(wrong, 0u);

    faults.replyCount = 100000; // more than a frame holds: count and length disagree
    Make();
    Hello();
    Request(kp::kSend, {0x22, 0x01});
    r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_FALSE(kp::ParseSendReply(r.frames[0].payload, reply));
    uint32_t count;
    // The announced count is the payload's first four bytes, read in host order.
    std::memcpy(&count, r.frames[0].payload.data(), 4);
    EXPECT_EQ(count, 100000u);
}

TEST_F(WireSessionTest, FrameFaultsHitTheNthFrameOfTheConnection)
{
    // `field` points at the Faults member to set, so one loop covers all four faults.
    struct Case {
        const char *name;
        uint32_t Faults::*field;
        int damaged;
        bool broken;
        bool wrongNumber;
    };
    const Case cases[] = {
        {"damage", &Faults::damageFrame, 1, false, false},
        {"damaged length", &Faults::damageLength, 0, true, false},
        {"oversize", &Faults::oversizeFrame, 0, true, false},
        {"wrong request", &Faults::wrongRequest, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        faults = Faults{};
        faults.*c.field = 2; // the HELLO reply is frame 1
        Make();
        // Restarting the numbering makes the HELLO request 1 and the two sends 2 and 3, so the
        // expected numbers below are absolute.
        request = 0;
        Hello();
        Request(kp::kSend, {0x22});
        Request(kp::kSend, {0x23});
        const Received r = Flush();
        EXPECT_EQ(r.damaged, c.damaged);
        EXPECT_EQ(r.broken, c.broken);
        if (c.broken)
            continue;
        // A damaged frame is skipped by the decoder, leaving 2 - damaged readable replies.
        ASSERT_EQ(r.frames.size(), 2u - c.damaged);
        if (c.wrongNumber) {
            // The faulted reply carries its request number plus 1000.
            EXPECT_EQ(r.frames[0].request, 2u + 1000u);
        }
        EXPECT_EQ(r.frames.back().request, 3u); // frame 3 is untouched
    }
}

TEST_F(WireSessionTest, DelayHoldsEveryFrameBack)
{
    faults.delayMs = 300;
    Make();
    Request(kp::kHello, kp::BuildHelloRequest({}));
    Bytes out;
    // One millisecond early, nothing is released.
    session->TakeDue(now + 299, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(session->NextDue(), now + 300);
    // The delayed HELLO reply, frame overhead plus 12 payload bytes, is held back and counted in
    // the backlog until it is due.
    EXPECT_EQ(session->Backlog(), kp::kFrameOverhead + 12); // what the server weighs before reading more
    session->TakeDue(now + 300, out);
    EXPECT_EQ(Decode(out).frames.size(), 1u);
    EXPECT_EQ(session->Backlog(), 0u);
}

TEST_F(WireSessionTest, DropAfterBytesCutsMidFrameAndCloses)
{
    faults.dropAfterBytes = 20; // the HELLO reply is 28 bytes
    for (bool serialLine : {false, true}) {
        Make(serialLine);
        Request(kp::kHello, kp::BuildHelloRequest({}));
        // Only the first 20 bytes of the reply are sent, on either kind of link.
        EXPECT_EQ(FlushBytes().size(), 20u);
        EXPECT_EQ(session->CloseAfterFlush(), !serialLine);
        // A line falls silent instead, until the next greeting starts afresh.
        Request(kp::kGetIdentity);
        EXPECT_TRUE(FlushBytes().empty());
        if (!serialLine)
            continue;
        Request(kp::kHello, kp::BuildHelloRequest({}));
        // After the new greeting the line answers again, but again only 20 bytes are sent, because
        // the greeting restarts the fault's counting.
        EXPECT_EQ(FlushBytes().size(), 20u);
    }
}

TEST_F(DownloadTest, WhatEndsATransferAndWhatLeavesIt)
{
    // Each case begins a 3000-byte transfer, sends the first 1000 bytes, does its act, and then
    // asks for the status. `ends` says whether that status request is refused because the transfer
    // is over.
    const Bytes file = File(3000);
    const struct {
        const char *what;
        std::function<void()> act;
        bool ends;
    } cases[] = {
        {"a malformed chunk",
         [this] {
             // Three bytes are too short for a chunk payload.
             Request(kp::kDownloadChunk, Bytes{0, 0, 0});
         },
         true},
        {"a failed end", [&] { End(kp::Crc32(file) ^ 1); }, true},
        {"a refused second begin",
         [this] {
             kp::DownloadBegin bad;
             bad.kind = 1;
             bad.totalSize = 10;
             bad.name = "a\x7F"; // DEL is a control character too
             Request(kp::kDownloadBegin, kp::BuildDownloadBegin(bad));
         },
         true},
        {"a new greeting", [this] { Request(kp::kHello, kp::BuildHelloRequest({})); }, true},
        {"a block sent meanwhile", [this] { Request(kp::kSend, Bytes{0x22}); }, false},
        {"a parameter read meanwhile", [this] { Request(kp::kGetParameter, kp::BuildGetParameter(0x1000)); }, false},
    };
    for (const auto &c : cases) {
        Make();
        Hello();
        Begin(file, "fw.ram");
        Chunk(file, 0, 1000, false);
        c.act();
        // Drains the act's own replies so the next Flush holds only the status reply.
        Flush();
        Request(kp::kDownloadStatus);
        const Received r = Flush();
        ASSERT_EQ(r.frames.size(), 1u) << c.what;
        if (c.ends) {
            EXPECT_EQ(ErrorCode(r.frames[0]), KOC_ERR_REJECTED) << c.what;
        } else {
            EXPECT_EQ(Received32(r.frames[0]), 1000u) << c.what;
        }
    }
}

TEST_F(DownloadTest, ChunkOffsetsBetweenTheDocumentedCases)
{
    const Bytes file = File(3000);
    Make();
    Hello();
    Begin(file, "fw.ram");
    // The cases run in order on this one transfer, so R carries from each case to the next. The
    // last case ends the transfer and must stay last.
    Chunk(file, 0, 1000, false); // R = 1000
    const Bytes junk(1500, 0x5A);
    const struct {
        const char *what;
        uint32_t offset;
        size_t size;
        uint8_t flags;
        int32_t reply; // R answered, -1: no answer, else an ERROR code as a negative
        int32_t after; // R by the status question afterwards, or -KOC_ERR_REJECTED with no transfer
    } cases[] = {
        {"above R, ending past the total", 2500, 1000, 0, 1000, 1000},
        {"above R, ending beyond 32 bits", 0xFFFFFF00u, 512, 0, 1000, 1000},
        {"below R, reaching past R", 500, 1000, 0, 1000, 1000},
        {"below R, within R", 0, 500, 0, -1, 1000},
        {"below R, within R, acknowledge asked", 0, 500, kp::kChunkAcknowledge, 1000, 1000},
        {"at R with the reserved flag bits set", 1000, 1000, 0xFE, -1, 2000},
        {"at R, running past the total", 2000, 1500, 0, -KOC_ERR_REJECTED, -KOC_ERR_REJECTED},
    };
    for (const auto &c : cases) {
        Bytes payload;
        // Chunks that fit within the file carry its real bytes, so any bytes taken keep the CRC
        // right; the rest carry junk.
        const bool fromFile = c.offset + c.size <= file.size();
        kp::AppendDownloadChunk(payload, c.offset, c.flags,
                                std::span<const uint8_t>(fromFile ? file.data() + c.offset : junk.data(), c.size));
        Request(kp::kDownloadChunk, payload);
        Request(kp::kDownloadStatus);
        const Received r = Flush();
        // An unanswered chunk leaves only the status reply.
        ASSERT_EQ(r.frames.size(), c.reply == -1 ? 1u : 2u) << c.what;
        if (c.reply >= 0) {
            EXPECT_EQ(Received32(r.frames[0]), static_cast<uint32_t>(c.reply)) << c.what;
        } else if (c.reply != -1) {
            EXPECT_EQ(ErrorCode(r.frames[0]), -c.reply) << c.what;
        }
        if (c.after >= 0) {
            EXPECT_EQ(Received32(r.frames.back()), static_cast<uint32_t>(c.after)) << c.what;
        } else {
            EXPECT_EQ(ErrorCode(r.frames.back()), -c.after) << c.what;
        }
    }
}

TEST_F(DownloadTest, TheWindowIsTheClientsPromiseNotALimit)
{
    // Five times the window in flight at once, none acknowledged before the last: all taken.
    Make();
    Hello();
    // 40 chunks of 50 bytes, none with the acknowledge flag.
    const Bytes file = File(40 * 50);
    Begin(file, "fw.ram");
    for (size_t at = 0; at < file.size(); at += 50)
        Chunk(file, at, 50, false);
    const Received r = Flush();
    // Without flags, only the chunk that completes the file is answered.
    ASSERT_EQ(r.frames.size(), 1u); // the last chunk completes the file and is answered
    EXPECT_EQ(Received32(r.frames[0]), file.size());
    End(kp::Crc32(file));
    EXPECT_EQ(Flush().frames.back().type, kp::ReplyType(kp::kDownloadEnd));
}

TEST_F(WireSessionTest, RequestNumbersAreEchoedWhateverTheyAre)
{
    Make();
    // Request number 7 for the greeting; the next request uses 0.
    const Bytes hello = kp::EncodeFrame(kp::kHello, 7, kp::BuildHelloRequest({}));
    session->Feed(hello.data(), hello.size(), now);
    const Bytes zero = kp::EncodeFrame(kp::kGetParameter, 0, kp::BuildGetParameter(kParamSerialNumber));
    session->Feed(zero.data(), zero.size(), now);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kHello));
    EXPECT_EQ(r.frames[0].request, 7u);
    EXPECT_EQ(r.frames[1].type, kp::ReplyType(kp::kGetParameter));
    EXPECT_EQ(r.frames[1].request, 0u);
}

TEST_F(WireSessionTest, AGreetingStartsTheFaultCountsAgain)
{
    // The HELLO reply is frame 1 and the first identity reply frame 2, so the second identity
    // request goes unanswered.
    faults.muteAfterFrames = 2;
    for (bool serialLine : {false, true}) {
        Make(serialLine);
        Hello(); // frame 1
        Request(kp::kGetIdentity);
        Request(kp::kGetIdentity);
        EXPECT_EQ(Flush().frames.size(), 1u) << "muted after two frames";
        // The greeting resets the frame count, so the same pattern repeats.
        Hello(); // frame 1 again: the device speaks until its second frame
        Request(kp::kGetIdentity);
        Request(kp::kGetIdentity);
        EXPECT_EQ(Flush().frames.size(), 1u);
    }
}

TEST_F(WireSessionTest, AVersionOneFrameOnALineIsAnsweredAndTheGreetedSessionGoesOn)
{
    Bytes old{kp::kMagic0, kp::kMagic1, 1, kp::kHello, 9, 0, 0, 0, 4, 0, 0, 0, 1, 1, 0, 0};
    const uint32_t crc = kp::Crc32(old);
    for (int i = 0; i < 4; ++i)
        old.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Make(true);
    Hello();
    session->Feed(old.data(), old.size(), now);
    // On a greeted line the old-version frame is answered in the old format, with its request
    // number 9.
    EXPECT_EQ(FlushBytes(), kp::EncodeOldVersionError(9, 10010));
    Request(kp::kGetParameter, kp::BuildGetParameter(kParamSerialNumber));
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].type, kp::ReplyType(kp::kGetParameter)) << "still greeted";
    // A header of version 1 alone claims nothing: the request behind it is answered.
    Bytes claim(old.begin(), old.begin() + 12);
    claim[9] = 0xEA;
    const Bytes next = kp::EncodeFrame(kp::kSend, 50, Bytes{0x22, 0x01});
    claim.insert(claim.end(), next.begin(), next.end());
    session->Feed(claim.data(), claim.size(), now);
    const Received after = Flush();
    ASSERT_EQ(after.frames.size(), 1u);
    EXPECT_EQ(after.frames[0].request, 50u);
}

TEST_F(WireSessionTest, ARequestInsideAFrameDroppedOnSilenceIsAnswered)
{
    Make(true);
    Hello();
    Bytes stream = kp::EncodeFrame(kp::kSend, 2, Bytes(2000, 0x11));
    // The frame is cut to its header and 10 payload bytes, so the complete frame that follows is
    // fed while the session still waits for the cut frame's remaining bytes.
    stream.resize(kp::kHeaderSize + 10); // the rest of it was lost on the line
    const Bytes whole = kp::EncodeFrame(kp::kSend, 3, Bytes{0x22, 0x03});
    stream.insert(stream.end(), whole.begin(), whole.end());
    session->Feed(stream.data(), stream.size(), now);
    // Nothing is answered while the session is mid-frame.
    EXPECT_TRUE(FlushBytes().empty());
    EXPECT_TRUE(session->MidFrame());
    // Silence on the line drops the partial frame, and request 3 after it is then found and
    // answered.
    session->LineSilent(now);
    const Received r = Flush();
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].request, 3u);
    EXPECT_FALSE(session->MidFrame());
}

TEST_F(WireSessionTest, ATruncatedFrameOnASocketIsALinkBrokenOff)
{
    // The second frame sent, the reply after HELLO, is cut to half a header.
    faults.truncateFrame = 2;
    for (bool serialLine : {false, true}) {
        Make(serialLine);
        Hello();
        Request(kp::kGetParameter, kp::BuildGetParameter(kParamSerialNumber));
        EXPECT_EQ(FlushBytes().size(), kp::kHeaderSize / 2);
        EXPECT_EQ(session->CloseAfterFlush(), !serialLine);
        // A line goes on after the silence; nothing follows half a frame on a socket.
        Request(kp::kGetParameter, kp::BuildGetParameter(kParamSerialNumber));
        // On a socket nothing more is answered; a line answers the next request after the silence.
        EXPECT_EQ(Flush().frames.size(), serialLine ? 1u : 0u);
    }
}

} // namespace
