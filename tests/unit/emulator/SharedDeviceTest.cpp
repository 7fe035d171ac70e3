// One emulated interface, several connections: what one connection's work means for the others.
#include "emulator/server/WireSession.h"

#include "korcomm/protocol/Frame.h"
#include "korcomm/protocol/Payloads.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace vuplus;
namespace kp = korcomm::protocol;
using Bytes = std::vector<uint8_t>;

// A connection as a tool holds it: requests numbered in turn, answers read as they fall due.
class Peer {
public:
    // Each Peer owns its own WireSession over the one shared Device and Faults, with the session's
    // serialLine flag false, the socket case in WireSessionTest.
    Peer(Device &device, const Faults &faults) : m_session(std::make_unique<WireSession>(device, faults, false))
    {
        // Greets at once, because a session refuses other requests until it has been greeted
        // (WireSessionTest's first test expects KOC_ERR_REJECTED), so every Peer is ready to work
        // when constructed.
        Ask(kp::kHello, kp::BuildHelloRequest({}));
    }
    // Sends one request and returns the final frame that answers it (progress skipped).
    kp::Frame Ask(uint8_t type, const Bytes &payload = {})
    {
        // Request numbers start at 1 through the pre-increment and rise by one per Ask.
        const Bytes frame = kp::EncodeFrame(type, ++m_request, payload);
        m_session->Feed(frame.data(), frame.size(), m_now);
        Bytes out;
        // Advances this peer's clock to each due time and collects what falls due, until nothing
        // is pending; std::max keeps the clock from going back.
        while (auto due = m_session->NextDue()) {
            m_now = std::max(m_now, *due);
            m_session->TakeDue(m_now, out);
        }
        kp::FrameDecoder decoder;
        kp::Frame last;
        // Decodes every frame sent and keeps only the last, so progress frames that come before
        // the final answer are skipped. If nothing was sent, as with a dropped acknowledgement,
        // the default-constructed Frame is returned and its type is 0.
        for (size_t at = 0; at < out.size();) {
            size_t used = 0;
            if (decoder.Feed(out.data() + at, out.size() - at, &used) == kp::FrameDecoder::Result::Frame)
                last = decoder.frame();
            at += used;
        }
        return last;
    }
    kp::Frame Begin(uint32_t size, const std::string &name = "fw.ram")
    {
        kp::DownloadBegin begin;
        begin.kind = 1;
        begin.totalSize = size;
        begin.name = name;
        return Ask(kp::kDownloadBegin, kp::BuildDownloadBegin(begin));
    }
    kp::Frame Chunk(const Bytes &file, uint32_t at, uint32_t n)
    {
        Bytes payload;
        // The acknowledge flag is always set, so every chunk is answered and Ask has a reply to
        // return.
        kp::AppendDownloadChunk(payload, at, kp::kChunkAcknowledge, std::span<const uint8_t>(file.data() + at, n));
        return Ask(kp::kDownloadChunk, payload);
    }
    // Destroying the session stands for the connection going away; the test of every way a
    // transfer ends expects this to free the device for the other Peer.
    void Leave() { m_session.reset(); }

private:
    std::unique_ptr<WireSession> m_session;
    uint32_t m_request = 0;
    uint64_t m_now = 10'000;
};

// Returns 0 for any frame that is not an error or whose error payload does not parse, so comparing
// a successful reply with an error code fails.
int32_t Code(const kp::Frame &f)
{
    int32_t code = 0;
    if (f.type != kp::kError || !kp::ParseError(f.payload, code))
        return 0;
    return code;
}

class SharedDeviceTest : public ::testing::Test {
protected:
    Device device{SampleIdentity(4711)};
    Faults faults;
    Bytes file = Bytes(1000, 0x3C);
};

