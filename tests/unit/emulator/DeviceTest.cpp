/*
 * Drives the emulated device through its answer function, one command block at a time, and checks
 * the replies. The fixture shares one Device, one Session and one simulated clock between Send and
 * Run, so bus frames pile up in the ring buffer between requests. FramesOf decodes ring-buffer
 * replies and checks their framing. The tests cover the ring buffer's sequence byte, clear, size
 * limits and overrun flag, the reset commands, echoed blocks, module downloads cut into 4089-byte
 * pieces, firmware and XML storage, and parameters.
 */
#include "emulator/model/Device.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using namespace vuplus;
using Bytes = std::vector<uint8_t>;

// The device is built from the sample identity with serial 4711, and the clock starts at 1000 ms.
class DeviceTest : public ::testing::Test {
protected:
    // The current simulated time goes with every block, so the answer and the bus see the same
    // clock.
    Reply Send(const Bytes &block) { return device.Answer(session, block.data(), block.size(), now); }
    // Lets the simulated bus run for the given time.
    void Run(uint64_t ms)
    {
        // The clock moves before AdvanceBus so the bus makes the frames due up to the new time.
        // The tests call Run(0) before the interval they count: after Run(200) the first test
        // expects ten frames, one every 20 ms.
        now += ms;
        device.AdvanceBus(now);
    }
    // The frames of a ring-buffer reply, decoded; checks the framing on the way.
    static std::vector<BusFrame> FramesOf(const Reply &r)
    {
        // After the reply header, each frame holds a big-endian time and id, a length byte at
        // offset 4, and then that many data bytes.
        std::vector<BusFrame> frames;
        EXPECT_GE(r.data.size(), kRingReplyHeader);
        size_t at = kRingReplyHeader;
        // Parsing stops once less than a frame header is left; the check after the loop fails if
        // stray bytes remain.
        while (at + kFrameHeaderBytes <= r.data.size()) {
            BusFrame f;
            f.time = static_cast<uint16_t>(r.data[at] << 8 | r.data[at + 1]);
            f.id = static_cast<uint16_t>(r.data[at + 2] << 8 | r.data[at + 3]);
            f.length = r.data[at + 4];
            EXPECT_LE(f.length, 8);
            EXPECT_LE(at + kFrameHeaderBytes + f.length, r.data.size());
            for (int i = 0; i < f.length; ++i)
                f.data[i] = r.data[at + kFrameHeaderBytes + i];
            at += kFrameHeaderBytes + f.length;
            frames.push_back(f);
        }
        EXPECT_EQ(at, r.data.size());
        // Byte 2 of the reply header holds the frame count, so one reply carries at most 255
        // frames.
        EXPECT_EQ(frames.size(), r.data[2]);
        return frames;
    }
    // The simulated frames carry a running count in their first two data bytes, big-endian,
    // starting at 0.
    static uint16_t Counter(const BusFrame &f) { return static_cast<uint16_t>(f.data[0] << 8 | f.data[1]); }

    Device device{SampleIdentity(4711)};
    Session session;
    uint64_t now = 1000;
};

TEST_F(DeviceTest, RingBufferReplyCarriesTheSequenceByteAndFramesInOrder)
{
    Run(0);
    Run(200); // ten frames
    // 0x40 is followed by a sequence byte, which comes back as the reply's first data byte.
    const Reply r = Send({0x40, 0x07});
    ASSERT_GE(r.data.size(), 3u);
    EXPECT_EQ(r.data[0], 0x07);
    EXPECT_EQ(r.trailer[0], 0x40);
    EXPECT_EQ(r.trailer[1], kTrailerAccepted);
    const auto frames = FramesOf(r);
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(Counter(frames[i]), i);
    // All ten frames fit into the reply, so byte 1 has no more-waiting flag.
    EXPECT_EQ(r.data[1] & kRingMoreWaiting, 0);
}

TEST_F(DeviceTest, RepeatedSequenceByteGetsTheSameAnswerAndLosesNoFrames)
{
    Run(0);
    Run(100);
    const Reply first = Send({0x40, 0x00});
    Run(100);
    // Another 100 ms ran, but the same sequence byte counts as a resend: the bytes are identical,
    // and the new frames wait for sequence 0x01.
    const Reply again = Send({0x40, 0x00});
    EXPECT_EQ(again.data, first.data);
    const Reply next = Send({0x40, 0x01});
    const auto frames = FramesOf(next);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Counter(frames.front()), FramesOf(first).size()); // continues where the first ended
}

