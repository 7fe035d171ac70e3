#include "emulator/model/Transfer.h"

#include "korcomm/protocol/Frame.h"

#include <gtest/gtest.h>

namespace {

using namespace vuplus;
using Bytes = std::vector<uint8_t>;

TransferPlan Plan(TransferKind kind, int32_t target, uint32_t size, std::string name = "fw.ram")
{
    TransferPlan p;
    p.kind = kind;
    p.target = target;
    p.totalSize = size;
    p.name = std::move(name);
    return p;
}

TEST(Transfer, PlansTheInterfaceCannotTakeAreRefused)
{
    const TransferPlan bad[] = {
        Plan(TransferKind::kBinary, 1, 10), // binaries have no target
        Plan(TransferKind::kXml, 0, 10),
        Plan(TransferKind::kXml, 3, 10),
        Plan(static_cast<TransferKind>(7), 0, 10),
        Plan(TransferKind::kBinary, 0, 10, ""),
        Plan(TransferKind::kBinary, 0, 10, "../fw.ram"),
        Plan(TransferKind::kBinary, 0, 10, "a\\b.ram"),
        Plan(TransferKind::kBinary, 0, 10, std::string("f\nw", 3)),
        Plan(TransferKind::kBinary, 0, 10, "fw\x7F.ram"), // DEL is a control character as well
        Plan(TransferKind::kBinary, 0, 10, std::string(256, 'n')),
        Plan(TransferKind::kBinary, 0, kTransferMax + 1),
        Plan(TransferKind::kBinary, 0, 0), // an empty file is no firmware
    };
    for (const auto &plan : bad) {
        Transfer t;
        EXPECT_EQ(t.Begin(plan), TransferResult::kRefused) << plan.name << " " << plan.target;
        EXPECT_FALSE(t.open());
    }
    Transfer t;
    EXPECT_EQ(t.Begin(Plan(TransferKind::kXml, KOC_XML_COCPU, 10, std::string(255, 'n'))), TransferResult::kOk);
    // Letters beyond ASCII (cp1252) are no control characters.
    EXPECT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 10, "Ger\xE4t.ram")), TransferResult::kOk);
}

TEST(Transfer, ChunksMustFollowEachOtherWithinTheAnnouncedSize)
{
    Device device(SampleIdentity());
    Transfer t;
    const Bytes piece{1, 2, 3, 4};
    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 8)), TransferResult::kOk);
    EXPECT_EQ(t.Chunk(0, piece), TransferResult::kOk);
    EXPECT_EQ(t.Chunk(0, piece), TransferResult::kOutOfOrder); // a repeat
    EXPECT_FALSE(t.open());
    EXPECT_EQ(t.Chunk(4, piece), TransferResult::kRefused); // nothing open any more

    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 6)), TransferResult::kOk);
    EXPECT_EQ(t.Chunk(0, piece), TransferResult::kOk);
    EXPECT_EQ(t.Chunk(4, piece), TransferResult::kOutOfOrder); // two bytes too many
    EXPECT_EQ(t.End(0, device), TransferResult::kRefused);
    EXPECT_STREQ(device.Info().firmwareName, "VUPLUS_FW.ram");
}

TEST(Transfer, EndCommitsOnlyAWholeUndamagedFile)
{
    Device device(SampleIdentity());
    Transfer t;
    const Bytes piece{1, 2, 3, 4};

    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 8, "short.ram")), TransferResult::kOk);
    t.Chunk(0, piece);
    EXPECT_EQ(t.End(0x1234, device), TransferResult::kIncomplete);

    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 4, "bad.ram")), TransferResult::kOk);
    t.Chunk(0, piece);
    EXPECT_EQ(t.End(0x9999, device), TransferResult::kChecksum);
    EXPECT_STREQ(device.Info().firmwareName, "VUPLUS_FW.ram");
    EXPECT_FALSE(device.firmware());

    // The CRC the sender announces at the end is held against the one kept while the chunks came.
    const uint32_t crc = korcomm::protocol::Crc32(piece);
    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 4, "GOOD.040")), TransferResult::kOk);
    t.Chunk(0, piece);
    EXPECT_EQ(t.crc(), crc);
    EXPECT_EQ(t.End(crc, device), TransferResult::kOk);
    EXPECT_STREQ(device.Info().firmwareName, "GOOD.040");
    EXPECT_EQ(device.firmware()->bytes, piece);
    EXPECT_FALSE(t.open());

    ASSERT_EQ(t.Begin(Plan(TransferKind::kXml, KOC_XML_COCPU, 4, "co.kxc")), TransferResult::kOk);
    t.Chunk(0, piece);
    EXPECT_EQ(t.End(crc, device), TransferResult::kOk);
    EXPECT_EQ(device.xml(KOC_XML_COCPU)->name, "co.kxc");
    EXPECT_STREQ(device.Info().firmwareName, "GOOD.040");
}

