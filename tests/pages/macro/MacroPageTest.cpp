// The "Makro" page with the fake library: its controls, the macro file, the
// caret line, and what a run leaves in the controls.
#include "controls/CDropFileName.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "resources/templates/Dialog137.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"
#include "ui/FileFilter.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

// The four indicator controls, in the order VisibleIndicators reports them.
constexpr int kIndicatorIds[4] = {IDC_MACRO_INDICATOR_OK, IDC_MACRO_INDICATOR_FAILED, IDC_MACRO_INDICATOR_NO_INTERFACE,
                                  IDC_MACRO_INDICATOR_NO_MODULE};

class MacroPage : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at this test's own temporary folder before any page is made, so
    // settings one test writes are not seen by another. It also resets the fake library's recorded
    // calls and scripted results.
    void SetUp() override
    {
        ASSERT_TRUE(configDir.isValid());
        ASSERT_TRUE(files.isValid());
        qputenv("XDG_CONFIG_HOME", configDir.path().toUtf8());
        fake::Reset();
    }

    // Each call builds a separate page on the host window; a second page made in the same test
    // reads the settings the first one left.
    std::unique_ptr<CLinAllgemDlg> MakePage()
    {
        auto page = std::make_unique<CLinAllgemDlg>(&host);
        page->Create(&host.window);
        return page;
    }

    // Writes the bytes as given, with no line-end conversion, and returns the full path. A failed
    // open is reported, but the path is still returned.
    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Looks up a control by template ID as the requested type; Editor and FieldText rely on the
    // control there being of that class.
    template <class T> static T *Control(const CLinAllgemDlg &page, int id) { return page.Controls().get<T>(id); }
    static CDropFileName *Editor(const CLinAllgemDlg &page) { return Control<CDropFileName>(page, IDC_MACRO_EDITOR); }
    static QString FieldText(const CLinAllgemDlg &page, int id)
    {
        return Control<QPlainTextEdit>(page, id)->toPlainText();
    }
    // The indicators a person would see, by control ID.
    static std::vector<int> VisibleIndicators(const CLinAllgemDlg &page)
    {
        // isVisibleTo(&page) judges visibility relative to the page, so the answer holds whether
        // or not the window is shown.
        std::vector<int> visible;
        for (int id : kIndicatorIds)
            if (page.Controls()[id]->isVisibleTo(&page))
                visible.push_back(id);
        return visible;
    }
    // A real mouse click: the run or file prompt it starts has finished when Click returns, which
    // the assertions after each click rely on.
    static void Click(const CLinAllgemDlg &page, int id)
    {
        QTest::mouseClick(Control<QPushButton>(page, id), Qt::LeftButton);
    }
    QTemporaryDir configDir;
    QTemporaryDir files;
    // Supplies the main window and ConnectionHandle, which the tests set to 0 for no device and 1
    // for a connected one.
    TestHost host;
    // Answers file prompts from fileAnswers and records each request; the second load click below,
    // with no answer queued, is treated as cancelled.
    ScriptedPrompts prompts;
};

// Expected geometry is given in the template's dialog units and turned into pixels with the base
// units of its 8-point font.
TEST_F(MacroPage, HasTheControlsOfItsTemplateEachWithAName)
{
    auto page = MakePage();
    const DialogUnits units = BaseUnitsOf(DialogFont("MS Sans Serif", 8));
    struct Placed {
        int id, x, y, cx, cy;
    };
    for (const Placed p : {Placed{IDC_MACRO_EDITOR, 13, 29, 353, 207}, Placed{IDC_MACRO_LOAD, 375, 13, 70, 14},
                           Placed{IDC_MACRO_RUN, 376, 34, 70, 14}, Placed{IDC_MACRO_ERROR, 375, 100, 70, 34},
                           Placed{IDC_MACRO_LINE, 401, 284, 44, 11}, Placed{IDC_MACRO_RESULT, 14, 243, 353, 53}}) {
        ASSERT_NE(page->Controls()[p.id], nullptr) << p.id;
        EXPECT_EQ(page->Controls()[p.id]->geometry(), units.toPixels(p.x, p.y, p.cx, p.cy)) << p.id;
    }
    // The images sit where the template puts them, in the size of the image and its edge.
    for (int id : kIndicatorIds) {
        // Only the top-left corner follows the template; the content size is the image's 102 by 48
        // pixels, not the template's 69 by 31 units.
        const QRect r = page->Controls()[id]->geometry();
        EXPECT_EQ(r.topLeft(), units.toPixels(376, 63, 69, 31).topLeft()) << id;
        EXPECT_EQ(page->Controls()[id]->contentsRect().size(), QSize(102, 48)) << id;
    }
    // Every control must carry a non-empty accessible name; the object name identifies any control
    // that fails.
    for (QWidget *control : page->Controls().inOrder())
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    EXPECT_EQ(Editor(*page)->accessibleName(), "Makro Editor");
    EXPECT_EQ(Control<QPushButton>(*page, IDC_MACRO_LOAD)->text(), "Makro &laden");
    EXPECT_EQ(Control<QPushButton>(*page, IDC_MACRO_RUN)->text(), "Makro &starten");
    EXPECT_EQ(Control<QLabel>(*page, IDC_MACRO_INDICATOR_NO_MODULE)->accessibleName(),
              "keine Verbindung zum VU+ Modul");
    EXPECT_EQ(page->FocusControl(), page->Controls()[IDC_MACRO_LOAD]);

    // states at creation
    EXPECT_TRUE(VisibleIndicators(*page).empty());
    // At creation the error field is hidden, disabled and read-only; a failed run later shows it
    // but leaves it disabled.
    auto *error = Control<QPlainTextEdit>(*page, IDC_MACRO_ERROR);
    EXPECT_FALSE(error->isVisibleTo(page.get()));
    EXPECT_FALSE(error->isEnabled());
    EXPECT_TRUE(error->isReadOnly());
    EXPECT_TRUE(Control<QPlainTextEdit>(*page, IDC_MACRO_RESULT)->isReadOnly());
    EXPECT_EQ(Control<QLabel>(*page, IDC_MACRO_LINE)->text(), "");
}

// With a fresh config folder no macro file is remembered, so LoadedFlag is 0 and the editor stays
// disabled.
TEST_F(MacroPage, AtFirstStartTheEditorIsEmptyAndDisabled)
{
    auto page = MakePage();
    EXPECT_EQ(page->LoadedFlag(), 0);
    EXPECT_FALSE(Editor(*page)->isEnabled());
    EXPECT_EQ(Editor(*page)->text(), "");
}

// The length 18 is passed so the embedded zero byte is written too. On load the tab becomes a
// blank, byte 0xE4 comes back as ä, and everything from the zero byte on is dropped.
TEST_F(MacroPage, LoadingShowsTabsAsBlanksAndStopsAtAZeroByte)
{
    auto page = MakePage();
    page->LoadMacroFile(WriteFile("m.txt", QByteArray("10\t20\r\n\xe4 30\0 40\r\n", 18)));
    EXPECT_EQ(page->LoadedFlag(), 1);
    EXPECT_TRUE(Editor(*page)->isEnabled());
    EXPECT_EQ(page->MacroText(), QString::fromUtf8("10 20\r\nä 30"));
    EXPECT_EQ(Editor(*page)->text(), page->MacroText());
}

// An empty file clears the editor's text but never changes LoadedFlag. On a fresh page the flag
// stays 0 and the editor stays disabled. After a real load the flag stays 1 and the editor stays
// enabled; only its text and the green verdict go.
TEST_F(MacroPage, AnEmptyFileEmptiesTheEditorButLoadsNothing)
{
    auto page = MakePage();
    const QString empty = WriteFile("empty.txt", {});
    page->LoadMacroFile(empty);
    EXPECT_EQ(page->LoadedFlag(), 0);
    EXPECT_FALSE(Editor(*page)->isEnabled());

    // A non-zero handle lets the run reach the fake library.
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n"));
    Click(*page, IDC_MACRO_RUN);
    ASSERT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_OK});
    page->LoadMacroFile(empty);
    EXPECT_EQ(page->LoadedFlag(), 1);
    EXPECT_TRUE(Editor(*page)->isEnabled());
    EXPECT_EQ(Editor(*page)->text(), "");
    EXPECT_TRUE(VisibleIndicators(*page).empty());
}

// A missing file and a folder both fail to open, so the earlier macro text and the editor are left
// as they were.
TEST_F(MacroPage, AFileThatCannotBeOpenedChangesNothing)
{
    auto page = MakePage();
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n"));
    page->LoadMacroFile(files.filePath("missing.txt"));
    page->LoadMacroFile(files.path()); // a folder
    EXPECT_EQ(page->MacroText(), "10\r\n");
    EXPECT_EQ(Editor(*page)->text(), "10\r\n");
}

// The open prompt is answered once with the file, and its filter and index are checked. That same
// filter is then turned into Qt name filters, to show its pattern picks up .txt files whatever the
// case of the extension.
TEST_F(MacroPage, TheChosenFileIsLoadedAndRememberedForTheNextStart)
{
    auto page = MakePage();
    const QString path = WriteFile(QString::fromUtf8("Übung.TxT"), "20 30\r\n");
    prompts.fileAnswers.push_back(FileDialogResult{true, path, 1});
    Click(*page, IDC_MACRO_LOAD);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Open);
    EXPECT_EQ(prompts.records[0].request.filter, "Text|*.TXT||");
    EXPECT_EQ(prompts.records[0].request.filterIndex, 1);
    EXPECT_EQ(page->MacroText(), "20 30\r\n");

    // The dialog lists macro files whatever the case of their extension.
    const QStringList nameFilters = ToQtNameFilters(ParseWindowsFilter(prompts.records[0].request.filter));
    ASSERT_EQ(nameFilters.size(), 1);
    WriteFile("lower.txt", "1\r\n");
    WriteFile("other.dat", "1\r\n");
    const QString pattern = nameFilters[0].section('(', 1).section(')', 0, 0); // "Text (pattern)"
    // QDir::CaseSensitive makes the listing strict about case, so only the pattern itself can
    // accept both lower.txt and Übung.TxT.
    const QStringList listed = QDir(files.path()).entryList({pattern}, QDir::Files | QDir::CaseSensitive);
    EXPECT_TRUE(listed.contains("lower.txt")) << nameFilters[0].toStdString();
    EXPECT_TRUE(listed.contains(QString::fromUtf8("Übung.TxT")));
    EXPECT_FALSE(listed.contains("other.dat"));

    // Cancelled: nothing changes.
    Click(*page, IDC_MACRO_LOAD);
    EXPECT_EQ(page->MacroText(), "20 30\r\n");

    // The setting is read back as 8-bit text and converted from CP 1252 before it is compared with
    // the path.
    char remembered[1024];
    ReadSettingText(settings::kRoot, settings::kMakroFile, "", remembered, sizeof remembered);
    EXPECT_EQ(FromCp1252(remembered), path);
    // A new page loads the remembered file at creation: the flag is set, the editor is enabled and
    // it holds the file's text.
    auto next = MakePage();
    EXPECT_EQ(next->LoadedFlag(), 1);
    EXPECT_TRUE(Editor(*next)->isEnabled());
    EXPECT_EQ(Editor(*next)->text(), "20 30\r\n");
}

