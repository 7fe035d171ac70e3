// The four settings functions and the bounded copy, with registry semantics.
#include "core/Settings.h"
#include "core/SettingNames.h"
#include "tests/unit/settings/SettingsFixture.h"

#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadText(const char *name, uint32_t size, const char *defaultText = "")
{
    std::string buffer(size + 8, '#'); // room past the end shows overruns
    ReadSettingText("", name, defaultText, buffer.data(), size);
    EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << "wrote past the buffer";
    return std::string(buffer.c_str());
}

} // namespace

TEST(CopyTextBounded, CopiesWhatFitsAndTellsWhetherAllDid)
{
    const struct {
        const char *source;
        uint32_t size;
        const char *copied;
        int result;
    } cases[] = {
        {"abc", 4, "abc", 1}, {"abc", 10, "abc", 1}, {"abc", 3, "ab", 0},
        {"abc", 1, "", 0},    {"", 1, "", 1},        {"", 5, "", 1},
    };
    for (const auto &c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(CopyTextBounded(buffer, c.size, c.source), c.result) << c.source << " / " << c.size;
        EXPECT_STREQ(buffer, c.copied) << c.source << " / " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the destination";
    }
}

TEST(CopyTextBounded, ZeroSizedDestinationGetsNothing)
{
    char byte = '#';
    EXPECT_EQ(CopyTextBounded(&byte, 0, "abc"), 0);
    EXPECT_EQ(CopyTextBounded(&byte, 0, ""), 0);
    EXPECT_EQ(byte, '#');
}

TEST_F(SettingsStore, FirstRunReadsDefaultsAndOnlyANumberReadCreatesTheStore)
{
    EXPECT_EQ(ReadText(settings::kTcpServer, 50, "dflt"), "dflt"); // no key: the default stands
    EXPECT_FALSE(StoreExists());
    EXPECT_EQ(ReadText(settings::kTcpServer, 50), "");
    EXPECT_FALSE(StoreExists());

    EXPECT_EQ(ReadSettingNumber("", settings::kLastFileType, 0), 0u);
    EXPECT_TRUE(StoreExists());
    EXPECT_EQ(ReadSettingNumber("", settings::kLastFileType, 77), 77u); // still absent: the default

    // Once the key exists an absent text reads as empty, whatever the default.
    EXPECT_EQ(ReadText(settings::kTcpServer, 50, "dflt"), "");
}

TEST_F(SettingsStore, TextsReadOnlyWhenSoundAndFitting)
{
    const std::string fifty(50, 'a');
    const std::string fortyNine(49, 'b');
    const struct {
        const char *line; // the value "V" as stored
        uint32_t bufferSize;
        std::string expected;
    } cases[] = {
        {"\"V\"=sz:\"hello\"", 50, "hello"},
        {"\"V\"=expand_sz:\"%HOME%\"", 50, "%HOME%"},
        {"\"V\"=sz:\"\"", 50, ""},
        {"\"V\"=sz:\"abc\"", 4, "abc"},    // text and NUL fill the buffer exactly
        {"\"V\"=sz:\"abcd\"", 4, ""},      // one byte short for the NUL
        {"\"V\"=hex(1):", 50, ""},         // stored length 0
        {"\"V\"=hex(1):61,62,63", 50, ""}, // string without its NUL
        {"\"V\"=hex(1):61,62,00,63,00", 50, "ab"},
        {"\"V\"=hex(7):61,00,62,00,00", 50, "a"}, // multi-string ends with two NULs
        {"\"V\"=hex(7):00", 50, ""},
        {"\"V\"=hex(7):61,00", 50, ""}, // multi-string without its second NUL
        {"\"V\"=dword:00000041", 50, ""},
        {"\"V\"=hex:61,62,00", 50, ""},
        {"\"V\"=hex(b):61,00", 50, ""},
        {"\"Other\"=sz:\"x\"", 50, ""}, // absent
    };
    for (const auto &c : cases) {
        WriteStore(QByteArray(c.line) + "\n");
        EXPECT_EQ(ReadText("V", c.bufferSize, "dflt"), c.expected) << c.line << " / " << c.bufferSize;
    }
}

