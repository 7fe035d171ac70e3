// Damaged store files: they read as absent values, never crash, and are kept
// aside before the next write makes a sound file; values that parse stay.
#include "core/SettingsFile.h"
#include "core/Settings.h"
#include "tests/unit/settings/SettingsFixture.h"

#include <QRandomGenerator>
#include <string>

namespace {

// The default is "dflt", but an absent text in a key that exists reads empty, so "" below means no
// value. c_str() cuts the buffer at its first NUL.
std::string ReadText(const char *name, uint32_t size = 100)
{
    std::string buffer(size, '\0');
    ReadSettingText("", name, "dflt", buffer.data(), size);
    return std::string(buffer.c_str());
}

// The fixed seed gives every run the same bytes, so a failing case fails again the same way.
QByteArray RandomBytes(int n)
{
    QByteArray bytes(n, '\0');
    QRandomGenerator gen(4711);
    for (char &b : bytes)
        b = char(gen.bounded(256));
    return bytes;
}

} // namespace

TEST_F(SettingsStore, DamagedFilesReadWhatParsesAndAreKeptAsideOnTheNextWrite)
{
    // A line that parses. Each case puts it next to the damage to show whether values that parse
    // still read.
    const QByteArray sound = "\"Timeout\"=sz:\"500\"\n";
    // Only the oversized case, which goes past kMaxFileSize, is expected to lose the sound line.
    const struct {
        const char *what;
        QByteArray bytes;
        bool soundLineSurvives;
    } cases[] = {
        {"garbage line", "this is not a value\n" + sound, true},
        {"binary bytes", RandomBytes(4096) + "\n" + sound, true},
        {"NUL inside a line", QByteArray("\"TCP Port\"=sz:\"7\0\"\n", 19) + sound, true},
        {"invalid UTF-8", "\"TCP Port\"=sz:\"\xC3\x28\"\n" + sound, true},
        {"truncated mid-line", sound + "\"TCP Server\"=sz:\"192.16", true},
        {"unknown type word", "\"TCP Port\"=qword:1\n" + sound, true},
        {"bad escape", "\"TCP Port\"=sz:\"\\q\"\n" + sound, true},
        {"bad dword", "\"TCP Port\"=dword:123456789\n" + sound, true},
        {"bad hex bytes", "\"TCP Port\"=hex:1,2,3\n" + sound, true},
        {"unclosed section", "[Sub\n" + sound, true},
        {"huge unparseable line", QByteArray(2 * 1024 * 1024, 'z') + "\n" + sound, true},
        {"oversized file", sound + QByteArray(settings_file::kMaxFileSize, ';'), false},
    };
    // Aside files left from the previous case are removed first, so the count of one after the
    // write below belongs to this case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &f : AsideFiles())
            QFile::remove(Folder() + QLatin1Char('/') + f);
        WriteStore(c.bytes);

        // TCP Port is either the damaged line or missing altogether, and either way it has no
        // value.
        EXPECT_EQ(ReadText("TCP Port"), "");
        EXPECT_EQ(ReadText("Timeout"), c.soundLineSurvives ? "500" : "");
        // No case stores LastFileType, so the read returns the default 6.
        EXPECT_EQ(ReadSettingNumber("", "LastFileType", 6), 6u);
        // Reading must leave the damaged bytes on disk exactly as they were; only a write moves
        // them aside.
        EXPECT_TRUE(AsideFiles().isEmpty()) << "reading must not touch the file";
        EXPECT_EQ(StoreBytes(), c.bytes);

        // This first write is what keeps the damaged file aside and writes a sound one in its
        // place.
        WriteSettingText("", "TCP Server", "10.0.0.1");
        const QStringList aside = AsideFiles();
        ASSERT_EQ(aside.size(), 1);
        QFile kept(Folder() + QLatin1Char('/') + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes) << "the damaged file is kept as it was";

        // The rewritten store must parse clean and hold both the new value and any value that
        // survived the damage.
        const settings_file::Document doc = settings_file::Parse(StoreBytes());
        EXPECT_FALSE(doc.damaged);
        EXPECT_EQ(ReadText("TCP Server"), "10.0.0.1");
        EXPECT_EQ(ReadText("Timeout"), c.soundLineSurvives ? "500" : "");
    }
}

