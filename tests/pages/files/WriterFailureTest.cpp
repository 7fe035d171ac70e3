// Every writer of the tool on a full disk, in a read-only folder and with a
// folder where its file should be: the old file stays byte for byte, and the
// failure is told on the writer's own path.
#include "controls/CDropFileName.h"
#include "core/Settings.h"
#include "pages/identification/CIdentifikationDlg.h"
#include "pages/parameter/CParameterScript.h"
#include "resources/templates/Dialog148.h"
#include "tests/pages/files/FileTrouble.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace {

enum class Writer { SettingsStore, Licence, ParameterScript };
enum class Failure { DiskFullToTheLastPage, ReadOnlyFolder, FolderInPlaceOfTheFile };

struct WriterCase {
    Writer writer;
    Failure failure;
};

void PrintTo(const WriterCase &c, std::ostream *os)
{
    static const char *const writers[] = {"SettingsStore", "Licence", "ParameterScript"};
    static const char *const failures[] = {"DiskFull", "ReadOnlyFolder", "FolderInPlaceOfTheFile"};
    *os << writers[int(c.writer)] << "/" << failures[int(c.failure)];
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The old and the new contents of each writer: the new one is larger, so
// it needs pages the full disk no longer has.
const QByteArray kOldBytes = QByteArray("old contents\r\n").repeated(40);
const QByteArray kNewBytes = QByteArray("new contents, longer\r\n").repeated(400);

class WriterFailure : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        fake::Reset();
        m_folder = m_dir.filePath(QStringLiteral("target"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        // The pages read and write settings as they start: into a store of the test's own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    }
    void TearDown() override
    {
        SetSettingsWriteFailureHandler(nullptr);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Where the writer puts its file inside the folder under test.
    QString TargetPath() const
    {
        if (GetParam().writer == Writer::SettingsStore)
            return m_folder + QStringLiteral("/Korvan GmbH/ROZIzuv.reg");
        return m_folder +
            (GetParam().writer == Writer::Licence ? QStringLiteral("/licence.bin")
                                                  : QStringLiteral("/parameter.script"));
    }

    // Writes the old file the way its writer does (the store through itself).
    void WriteOld()
    {
        if (GetParam().writer == Writer::SettingsStore) {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder));
            WriteSettingText("", "Zeile1", kOldBytes.constData());
            ASSERT_TRUE(QFile::exists(TargetPath()));
            return;
        }
        QFile f(TargetPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(kOldBytes), kOldBytes.size());
    }

    // Saves kNewBytes with the writer; returns what it told the user.
    QStringList Save()
    {
        ScriptedPrompts prompts;
        switch (GetParam().writer) {
        case Writer::SettingsStore: {
            QStringList told;
            SetSettingsWriteFailureHandler(
                [&told](const QString &path, const QString &reason) { told << path + QStringLiteral(": ") + reason; });
            WriteSettingText("", "Zeile1", kNewBytes.constData());
            return told;
        }
        case Writer::Licence: {
            TestHost host;
            CIdentifikationDlg page(&host);
            page.Create(&host.window);
            fake::Get().info.bootloaderHigh = 2;
            fake::Get().info.bootloaderLow = 20;
            fake::Get().licence = kNewBytes.toStdString();
            prompts.fileAnswers.push_back(FileDialogResult{true, TargetPath(), 1});
            page.OnReadLicence();
            EXPECT_EQ(prompts.records.back().caption, QStringLiteral("Fehler"));
            return prompts.MessageTexts();
        }
        case Writer::ParameterScript: {
            TestHost host;
            CParameterScript page(&host);
            page.Create(&host.window);
            page.Controls().get<CDropFileName>(IDC_PARAM_EDITOR)->setExactText(QString::fromLatin1(kNewBytes));
            page.SaveScriptFile(TargetPath());
            return prompts.MessageTexts();
        }
        }
        return {};
    }

    QTemporaryDir m_dir;
    QString m_folder;
};

TEST_P(WriterFailure, KeepsTheOldFileAndSaysSo)
{
    const WriterCase c = GetParam();
    std::unique_ptr<SmallDisk> disk;
    switch (c.failure) {
    case Failure::DiskFullToTheLastPage:
        disk = std::make_unique<SmallDisk>(m_folder, 16 * 1024);
        if (!disk->mounted())
            GTEST_SKIP() << "no full disk to test on: " << disk->whyNot().toStdString();
        WriteOld();
        // One page left: enough for the store's lock file, not for the new contents.
        ASSERT_TRUE(disk->Fill(4096));
        break;
    case Failure::ReadOnlyFolder:
        if (IsRoot()) {
            // Root writes into any folder whatever its mode: a read-only mount stops even root.
            disk = std::make_unique<SmallDisk>(m_folder, 1024 * 1024);
            if (!disk->mounted())
                GTEST_SKIP() << "root ignores folder modes and " << disk->whyNot().toStdString();
            WriteOld();
            ASSERT_TRUE(disk->MakeReadOnly());
        } else {
            WriteOld();
            ASSERT_TRUE(QFile::setPermissions(QFileInfo(TargetPath()).path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        break;
    case Failure::FolderInPlaceOfTheFile:
        if (c.writer == Writer::SettingsStore)
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder));
        ASSERT_TRUE(QDir().mkpath(TargetPath()));
        break;
    }
    const QByteArray before = ReadAll(TargetPath());
    const QStringList told = Save();

    if (c.failure == Failure::FolderInPlaceOfTheFile) {
        if (c.writer == Writer::SettingsStore) {
            // The store treats whatever stands in its place as damaged: kept
            // aside whole, and the values written go into a new store.
            const QStringList aside =
                QDir(QFileInfo(TargetPath()).path()).entryList({QStringLiteral("ROZIzuv.reg.damaged-*")}, QDir::Dirs);
            EXPECT_EQ(aside.size(), 1);
            EXPECT_TRUE(told.isEmpty());
            std::string value(kNewBytes.size() + 1, '\0');
            ReadSettingText("", "Zeile1", "", value.data(), uint32_t(value.size()));
            EXPECT_EQ(QByteArray(value.c_str()), kNewBytes);
        } else {
            EXPECT_TRUE(QFileInfo(TargetPath()).isDir());
            EXPECT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
        }
    } else {
        EXPECT_EQ(ReadAll(TargetPath()), before) << "the old file must stay byte for byte";
        ASSERT_EQ(told.size(), 1) << "the failure must be told once";
        if (c.writer == Writer::SettingsStore) {
            std::string value(kNewBytes.size() + 1, '\0');
            ReadSettingText("", "Zeile1", "", value.data(), uint32_t(value.size()));
            EXPECT_EQ(QByteArray(value.c_str()), kOldBytes) << "the next read gives the old value";
            EXPECT_TRUE(told[0].startsWith(TargetPath()));
        } else if (c.writer == Writer::Licence) {
            EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(TargetPath())));
            EXPECT_TRUE(told[0].contains(QStringLiteral("Die vorhandene Datei bleibt unverändert.")));
        } else {
            EXPECT_EQ(told[0], QStringLiteral("Error saving file"));
        }
    }
    // No temporary file is left behind next to the target.
    const QStringList left =
        QDir(QFileInfo(TargetPath()).path()).entryList({QStringLiteral("*.tmp")}, QDir::AllEntries);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

std::vector<WriterCase> AllCases()
{
    std::vector<WriterCase> cases;
    for (Writer w : {Writer::SettingsStore, Writer::Licence, Writer::ParameterScript})
        for (Failure f : {Failure::DiskFullToTheLastPage, Failure::ReadOnlyFolder, Failure::FolderInPlaceOfTheFile})
            cases.push_back({w, f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterFailure, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<WriterCase> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             std::string text = name.str();
                             std::replace(text.begin(), text.end(), '/', '_');
                             return text;
                         });

// A settings write that fails once and again is told once; after a write that
// lands, the next failure is told again.
TEST(SettingsWriteFailure, IsToldOncePerRunOfFailures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    int told = 0;
    SetSettingsWriteFailureHandler([&told](const QString &, const QString &) { ++told; });
    WriteSettingNumber("", "LastFileType", 1);
    const QString folder = dir.filePath(QStringLiteral("Korvan GmbH"));
    // A folder where the store should be, and under it a file the folder cannot hold.
    ASSERT_TRUE(QDir().rename(folder, dir.filePath(QStringLiteral("kept"))));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettingNumber("", "LastFileType", 2);
    WriteSettingNumber("", "LastFileType", 3);
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(QFile::remove(folder));
    WriteSettingNumber("", "LastFileType", 4);
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    WriteSettingNumber("", "LastFileType", 5);
    EXPECT_EQ(told, 2);
    SetSettingsWriteFailureHandler(nullptr);
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace
