// The editor control: its text at the edge, and the caret line it reports.
#include "controls/CDropFileName.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// One round-trip case; its name becomes the generated test's suffix through the name generator
// below, so each name must be unique and a valid identifier.
struct TextCase {
    const char *name;
    QString text;
    int lines; // lines the editor shows
};

class EditorText : public ::testing::TestWithParam<TextCase> { };

// setExactText keeps every character, and text() must return it unchanged. Only a CR LF pair
// starts a new block: a lone CR, a lone LF or LF CR stays inside one line. For example,
// "10\r\r\n20" gives two blocks because only the second CR pairs with the LF. An empty text still
// has one block, and "10\r\n" has a second, empty block after its line end.
TEST_P(EditorText, ComesBackAsSetAndShowsOnlyCrLfAsLineBreaks)
{
    QWidget page;
    CDropFileName editor(&page);
    editor.setExactText(GetParam().text);
    EXPECT_EQ(editor.text(), GetParam().text);
    EXPECT_EQ(editor.blockCount(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, EditorText,
                         ::testing::Values(TextCase{"Empty", "", 1}, TextCase{"TwoLines", "10 20\r\n30", 2},
                                           TextCase{"FinalLineEnd", "10\r\n", 2},
                                           TextCase{"LfOnlyIsOneLine", "10\n20\n30\n", 1},
                                           TextCase{"LoneCr", "10\r20", 1}, TextCase{"CrBeforeCrLf", "10\r\r\n20", 2},
                                           TextCase{"LfCr", "10\n\r20", 1},
                                           TextCase{"NoBreakSpaceAndUmlaut", QString::fromUtf8("a\u00a0b ä€\r\n"), 2}),
                         [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// Unlike setExactText, setText takes LF, CR LF and a lone CR each as a line end, and text() writes
// every break back as CR LF, so four segments give four blocks.
TEST(EditorText, SetTextBreaksLinesAtEveryLineEnd)
{
    QWidget page;
    CDropFileName editor(&page);
    editor.setText("10\n20\r\n30\r40");
    EXPECT_EQ(editor.blockCount(), 4);
    EXPECT_EQ(editor.text(), "10\r\n20\r\n30\r\n40");
}

// Plain Return and Shift+Return are checked separately; both must end the line with the same CR LF
// in text().
TEST(EditorTyping, EnterAndShiftEnterEndALineWithCrLf)
{
    QWidget page;
    CDropFileName editor(&page);
    editor.setText("10");
    editor.moveCursor(QTextCursor::End);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "20");
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, "30");
    EXPECT_EQ(editor.text(), "10\r\n20\r\n30");
}

// The protected mime handlers, reachable for a test.
class ProbeEditor : public CDropFileName {
public:
    using CDropFileName::canInsertFromMimeData;
    using CDropFileName::CDropFileName;
    using CDropFileName::insertFromMimeData;
};

// The paste goes in at the caret, which is put after "00", and its line ends are treated as
// setText treats them. So "00" plus "10\n20\r\n30\r40" becomes four lines joined by CR LF.
TEST(EditorTyping, PastedTextBreaksLinesAtEveryLineEnd)
{
    QWidget page;
    ProbeEditor editor(&page);
    editor.setText("00");
    editor.moveCursor(QTextCursor::End);
    QMimeData pasted;
    pasted.setText("10\n20\r\n30\r40");
    editor.insertFromMimeData(&pasted);
    EXPECT_EQ(editor.text(), "0010\r\n20\r\n30\r\n40");
}

// Mime data holding only a file URL is refused by canInsertFromMimeData. A direct
// insertFromMimeData call adds nothing either, so the text stays empty.
TEST(EditorTyping, DroppedFilesAreNotTaken)
{
    QWidget page;
    ProbeEditor editor(&page);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile("/tmp/macro.txt")});
    EXPECT_FALSE(editor.canInsertFromMimeData(&dropped));
    editor.insertFromMimeData(&dropped);
    EXPECT_EQ(editor.text(), "");
}

// Shows a real window with a button made before the editor, so Tab moves from the button to the
// editor. Every caretLine value is collected in reported; line numbers here are 1-based.
class CaretLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.resize(400, 400);
        before.setGeometry(0, 0, 50, 20);
        editor = new CDropFileName(&page);
        editor->setGeometry(0, 30, 380, 360);
        editor->setText("line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6");
        QObject::connect(editor, &CDropFileName::caretLine, [this](int line) { reported.push_back(line); });
        page.show();
        // Focus and mouse events need a mapped window, so SetUp stops here if the window is never
        // exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    // Takes a 1-based line and puts the caret at the start of that block; findBlockByNumber counts
    // from 0.
    void PutCaretInLine(int line)
    {
        QTextCursor cursor(editor->document()->findBlockByNumber(line - 1));
        editor->setTextCursor(cursor);
    }

    // Returns the viewport point three characters into a 1-based line, inside its text, so a mouse
    // press there lands on that line.
    QPoint PointInLine(int line) const
    {
        const QTextBlock block = editor->document()->findBlockByNumber(line - 1);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
        return editor->cursorRect(cursor).center();
    }

    QWidget page;
    QPushButton before{"before", &page};
    // Owned by page through its Qt parent, so nothing here deletes it.
    CDropFileName *editor = nullptr;
    std::vector<int> reported;
};

TEST_F(CaretLine, FocusByTabReportsTheLineAtOnce)
{
    before.setFocus();
    ASSERT_TRUE(WaitFor([&] { return before.hasFocus(); }));
    reported.clear();
    QTest::keyClick(&before, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(), 1);
}

TEST_F(CaretLine, DownArrowIsReportedAfterTheCaretMoved)
{
    PutCaretInLine(3);
    reported.clear();
    QTest::keyPress(editor, Qt::Key_Down);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.back(), 4);
    QTest::keyRelease(editor, Qt::Key_Down);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported.back(), 4);
}

TEST_F(CaretLine, SelectionUpwardsReportsItsFirstLineOnRelease)
{
    const QPoint from = PointInLine(5);
    const QPoint to = PointInLine(2);
    QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, from);
    // The move is built by hand with the left button held, so the viewport sees a drag rather than
    // a hover.
    QMouseEvent move(QEvent::MouseMove, to, editor->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &move);
    reported.clear();
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, to);
    ASSERT_TRUE(editor->textCursor().hasSelection());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.back(), 2);
}

TEST(CaretLineAlone, AControlWithoutParentReportsNothing)
{
    CDropFileName editor;
    QSignalSpy spy(&editor, &CDropFileName::caretLine);
    editor.setText("a\r\nb");
    QTest::keyClick(&editor, Qt::Key_Down);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(editor.CaretLine(), 2);
}

} // namespace
