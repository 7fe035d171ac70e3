// The send lines, the reply lists and the page's layout.
#include "tests/pages/special_commands/PageFixture.h"

#include "core/SettingNames.h"
#include "core/Settings.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QThread>

namespace {

// Reads a raw stored value from the root group. A missing key gives "".
std::string Setting(const char *name)
{
    char buffer[5000];
    ReadSettingText(settings::kRoot, name, "", buffer, sizeof buffer);
    return buffer;
}

using Bytes = std::vector<uint8_t>;

} // namespace

using SendLinePage = PageFixture;

TEST_F(SendLinePage, ControlsTextsAndNames)
{
    for (int line = 0; line < kSendLineCount; ++line) {
        // Labels count from 1. The short-block buttons carry an & mnemonic, the long-block buttons
        // none.
        EXPECT_EQ(Get<QPushButton>(ShortBlockId(line))->text(), QStringLiteral("ku. Bl. &%1").arg(line + 1));
        EXPECT_EQ(Get<QPushButton>(LongBlockId(line))->text(), QStringLiteral("la. Bl. %1").arg(line + 1));
    }
    QStringList labels;
    for (QLabel *label : page->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("kurzen \nBlock\nsenden")));
    EXPECT_TRUE(labels.contains(QStringLiteral("langen\nBlock\nsenden")));
    EXPECT_EQ(page->findChild<QGroupBox *>()->title(), QStringLiteral("Zeit [ms]"));
    EXPECT_TRUE(Time()->isReadOnly());
    EXPECT_EQ(RunButton()->text(), QStringLiteral("Sonderbefehl ausführen"));
    // Eight entries in this order. Their indices are the values of the Entry enum used by the
    // special-command tests.
    const QStringList entries{"Get Ringbuffer", "Get Ringbuffer Ex", "Clear Ringbuffer",    "Clear Textfeld",
                              "Reset VU+",      "Restart VU+",       "Emergency Reset VU+", "Download Module"};
    QStringList items;
    for (int i = 0; i < Commands()->Count(); ++i)
        items << Commands()->ItemText(i);
    EXPECT_EQ(items, entries);
    // No entry is selected when the page opens.
    EXPECT_EQ(Commands()->CurrentIndex(), -1);
    EXPECT_EQ(page->FocusControl(), Line(0));

    // Every control carries a name; the ones that take the focus can be told
    // apart (the time field shares its name with the group box around it).
    QStringList names;
    for (QWidget *w : page->Controls().inOrder()) {
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        if (w->focusPolicy() != Qt::NoFocus)
            names << w->accessibleName();
    }
    // removeDuplicates returns how many entries it dropped, so 0 means the focusable controls'
    // names are all different. The joined list appears in the failure message.
    EXPECT_EQ(names.removeDuplicates(), 0) << names.join(u'|').toStdString();
    EXPECT_EQ(Line(4)->accessibleName(), QStringLiteral("Zeile 5"));
    EXPECT_EQ(Get<QPushButton>(ShortBlockId(0))->accessibleName(), QStringLiteral("ku. Bl. 1"));
    EXPECT_EQ(Time()->accessibleName(), QStringLiteral("Zeit [ms]"));

    // Everything lies inside the main window's page area (451 x 309 units).
    const QRect pageRect(QPoint(0, 0), BaseUnitsOf(page->font()).toPixels(451, 309));
    for (QWidget *w : page->Controls().inOrder())
        EXPECT_TRUE(pageRect.contains(w->geometry())) << w->objectName().toStdString();
}

TEST_F(SendLinePage, ButtonsPairWithTheirLines)
{
    for (int line = 0; line < kSendLineCount; ++line)
        Line(line)->setText(QStringLiteral("%1 0%2").arg(0xA0 + line, 0, 16).arg(line + 1));
    for (int line = 0; line < kSendLineCount; ++line) {
        fake::Reset();
        Get<QPushButton>(ShortBlockId(line))->click();
        Get<QPushButton>(LongBlockId(line))->click();
        const auto calls = fake::Get().CallsOf("koc_Send");
        ASSERT_EQ(calls.size(), 2u);
        const uint8_t a = uint8_t(0xA0 + line), b = uint8_t(line + 1);
        // A short block is a one-byte count followed by the data. A long block puts a zero byte
        // first, then a two-byte count, high byte first. For two bytes of data that gives 02 A0 01
        // and 00 00 02 A0 01.
        EXPECT_EQ(calls[0].block, (Bytes{0x02, a, b})) << line;
        EXPECT_EQ(calls[1].block, (Bytes{0x00, 0x00, 0x02, a, b})) << line;
        for (const auto &c : calls)
            EXPECT_EQ(c.args, (std::vector<int64_t>{5, 1, 1, 0, 1, 0}));
    }
}

