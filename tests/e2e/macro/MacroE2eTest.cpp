// Macros against vuplus-emu on loopback: the sample file headless and on the
// page, and runs whose interface goes away or stops answering.
#include "core/MacroRunner.h"
#include "core/Text.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "resources/templates/Dialog137.h"
#include "tests/support/EmulatorTesting.h"
#include "tests/support/HeadlessMacroView.h"
#include "tests/support/TestHost.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

const char *const kSample = ROZ_SAMPLES_DIR "/makro_ringpuffer.txt";

// Reads the whole macro file and converts its bytes from CP1252. A file that fails to open records
// a non-fatal failure, and the macro text comes back empty.
QString ReadMacroFile(const char *path)
{
    QFile file(QString::fromUtf8(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return FromCp1252(file.readAll());
}

// Each test owns its emulator, one library connection, the page under test and a temporary folder
// for macro files. TearDown destroys the page before it closes the connection.
class MacroE2e : public ::testing::Test {
protected:
    // Launches a fresh emulator with the given fault arguments and opens a TCP connection to it.
    // It then hands the handle to the host, which the page takes its connection from. The ASSERTs
    // here return only from Connect, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    void Connect(std::vector<std::string> faults = {})
    {
        EmulatorOptions options;
        options.extraArgs = std::move(faults);
        emulator = std::make_unique<EmulatorLauncher>(options);
        ASSERT_TRUE(Started(*emulator));
        const ConnectionRecord record = emulator->TcpRecord();
        // koc_CommOn writes the new handle into the member. If this fails, handle stays 0 and
        // TearDown closes nothing.
        ASSERT_EQ(koc_CommOn(&handle, 0, &record), KOC_OK);
        // An unanswered block should end in the time-out soon.
        ASSERT_EQ(koc_SetSerialTimeout(handle, 300), KOC_OK);
        host.ConnectionHandle = handle;
    }

    // The page goes first, so nothing on it still holds the handle when the connection is closed.
    void TearDown() override
    {
        page.reset();
        if (handle)
            koc_CommOff(handle);
    }

    // Builds a new page on every call, replacing and destroying any earlier one held in page.
    CLinAllgemDlg &Page()
    {
        page = std::make_unique<CLinAllgemDlg>(&host);
        page->Create(&host.window);
        return *page;
    }

    // Returns the ids of the indicators that are visible relative to the page, in a fixed order.
    // Comparing the result with a one-element vector therefore also checks that no second
    // indicator is shown.
    std::vector<int> VisibleIndicators() const
    {
        std::vector<int> visible;
        for (int id : {IDC_MACRO_INDICATOR_OK, IDC_MACRO_INDICATOR_FAILED, IDC_MACRO_INDICATOR_NO_INTERFACE,
                       IDC_MACRO_INDICATOR_NO_MODULE})
            if (page->Controls()[id]->isVisibleTo(page.get()))
                visible.push_back(id);
        return visible;
    }

    // Writes the bytes unchanged to macro.txt, truncating any earlier content, so a second call in
    // the same test replaces the first macro. The QFile closes and flushes when the function
    // returns, before the caller loads the path.
    QString WriteMacro(const QByteArray &bytes)
    {
        const QString path = files.filePath("macro.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::unique_ptr<EmulatorLauncher> emulator;
    KocHandle handle = 0;
    TestHost host;
    std::unique_ptr<CLinAllgemDlg> page;
    QTemporaryDir files;
};

// The emulator answers each block with its command byte and 00 in the
// trailer; the ring-buffer reads start with their sequence byte.
void ExpectSampleLog(const QString &log)
{
    const QStringList lines = log.split("\r\n");
    ASSERT_EQ(lines.size(), 11) << log.toStdString();
    EXPECT_EQ(lines[0], "[1]> 70 00 - ");
    EXPECT_TRUE(lines[2].startsWith("[2]> 40 00 - 00 ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[4].startsWith("[3]> 47 00 - 01 ")) << lines[4].toStdString();
    EXPECT_TRUE(lines[6].startsWith("[4]> 40 00 - 02 ")) << lines[6].toStdString();
    EXPECT_EQ(lines[8], "[5]> 70 00 - ");
    EXPECT_EQ(lines[9], "[5]> 70 00 - ");
}

// Runs the sample without any page, through RunMacro and a HeadlessMacroView that collects the
// indicator, error text and result log.
TEST_F(MacroE2e, SampleRunsHeadlessWithTheEmulatorsReplies)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    HeadlessMacroView view;
    view.handle = handle;
    const MacroRunSummary summary = RunMacro(ReadMacroFile(kSample), 1, view);
    EXPECT_EQ(summary.replies, 5);
    EXPECT_EQ(view.indicator, MacroIndicator::Ok);
    EXPECT_EQ(view.errorText, "");
    ExpectSampleLog(view.resultText);
}

TEST_F(MacroE2e, SampleRunsOnThePageWithTheGreenIndicator)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    CLinAllgemDlg &p = Page();
    p.LoadMacroFile(QString::fromUtf8(kSample));
    // The results are read right after the click, so the run must finish inside the click handler.
    QTest::mouseClick(p.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
    EXPECT_EQ(VisibleIndicators(), std::vector<int>{IDC_MACRO_INDICATOR_OK});
    ExpectSampleLog(p.ResultText());
    // The editor widget holds LF line endings, while ResultText keeps CRLF, so the result is
    // converted before the comparison.
    EXPECT_EQ(p.Controls().get<QPlainTextEdit>(IDC_MACRO_RESULT)->toPlainText() + "\n",
              QString(p.ResultText()).replace("\r\n", "\n") + "\n");
}

// The emulator is stopped after the second reply. Of the four blocks, 1 and 2 are answered and
// block 3 is the first failure, which gives 2 replies and "Zeile: 3". Either of two indicators is
// accepted.
TEST_F(MacroE2e, EmulatorStoppedMidRunHeadless)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    HeadlessMacroView view;
    view.handle = handle;
    // The view calls this after each refresh with the running count of refreshes.
    view.afterRefresh = [this](int refreshes) {
        if (refreshes == 2)
            emulator->Stop();
    };
    const MacroRunSummary summary = RunMacro("22 01\r\n22 02\r\n22 03\r\n22 04\r\n", 1, view);
    EXPECT_EQ(summary.replies, 2);
    EXPECT_EQ(view.errorText, "Erster Fehler in Zeile: 3");
    EXPECT_EQ(view.resultText, "");
    EXPECT_TRUE(view.indicator == MacroIndicator::Failed || view.indicator == MacroIndicator::NoModule)
        << int(view.indicator);
}

// The page with a hook after each refresh, that is after each reply.
class HookedPage : public CLinAllgemDlg {
public:
    using CLinAllgemDlg::CLinAllgemDlg;
    std::function<void(int)> afterRefresh;

protected:
    // The base refresh runs first. The counter is pre-incremented, so the first refresh reports 1
    // and the hook sees the page already updated.
    void Refresh() override
    {
        CLinAllgemDlg::Refresh();
        if (afterRefresh)
            afterRefresh(++m_refreshes);
    }

private:
    // Counts refreshes for this page instance only, starting at 0.
    int m_refreshes = 0;
};

TEST_F(MacroE2e, EmulatorStoppedMidRunOnThePage)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The hook is set before the page is moved into the fixture, whose page member then owns it
    // and destroys it in TearDown.
    auto hooked = std::make_unique<HookedPage>(&host);
    hooked->Create(&host.window);
    hooked->afterRefresh = [this](int refreshes) {
        if (refreshes == 2)
            emulator->Stop();
    };
    page = std::move(hooked);
    CLinAllgemDlg &p = *page;
    p.LoadMacroFile(WriteMacro("22 01\r\n22 02\r\n22 03\r\n22 04\r\n"));
    QTest::mouseClick(p.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
    const std::vector<int> shown = VisibleIndicators();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0] == IDC_MACRO_INDICATOR_FAILED || shown[0] == IDC_MACRO_INDICATOR_NO_MODULE) << shown[0];
    auto *error = p.Controls().get<QPlainTextEdit>(IDC_MACRO_ERROR);
    EXPECT_TRUE(error->isVisibleTo(page.get()));
    EXPECT_EQ(error->toPlainText(), "Erster Fehler in Zeile: 3");
    EXPECT_EQ(p.Controls().get<QPlainTextEdit>(IDC_MACRO_RESULT)->toPlainText(), "");
}

// The emulator ignores command 33, so the third block waits out the 300 ms time-out set in
// Connect.
TEST_F(MacroE2e, AnUnansweredBlockIsReportedByItsEditorLine)
{
    ASSERT_NO_FATAL_FAILURE(Connect({"--ignore-command", "33"}));
    CLinAllgemDlg &p = Page();
    // The third block stands in editor line 7, behind comments and blank lines.
    p.LoadMacroFile(WriteMacro("# Makro mit Kommentaren\r\n"
                               "22 01\r\n"
                               "\r\n"
                               "# zweiter Block\r\n"
                               "22 02   # mit Kommentar\r\n"
                               "\r\n"
                               "33 03   # dritter Block, unbeantwortet\r\n"
                               "22 04\r\n"));
    QTest::mouseClick(p.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
    // The reported line counts the comment and blank lines, not the block number, which is 3.
    EXPECT_EQ(p.ErrorText(), "Erster Fehler in Zeile: 7");
    EXPECT_EQ(p.Controls().get<QPlainTextEdit>(IDC_MACRO_ERROR)->toPlainText(), "Erster Fehler in Zeile: 7");
    EXPECT_EQ(p.LastRun().firstFailedBlock, 3);
    EXPECT_EQ(p.ResultText(), "[3]> 22 00 - 22 04 \r\n[3]> 22 00 - \".\r\n");
    EXPECT_EQ(VisibleIndicators(), std::vector<int>{IDC_MACRO_INDICATOR_FAILED});

    // The caret on that block's line reads the same number.
    auto *editor = p.Controls().get<QPlainTextEdit>(IDC_MACRO_EDITOR);
    QTextCursor cursor(editor->document()->findBlockByNumber(6));
    editor->setTextCursor(cursor);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End);
    EXPECT_EQ(p.Controls().get<QLabel>(IDC_MACRO_LINE)->text(), "Line: 7");
}

// With command 44 ignored, an unanswered last block gives the NoModule indicator and
// KOC_ERR_TIMEOUT as the last result.
TEST_F(MacroE2e, AnUnansweredLastBlockShowsNoModule)
{
    ASSERT_NO_FATAL_FAILURE(Connect({"--ignore-command", "44"}));
    CLinAllgemDlg &p = Page();
    p.LoadMacroFile(WriteMacro("22 01\r\n44 01\r\n"));
    QTest::mouseClick(p.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
    EXPECT_EQ(VisibleIndicators(), std::vector<int>{IDC_MACRO_INDICATOR_NO_MODULE});
    EXPECT_EQ(p.LastRun().lastResult, KOC_ERR_TIMEOUT);
    EXPECT_EQ(p.ErrorText(), "Erster Fehler in Zeile: 2");

    // Answered after the time-out: the run failed, but the module is there.
    p.LoadMacroFile(WriteMacro("44 01\r\n22 01\r\n"));
    QTest::mouseClick(p.Controls().get<QPushButton>(IDC_MACRO_RUN), Qt::LeftButton);
    EXPECT_EQ(VisibleIndicators(), std::vector<int>{IDC_MACRO_INDICATOR_FAILED});
    EXPECT_EQ(p.ResultText(), "[1]> 22 00 - 22 01 \r\n[1]> 22 00 - \".\r\n");
}

} // namespace
