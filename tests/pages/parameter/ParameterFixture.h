// ParameterFixture.h - the Parameter page built offscreen over the fake library,
// with scripted prompts and a settings store in a temporary directory.
#pragma once

#include "controls/CDropFileName.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/parameter/CParameterScript.h"
#include "resources/templates/Dialog148.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QByteArray>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// Each test gets a new temporary directory, a reset fake library and its own host. The page itself
// exists only after Open, so every accessor below expects Open to have run first.
class ParameterPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Settings stores that follow XDG then put their files under the temporary directory.
        // Values the page saves stay inside this test and vanish with it.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        // Clears calls and scripted answers left in the fake library by an earlier test, so
        // CallsOf and the hooks start empty.
        fake::Reset();
    }

    // Removes the variable so nothing that runs later picks up the path of a directory that is
    // deleted with the fixture.
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // Builds the page as the main window does: construct, then Create.
    CParameterScript &Open()
    {
        // The page gets the host at construction and host.window as its parent in Create.
        // Controls() is only filled after Create.
        page = std::make_unique<CParameterScript>(&host);
        page->Create(&host.window);
        return *page;
    }

    // These helpers look controls up by their dialog IDs and dereference page, so they must not be
    // called before Open.
    CDropFileName *Editor() const { return page->Controls().get<CDropFileName>(IDC_PARAM_EDITOR); }
    QString Result() const { return page->Controls().get<QPlainTextEdit>(IDC_PARAM_RESULT)->toPlainText(); }
    QString LineDisplay() const { return page->Controls().get<QLabel>(IDC_PARAM_LINE)->text(); }
    void Click(int id) const { page->Controls().get<QPushButton>(id)->click(); }

    QString PathOf(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

    static void WriteBytes(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        // An ASSERT in a void helper only leaves the helper. The calling test keeps running, but
        // it is still marked failed.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    static QByteArray ReadBytes(const QString &path)
    {
        QFile f(path);
        // An unreadable or missing file yields an empty array, so a comparison fails instead of
        // throwing.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static std::string RememberedScript()
    {
        char buffer[1024];
        // The empty default means a missing key reads back as an empty string.
        ReadSettingText(settings::kRoot, settings::kParamScript, "", buffer, sizeof buffer);
        return buffer;
    }

    // Builds an accepted file-dialog answer that names the path.
    static FileDialogResult Chosen(const QString &path) { return FileDialogResult{true, path, 1}; }

    QTemporaryDir dir;
    ScriptedPrompts prompts;
    TestHost host;
    // Declared last, so it is destroyed first: the page is deleted before host and its window, its
    // parent, go away. With the opposite order the window would delete the page and the unique_ptr
    // would delete it again.
    std::unique_ptr<CParameterScript> page;
};