TEST_F(DeviceTest, ClearEmptiesTheBufferAndForgetsTheLastSequence)
{
    Run(0);
    Run(100);
    Send({0x40, 0x00});
    Run(100);
    const Reply clear = Send({0x70});
    EXPECT_TRUE(clear.data.empty()); // the page then shows "Clear Ringbuffer OK"
    EXPECT_EQ(clear.trailer[0], 0x70);
    EXPECT_EQ(clear.trailer[1], kTrailerAccepted);
    // The tool starts again at 0 after a clear: that is a new request, not a repeat.
    Run(60);
    const auto frames = FramesOf(Send({0x40, 0x00}));
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(device.counters().ringClears, 1u);
}

TEST_F(DeviceTest, RingBufferRepliesRespectTheirSizeLimits)
{
    Run(0);
    // One frame per bus period for kCapacity periods fills the buffer.
    Run(RingBuffer::kCapacity * SimulatedBus::kPeriodMs); // a full buffer
    const Reply shortReply = Send({0x40, 0x01});
    EXPECT_LE(shortReply.data.size(), kRingReplyMaxShort);
    EXPECT_NE(shortReply.data[1] & kRingMoreWaiting, 0);

    // 0x47 carries a sequence byte and a big-endian size limit, so 0x04 0x00 allows 1024 bytes.
    const Reply ex = Send({0x47, 0x02, 0x04, 0x00}); // as the page sends it: up to 1024 bytes
    EXPECT_EQ(ex.data[0], 0x02);
    EXPECT_LE(ex.data.size(), 1024u);
    EXPECT_GT(ex.data.size(), 1024u - 14); // filled up to the last frame that fits
    FramesOf(ex);

    // A limit of 1 byte leaves room only for the header, with no frame.
    const Reply tiny = Send({0x47, 0x03, 0x00, 0x01});
    EXPECT_EQ(tiny.data.size(), kRingReplyHeader);
    const Reply huge = Send({0x47, 0x04, 0xFF, 0xFF});
    // The limit 0xFFFF is capped by the reply maximum, and the frame count must still fit its
    // single byte.
    EXPECT_LE(huge.data.size(), size_t{KOC_REPLY_DATA_MAX});
    EXPECT_LE(FramesOf(huge).size(), 255u);
}

TEST_F(DeviceTest, UnreadBusMarksAnOverrunOnce)
{
    Run(0);
    Run(60'000); // a minute unread: far more than the buffer holds
    const Reply r = Send({0x40, 0x00});
    // The flag shows in the first reply after the loss, and the next reply has it cleared.
    EXPECT_NE(r.data[1] & kRingOverrun, 0);
    EXPECT_EQ(Send({0x40, 0x01}).data[1] & kRingOverrun, 0);
}

TEST_F(DeviceTest, MalformedRingRequestsAreRefused)
{
    // These blocks are 0x40 without its sequence byte and 0x47 without its complete size field.
    for (const Bytes &block : {Bytes{0x40}, Bytes{0x47, 0x00}, Bytes{0x47, 0x00, 0x04}}) {
        const Reply r = Send(block);
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.trailer[0], block[0]);
        EXPECT_EQ(r.trailer[1], kTrailerRefused);
    }
}

TEST_F(DeviceTest, ResetCommandsAnswerWithoutDataAndStartTheBusAfresh)
{
    struct Case {
        uint8_t command;
        // Each case points at its own counter, so the loop checks that each command counts
        // separately and that each counter reads 1.
        uint32_t Device::Counters::*counter;
    };
    for (const Case c : {Case{0x15, &Device::Counters::resets}, Case{0x14, &Device::Counters::restarts},
                         Case{0x16, &Device::Counters::emergencyResets}}) {
        SCOPED_TRACE(c.command);
        Run(0);
        Run(200);
        // A first module block with no last block after it.
        Send({kCmdModule, 0x00, 0x54, kModuleFirst, 1, 2, 3}); // a module left half-way
        const Reply r = Send({c.command});
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.trailer[0], c.command);
        EXPECT_EQ(r.trailer[1], kTrailerAccepted);
        EXPECT_EQ(device.counters().*c.counter, 1u);
        EXPECT_EQ(device.ring().Size(), 0u);
        const Reply rest = Send({kCmdModule, 0x00, 0x54, kModuleLast, 4});
        EXPECT_EQ(rest.trailer[1], kTrailerRefused); // the reset dropped the half module
    }
}

