// The download's file, mapped or read: the bytes and CRC of any piece, a file that shrinks while it is
// sent, and the bus-error guard's manners towards the rest of the process.
#include "korcomm/lib/SourceFile.h"

#include "korcomm/protocol/Frame.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using korcomm::SourceFile;
using Access = SourceFile::Access;

// Writes `size` bytes to `path`, replacing what it held.
void WriteBytes(const std::string &path, const void *data, size_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, data, size), static_cast<ssize_t>(size));
    ::close(fd);
}

class SourceFileTest : public ::testing::TestWithParam<Access> {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/sourcefile_XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_path = name;
        m_bytes.resize(3 * 65536 + 123);
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        WriteBytes(m_path, m_bytes.data(), m_bytes.size());
    }
    void TearDown() override { ::unlink(m_path.c_str()); }

    std::string m_path;
    std::vector<uint8_t> m_bytes;
};

INSTANTIATE_TEST_SUITE_P(Ways, SourceFileTest, ::testing::Values(Access::Mapped, Access::Read),
                         [](const auto &info) { return info.param == Access::Mapped ? "Mapped" : "Read"; });

TEST_P(SourceFileTest, EveryPieceIsTheFilesBytesWithTheirCrc)
{
    SourceFile file(GetParam());
    ASSERT_TRUE(file.Open(m_path.c_str()));
    EXPECT_EQ(file.mapped(), GetParam() == Access::Mapped);
    ASSERT_EQ(file.size(), m_bytes.size());
    struct Case {
        uint64_t offset;
        size_t size;
        bool ok;
    };
    const uint64_t total = m_bytes.size();
    const Case cases[] = {
        {0, 32768, true}, {32768, 32768, true},    {4095, 8193, true}, {total - 123, 123, true}, {total - 1, 1, true},
        {0, total, true}, {total - 10, 11, false}, {total, 1, false},  {total + 5, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
        std::span<const uint8_t> piece;
        uint32_t crc = 0;
        ASSERT_EQ(file.Piece(c.offset, c.size, piece, crc), c.ok);
        if (!c.ok)
            continue;
        const std::span<const uint8_t> expected(m_bytes.data() + c.offset, c.size);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), expected.begin(), expected.end()));
        EXPECT_EQ(crc, korcomm::protocol::Crc32(expected));
    }
}

// A firmware file rebuilt in place while it is flashed: the pieces it still holds come as before, the
// rest fails as a read does; the process goes on.
TEST_P(SourceFileTest, AFileThatShrinksWhileItIsSentFailsThePiecesItLost)
{
    SourceFile file(GetParam());
    ASSERT_TRUE(file.Open(m_path.c_str()));
    std::span<const uint8_t> piece;
    uint32_t crc = 0;
    ASSERT_TRUE(file.Piece(65536, 32768, piece, crc));
    ASSERT_EQ(::truncate(m_path.c_str(), 65536), 0);
    EXPECT_FALSE(file.Piece(65536, 32768, piece, crc));
    EXPECT_FALSE(file.Piece(2 * 65536, 32768, piece, crc));
    ASSERT_TRUE(file.Piece(0, 32768, piece, crc));
    EXPECT_EQ(crc, korcomm::protocol::Crc32(std::span<const uint8_t>(m_bytes.data(), 32768)));
    // Again, now that the file is empty: each failure is caught, not only the first.
    ASSERT_EQ(::truncate(m_path.c_str(), 0), 0);
    EXPECT_FALSE(file.Piece(0, 32768, piece, crc));
}

TEST_P(SourceFileTest, AFileReplacedWhileItIsSentIsSentAsItWasOpened)
{
    SourceFile file(GetParam());
    ASSERT_TRUE(file.Open(m_path.c_str()));
    const std::string other = m_path + ".new";
    WriteBytes(other, "new", 3);
    ASSERT_EQ(::rename(other.c_str(), m_path.c_str()), 0);
    std::span<const uint8_t> piece;
    uint32_t crc = 0;
    ASSERT_TRUE(file.Piece(m_bytes.size() - 32768, 32768, piece, crc));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), m_bytes.end() - 32768, m_bytes.end()));
}

// Two downloads on two threads: the one whose file shrank fails, the other reads on undisturbed.
TEST_F(SourceFileTest, AShrunkFileFailsOnlyTheThreadThatReadsIt)
{
    const std::string other = m_path + ".other";
    WriteBytes(other, m_bytes.data(), m_bytes.size());
    SourceFile shrinking, steady;
    ASSERT_TRUE(shrinking.Open(m_path.c_str()));
    ASSERT_TRUE(steady.Open(other.c_str()));
    ASSERT_TRUE(shrinking.mapped() && steady.mapped());
    ASSERT_EQ(::truncate(m_path.c_str(), 0), 0);
    int failed = 0, read = 0;
    std::thread a([&] {
        for (int i = 0; i < 200; ++i) {
            std::span<const uint8_t> piece;
            uint32_t crc = 0;
            failed += shrinking.Piece(uint64_t(i % 6) * 32768, 32768, piece, crc) ? 0 : 1;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 200; ++i) {
            std::span<const uint8_t> piece;
            uint32_t crc = 0;
            read += steady.Piece(uint64_t(i % 6) * 32768, 32768, piece, crc) &&
                crc == korcomm::protocol::Crc32(std::span<const uint8_t>(m_bytes.data() + (i % 6) * 32768, 32768));
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(failed, 200);
    EXPECT_EQ(read, 200);
    ::unlink(other.c_str());
}

// While a mapped file is open the library handles SIGBUS; a bus error that is not one of its reads
// goes where it went before: to the host's own handler, or the default end of the process.
using SourceFileGuard = SourceFileTest;

void ExitWith42(int)
{
    ::_exit(42);
}

TEST_F(SourceFileGuard, OtherBusErrorsGoWhereTheyWentBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*before)(int); // the handler set before the file is opened
        std::function<bool(int)> ends;
    };
    const Case cases[] = {
        {SIG_DFL, ::testing::KilledBySignal(SIGBUS)},
        {ExitWith42, ::testing::ExitedWithCode(42)},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                std::signal(SIGBUS, c.before);
                SourceFile file;
                if (!file.Open(m_path.c_str()) || !file.mapped())
                    ::_exit(1);
                ::raise(SIGBUS);
                ::_exit(2);
            },
            c.ends, "");
    }
}

TEST_F(SourceFileGuard, TheHostsHandlerIsBackWhenTheLastFileCloses)
{
    struct sigaction host { };
    host.sa_handler = ExitWith42;
    struct sigaction before { };
    ASSERT_EQ(::sigaction(SIGBUS, &host, &before), 0);
    {
        SourceFile first, second;
        ASSERT_TRUE(first.Open(m_path.c_str()));
        ASSERT_TRUE(second.Open(m_path.c_str()));
        struct sigaction during { };
        ::sigaction(SIGBUS, nullptr, &during);
        EXPECT_NE(during.sa_handler, ExitWith42);
    }
    struct sigaction after { };
    ::sigaction(SIGBUS, &before, &after);
    EXPECT_EQ(after.sa_handler, ExitWith42);
}

} // namespace