TEST_F(SendLinePage, ReplyShownAsHexAndCharacters)
{
    // 41 0D 42 shows as "41 0d 42 ", lowercase with a space after each byte. The characters show
    // as "A.B", with the non-printable 0D as a dot.
    fake::Get().replies = {fake::MakeReply({0x41, 0x0D, 0x42})};
    Line(0)->setText(QStringLiteral("40 01"));
    Time()->setText(QStringLiteral("old"));
    EXPECT_EQ(page->SendLine(QStringLiteral("40 01"), false), 0);
    EXPECT_EQ(Rows(Hex()), QStringList{"41 0d 42 "});
    EXPECT_EQ(Rows(Chars()), QStringList{"A.B"});
    bool number = false;
    // The time field holds a non-negative whole number.
    EXPECT_GE(Time()->text().toLong(&number), 0);
    EXPECT_TRUE(number) << Time()->text().toStdString();

    // Only the last exchange stays; an empty reply is an empty row in each list.
    fake::Get().replies = {fake::MakeReply({})};
    page->SendLine(QStringLiteral("01"), true);
    EXPECT_EQ(Rows(Hex()), QStringList{""});
    EXPECT_EQ(Rows(Chars()), QStringList{""});
}

TEST_F(SendLinePage, LibraryErrorInPlaceOfTheHexLine)
{
    fake::Get().results["koc_Send"] = {KOC_ERR_TIMEOUT, 10014};
    EXPECT_EQ(page->SendLine(QStringLiteral("40"), false), KOC_ERR_TIMEOUT);
    EXPECT_EQ(Rows(Hex()), QStringList{"Timeoutfehler"});
    EXPECT_EQ(Rows(Chars()), QStringList{""});
    EXPECT_FALSE(Time()->text().isEmpty());
    page->SendLine(QStringLiteral("40"), true);
    EXPECT_EQ(Rows(Hex()), QStringList{"??? [10014]"});
}

TEST_F(SendLinePage, TimeCoversTheExchange)
{
    // The hook sleeps 30 ms inside the send, so a time of at least 30 shows that the measured span
    // includes the library call.
    fake::Get().onSend = [](ReplyRecord *, const uint8_t *) {
        QThread::msleep(30); // an interface that takes its time
        return KocResult(0);
    };
    page->SendLine(QStringLiteral("40"), false);
    EXPECT_GE(Time()->text().toLong(), 30);
}

TEST_F(SendLinePage, NothingToSend)
{
    Hex()->addItem(QStringLiteral("earlier"));
    Time()->setText(QStringLiteral("17"));
    // "xyz" has no hex pairs. Nothing is sent, the hint replaces the hex list, the character list
    // is cleared, the time is left as it was and the result is 0.
    EXPECT_EQ(page->SendLine(QStringLiteral("xyz"), false), 0);
    EXPECT_EQ(Rows(Hex()), QStringList{"Zuerst Sendeblock eintragen!"});
    EXPECT_EQ(Chars()->count(), 0);
    EXPECT_EQ(Time()->text(), QStringLiteral("17"));
    EXPECT_TRUE(fake::Get().CallsOf("koc_Send").empty());
}

TEST_F(SendLinePage, ShortBlockOfMoreThan255BytesIsRefused)
{
    QString line;
    // 300 bytes, written as 00 01 … ff 00 …, which is more than a one-byte count can hold.
    for (int i = 0; i < 300; ++i)
        line += QStringLiteral("%1 ").arg(i & 0xFF, 2, 16, QLatin1Char('0'));
    Line(2)->setText(line);
    Get<QPushButton>(ShortBlockId(2))->click();
    EXPECT_TRUE(fake::Get().CallsOf("koc_Send").empty());
    EXPECT_EQ(Rows(Hex()), QStringList{CSonderbefehleDlg::kShortBlockTooLong});
    EXPECT_EQ(CSonderbefehleDlg::kShortBlockTooLong, QStringLiteral("Kurzer Block: höchstens 255 Bytes!"));

    // The same line goes as a long block, with the 16-bit count high byte first.
    Get<QPushButton>(LongBlockId(2))->click();
    const auto calls = fake::Get().CallsOf("koc_Send");
    ASSERT_EQ(calls.size(), 1u);
    // 303 is a 3-byte header plus 300 data bytes. The count 300 is 0x012C, and the fourth byte is
    // the first data byte, 00.
    EXPECT_EQ(calls[0].block.size(), 303u);
    EXPECT_EQ((Bytes(calls[0].block.begin(), calls[0].block.begin() + 4)), (Bytes{0x00, 0x01, 0x2C, 0x00}));

    // A line of 5000 pairs goes with its first 4096 bytes.
    fake::Reset();
    // 5000 pairs are cut to 4096 bytes. The header 00 10 00 holds 0x1000, which is 4096.
    page->SendLine(QString(QStringLiteral("ab ")).repeated(5000), true);
    const auto blocks = SentBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 3u + 4096u);
    EXPECT_EQ((Bytes(blocks[0].begin(), blocks[0].begin() + 3)), (Bytes{0x00, 0x10, 0x00}));
}