TEST_F(SharedDeviceTest, AnotherConnectionsDownloadOrEraseIsRefusedWhileOneRuns)
{
    Peer a(device, faults), b(device, faults);
    ASSERT_EQ(a.Begin(static_cast<uint32_t>(file.size())).type, kp::ReplyType(kp::kDownloadBegin));
    // A has taken 400 of the 1000 bytes and its transfer is still open.
    a.Chunk(file, 0, 400);
    EXPECT_EQ(Code(b.Begin(10, "other.ram")), KOC_ERR_DEVICE_BUSY);
    EXPECT_EQ(Code(b.Ask(kp::kClearUserFlash)), KOC_ERR_DEVICE_BUSY);
    // The refusals left the running transfer as it was, and the flash unerased by the other.
    uint32_t received = 0;
    ASSERT_TRUE(kp::ParseU32(a.Ask(kp::kDownloadStatus).payload, received));
    EXPECT_EQ(received, 400u);
    // Everything else the other connection asks for is answered as always.
    EXPECT_EQ(b.Ask(kp::kGetParameter, kp::BuildGetParameter(kParamSerialNumber)).type,
              kp::ReplyType(kp::kGetParameter));
    a.Chunk(file, 400, 600);
    EXPECT_EQ(a.Ask(kp::kDownloadEnd, kp::BuildU32(kp::Crc32(file))).type, kp::ReplyType(kp::kDownloadEnd));
    // A whole file with a matching CRC becomes the device's firmware under the name given at
    // Begin.
    EXPECT_EQ(device.identity().firmwareName, "fw.ram");
    // Once it is over, the other may go.
    EXPECT_EQ(b.Begin(10, "other.ram").type, kp::ReplyType(kp::kDownloadBegin));
    // The roles have turned: B's transfer now holds the device, and A's erase is the one refused.
    EXPECT_EQ(Code(a.Ask(kp::kClearUserFlash)), KOC_ERR_DEVICE_BUSY);
}

TEST_F(SharedDeviceTest, EveryWayATransferEndsGivesTheDeviceFree)
{
    const struct {
        const char *what;
        void (*end)(Peer &, const Bytes &);
    } cases[] = {
        {"the connection goes away", [](Peer &a, const Bytes &) { a.Leave(); }},
        {"a new greeting", [](Peer &a, const Bytes &) { a.Ask(kp::kHello, kp::BuildHelloRequest({})); }},
        {"a failed end", [](Peer &a, const Bytes &) { a.Ask(kp::kDownloadEnd, kp::BuildU32(1)); }},
        {"a refused second begin", [](Peer &a, const Bytes &) { a.Begin(0); }},
        {"a chunk past the end", [](Peer &a, const Bytes &f) { a.Chunk(f, 0, static_cast<uint32_t>(f.size())); }},
    };
    // Fresh Peers for each case on the same device; the device is only free for the next case if
    // the previous case's transfers ended.
    for (const auto &c : cases) {
        Peer a(device, faults), b(device, faults);
        ASSERT_EQ(a.Begin(100).type, kp::ReplyType(kp::kDownloadBegin)) << c.what;
        // Confirms the device is held before the case's way of ending is tried.
        ASSERT_EQ(Code(b.Begin(10)), KOC_ERR_DEVICE_BUSY) << c.what;
        c.end(a, file);
        EXPECT_EQ(b.Begin(10).type, kp::ReplyType(kp::kDownloadBegin)) << c.what;
        // B's transfer is still open, so B must go before the next case starts on the same device.
        b.Leave();
    }
}

TEST_F(SharedDeviceTest, TheSameConnectionsSecondBeginStartsAfresh)
{
    Peer a(device, faults);
    ASSERT_EQ(a.Begin(100).type, kp::ReplyType(kp::kDownloadBegin));
    a.Chunk(file, 0, 50);
    // A second Begin on the connection that holds the transfer is accepted rather than refused as
    // busy.
    ASSERT_EQ(a.Begin(100, "again.ram").type, kp::ReplyType(kp::kDownloadBegin));
    uint32_t received = 99;
    ASSERT_TRUE(kp::ParseU32(a.Ask(kp::kDownloadStatus).payload, received));
    // The count of bytes received starts again at 0, so the 50 bytes already sent do not carry
    // into the new transfer.
    EXPECT_EQ(received, 0u);
}

TEST_F(SharedDeviceTest, ALostAcknowledgementIsCountedPerConnection)
{
    // With dropAck 1, each Peer loses its own first chunk acknowledgement; the HELLO reply is not
    // counted, so the second connection does not inherit the first one's count.
    faults.dropAck = 1;
    for (const char *name : {"one.ram", "two.ram"}) {
        Peer peer(device, faults);
        ASSERT_EQ(peer.Begin(100, name).type, kp::ReplyType(kp::kDownloadBegin));
        EXPECT_EQ(peer.Chunk(file, 0, 50).type, 0) << name << ": its first acknowledgement is lost";
        EXPECT_EQ(peer.Chunk(file, 50, 50).type, kp::ReplyType(kp::kDownloadChunk)) << name;
    }
}

} // namespace