TEST_F(DeviceTest, OtherBlocksComeBackUnchanged)
{
    const Bytes block{0x22, 0x01, 0x00, 0xFF};
    const Reply r = Send(block);
    EXPECT_EQ(r.data, block);
    EXPECT_EQ(r.trailer[0], 0x22);
    EXPECT_EQ(r.trailer[1], kTrailerAccepted);
    Bytes large(4096);
    std::iota(large.begin(), large.end(), 0);
    // The iota data would start with 0x00, so the first byte is set to 0x33 to serve as the
    // command.
    large[0] = 0x33;
    EXPECT_EQ(Send(large).data, large);
}

// Module blocks as the Sonderbefehle page cuts a file: 4089 bytes a piece.
std::vector<Bytes> ModuleBlocks(const Bytes &file)
{
    // A 4089-byte file gives a full first block and then an empty block marked last, and 10000
    // bytes give 4089, 4089 and 1822. An empty file gives a single block marked both first and
    // last.
    std::vector<Bytes> blocks;
    size_t at = 0;
    uint8_t flags = kModuleFirst;
    for (;;) {
        const size_t n = std::min<size_t>(4089, file.size() - at);
        // Only the short block is marked last, so a file whose size is a multiple of 4089 ends
        // with an empty last block.
        Bytes b{kCmdModule, 0x00, 0x54, static_cast<uint8_t>(flags | (n < 4089 ? kModuleLast : 0))};
        b.insert(b.end(), file.begin() + at, file.begin() + at + n);
        blocks.push_back(b);
        at += n;
        flags = 0;
        if (n < 4089)
            return blocks;
    }
}

TEST_F(DeviceTest, ModuleDownloadIsAcknowledgedBlockByBlockAndCheckedAtTheEnd)
{
    for (size_t size : {size_t{0}, size_t{100}, size_t{4089}, size_t{10000}}) {
        SCOPED_TRACE(size);
        Bytes file(size);
        for (size_t i = 0; i < size; ++i)
            file[i] = static_cast<uint8_t>(i * 7 + 3);
        const auto blocks = ModuleBlocks(file);
        Reply last;
        for (size_t i = 0; i < blocks.size(); ++i) {
            last = Send(blocks[i]);
            EXPECT_EQ(last.trailer[0], kCmdModule);
            EXPECT_EQ(last.trailer[1], kTrailerAccepted);
            if (i + 1 < blocks.size()) {
                EXPECT_EQ(last.data, (Bytes{0xF0, 0x00, 0x54, kStatusOk}));
            }
        }
        // The final reply adds the module's length as a big-endian 32-bit value and its 16-bit
        // byte sum.
        const uint16_t sum = ByteSum16(file.data(), file.size());
        const uint32_t n = static_cast<uint32_t>(size);
        EXPECT_EQ(last.data,
                  (Bytes{0xF0, 0x00, 0x54, kStatusOk, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(sum >> 8),
                         static_cast<uint8_t>(sum)}));
        ASSERT_TRUE(device.lastModule());
        EXPECT_EQ(device.lastModule()->bytes, file);
    }
}

TEST_F(DeviceTest, ModuleBlocksOutOfPlaceAreRefusedWithTheirReason)
{
    struct Case {
        Bytes block;
        uint8_t status;
    };
    const Case cases[] = {
        {{0xF0, 0x00, 0x54}, kStatusBadBlock},               // no flags byte
        {{0xF0, 0x00, 0x54, 0x04, 1}, kStatusBadBlock},      // undefined flag bit
        {{0xF0, 0x00, 0x54, 0x00, 1, 2}, kStatusOutOfOrder}, // middle block without a first
        {{0xF0, 0x00, 0x54, kModuleLast, 1}, kStatusOutOfOrder},
    };
    for (const Case &c : cases) {
        // Refusals echo the F0 00 54 header with the reason as the status byte.
        const Reply r = Send(c.block);
        EXPECT_EQ(r.trailer[1], kTrailerRefused);
        EXPECT_EQ(r.data, (Bytes{0xF0, 0x00, 0x54, c.status}));
    }
    EXPECT_FALSE(device.lastModule());
    // F0 with other bytes is no module block: it comes back as any other block.
    EXPECT_EQ(Send({0xF0, 0x01}).data, (Bytes{0xF0, 0x01}));
}

