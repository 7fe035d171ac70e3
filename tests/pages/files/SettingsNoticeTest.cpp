// The window's word when the settings store cannot be written.
#include "ui/SettingsNotice.h"
#include "core/Settings.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Two writes fail while a SettingsNotice is alive, yet exactly one prompt is expected: a run of
// failed writes is told once, not once per write.
TEST(SettingsNotice, AFailedWriteIsToldOnceAfterTheHandlerThatWrote)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Points the store at the temporary folder, so the plain file created next stands exactly
    // where the store needs its folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // A plain file where the store's folder should be: nothing can be written.
    QFile blocker(dir.filePath(QStringLiteral("Korvan GmbH")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ScriptedPrompts prompts;
    {
        const SettingsNotice notice;
        WriteSettingText("", "Zeile1", "01 02");
        WriteSettingText("", "Zeile2", "03 04");
        // The notice is posted rather than shown inside the failing write, so WaitFor has to pump
        // events until the prompt arrives.
        EXPECT_TRUE(prompts.records.empty()) << "not inside the write";
        ASSERT_TRUE(WaitFor([&] { return !prompts.records.empty(); }));
        // Drains any further queued prompt before the notice is destroyed, so the count of one is
        // checked against everything that was posted.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(prompts.records.size(), 1u);
    const PromptRecord &shown = prompts.records[0];
    EXPECT_EQ(shown.caption, QStringLiteral("ROzIzuv"));
    EXPECT_EQ(shown.icon, PromptIcon::Warning);
    EXPECT_TRUE(shown.text.startsWith(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden")));
    EXPECT_TRUE(shown.text.contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("Korvan GmbH/ROZIzuv.reg")))));
    qunsetenv("XDG_CONFIG_HOME");
}