// Downloads one file of `size` bytes (each byte `fill`) through `t`, taking room from the device.
TransferResult Download(Transfer &t, Device &device, uint32_t size, uint8_t fill, const std::string &name,
                        const uint8_t **image = nullptr)
{
    const Bytes bytes(size, fill);
    if (t.Begin(Plan(TransferKind::kBinary, 0, size, name), &device) != TransferResult::kOk)
        return TransferResult::kRefused;
    t.Chunk(0, bytes);
    if (image)
        *image = t.bytes().data();
    return t.End(korcomm::protocol::Crc32(bytes), device);
}

TEST(Transfer, AFirmwareImageRefillsTheMemoryOfTheFirmwareItReplaces)
{
    Device device(SampleIdentity());
    Transfer t;
    const uint8_t *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(Download(t, device, 4096, 0x11, "one.ram", &first), TransferResult::kOk);
    ASSERT_EQ(Download(t, device, 4096, 0x22, "two.ram", &second), TransferResult::kOk);
    EXPECT_EQ(second, first);
    EXPECT_EQ(device.firmware()->bytes, Bytes(4096, 0x22));
    ASSERT_EQ(Download(t, device, 4000, 0x33, "three.ram", &third), TransferResult::kOk);
    EXPECT_EQ(third, first);
    EXPECT_EQ(device.firmware()->bytes, Bytes(4000, 0x33));
    EXPECT_STREQ(device.Info().firmwareName, "three.ram");
    // A configuration file is no firmware: it takes memory of its own and leaves the firmware be.
    ASSERT_EQ(t.Begin(Plan(TransferKind::kXml, KOC_XML_RAM, 4, "ram.kxc"), &device), TransferResult::kOk);
    EXPECT_NE(t.bytes().data(), first);
    EXPECT_EQ(device.firmware()->bytes, Bytes(4000, 0x33));
}

TEST(Transfer, ATransferGivenUpLeavesItsMemoryForTheNextAndTheFirmwareNameAsItWas)
{
    Device device(SampleIdentity());
    Transfer t;
    const uint8_t *first = nullptr, *image = nullptr;
    ASSERT_EQ(Download(t, device, 4096, 0x11, "one.ram", &first), TransferResult::kOk);
    // The image is overwritten as the new one arrives: a file that does not arrive whole leaves the
    // device without one, under the name it had.
    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 4096, "cut.ram"), &device), TransferResult::kOk);
    EXPECT_EQ(t.bytes().data(), first);
    t.Chunk(0, Bytes(100, 0x44));
    EXPECT_EQ(t.End(0, device), TransferResult::kIncomplete);
    EXPECT_FALSE(device.firmware());
    EXPECT_STREQ(device.Info().firmwareName, "one.ram");
    ASSERT_EQ(Download(t, device, 2000, 0x55, "after.ram", &image), TransferResult::kOk);
    EXPECT_EQ(image, first);
    // A file larger than the memory there is gets memory of its own; the firmware stays until it is whole.
    ASSERT_EQ(t.Begin(Plan(TransferKind::kBinary, 0, 8192, "large.ram"), &device), TransferResult::kOk);
    EXPECT_NE(t.bytes().data(), first);
    EXPECT_EQ(device.firmware()->bytes, Bytes(2000, 0x55));
    t.Chunk(0, Bytes(8192, 0x66));
    ASSERT_EQ(t.End(korcomm::protocol::Crc32(Bytes(8192, 0x66)), device), TransferResult::kOk);
    EXPECT_EQ(device.firmware()->bytes, Bytes(8192, 0x66));
    // ... and the replaced firmware's memory waits for a file it fits.
    ASSERT_EQ(Download(t, device, 1000, 0x77, "small.ram", &image), TransferResult::kOk);
    EXPECT_EQ(image, first);
}

} // namespace

namespace {

// Memory is filled with streamed stores from 4096 bytes up: every size and alignment of source and
// target must still give exactly the bytes sent, after what was there.
TEST(MemoryBytes, AppendingGivesTheBytesAtAnyAlignmentAndSize)
{
    struct Case {
        size_t before, size, sourceOffset;
    };
    const Case cases[] = {
        {0, 1, 0},       {0, 4095, 3},   {0, 4096, 0},       {1, 4096, 0}, {3, 4097, 5},
        {15, 32768, 12}, {16, 32768, 0}, {7, 65536 + 63, 1}, {0, 100, 9},  {4096, 8191, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << ", size " << c.size << ", source offset "
                                        << c.sourceOffset);
        Bytes source(c.sourceOffset + c.size);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint8_t>(i * 31 + 7);
        MemoryBytes memory(c.before, 0xEE);
        memory.reserve(c.before + c.size + 64);
        AppendToMemory(memory, source.data() + c.sourceOffset, c.size);
        Bytes expected(c.before, 0xEE);
        expected.insert(expected.end(), source.begin() + long(c.sourceOffset), source.end());
        EXPECT_EQ(memory, expected);
    }
}

} // namespace