// Focus needs an exposed window. The first caret line arrives through events, hence the wait,
// while each Down key updates the label before keyClick returns.
TEST_F(MacroPage, ShowsTheCaretLine)
{
    auto page = MakePage();
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n20\r\n30\r\n"));
    host.window.show();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    auto *line = Control<QLabel>(*page, IDC_MACRO_LINE);
    Editor(*page)->setFocus();
    ASSERT_TRUE(WaitFor([&] { return line->text() == "Line: 1"; }));
    QTest::keyClick(Editor(*page), Qt::Key_Down);
    QTest::keyClick(Editor(*page), Qt::Key_Down);
    EXPECT_EQ(line->text(), "Line: 3");
    EXPECT_EQ(line->accessibleName(), "Line: 3");
}

// A run uses the editor's current text, typed changes included. The typed line "20 30" becomes the
// second send, a block whose first byte 0x02 matches the two values that follow.
TEST_F(MacroPage, TypingChangesTheMacroThatRuns)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n"));
    Editor(*page)->moveCursor(QTextCursor::End);
    QTest::keyClicks(Editor(*page), "20 30");
    EXPECT_EQ(page->MacroText(), "10\r\n20 30");
    Click(*page, IDC_MACRO_RUN);
    const auto sends = fake::Get().CallsOf("koc_Send");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].block, (std::vector<uint8_t>{0x02, 0x20, 0x30}));
    // The run sends a prepared copy; the editor keeps the text as typed.
    EXPECT_EQ(Editor(*page)->text(), "10\r\n20 30");
    EXPECT_EQ(page->MacroText(), "10\r\n20 30");
    // With no scripted replies, each send adds two log lines with zero status bytes and an empty
    // payload.
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT), "[1]> 00 00 - \n[1]> 00 00 - \n[2]> 00 00 - \n[2]> 00 00 - \n");
}

// LF-only line ends become CR LF on load, which leaves a trailing empty line. "30" is typed into
// that line, and the comment line sends nothing, so three blocks go out.
TEST_F(MacroPage, LfOnlyFileShowsItsLinesAndRunsThem)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("lf.txt", "# ring buffer\n10\n20\n"));
    // Three lines and the empty one after the last line end, as a CR LF file shows them.
    EXPECT_EQ(Editor(*page)->blockCount(), 4);
    EXPECT_EQ(page->MacroText(), "# ring buffer\r\n10\r\n20\r\n");
    Editor(*page)->moveCursor(QTextCursor::End);
    QTest::keyClicks(Editor(*page), "30");
    fake::Get().results["koc_Send"] = {0, 0, KOC_ERR_REJECTED};
    Click(*page, IDC_MACRO_RUN);
    const auto sends = fake::Get().CallsOf("koc_Send");
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].block, (std::vector<uint8_t>{0x01, 0x10}));
    EXPECT_EQ(sends[2].block, (std::vector<uint8_t>{0x01, 0x30}));
    // The failure's line is the editor's.
    EXPECT_EQ(Control<QPlainTextEdit>(*page, IDC_MACRO_ERROR)->toPlainText(), "Erster Fehler in Zeile: 4");
}

// Three lines are sent and the second is rejected. The log afterwards holds only the second
// scripted reply, with its status bytes 00 12. The field shows LF line ends, while ResultText
// keeps CR LF.
TEST_F(MacroPage, ARunShowsTheLogTheFirstFailureAndTheIndicator)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n20\r\n30"));
    fake::Get().results["koc_Send"] = {0, KOC_ERR_REJECTED, 0};
    fake::Get().replies = {fake::MakeReply({0x41}), fake::MakeReply({0x41, 0x42, 0x20}, 0x00, 0x12)};
    Click(*page, IDC_MACRO_RUN);

    EXPECT_EQ(Editor(*page)->text(), "10\r\n20\r\n30");
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT), "[2]> 00 12 - 41 42 20 \n[2]> 00 12 - AB.\n");
    EXPECT_EQ(page->ResultText(), "[2]> 00 12 - 41 42 20 \r\n[2]> 00 12 - AB.\r\n");
    auto *error = Control<QPlainTextEdit>(*page, IDC_MACRO_ERROR);
    EXPECT_TRUE(error->isVisibleTo(page.get()));
    EXPECT_FALSE(error->isEnabled());
    EXPECT_EQ(error->toPlainText(), "Erster Fehler in Zeile: 2");
    EXPECT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_FAILED});

    // A later run without failure: green, and the old error stays beside it.
    Click(*page, IDC_MACRO_RUN);
    EXPECT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_OK});
    EXPECT_TRUE(error->isVisibleTo(page.get()));
    EXPECT_EQ(error->toPlainText(), "Erster Fehler in Zeile: 2");
    EXPECT_EQ(page->ErrorText(), "Erster Fehler in Zeile: 2");
}

