// The special commands and the module download, driven through the page.
#include "tests/pages/special_commands/PageFixture.h"

#include "device/ResultCodes.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTest>

namespace {

using Bytes = std::vector<uint8_t>;

// The values 0–7 follow the order of the combo entries, so an Entry can be used directly as the
// list index.
enum Entry { GetRb, GetRbEx, ClearRb, ClearText, Reset, Restart, Emergency, Module };

} // namespace

using SpecialCommandsPage = PageFixture;

TEST_F(SpecialCommandsPage, SequenceByteAcrossCommands)
{
    // Five sends, and only the second one times out.
    fake::Get().results["koc_Send"] = {0, KOC_ERR_TIMEOUT, 0, 0, 0};
    RunCommand(GetRb);
    RunCommand(GetRb); // fails, advances all the same
    RunCommand(GetRbEx);
    RunCommand(ClearRb);
    RunCommand(GetRb);
    // Get Ringbuffer sends 02 40 with the sequence byte: 00, then 01 even after the failed send.
    // Get Ringbuffer Ex carries 02 in its third byte. After Clear Ringbuffer (01 70), the next Get
    // Ringbuffer starts again at 00.
    EXPECT_EQ(
        SentBlocks(),
        (std::vector<Bytes>{
            {0x02, 0x40, 0x00}, {0x02, 0x40, 0x01}, {0x04, 0x47, 0x02, 0x04, 0x00}, {0x01, 0x70}, {0x02, 0x40, 0x00}}));
    for (const fake::Call &c : fake::Get().CallsOf("koc_Send"))
        EXPECT_EQ(c.args, (std::vector<int64_t>{5, 1, 1, 0, 1, 0}));
}

TEST_F(SpecialCommandsPage, RepliesAndConfirmations)
{
    // Each entry runs three times. An empty reply shows an empty hex row and okText as the
    // character row (none for Get Ringbuffer). A data reply shows as hex and characters, and a
    // NOT_CONNECTED result shows "Keine Verbindung".
    const struct {
        Entry entry;
        Bytes block;
        QString okText; // shown when the reply has no data
    } cases[] = {
        {ClearRb, {0x01, 0x70}, QStringLiteral("Clear Ringbuffer OK")},
        {Reset, {0x01, 0x15}, QStringLiteral("Reset Vu+ OK")},
        {Restart, {0x01, 0x14}, QStringLiteral("Restart VU+ OK")},
        {GetRb, {0x02, 0x40, 0x00}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.entry));
        fake::Reset();
        // The sequence is reset per case so the Get Ringbuffer block is 02 40 00.
        ResetRingBufferSequence();
        // Replies and results are used in order, one per run.
        fake::Get().replies = {fake::MakeReply({}), fake::MakeReply({0x4F, 0x00, 0x4B})};
        fake::Get().results["koc_Send"] = {0, 0, KOC_ERR_NOT_CONNECTED};
        RunCommand(c.entry);
        EXPECT_EQ(SentBlocks().at(0), c.block);
        EXPECT_EQ(Rows(Hex()), QStringList{""});
        EXPECT_EQ(Rows(Chars()), QStringList{c.okText});
        RunCommand(c.entry);
        EXPECT_EQ(Rows(Hex()), QStringList{"4f 00 4b "});
        EXPECT_EQ(Rows(Chars()), QStringList{"O.K"});
        RunCommand(c.entry);
        EXPECT_EQ(Rows(Hex()), QStringList{"Keine Verbindung"});
        EXPECT_EQ(Rows(Chars()), QStringList{""});
        EXPECT_FALSE(Time()->text().isEmpty());
        EXPECT_EQ(Commands()->CurrentIndex(), int(c.entry)); // the entry stays selected
    }
}

TEST_F(SpecialCommandsPage, ClearTextfeldAndASuccessfulEmergencyResetLeaveTheListsEmpty)
{
    Hex()->addItem(QStringLiteral("old"));
    Chars()->addItem(QStringLiteral("old"));
    // Clear Textfeld sends nothing, empties both lists and still writes a numeric time.
    RunCommand(ClearText);
    EXPECT_TRUE(SentBlocks().empty());
    EXPECT_EQ(Hex()->count() + Chars()->count(), 0);
    bool number = false;
    Time()->text().toLong(&number);
    EXPECT_TRUE(number);

    // A successful emergency reset does not show its reply; both lists stay empty.
    fake::Get().replies = {fake::MakeReply({0x01, 0x02})};
    RunCommand(Emergency);
    EXPECT_EQ(SentBlocks(), (std::vector<Bytes>{{0x01, 0x16}}));
    EXPECT_EQ(Hex()->count() + Chars()->count(), 0);
}

// A reset that did not go out is told apart from one that did.
class EmergencyResetFailure : public PageFixture, public ::testing::WithParamInterface<int32_t> { };

