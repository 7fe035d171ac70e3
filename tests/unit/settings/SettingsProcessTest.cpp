// Several processes on one store: no write loses another's value, and a
// writer killed at any moment leaves a file that reads.
#include "core/Settings.h"
#include "core/SettingsFile.h"
#include "tests/unit/settings/SettingsFixture.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <signal.h>
#include <string>

namespace {

// The number of values each writer process stores, named <prefix>-0 through <prefix>-999.
constexpr int kWrites = 1000;

} // namespace

TEST_F(SettingsStore, TwoWritersLoseNoValue)
{
    // Both writers run against one store at the same time, each under its own prefix; each must
    // exit with 0 within 120 s.
    QProcess a, b;
    a.start(QStringLiteral(SETTINGS_WRITER), {QStringLiteral("A"), QString::number(kWrites)});
    b.start(QStringLiteral(SETTINGS_WRITER), {QStringLiteral("B"), QString::number(kWrites)});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);

    // The file is checked directly: each name must sit in the first key as a dword whose bytes
    // equal i.
    const settings_file::Document doc = settings_file::Parse(StoreBytes());
    EXPECT_FALSE(doc.damaged);
    ASSERT_FALSE(doc.keys.empty());
    int missing = 0;
    for (const char *prefix : {"A", "B"}) {
        for (int i = 0; i < kWrites; ++i) {
            const QByteArray name = QByteArray(prefix) + "-" + QByteArray::number(i);
            const settings_file::Value *v = doc.keys[0].find(name);
            // The raw bytes of i, e.g. i = 10 gives 0a 00 00 00.
            const QByteArray le(reinterpret_cast<const char *>(&i), 4); // little-endian host
            if (!v || v->type != settings_file::kTypeDword || v->data != le)
                ++missing;
        }
    }
    // B-999 is B's last value: 999.
    EXPECT_EQ(ReadSettingNumber("", "B-999", 0), uint32_t(kWrites - 1));
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(AsideFiles().isEmpty());
}

TEST_F(SettingsStore, WriterKilledMidWriteLeavesAReadableStore)
{
    // Each round waits for a few more writes than the one before, so the kill lands at different
    // moments.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(QStringLiteral(SETTINGS_WRITER), {QStringLiteral("--forever")});
        ASSERT_TRUE(writer.waitForStarted(10000));
        // "ready" comes after the writer's first writes, so Counter and Filler already exist.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        // Let it get well into its loop, then kill it wherever it is.
        const uint32_t start = ReadSettingNumber("", "Counter", 0);
        QDeadlineTimer deadline(20000);
        // Busy-waits until the counter is 20 + round past its start, e.g. start 5 in round 2 waits
        // for 27, or until 20 s have passed.
        while (ReadSettingNumber("", "Counter", 0) < start + 20 + uint32_t(round) && !deadline.hasExpired()) { }
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));

        EXPECT_FALSE(settings_file::Parse(StoreBytes()).damaged);
        // The all-ones default shows whether Counter was found at all.
        const uint32_t counter = ReadSettingNumber("", "Counter", 0xFFFFFFFFu);
        EXPECT_NE(counter, 0xFFFFFFFFu);
        // Filler is 4000 'x' followed by the counter's digits. The first 4000 bytes must all be
        // 'x', so the text read back is whole.
        char filler[4100];
        ReadSettingText("", "Filler", "", filler, sizeof filler);
        EXPECT_EQ(std::string(filler, 4000), std::string(4000, 'x'));
        // The lock the killed writer held does not block the next one.
        WriteSettingNumber("", "After", uint32_t(round));
        EXPECT_EQ(ReadSettingNumber("", "After", 99), uint32_t(round));
    }
    // No killed write ever left a store that a later write judged damaged.
    EXPECT_TRUE(AsideFiles().isEmpty());
}