// Two sends, and the second times out; a timeout on the last send picks the no-module indicator,
// not the failed one.
TEST_F(MacroPage, TheLastSendTimingOutShowsNoModule)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n20\r\n"));
    fake::Get().results["koc_Send"] = {0, KOC_ERR_TIMEOUT};
    Click(*page, IDC_MACRO_RUN);
    EXPECT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_NO_MODULE});
}

// With nothing loaded, a run sends nothing, writes one line to the result field and shows no
// verdict. With handle 0, a loaded and edited macro is not sent either; the no-interface indicator
// shows, and the editor keeps its text.
TEST_F(MacroPage, NothingToRunIsSaidInTheResultFieldAndTheEditorKeepsItsText)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    Click(*page, IDC_MACRO_RUN);
    EXPECT_EQ(Editor(*page)->text(), "");
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT), "---> Kein LIN Befehlsskript geladen ! <---\n");
    EXPECT_TRUE(VisibleIndicators(*page).empty()); // nothing sent: no green
    EXPECT_TRUE(fake::Get().CallsOf("koc_Send").empty());

    // A loaded macro, edited and not saved, survives a run without connection.
    host.ConnectionHandle = 0;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n"));
    // The text goes in at the caret wherever the load left it; it only has to make the text differ
    // from the file.
    QTest::keyClicks(Editor(*page), "20 30 # meine Änderung");
    const QString edited = Editor(*page)->text();
    ASSERT_TRUE(edited.contains("meine Änderung"));
    Click(*page, IDC_MACRO_RUN);
    EXPECT_EQ(Editor(*page)->text(), edited);
    EXPECT_EQ(page->MacroText(), edited);
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT), "Please select device first!\n");
    EXPECT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_NO_INTERFACE});
    EXPECT_TRUE(fake::Get().CallsOf("koc_Send").empty());
    // Its undo history stays too.
    Editor(*page)->undo();
    EXPECT_NE(Editor(*page)->text(), edited);
}

// The first run leaves green. A macro of only a comment and an empty line sends nothing, removes
// the verdict and says so in the result field, so the send count stays at the first run's one.
TEST_F(MacroPage, AMacroWithoutBlocksShowsNoVerdict)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("ok.txt", "10\r\n"));
    Click(*page, IDC_MACRO_RUN);
    ASSERT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_OK});
    page->LoadMacroFile(WriteFile("m.txt", "# nur Kommentar\r\n\r\n"));
    Click(*page, IDC_MACRO_RUN);
    EXPECT_TRUE(VisibleIndicators(*page).empty());
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT), "---> Kein Sendeblock im LIN Befehlsskript ! <---\n");
    EXPECT_EQ(fake::Get().CallsOf("koc_Send").size(), 1u);
}

TEST_F(MacroPage, TheFirstFailureNamesTheLineTheCaretLineShows)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "# Kopf\r\n\r\n10\r\n# mehr\r\n\r\n20 # zweiter Block\r\n30\r\n"));
    fake::Get().results["koc_Send"] = {0, KOC_ERR_REJECTED, 0};
    Click(*page, IDC_MACRO_RUN);
    EXPECT_EQ(FieldText(*page, IDC_MACRO_ERROR), "Erster Fehler in Zeile: 6");
    // The caret put on the failing block's line reads the same number.
    CDropFileName *editor = Editor(*page);
    QTextCursor cursor(editor->document()->findBlockByNumber(5));
    editor->setTextCursor(cursor);
    ASSERT_TRUE(editor->textCursor().block().text().startsWith("20"));
    EXPECT_EQ(editor->CaretLine(), 6);
}