// A failing emergency reset shows ResultCodeText for the code in the hex list and an empty
// character row. The entry stays selected and the button is enabled again.
TEST_P(EmergencyResetFailure, ShowsTheResultText)
{
    Hex()->addItem(QStringLiteral("old"));
    fake::Get().results["koc_Send"] = {GetParam()};
    RunCommand(Emergency);
    EXPECT_EQ(SentBlocks(), (std::vector<Bytes>{{0x01, 0x16}}));
    char text[kResultCodeTextMax];
    ResultCodeText(text, GetParam());
    EXPECT_EQ(Rows(Hex()), QStringList{QString::fromUtf8(text)});
    EXPECT_EQ(Rows(Chars()), QStringList{""});
    EXPECT_EQ(Commands()->CurrentIndex(), int(Emergency));
    EXPECT_TRUE(RunButton()->isEnabled());
}

// One of the codes, 10014, is outside the named constants. Test names become "Code<n>".
INSTANTIATE_TEST_SUITE_P(Codes, EmergencyResetFailure,
                         ::testing::Values(KOC_ERR_TIMEOUT, KOC_ERR_NOT_CONNECTED, KOC_ERR_CONNECTION_LOST, 10014),
                         [](const auto &info) { return "Code" + std::to_string(info.param); });

TEST_F(SpecialCommandsPage, TypingAnotherNameRunsNothingInsteadOfTheSelectedEntry)
{
    Commands()->SetCurrentIndex(GetRb);
    ASSERT_EQ(Commands()->text(), QStringLiteral("Get Ringbuffer"));
    QLineEdit *edit = Commands()->Edit();
    edit->selectAll();
    // Typing over the text clears the selection to -1. The run button then only prompts, and the
    // typed text stays in the field.
    QTest::keyClicks(edit, QStringLiteral("Reset VU+"));
    EXPECT_EQ(Commands()->CurrentIndex(), -1);
    RunButton()->click();
    EXPECT_TRUE(SentBlocks().empty());
    EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Bitte Sonderbefehl wählen!")});
    EXPECT_EQ(Commands()->text(), QStringLiteral("Reset VU+")); // the typed text stays
    // Chosen from the list, the entry runs.
    RunCommand(Reset);
    EXPECT_EQ(SentBlocks(), (std::vector<Bytes>{{0x01, 0x15}}));
}

TEST_F(SpecialCommandsPage, WithoutConnection)
{
    host.ConnectionHandle = 0;
    Hex()->addItem(QStringLiteral("old hex"));
    Chars()->addItem(QStringLiteral("old chars"));
    Time()->setText(QStringLiteral("12"));
    RunCommand(GetRb);
    // Without a connection the hex list is replaced by a hint, while the character list and time
    // keep their values. No prompt appears and the sequence stays at 0.
    EXPECT_EQ(Rows(Hex()), QStringList{"serielle Schnittstelle einstellen"});
    EXPECT_EQ(Rows(Chars()), QStringList{"old chars"});
    EXPECT_EQ(Time()->text(), QStringLiteral("12"));
    EXPECT_TRUE(SentBlocks().empty());
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(RingBufferSequence(), 0);
}

TEST_F(SpecialCommandsPage, NoEntrySelected)
{
    Hex()->addItem(QStringLiteral("old"));
    // With nothing selected an information prompt appears and the hex list is emptied, yet the
    // button stays enabled.
    RunButton()->click();
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].text, QStringLiteral("Bitte Sonderbefehl wählen!"));
    EXPECT_EQ(prompts.records[0].caption, QStringLiteral("Hinweis"));
    EXPECT_EQ(prompts.records[0].icon, PromptIcon::Information);
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(Hex()->count(), 0);
    EXPECT_TRUE(RunButton()->isEnabled());
    EXPECT_TRUE(SentBlocks().empty());
}

TEST_F(SpecialCommandsPage, ButtonDisabledWhileACommandRuns)
{
    bool enabledDuringSend = true;
    // The hook reads the button state during the send, which is while the command is running.
    fake::Get().onSend = [&](ReplyRecord *, const uint8_t *) {
        enabledDuringSend = RunButton()->isEnabled();
        return KocResult(0);
    };
    RunCommand(Reset);
    EXPECT_FALSE(enabledDuringSend);
    EXPECT_TRUE(RunButton()->isEnabled());
}

TEST_F(SpecialCommandsPage, DoubleClickRunsTheEntry)
{
    // Mouse events need an exposed window so that item rectangles map to real positions.
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    QListWidget *list = Commands()->List();
    const QRect rect = list->visualItemRect(list->item(Reset));
    // As a mouse does it: a click that selects, then the second click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(SentBlocks().empty());
    // Only the double click runs the entry. The single click before it just selects.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(SentBlocks(), (std::vector<Bytes>{{0x01, 0x15}}));
    EXPECT_EQ(Commands()->CurrentIndex(), int(Reset));
    EXPECT_EQ(Commands()->text(), QStringLiteral("Reset VU+"));
}