TEST_F(SettingsStore, SoundFilesAreNotKeptAside)
{
    // Values of a wrong type, comments, blank lines and hand-written spacing are sound.
    WriteStore("; written by hand\r\n\r\n  \"TCP Server\" = dword:0000002a\r\n# another comment\n"
               "\"Timeout\"=expand_sz:\"9\"\n[Sub]\n\"A\"=hex:\n");
    // A dword stored under this name reads as no text, but as the number 0x2a = 42.
    EXPECT_EQ(ReadText("TCP Server"), "");
    EXPECT_EQ(ReadSettingNumber("", "TCP Server", 0), 42u);
    // The write rewrites the whole store. Comments, CRLF line ends and extra spacing leave the
    // file sound, so nothing is kept aside.
    WriteSettingNumber("", "LastFileType", 1);
    EXPECT_TRUE(AsideFiles().isEmpty());
    EXPECT_EQ(ReadText("Timeout"), "9");
    EXPECT_EQ(ReadSettingNumber("", "TCP Server", 0), 42u);
    // Types this program never writes keep their bytes through a rewrite.
    EXPECT_TRUE(StoreBytes().contains("\"Timeout\"=expand_sz:\"9\"\n"));
    EXPECT_TRUE(StoreBytes().contains("[Sub]\n\"A\"=hex:\n"));
}

TEST(SettingsFile, SerializeThenParseGivesTheSameValues)
{
    // Edge cases chosen for the round trip: a quote, a backslash, a control byte, high bytes and a
    // trailing NUL; a text without its NUL; two NULs; a full and a short dword; a multi-string;
    // empty binary data; and a section name holding ] and a quote with a type number no name
    // covers.
    settings_file::Document doc;
    doc.findOrAdd("").set("Text", settings_file::kTypeSz, QByteArray("a\"b\\c\x01\x80\xE4\xFF\0", 9));
    doc.findOrAdd("").set("Odd text", settings_file::kTypeSz, QByteArray("no nul"));
    doc.findOrAdd("").set("Two nuls", settings_file::kTypeSz, QByteArray("a\0b\0", 4));
    doc.findOrAdd("").set("Number", settings_file::kTypeDword, QByteArray("\x01\x02\x03\x04", 4));
    doc.findOrAdd("").set("Short dword", settings_file::kTypeDword, QByteArray("\x01", 1));
    doc.findOrAdd("").set("Multi", settings_file::kTypeMultiSz, QByteArray("a\0\0", 3));
    doc.findOrAdd("").set("Empty", settings_file::kTypeBinary, QByteArray());
    doc.findOrAdd("Sub]\"key").set("Big type", 0x12345678u, QByteArray("xyz"));

    // Keys and values must come back in the same order, with the same names, types and bytes.
    const settings_file::Document back = settings_file::Parse(settings_file::Serialize(doc));
    EXPECT_FALSE(back.damaged);
    ASSERT_EQ(back.keys.size(), doc.keys.size());
    for (size_t k = 0; k < doc.keys.size(); ++k) {
        EXPECT_EQ(back.keys[k].name, doc.keys[k].name);
        ASSERT_EQ(back.keys[k].values.size(), doc.keys[k].values.size());
        for (size_t i = 0; i < doc.keys[k].values.size(); ++i) {
            const auto &a = doc.keys[k].values[i];
            const auto &b = back.keys[k].values[i];
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.type, a.type) << a.name.constData();
            EXPECT_EQ(b.data, a.data) << a.name.constData();
        }
    }
}
