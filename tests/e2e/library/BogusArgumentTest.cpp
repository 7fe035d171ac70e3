// Every function with null pointers, handle 0, an unknown and a closed handle: an error code,
// never a crash, never a write through a null pointer.
#include "tests/e2e/library/LibraryFixture.h"

#include <cstring>

namespace {

// Does nothing with the progress it is given; passed where a callback is expected, so only the
// handle or the missing file name decides the result.
int32_t Ignore(ProgressInfo *)
{
    return 0;
}

TEST(BogusArguments, HandlesThatNameNoConnection)
{
    // A real connection opened and closed, so its handle was once valid and now names nothing.
    Connected closed(Link::Tcp);
    ASSERT_TRUE(closed.Start());
    const KocHandle closedHandle = closed.handle;
    ASSERT_EQ(koc_CommOff(closedHandle), KOC_OK);
    // The handle is already closed, so the fixture no longer holds it.
    closed.handle = 0;

    // Never a handle, a number never issued, a handle closed above, and the largest 32-bit value.
    for (const KocHandle h : {KocHandle(0), KocHandle(123456), closedHandle, KocHandle(0xFFFFFFFF)}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(koc_CommOff(h), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(koc_SetSerialTimeout(h, 1000), KOC_ERR_NOT_CONNECTED);
        InterfaceInfo info;
        // info is filled with a pattern before the call; only the low byte of the result is
        // checked, and it must be 0.
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(koc_GetInterfaceInfo(h, &info) & 0xFF, 0);
        uint32_t words[11] = {};
        EXPECT_EQ(koc_GetHardwareOptions(h, 11, words), KOC_ERR_NOT_CONNECTED);
        uint32_t length = 99;
        EXPECT_EQ(koc_GetLicenceInformation(h, &length, 0, nullptr), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(static_cast<int16_t>(koc_DownloadBinary(h, &Ignore, nullptr, "x.ram")), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(static_cast<int16_t>(koc_DownloadXml(h, &Ignore, nullptr, "x.xml", 1)), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(koc_ClearUserFlash(h, &Ignore, nullptr), KOC_ERR_NOT_CONNECTED);
        ReplyRecord reply;
        const uint8_t block[] = {0x02, 0x40, 0x00};
        EXPECT_EQ(koc_Send(h, &reply, block, 0, 1, 0), KOC_ERR_NOT_CONNECTED);
        // line starts at 17, so the check below proves RunScript writes 0 to it even when it
        // refuses the handle.
        int32_t line = 17;
        EXPECT_EQ(koc_RunScript(h, "PRINT x\n", nullptr, nullptr, &line), KOC_ERR_NOT_CONNECTED);
        EXPECT_EQ(line, 0);
    }
}

TEST(BogusArguments, NullPointersAndAbsurdSizes)
{
    Connected device(Link::Tcp);
    ASSERT_TRUE(device.Start());
    const KocHandle h = device.handle;

    // A null output pointer is refused, with or without a valid record.
    EXPECT_NE(koc_CommOn(nullptr, 0, nullptr), KOC_OK);
    const ConnectionRecord record = device.Record();
    EXPECT_NE(koc_CommOn(nullptr, 0, &record), KOC_OK);
    KocHandle out = 5;
    EXPECT_NE(koc_CommOn(&out, 0, nullptr), KOC_OK);
    // On failure the output handle is set to 0, not left at its old value 5.
    EXPECT_EQ(out, 0u);
    ConnectionRecord unknownKind{};
    // No connection kind has the value 9, so the call must fail.
    unknownKind.kind = 9;
    EXPECT_NE(koc_CommOn(&out, 0, &unknownKind), KOC_OK);

    EXPECT_EQ(koc_GetInterfaceInfo(h, nullptr) & 0xFF, 0);
    uint32_t words[12] = {};
    EXPECT_NE(koc_GetHardwareOptions(h, 11, nullptr), KOC_OK);
    // Counts 0, 12 and -1 give KOC_ERR_INDEX while 11 is accepted; words has 12 slots, so even a
    // wrong write for 12 would stay in the array.
    EXPECT_EQ(koc_GetHardwareOptions(h, 0, words), KOC_ERR_INDEX);
    EXPECT_EQ(koc_GetHardwareOptions(h, 12, words), KOC_ERR_INDEX);
    EXPECT_EQ(koc_GetHardwareOptions(h, -1, words), KOC_ERR_INDEX);
    EXPECT_NE(koc_GetLicenceInformation(h, nullptr, 0, nullptr), KOC_OK);
    uint32_t length = 0;
    // A licence length of 100000 is refused as a bad length.
    EXPECT_EQ(koc_GetLicenceInformation(h, &length, 100000, nullptr), KOC_ERR_BAD_LENGTH);
    EXPECT_NE(static_cast<int16_t>(koc_DownloadBinary(h, &Ignore, nullptr, nullptr)), KOC_OK);
    EXPECT_NE(static_cast<int16_t>(koc_DownloadXml(h, &Ignore, nullptr, nullptr, 1)), KOC_OK);
    ReplyRecord reply;
    EXPECT_NE(koc_Send(h, nullptr, nullptr, 0, 1, 0), KOC_OK);
    EXPECT_NE(koc_Send(h, &reply, nullptr, 0, 1, 0), KOC_OK);
    const uint8_t block[] = {0x02, 0x40, 0x00};
    EXPECT_NE(koc_Send(h, nullptr, block, 0, 1, 0), KOC_OK);
    // Zero and negative time-outs are refused.
    EXPECT_NE(koc_SetSerialTimeout(h, 0), KOC_OK);
    EXPECT_NE(koc_SetSerialTimeout(h, -25536), KOC_OK);
    EXPECT_EQ(koc_GetScannedDevice(0, 0, nullptr) & 0xFF, 0);
    int32_t line = 0;
    EXPECT_NE(koc_RunScript(h, nullptr, nullptr, nullptr, &line), KOC_OK);
    // A null line pointer is accepted: the script runs and returns OK.
    EXPECT_EQ(koc_RunScript(h, "PRINT ok\n", nullptr, nullptr, nullptr), KOC_OK);
    // Progress without a callback is fine too.
    EXPECT_EQ(koc_ClearUserFlash(h, nullptr, nullptr), KOC_OK);

    // After all of that the connection still works.
    EXPECT_EQ(koc_Send(h, &reply, block, 0, 1, 0), KOC_OK);
}

} // namespace