TEST_F(DeviceTest, ModuleBeyondTheMemoryIsRefusedAndForgotten)
{
    Bytes block{0xF0, 0x00, 0x54, kModuleFirst};
    block.resize(4 + 4089, 0x55);
    Reply r = Send(block);
    block[3] = 0;
    // Middle blocks of 4089 bytes of 0x55 go out until one is refused.
    for (size_t sent = 4089; r.trailer[1] == kTrailerAccepted; sent += 4089) {
        // The assertion fails if the device accepts more than one block past its module memory.
        ASSERT_LE(sent, kModuleMemory + 4089);
        r = Send(block);
    }
    EXPECT_EQ(r.data.back(), kStatusTooLarge);
    EXPECT_EQ(Send(block).data.back(), kStatusOutOfOrder); // the module is gone
}

TEST_F(DeviceTest, FirmwareAndFlashConfigurationRenameTheFirmware)
{
    device.StoreFirmware({"NEW_FW.040", {1, 2, 3}});
    EXPECT_STREQ(device.Info().firmwareName, "NEW_FW.040");
    ASSERT_TRUE(device.firmware());

    // A RAM XML keeps the firmware name; a flash XML takes over the name and is written to user
    // flash; area 3 is refused.
    EXPECT_TRUE(device.StoreXml(KOC_XML_RAM, {"ram.xml", {9}}));
    EXPECT_STREQ(device.Info().firmwareName, "NEW_FW.040");
    EXPECT_TRUE(device.StoreXml(KOC_XML_FLASH, {"conf.xml", {'<', 'a', '/', '>'}}));
    EXPECT_STREQ(device.Info().firmwareName, "conf.xml");
    EXPECT_EQ(device.userFlash()[0], '<');
    EXPECT_FALSE(device.StoreXml(3, {"x.xml", {}}));
}

TEST_F(DeviceTest, EraseLeavesTheUserFlashBlank)
{
    device.StoreXml(KOC_XML_FLASH, {"conf.xml", MemoryBytes(100, 0x00)});
    device.EraseUserFlash();
    EXPECT_EQ(device.userFlash(), Bytes(kUserFlashSize, 0xFF));
}

TEST_F(DeviceTest, ParametersReadWriteAndRefuse)
{
    // The sample's bootloader version has high part 2 and low part 0x14.
    EXPECT_EQ(device.ReadParameter(kParamSerialNumber), 4711u);
    EXPECT_EQ(device.ReadParameter(kParamFirmwareVersion), 0x0301000Cu);
    EXPECT_EQ(device.ReadParameter(kParamBootloaderVersion), 0x00020014u);
    // High part times 65536 plus low part, as the tool shows the version.
    Device other(SampleIdentity(1));
    other.identity().bootloaderHigh = 0x1234;
    other.identity().bootloaderLow = 0xFFFF;
    EXPECT_EQ(other.ReadParameter(kParamBootloaderVersion), 0x1234FFFFu);
    // The serial number is read-only, and the refused write leaves it unchanged.
    EXPECT_EQ(device.WriteParameter(kParamSerialNumber, 1), ParameterResult::kReadOnly);
    EXPECT_EQ(device.ReadParameter(kParamSerialNumber), 4711u);
    EXPECT_EQ(device.ReadParameter(0x0010), 0u);
    // 0x0010, the user range and the bus bitrate accept writes; the bitrate's default is 500000.
    EXPECT_EQ(device.WriteParameter(0x0010, 0xDEADBEEF), ParameterResult::kOk);
    EXPECT_EQ(device.ReadParameter(0x0010), 0xDEADBEEFu);
    EXPECT_EQ(device.WriteParameter(kParamUserFirst, 1234), ParameterResult::kOk); // the sample script's
    EXPECT_EQ(device.ReadParameter(kParamUserFirst), 1234u);
    EXPECT_EQ(device.ReadParameter(kParamUserLast), 0u);
    EXPECT_EQ(device.ReadParameter(kParamBusBitrate), 500000u);
    EXPECT_EQ(device.WriteParameter(kParamBusBitrate, 250000), ParameterResult::kOk);
    EXPECT_EQ(device.ReadParameter(kParamBusBitrate), 250000u);
    // Unknown ids read as nullopt and refuse writes as kUnknown.
    for (uint16_t unknown : {0x0000, 0x0005, 0x000F, 0x1100, 0xFFFF}) {
        EXPECT_EQ(device.ReadParameter(unknown), std::nullopt) << unknown;
        EXPECT_EQ(device.WriteParameter(unknown, 1), ParameterResult::kUnknown) << unknown;
    }
}

} // namespace
