// What koc_DownloadBinary is given is not always a firmware file: a FIFO, a folder, an empty file, a
// file larger than the device takes. Each comes back at once with its code, and nothing is read that
// is not sent.
#include "tests/e2e/library/LibraryFixture.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// Bytes this process has read so far, from any descriptor.
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

class DownloadInput : public ::testing::TestWithParam<Link> { };

INSTANTIATE_TEST_SUITE_P(Links, DownloadInput, KORCOMM_TEST_LINKS, LinkParamName);

TEST_P(DownloadInput, WhatIsNoFirmwareFileIsRefusedPromptly)
{
    Connected device(GetParam());
    ASSERT_TRUE(device.Start());
    TempFolder folder;
    const std::string fifo = folder.path() + "/pipe.ram";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = folder.path() + "/folder.ram";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string empty = folder.Write("empty.ram", "");
    // A sparse gigabyte: larger than the device's memory, cheap on disk.
    const std::string huge = folder.path() + "/huge.ram";
    {
        const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    struct Case {
        std::string file;
        int32_t code;
        std::vector<int32_t> statuses;
    };
    const std::vector<Case> cases = {
        {fifo, KOC_ERR_FILE_NOT_FOUND, {KOC_PROGRESS_FILE_MISSING}},
        {dir, KOC_ERR_FILE_NOT_FOUND, {KOC_PROGRESS_FILE_MISSING}},
        {empty, KOC_ERR_BAD_LENGTH, {KOC_PROGRESS_FILE_NAME, KOC_PROGRESS_FAILED}},
        {huge, KOC_ERR_REJECTED, {KOC_PROGRESS_FILE_NAME, KOC_PROGRESS_FAILED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ProgressLog log;
        const uint64_t readBefore = BytesRead();
        const auto start = std::chrono::steady_clock::now();
        const int32_t r = koc_DownloadBinary(device.handle, &ProgressLog::Callback, &log, c.file.c_str());
        EXPECT_LT(MillisecondsSince(start), 1500);
        EXPECT_LT(BytesRead() - readBefore, 64u * 1024u) << "the file was read";
        EXPECT_EQ(static_cast<int16_t>(r), c.code);
        EXPECT_EQ(log.Statuses(), c.statuses);
        // The connection is still good, and the device kept its firmware.
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
        EXPECT_STREQ(info.firmwareName, "VUPLUS_FW.ram");
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
    ::unlink(huge.c_str());
}

// A firmware file rebuilt while it is flashed: written over in place, the download ends with the read
// error and the connection and the device's firmware stay as they were; replaced by a new file under
// the same name, the file that was opened goes out whole.
TEST_P(DownloadInput, AFileChangedWhileItIsSentFailsOrGoesOutAsOpened)
{
    Connected device(GetParam());
    ASSERT_TRUE(device.Start());
    TempFolder folder;
    const std::string content(4 << 20, 'f');
    struct Case {
        const char *what;
        bool inPlace;
        int32_t code;
        const char *firmwareAfter;
    };
    const Case cases[] = {
        {"shrunk in place", true, KOC_ERR_READ, "VUPLUS_FW.ram"},
        {"replaced", false, KOC_OK, "rebuilt.ram"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = folder.Write("rebuilt.ram", content);
        ProgressLog log;
        bool changed = false;
        log.during = [&](const ProgressInfo &info) {
            if (changed || info.status != KOC_PROGRESS_DOWNLOAD || info.value < 10)
                return;
            changed = true;
            if (c.inPlace) {
                ASSERT_EQ(::truncate(file.c_str(), 1 << 20), 0);
            } else {
                const std::string next = folder.Write("next.ram", "a new build");
                ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
            }
        };
        const int32_t r = koc_DownloadBinary(device.handle, &ProgressLog::Callback, &log, file.c_str());
        EXPECT_TRUE(changed);
        EXPECT_EQ(static_cast<int16_t>(r), c.code);
        EXPECT_EQ(log.Statuses().back(), c.code == KOC_OK ? KOC_PROGRESS_DONE : KOC_PROGRESS_FAILED);
        InterfaceInfo info{};
        ASSERT_EQ(koc_GetInterfaceInfo(device.handle, &info) & 0xFF, 1);
        EXPECT_STREQ(info.firmwareName, c.firmwareAfter);
    }
}

} // namespace