// The first run leaves a log that the second run must replace. During the second run each reply
// may only be appended. A cursor put at the log's end as the second send starts, and kept in place
// on insert, stays where it is only if later text goes in after it.
TEST_F(MacroPage, EachReplyOnlyAppendsToTheResultField)
{
    auto page = MakePage();
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n20\r\n30\r\n40\r\n"));
    Click(*page, IDC_MACRO_RUN); // a log to replace

    // A mark behind the first reply's lines: appending keeps it there,
    // writing the whole log anew would move it.
    QTextDocument *log = Control<QPlainTextEdit>(*page, IDC_MACRO_RESULT)->document();
    QTextCursor mark;
    int markedAt = -1;
    int sends = 0;
    fake::Get().onSend = [&](ReplyRecord *reply, const uint8_t *) {
        if (++sends == 2) {
            mark = QTextCursor(log);
            mark.movePosition(QTextCursor::End);
            mark.setKeepPositionOnInsert(true);
            markedAt = mark.position();
        }
        *reply = fake::MakeReply({0x01, 0x02});
        return 0;
    };
    Click(*page, IDC_MACRO_RUN);
    // The mark must sit just after the first reply's two lines, whose length is measured from that
    // same text.
    EXPECT_EQ(markedAt, int(QString("[1]> 00 00 - 01 02 \n[1]> 00 00 - ..\n").size()));
    EXPECT_EQ(mark.position(), markedAt);
    // Four replies give eight log lines, each ending in CR LF in ResultText.
    EXPECT_EQ(page->ResultText().count("\r\n"), 8);
    // The field and ResultText must hold the same text, apart from CR LF being LF in the field.
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT) + "\n", QString(page->ResultText()).replace("\r\n", "\n") + "\n");
}

// The run holds the window's thread; what it shows while it runs is painted by
// the page itself. With no pause between repaints, the reply log and the
// indicators are painted after every reply.
TEST_F(MacroPage, WhileARunGoesOnTheLogAndTheIndicatorArePaintedAfterEachReply)
{
    auto page = MakePage();
    host.window.show();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    host.ConnectionHandle = 1;
    page->LoadMacroFile(WriteFile("m.txt", "10\r\n20\r\n30\r\n40\r\n"));
    Click(*page, IDC_MACRO_RUN); // an earlier verdict, green
    ASSERT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_OK});
    // Set after the first run, so only the watched run repaints after every reply.
    page->SetRunRepaintInterval(0);

    // Counts paint events for each watched widget; returning false lets every paint go ahead.
    struct PaintCount : QObject {
        std::map<QObject *, int> paints;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints[watched];
            return false;
        }
    } counter;
    QWidget *log = Control<QPlainTextEdit>(*page, IDC_MACRO_RESULT)->viewport();
    QWidget *failed = page->Controls()[IDC_MACRO_INDICATOR_FAILED];
    log->installEventFilter(&counter);
    failed->installEventFilter(&counter);

    struct Seen {
        QString log;
        int logPaints;
        std::vector<int> indicators;
        int failedPaints;
    };
    std::vector<Seen> seen; // at each send, what the page shows of the replies before it
    // Runs inside each send: it first records what the page shows, then echoes the block's first
    // value as the reply. It rejects the block whose value is 0x20.
    fake::Get().onSend = [&](ReplyRecord *reply, const uint8_t *block) {
        seen.push_back({FieldText(*page, IDC_MACRO_RESULT), counter.paints[log], VisibleIndicators(*page),
                        counter.paints[failed]});
        *reply = fake::MakeReply({block[1]});
        return block[1] == 0x20 ? KOC_ERR_REJECTED : 0;
    };
    Click(*page, IDC_MACRO_RUN);

    // Four sends, and seen[i] is taken at send i+1, so it shows the page as the replies before
    // that send left it.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].log, "") << "the old log is gone once the run starts";
    EXPECT_TRUE(seen[0].indicators.empty()) << "no old verdict beside the new run";
    EXPECT_EQ(seen[1].log, "[1]> 00 00 - 10 \n[1]> 00 00 - .\n");
    // The failed block empties the log; the red indicator shows from then on.
    EXPECT_EQ(seen[2].log, "");
    EXPECT_EQ(seen[2].indicators, std::vector<int>{IDC_MACRO_INDICATOR_FAILED});
    EXPECT_GT(seen[2].failedPaints, seen[1].failedPaints);
    EXPECT_EQ(seen[3].log, "[2]> 00 00 - 30 \n[2]> 00 00 - 0\n");
    // Each send after the first must find more log paints than the send before it, so the log was
    // repainted between replies while the run held the thread.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].logPaints, seen[i - 1].logPaints) << "the log painted after reply " << i;
    EXPECT_EQ(VisibleIndicators(*page), std::vector<int>{IDC_MACRO_INDICATOR_FAILED});
    EXPECT_EQ(FieldText(*page, IDC_MACRO_RESULT),
              "[2]> 00 00 - 30 \n[2]> 00 00 - 0\n[3]> 00 00 - 40 \n[3]> 00 00 - @\n");
}