TEST_F(SettingsStore, ServerTextOfFiftyCharactersReadsEmptyFortyNineRead)
{
    const std::string fifty(50, '1');
    const std::string fortyNine(49, '2');
    WriteSettingText("", settings::kTcpServer, fifty.c_str());
    EXPECT_EQ(ReadText(settings::kTcpServer, 50), "");
    WriteSettingText("", settings::kTcpServer, fortyNine.c_str());
    EXPECT_EQ(ReadText(settings::kTcpServer, 50), fortyNine);
    // The long one is still stored whole: a larger buffer gets it.
    WriteSettingText("", settings::kTcpServer, fifty.c_str());
    EXPECT_EQ(ReadText(settings::kTcpServer, 51), fifty);
}

TEST_F(SettingsStore, EmptyTextIsStoredAsItsNulAlone)
{
    WriteSettingText("", settings::kTimeout, "");
    EXPECT_TRUE(StoreBytes().contains("\"Timeout\"=sz:\"\"\n"));
    EXPECT_EQ(ReadText(settings::kTimeout, 50, "dflt"), "");
}

TEST_F(SettingsStore, NumbersReadTheirFirstFourStoredBytesOverTheDefault)
{
    const struct {
        const char *line;
        uint32_t defaultNumber;
        uint32_t expected;
    } cases[] = {
        {"\"N\"=dword:0000000a", 5, 10},
        {"\"N\"=dword:ffffffff", 5, 0xFFFFFFFFu},
        {"\"N\"=sz:\"abcdefgh\"", 5, 0x64636261u},     // a text: its first four bytes
        {"\"N\"=sz:\"ab\"", 0xAABBCCDDu, 0xAA006261u}, // three stored bytes over the default
        {"\"N\"=hex:", 0x12345678u, 0x12345678u},      // nothing stored
        {"\"N\"=hex:01,02,03,04,05,06", 0, 0x04030201u},
        {"\"Other\"=dword:00000001", 42, 42}, // absent
    };
    for (const auto &c : cases) {
        WriteStore(QByteArray(c.line) + "\n");
        EXPECT_EQ(ReadSettingNumber("", "N", c.defaultNumber), c.expected) << c.line;
    }
}

TEST_F(SettingsStore, WritesReplaceValuesWhateverTheirTypeAndNamesIgnoreCase)
{
    WriteSettingText("", settings::kLastFileType, "text first");
    WriteSettingNumber("", settings::kLastFileType, 10);
    EXPECT_EQ(ReadSettingNumber("", settings::kLastFileType, 0), 10u);
    EXPECT_EQ(ReadText(settings::kLastFileType, 50, "dflt"), "");
    EXPECT_TRUE(StoreBytes().contains("\"LastFileType\"=dword:0000000a\n"));

    WriteSettingText("", "lastfiletype", "now a text");
    EXPECT_EQ(ReadText(settings::kLastFileType, 50), "now a text");
    EXPECT_EQ(StoreBytes().count("astFileType\"="), 1);
}

TEST_F(SettingsStore, TextBytesSurviveTheFileUnchanged)
{
    // Windows-1252 bytes: umlauts, the euro sign, controls, quotes, backslashes, line ends.
    const std::string text = "C:\\Makros\\\"M\xE4rz\" \x80 \x81\t\r\n\x01\x7F\xFF end";
    WriteSettingText("", settings::kMakroFile, text.c_str());
    WriteSettingText("", "Zeile\xE4", "x");
    EXPECT_EQ(ReadText(settings::kMakroFile, 1024), text);
    EXPECT_EQ(ReadText("Zeile\xE4", 10), "x");
    EXPECT_EQ(ReadText("ZEILE\xC4", 10), "x"); // the umlaut folds too
    // One value a line, human-readable.
    EXPECT_EQ(StoreBytes().count('\n'), StoreBytes().count("=sz:") + 3);
    EXPECT_TRUE(StoreBytes().contains("\"MakroFile\"=sz:\"C:\\\\Makros\\\\\\\"M\xC3\xA4rz\\\" "));
}

TEST_F(SettingsStore, SubKeysAreSectionsOfTheirOwn)
{
    WriteSettingText("", "Name", "root");
    WriteSettingText("Sub", "Name", "sub");
    EXPECT_EQ(ReadText("Name", 10), "root");
    char buffer[10];
    ReadSettingText("Sub", "Name", "", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "sub");
    ReadSettingText("Missing", "Name", "dflt", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "dflt"); // a sub-key that does not exist keeps the default
    EXPECT_EQ(ReadSettingNumber("Missing", "N", 3), 3u);
    ReadSettingText("Missing", "Name", "dflt", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, ""); // the number read created it
    EXPECT_TRUE(StoreBytes().contains("\n[Sub]\n\"Name\"=sz:\"sub\"\n"));
}

