// The store is parsed once per change of its file, and a store larger than
// any this program writes is cut back to a sound size at the next write.
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "tests/unit/settings/SettingsFixture.h"

#include <QDateTime>
#include <string>

namespace {

std::string ReadText(const char *name, uint32_t size = 100)
{
    std::string buffer(size, '\0');
    ReadSettingText("", name, "dflt", buffer.data(), size);
    return std::string(buffer.c_str());
}

void SetModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

TEST_F(SettingsStore, EveryChangeOfTheFileIsSeenAtTheNextRead)
{
    const QDateTime anHourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    WriteStore("\"TCP Server\"=sz:\"aaaa\"\n");
    SetModified(StoreFile(), anHourAgo);
    EXPECT_EQ(ReadText("TCP Server"), "aaaa");
    EXPECT_EQ(ReadText("TCP Server"), "aaaa"); // from the parsed store

    // Rewritten in place by another program: same file, same size, a new time stamp.
    WriteStore("\"TCP Server\"=sz:\"bbbb\"\n");
    EXPECT_EQ(ReadText("TCP Server"), "bbbb");
    // ... and again within the same tick of the clock.
    WriteStore("\"TCP Server\"=sz:\"cccc\"\n");
    EXPECT_EQ(ReadText("TCP Server"), "cccc");

    // Same size, but its time stamp set back to the old one: another file (a rename) all the same.
    const QString other = Folder() + QStringLiteral("/other");
    QFile::remove(other);
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\"TCP Server\"=sz:\"dddd\"\n");
    }
    SetModified(other, anHourAgo);
    SetModified(StoreFile(), anHourAgo);
    EXPECT_EQ(ReadText("TCP Server"), "cccc");
    ASSERT_TRUE(QFile::remove(StoreFile()));
    ASSERT_TRUE(QFile::rename(other, StoreFile()));
    EXPECT_EQ(ReadText("TCP Server"), "dddd");

    // Gone: defaults again.
    ASSERT_TRUE(QFile::remove(StoreFile()));
    EXPECT_EQ(ReadText("TCP Server"), "dflt");
}

TEST_F(SettingsStore, AStoreOverTheCapIsReadThenKeptAsideAndCutBack)
{
    // The program's own values between a mass of sound foreign ones.
    QByteArray bytes = "\"TCP Server\"=sz:\"10.0.0.7\"\n";
    for (int i = 0; bytes.size() <= settings_file::kMaxStoreSize + 100000; ++i)
        bytes += "\"Fremd" + QByteArray::number(i) + "\"=sz:\"" + QByteArray(60, 'x') + "\"\n";
    bytes += "\"Zeile8\"=sz:\"08 15\"\n";
    WriteStore(bytes);

    EXPECT_EQ(ReadText("TCP Server"), "10.0.0.7");
    EXPECT_EQ(ReadText("Zeile8"), "08 15");
    EXPECT_EQ(ReadText("Fremd0"), std::string(60, 'x'));

    WriteSettingNumber("", settings::kLastFileType, 4);
    ASSERT_EQ(AsideFiles().size(), 1);
    QFile kept(Folder() + QLatin1Char('/') + AsideFiles().first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bytes) << "the big store is kept as it was";

    EXPECT_LE(StoreBytes().size(), settings_file::kMaxStoreSize);
    EXPECT_FALSE(settings_file::Parse(StoreBytes()).damaged);
    EXPECT_EQ(ReadText("TCP Server"), "10.0.0.7");
    EXPECT_EQ(ReadText("Zeile8"), "08 15") << "the program's own values are kept first";
    EXPECT_EQ(ReadText("Fremd0"), std::string(60, 'x')) << "others while they fit";
    EXPECT_EQ(ReadSettingNumber("", settings::kLastFileType, 0), 4u);

    // The cut store has room: the next writes keep nothing aside again.
    for (int i = 1; i <= 8; ++i)
        WriteSettingText("", settings::kLine[i - 1], std::string(4999, char('0' + i)).c_str());
    EXPECT_EQ(AsideFiles().size(), 1);
}