// Skipped unless the variable is set. For each state it writes the page and a fourfold enlarged
// indicator, then writes two more page shots of runs that send nothing.
TEST_F(MacroPage, ScreenshotsOfTheFourIndicators)
{
    // Rendered for a person to look at when ROZ_SCREENSHOT_DIR names a folder.
    const QString folder = qEnvironmentVariable("ROZ_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set ROZ_SCREENSHOT_DIR to write the screenshots";
    auto page = MakePage();
    page->resize(page->size());
    page->LoadMacroFile(WriteFile("m.txt", "# sample\r\n10 20 30\r\n20\r\n30\r\n"));
    const struct {
        const char *name;
        KocHandle handle;
        std::initializer_list<int32_t> results;
    } states[] = {{"ok", 1, {0, 0, 0}},
                  {"failed", 1, {0, KOC_ERR_REJECTED, 0}},
                  {"no_interface", 0, {}},
                  {"no_module", 1, {0, 0, KOC_ERR_TIMEOUT}}};
    // Reloading the file resets the editor between states; the handle and the send results decide
    // the verdict. LastRun's indicator value is used directly as its control's ID to find the
    // image to grab.
    for (const auto &state : states) {
        page->LoadMacroFile(files.filePath("m.txt"));
        host.ConnectionHandle = state.handle;
        fake::Get().results["koc_Send"] = state.results;
        fake::Get().replies = {fake::MakeReply({0x41, 0x42, 0x20}, 0, 0x12), fake::MakeReply({0x01}),
                               fake::MakeReply({0x7f})};
        Click(*page, IDC_MACRO_RUN);
        EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("m_macro%1.png").arg(state.name))));
        QWidget *shown = page->Controls()[int(page->LastRun().indicator)];
        EXPECT_TRUE(shown->grab()
                        .scaled(shown->size() * 4)
                        .save(QDir(folder).filePath(QStringLiteral("m_indicator%1.png").arg(state.name))));
    }
    // Nothing to run: said in the result field, the editor's text kept, no verdict.
    page->LoadMacroFile(WriteFile("comments.txt", "# nur Kommentare\r\n\r\n# noch einer\r\n"));
    host.ConnectionHandle = 1;
    Click(*page, IDC_MACRO_RUN);
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("macro_nothing_to_send.png"))));
    host.ConnectionHandle = 0;
    Click(*page, IDC_MACRO_RUN);
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath(QStringLiteral("macro_no_connection.png"))));
}

} // namespace