// Writes a module file into the temporary directory. Choose queues an accepted answer for the next
// file dialog.
class ModulePage : public PageFixture {
protected:
    QString WriteModule(qsizetype size)
    {
        const QString path = configDir.filePath(QStringLiteral("modul.dlm"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Content(size));
        return path;
    }
    static QByteArray Content(qsizetype size)
    {
        QByteArray bytes(size, 0);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 13 + i / 4089);
        return bytes;
    }
    void Choose(const QString &path) { prompts.fileAnswers.push_back({true, path, 1}); }
};

TEST_F(ModulePage, DialogAndBlockSeries)
{
    // One reply per block. Only the last reply, 06, ends up shown.
    fake::Get().replies = {fake::MakeReply({}), fake::MakeReply({}), fake::MakeReply({0x06})};
    Choose(WriteModule(10000));
    RunCommand(Module);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Open);
    EXPECT_EQ(prompts.records[0].request.filter, QStringLiteral("Download-Modul Dateien (*.dlm)|*.dlm||"));
    EXPECT_EQ(prompts.records[0].request.defaultExtension, QStringLiteral("dlm"));

    const auto blocks = SentBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    QByteArray joined;
    // 10000 bytes split into 4089 + 4089 + 1822. Each header is 00, then a count of piece+4, high
    // byte first (4093 gives 0F FD), then F0 00 54 and a flag: 1 for the first piece, 0 in the
    // middle, 2 for the last.
    const int pieces[] = {4089, 4089, 1822};
    const uint8_t flags[] = {1, 0, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(
            (Bytes(blocks[i].begin(), blocks[i].begin() + 7)),
            (Bytes{0x00, uint8_t((pieces[i] + 4) >> 8), uint8_t((pieces[i] + 4) & 0xFF), 0xF0, 0x00, 0x54, flags[i]}));
        // The module data starts after the 7 header bytes.
        joined.append(reinterpret_cast<const char *>(blocks[i].data()) + 7, qsizetype(blocks[i].size()) - 7);
    }
    EXPECT_EQ(joined, Content(10000));
    EXPECT_EQ(Rows(Hex()), QStringList{"06 "}); // the reply to the last block
    EXPECT_EQ(Rows(Chars()), QStringList{"."});
    EXPECT_TRUE(RunButton()->isEnabled());
}

TEST_F(ModulePage, FailingBlockStopsTheDownload)
{
    // The second block times out, so no third block is sent, and byte 6 of the second block is the
    // middle flag 0.
    fake::Get().results["koc_Send"] = {0, KOC_ERR_TIMEOUT};
    Choose(WriteModule(10000));
    RunCommand(Module);
    ASSERT_EQ(SentBlocks().size(), 2u);
    EXPECT_EQ(SentBlocks()[1][6], 0); // no last-block flag was ever sent
    EXPECT_EQ(Rows(Hex()), QStringList{"Timeoutfehler"});
    EXPECT_EQ(Rows(Chars()), QStringList{""});
}

TEST_F(ModulePage, CancelAndUnreadableFile)
{
    Hex()->addItem(QStringLiteral("old"));
    // Cancelling the dialog sends nothing but still clears the hex list and writes a time.
    RunCommand(Module); // the dialog is cancelled
    EXPECT_TRUE(SentBlocks().empty());
    EXPECT_EQ(Hex()->count(), 0);
    EXPECT_FALSE(Time()->text().isEmpty());

    // A path that does not exist gives the information prompt and no send.
    Choose(configDir.filePath(QStringLiteral("fehlt.dlm")));
    RunCommand(Module);
    EXPECT_TRUE(SentBlocks().empty());
    ASSERT_EQ(prompts.MessageTexts(), QStringList{"Die ausgewählte Datei kann nicht geöffnet werden!"});
    EXPECT_EQ(prompts.records.back().caption, QStringLiteral("Hinweis"));
    EXPECT_EQ(prompts.records.back().icon, PromptIcon::Information);
    EXPECT_TRUE(RunButton()->isEnabled());
}

TEST_F(SpecialCommandsPage, ScreenshotsOfRepliesAndFailures)
{
    // Rendered for a person to look at when ROZ_SCREENSHOT_DIR names a folder.
    const QString folder = qEnvironmentVariable("ROZ_SCREENSHOT_DIR");
    // Without the variable the test is skipped and writes nothing.
    if (folder.isEmpty())
        GTEST_SKIP() << "set ROZ_SCREENSHOT_DIR to write the screenshots";
    // Window and page get fixed sizes, so a 300-byte reply needs scrolling and is shown at its
    // end.
    host.window.resize(800, 600);
    page->resize(760, 520);
    host.window.show();
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(0x41 + i % 26);
    fake::Get().replies = {fake::MakeReply(data)};
    RunCommand(GetRbEx);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    for (QListWidget *list : {Hex(), Chars()}) {
        list->doItemsLayout();
        QCoreApplication::processEvents();
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath("special_long_reply_end.png")));
    // A timeout makes the emergency reset fail, so the second picture shows its failure text.
    fake::Get().results["koc_Send"] = {KOC_ERR_TIMEOUT};
    RunCommand(Emergency);
    EXPECT_TRUE(page->grab().save(QDir(folder).filePath("special_emergency_failed.png")));
}