TEST_F(SendLinePage, WithoutConnection)
{
    // Without a connection a prompt appears. Both lists keep their old rows and nothing is sent.
    host.ConnectionHandle = 0;
    Hex()->addItem(QStringLiteral("earlier"));
    Chars()->addItem(QStringLiteral("earlier too"));
    Line(0)->setText(QStringLiteral("40 01"));
    Get<QPushButton>(ShortBlockId(0))->click();
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].text, QStringLiteral("Please select device first!"));
    EXPECT_EQ(prompts.records[0].caption, QStringLiteral("ROzIzuv"));
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(Rows(Hex()), QStringList{"earlier"});
    EXPECT_EQ(Rows(Chars()), QStringList{"earlier too"});
    EXPECT_TRUE(fake::Get().CallsOf("koc_Send").empty());
}

TEST_F(SendLinePage, EverySendButtonSavesAllLines)
{
    // The literal is split after \xDF so that the following "e" is not read as another hex digit
    // of the escape. ö and ß are stored as F6 and DF.
    Line(4)->setText(QStringLiteral("10 20 Größe"));
    Line(7)->setText(QStringLiteral("ff"));
    Get<QPushButton>(LongBlockId(2))->click(); // line 3 is empty
    EXPECT_EQ(Rows(Hex()), QStringList{"Zuerst Sendeblock eintragen!"});
    EXPECT_EQ(Setting("Zeile5"),
              "10 20 Gr\xF6\xDF"
              "e"); // Windows-1252 bytes
    EXPECT_EQ(Setting("Zeile8"), "ff");
    EXPECT_EQ(Setting("Zeile3"), "");

    // Saved even without a connection, and read back by the next page start.
    host.ConnectionHandle = 0;
    Line(0)->setText(QStringLiteral("01 02"));
    Get<QPushButton>(ShortBlockId(6))->click();
    EXPECT_EQ(Setting("Zeile1"), "01 02");
    // A fresh page reads the saved lines back.
    MakePage();
    EXPECT_EQ(Line(0)->text(), QStringLiteral("01 02"));
    EXPECT_EQ(Line(4)->text(), QStringLiteral("10 20 Größe"));
    EXPECT_EQ(Line(7)->text(), QStringLiteral("ff"));
}

TEST_F(SendLinePage, ListsFollowEachOthersSelection)
{
    // Both lists get three matching rows so that the selection can be mirrored.
    for (int i = 0; i < 3; ++i) {
        Hex()->addItem(QStringLiteral("h%1").arg(i));
        Chars()->addItem(QStringLiteral("c%1").arg(i));
    }
    Chars()->setCurrentRow(2);
    EXPECT_EQ(Hex()->currentRow(), 2);
    Hex()->setCurrentRow(1);
    EXPECT_EQ(Chars()->currentRow(), 1);
    // The other list lacks that row: it loses its selection, the chosen one keeps it.
    Hex()->clear();
    // The hex list now has only row 0, so choosing row 2 in the character list leaves the hex list
    // without a selection.
    Hex()->addItem(QStringLiteral("serielle Schnittstelle einstellen"));
    Hex()->setCurrentRow(0);
    Chars()->setCurrentRow(2);
    EXPECT_EQ(Chars()->currentRow(), 2);
    EXPECT_TRUE(Chars()->item(2)->isSelected());
    EXPECT_TRUE(Hex()->selectedItems().isEmpty());
}

// Scrolled to its right end, a list shows the end of its longest line.
class ReplyExtent : public PageFixture, public ::testing::WithParamInterface<int> { };