TEST_F(SettingsStore, AllValueNamesOfTheProgramRoundTrip)
{
    WriteSettingText("", settings::kTcpServer, "192.168.1.20");
    WriteSettingText("", settings::kTcpPort, "7501");
    WriteSettingText("", settings::kTimeout, "2000");
    WriteSettingNumber("", settings::kLastFileType, 3);
    for (int i = 0; i < 8; ++i)
        WriteSettingText("", settings::kLine[i], ("11 22 " + std::to_string(i)).c_str());
    EXPECT_EQ(ReadText(settings::kTcpServer, 50), "192.168.1.20");
    EXPECT_EQ(ReadText(settings::kTcpPort, 50), "7501");
    EXPECT_EQ(ReadText(settings::kTimeout, 50), "2000");
    EXPECT_EQ(ReadSettingNumber("", settings::kLastFileType, 0), 3u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ReadText(settings::kLine[i], 5000), "11 22 " + std::to_string(i));
    EXPECT_TRUE(StoreBytes().contains("\"TCP Server\"=sz:\"192.168.1.20\"\n"));
}

TEST_F(SettingsStore, StoreThatCannotBeCreatedKeepsDefaultsSilently)
{
    // A plain file where the folder should be: nothing can be opened or created.
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettingText("", "V", "x");
    EXPECT_EQ(ReadSettingNumber("", "N", 9), 9u);
    EXPECT_EQ(ReadText("V", 10, "dflt"), "dflt");
}

// A batch writes its values in one rewrite when it ends; until then the store
// is as it was, and nested batches flush with the outermost one.
TEST_F(SettingsStore, WriteBatchLandsWholeWhenItEnds)
{
    WriteSettingText("", "Zeile1", "old");
    {
        SettingsWriteBatch outer;
        {
            SettingsWriteBatch inner;
            for (int i = 1; i <= 8; ++i)
                WriteSettingText("", QByteArray("Zeile" + QByteArray::number(i)).constData(),
                                 QByteArray("line " + QByteArray::number(i)).constData());
        }
        WriteSettingNumber("", "LastFileType", 7);
        char buffer[50];
        ReadSettingText("", "Zeile1", "", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "old");
    }
    for (int i = 1; i <= 8; ++i) {
        char buffer[50];
        ReadSettingText("", QByteArray("Zeile" + QByteArray::number(i)).constData(), "", buffer, sizeof buffer);
        EXPECT_EQ(QByteArray(buffer), "line " + QByteArray::number(i));
    }
    EXPECT_EQ(ReadSettingNumber("", "LastFileType", 0), 7u);
}

// A lock file that is a FIFO (or a link to one) is refused at once: waiting on it would hold the
// window's start for ever.
TEST_F(SettingsStore, ALockFileThatIsNoFileIsRefusedNotWaitedOn)
{
    QDir().mkpath(Folder());
    const QString lock = StoreFile() + QStringLiteral(".lock");
    const QString fifo = m_dir.path() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to a FIFO" : "FIFO");
        QFile::remove(lock);
        // A write that lands: the next failure is told again.
        WriteSettingText("", "Before", "1");
        if (link)
            ASSERT_TRUE(QFile::link(fifo, lock));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        QString reason;
        SetSettingsWriteFailureHandler([&reason](const QString &, const QString &why) { reason = why; });
        auto write = std::async(std::launch::async, [] { WriteSettingText("", "V", "x"); });
        const bool ended = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) {
            // Let the blocked reader go so that the test can end.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            const int own = ::open(QFile::encodeName(lock).constData(), O_WRONLY | O_NONBLOCK);
            write.wait();
            ::close(fd);
            ::close(own);
        }
        SetSettingsWriteFailureHandler({});
        EXPECT_TRUE(ended) << "the write waited on the lock file";
        EXPECT_TRUE(reason.contains(QStringLiteral("keine gewöhnliche Datei"))) << reason.toStdString();
        EXPECT_NE(ReadText("V", 10, "none"), "x");
    }
}
