// The Parameter page connected to vuplus-emu over TCP/IP through libkorComm2:
// scripts that set and read device parameters, a script with a typo, the
// sample script as shipped, and a run without a connection.
#include "controls/CDropFileName.h"
#include "pages/parameter/CParameterScript.h"
#include "resources/templates/Dialog148.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Everything a script reported, as the library hands it over.
struct Events {
    // kinds and texts are parallel: one entry in each per event, in the order the events arrive.
    std::vector<int32_t> kinds;
    std::vector<std::string> texts;

    // Static, so it matches the library's plain callback signature; user carries the Events
    // instance. A null text is stored as an empty string so that both vectors stay the same
    // length.
    static void Collect(ScriptEvent *event, void *user)
    {
        auto *self = static_cast<Events *>(user);
        self->kinds.push_back(event->kind);
        self->texts.push_back(event->text ? event->text : "");
    }
};

class ParameterE2e : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is pointed at the temporary directory before the page is built. The
    // connection is stored in the host, where the page picks it up.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        ASSERT_TRUE(Started(emulator));
        const ConnectionRecord record = emulator.TcpRecord();
        ASSERT_EQ(koc_CommOn(&host.ConnectionHandle, 0, &record), KOC_OK);
        page = std::make_unique<CParameterScript>(&host);
        page->Create(&host.window);
    }

    // The page is destroyed before the connection it uses is closed, and the environment variable
    // is removed again.
    void TearDown() override
    {
        page.reset();
        if (host.ConnectionHandle != 0)
            koc_CommOff(host.ConnectionHandle);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Puts the script into the editor and clicks Run, then reads the result field. This relies on
    // the run finishing within the click.
    QString Run(const QString &script)
    {
        page->Controls().get<CDropFileName>(IDC_PARAM_EDITOR)->setText(script);
        page->Controls().get<QPushButton>(IDC_PARAM_RUN)->click();
        return Result();
    }

    QString Result() const { return page->Controls().get<QPlainTextEdit>(IDC_PARAM_RESULT)->toPlainText(); }

    // Reads a parameter with a script of the test's own, past the page.
    std::string ReadParameter(const char *id)
    {
        Events events;
        int32_t line = 0;
        const std::string script = std::string("GETPARAM ") + id;
        // Runs the script straight through the library on the same connection, bypassing the page.
        // It returns the last reported text, or an empty string when no event came.
        EXPECT_EQ(koc_RunScript(host.ConnectionHandle, script.c_str(), &Events::Collect, &events, &line), KOC_OK);
        return events.texts.empty() ? std::string() : events.texts.back();
    }

    QTemporaryDir config;
    EmulatorLauncher emulator{EmulatorOptions{}};
    // Holds the canned answers for the page's dialogs and records every prompt shown.
    // ScriptSetsAndReadsADeviceParameter expects no prompt at all.
    ScriptedPrompts prompts;
    TestHost host;
    std::unique_ptr<CParameterScript> page;
};

} // namespace

TEST_F(ParameterE2e, ScriptSetsAndReadsADeviceParameter)
{
    EXPECT_EQ(Run(QStringLiteral("# Grenze setzen\r\nSETPARAM 0x1000 4321\r\nGETPARAM 0x1000\r\nPRINT fertig\r\n")),
              QStringLiteral("No error"));
    EXPECT_EQ(ReadParameter("0x1000"), "param 0x1000 = 4321");
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ParameterE2e, UnknownCommandShowsItsCodeAndLine)
{
    EXPECT_EQ(Run(QStringLiteral("SETPARAM 0x1000 77\r\n\r\nSETPRAM 0x1000 78\r\n")),
              QStringLiteral("Error %1 in line: 3").arg(KOC_ERR_SCRIPT_UNKNOWN));
    // The run is refused before it starts: the first line did not reach the device either.
    EXPECT_NE(ReadParameter("0x1000"), "param 0x1000 = 77");
}

TEST_F(ParameterE2e, SampleScriptRunsAsShipped)
{
    // The file dialog is answered with the shipped sample's path, so Load fills the editor from
    // that file.
    prompts.fileAnswers = {FileDialogResult{true, QStringLiteral(ROZ_SAMPLES_DIR "/parameter.script"), 1}};
    page->Controls().get<QPushButton>(IDC_PARAM_LOAD)->click();
    ASSERT_FALSE(page->Controls().get<CDropFileName>(IDC_PARAM_EDITOR)->text().isEmpty());
    page->Controls().get<QPushButton>(IDC_PARAM_RUN)->click();
    EXPECT_EQ(Result(), QStringLiteral("No error"));
    EXPECT_EQ(prompts.MessageTexts(), QStringList());
}

TEST_F(ParameterE2e, RunWithoutConnectionShowsTheLibrarysCode)
{
    koc_CommOff(host.ConnectionHandle);
    host.ConnectionHandle = 0;
    int32_t line = 0;
    const KocResult expected = koc_RunScript(0, "PRINT x", nullptr, nullptr, &line);
    ASSERT_NE(expected, KOC_OK);
    EXPECT_EQ(Run(QStringLiteral("PRINT x")), QStringLiteral("Error %1 in line: 0").arg(expected));
}