TEST_P(ReplyExtent, TheLastBytesCanBeScrolledIntoView)
{
    // The bytes run A–Z in turn, and the last byte is 7E ("~"), so the end of the row can be
    // recognised in both lists.
    std::vector<uint8_t> data(static_cast<size_t>(GetParam()));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0x41 + i % 26);
    data.back() = 0x7e;
    fake::Get().replies = {fake::MakeReply(data)};
    page->SendLine(QStringLiteral("40"), false);
    // The window is shown so the viewport has a real width for the scroll range.
    host.window.show();
    for (QListWidget *list : {Hex(), Chars()}) {
        // Forces the item layout so the scroll bar range reflects the new row before it is read.
        list->doItemsLayout();
        const QString row = list->item(0)->text();
        ASSERT_TRUE(row.endsWith(list == Hex() ? QStringLiteral("7e ") : QStringLiteral("~")));
        QScrollBar *bar = list->horizontalScrollBar();
        bar->setValue(bar->maximum());
        // The whole row fits into the range, and the range ends little after it.
        const int textWidth = list->fontMetrics().horizontalAdvance(row);
        // The range plus the visible width must reach at least the text width, so the whole row
        // can be reached. The upper check allows at most 40 pixels of slack after it.
        EXPECT_GE(bar->maximum() + list->viewport()->width(), textWidth) << list->accessibleName().toStdString();
        EXPECT_LE(bar->maximum() + list->viewport()->width(), textWidth + 40) << list->accessibleName().toStdString();
        const QRect last = list->visualItemRect(list->item(0));
        // Scrolled to the end, the item's left edge is negative. Adding the text width must land
        // within 2 pixels of the viewport's right edge.
        EXPECT_LE(last.left() + textWidth, list->viewport()->width() + 2);
    }
}

// Test names become "300Bytes", "1500Bytes" and "4096Bytes".
INSTANTIATE_TEST_SUITE_P(Lengths, ReplyExtent, ::testing::Values(300, 1500, 4096),
                         [](const auto &info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(SendLinePage, ShortRepliesNeedNoScrolling)
{
    fake::Get().replies = {fake::MakeReply({0x41})};
    page->SendLine(QStringLiteral("40"), false);
    host.window.show();
    Hex()->doItemsLayout();
    // A one-byte reply fits, so the horizontal range stays 0.
    EXPECT_EQ(Hex()->horizontalScrollBar()->maximum(), 0);
}

// Send lines of any length are saved and come back whole at the next start,
// showing their beginning as a fresh edit does.
class LongSendLine : public PageFixture, public ::testing::WithParamInterface<int> { };

TEST_P(LongSendLine, ComesBackWholeAfterARestart)
{
    // The text is built from "a5 " repeated and cut to the exact length. For 5000 that is 5000/3+1
    // = 1667 copies, 5001 characters, trimmed to 5000.
    const QString text = QString(QStringLiteral("a5 ")).repeated(GetParam() / 3 + 1).left(GetParam());
    Line(2)->setText(text);
    Line(5)->setText(QStringLiteral("01"));
    host.ConnectionHandle = 0;
    // A click without a connection saves all lines without sending anything.
    Get<QPushButton>(ShortBlockId(5))->click();
    MakePage();
    EXPECT_EQ(Line(2)->text(), text);
    EXPECT_EQ(Line(2)->text().size(), GetParam());
    // The reloaded line shows its beginning, with the cursor at 0.
    EXPECT_EQ(Line(2)->cursorPosition(), 0);
    EXPECT_EQ(Line(5)->text(), QStringLiteral("01"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongSendLine, ::testing::Values(4999, 5000, 5001, 20000),
                         [](const auto &info) { return std::to_string(info.param) + "Bytes"; });

TEST_F(SendLinePage, ReturnAndEscapeNeverCloseThePage)
{
    // Inside a QDialog, Return and Enter could press a default button and Escape could reject the
    // dialog. The loop checks that the page prevents both.
    QDialog dialog;
    CSonderbefehleDlg inDialog(&host);
    inDialog.Create(&dialog);
    inDialog.show();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *edit = inDialog.Controls().get<QLineEdit>(SendLineId(0));
    auto *list = inDialog.Controls().get<QListWidget>(IDC_REPLY_HEX);
    auto *button = inDialog.Controls().get<QPushButton>(ShortBlockId(0));
    for (QWidget *target :
         {static_cast<QWidget *>(edit), static_cast<QWidget *>(list), static_cast<QWidget *>(button)}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(dialog.isVisible()) << key;
            EXPECT_TRUE(inDialog.isVisible()) << key;
        }
    }
    // The dialog never reached the accepted result.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(prompts.records.empty()); // Return on a button does not send either
}
