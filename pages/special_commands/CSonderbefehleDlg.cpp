/*
 * The special-commands page has eight send lines, each with a short-block and a long-block button,
 * a combo of special commands, two coupled reply lists (hex and characters) and a time field. The
 * controls' values are mirrored in member fields. ExchangeData pulls them before an action and
 * pushes the results back afterwards, and CoupleSelection stays idle while it runs. A send turns
 * one line's Windows-1252 bytes into a block, calls koc_Send and adds one row to each list.
 * Special commands go through SendSpecialCommand, except the module download, which streams a
 * chosen file through SendModule. The send lines are written to settings on every send and read
 * back whole at start-up.
 */
#include "pages/special_commands/CSonderbefehleDlg.h"

#include "core/ModuleDownload.h"
#include "core/ReplyFormat.h"
#include "core/ResultText.h"
#include "core/SafeFile.h"
#include "core/SendBlock.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "resources/SimpleCombo.h"
#include "ui/Prompts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <memory>

namespace {

void SetTextIfChanged(QLineEdit *edit, const QString &text)
{
    // Rewriting an unchanged text would reset the caret and the undo history.
    if (edit->text() != text) {
        edit->setText(text);
        edit->setCursorPosition(0); // a text set by the program shows its start
    }
}

} // namespace

const QString CSonderbefehleDlg::kShortBlockTooLong = QStringLiteral("Kurzer Block: höchstens 255 Bytes!");
const QString CSonderbefehleDlg::kModuleReadFailed = QStringLiteral("Die ausgewählte Datei kann nicht gelesen werden!");

const DialogTemplate &CSonderbefehleDlg::Template() const
{
    return Dialog130();
}

QWidget *CSonderbefehleDlg::FocusControl()
{
    return m_lineEdit[0];
}

void CSonderbefehleDlg::OnInitDialog()
{
    for (int line = 0; line < kSendLineCount; ++line) {
        m_lineEdit[line] = m_controls.get<QLineEdit>(SendLineId(line));
        // Each lambda captures its line index, so every button pair sends its own line; only the
        // long flag differs.
        connect(m_controls.get<QPushButton>(ShortBlockId(line)), &QPushButton::clicked, this,
                [this, line] { OnSendButton(line, false); });
        connect(m_controls.get<QPushButton>(LongBlockId(line)), &QPushButton::clicked, this,
                [this, line] { OnSendButton(line, true); });
    }
    m_replyHex = m_controls.get<QListWidget>(IDC_REPLY_HEX);
    m_replyChars = m_controls.get<QListWidget>(IDC_REPLY_CHARS);
    m_time = m_controls.get<QLineEdit>(IDC_TIME);
    m_specialCommands = m_controls.get<SimpleCombo>(IDC_SPECIAL_COMMAND);
    m_runSpecialCommand = m_controls.get<QPushButton>(IDC_RUN_SPECIAL_COMMAND);

    // The send lines, the lists and the time field have no label of their
    // own in the dialog; a screen reader still needs to tell them apart.
    for (int line = 0; line < kSendLineCount; ++line)
        m_lineEdit[line]->setAccessibleName(QStringLiteral("Zeile %1").arg(line + 1));
    m_replyHex->setAccessibleName(QStringLiteral("Antwort (hexadezimal)"));
    m_replyChars->setAccessibleName(QStringLiteral("Antwort (Zeichen)"));
    m_time->setAccessibleName(QStringLiteral("Zeit [ms]"));
    m_specialCommands->setAccessibleName(QStringLiteral("Sonderbefehl"));
    m_specialCommands->Edit()->setAccessibleName(QStringLiteral("Sonderbefehl"));
    m_specialCommands->List()->setAccessibleName(QStringLiteral("Sonderbefehle"));

    // Rows are as wide as their text (AddRow), so the horizontal scroll
    // range reaches the end of the longest line shown.
    m_replyHex->setTextElideMode(Qt::ElideNone);
    m_replyChars->setTextElideMode(Qt::ElideNone);

    // Choosing a row in either list moves the other list to the same row.
    connect(m_replyHex, &QListWidget::currentRowChanged, this, [this](int row) { CoupleSelection(m_replyChars, row); });
    connect(m_replyChars, &QListWidget::currentRowChanged, this, [this](int row) { CoupleSelection(m_replyHex, row); });
    connect(m_runSpecialCommand, &QPushButton::clicked, this, &CSonderbefehleDlg::OnRunSpecialCommand);
    // A double-click runs the special command, just as the button does; the clicked index is
    // ignored because the combo's current index is read later.
    connect(m_specialCommands, &SimpleCombo::itemDoubleClicked, this, [this](int) { OnRunSpecialCommand(); });

    // The lines come back whole, however long they were when saved.
    for (int line = 0; line < kSendLineCount; ++line)
        m_line[line] =
            FromCp1252(QByteArray::fromStdString(ReadSettingTextWhole(settings::kRoot, settings::kLine[line], "")));
    // Fills the edits from the restored lines; the command text and time field are still empty at
    // this point.
    ExchangeData(false);
}

void CSonderbefehleDlg::ExchangeData(bool pull)
{
    m_exchanging = true;
    if (pull) {
        for (int line = 0; line < kSendLineCount; ++line)
            m_line[line] = m_lineEdit[line]->text();
        m_selectedCommand = m_specialCommands->text();
        m_timeText = m_time->text();
    } else {
        for (int line = 0; line < kSendLineCount; ++line)
            SetTextIfChanged(m_lineEdit[line], m_line[line]);
        // Set only on a change, like the edits, so the combo is not rewritten needlessly.
        if (m_specialCommands->text() != m_selectedCommand)
            m_specialCommands->setText(m_selectedCommand);
        SetTextIfChanged(m_time, m_timeText);
    }
    m_exchanging = false;
}

void CSonderbefehleDlg::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Accepted here so they go no further; every other key takes the base class's path.
        event->accept();
        return;
    default:
        PageBase::keyPressEvent(event);
    }
}

void CSonderbefehleDlg::CoupleSelection(QListWidget *to, int row)
{
    if (m_exchanging)
        return;
    // A selection set by the program does not notify, so the two lists do
    // not bounce the change back and forth.
    const QSignalBlocker block(to);
    // A row the other list lacks clears its selection. Example: the hint rows added by SendLine
    // and OnRunSpecialCommand go into the hex list alone, so choosing row 0 there finds an empty
    // character list.
    if (row >= 0 && row < to->count())
        to->setCurrentRow(row);
    else
        to->clearSelection();
}

void CSonderbefehleDlg::ClearReplyLists()
{
    m_replyHex->clear();
    m_replyChars->clear();
}

void CSonderbefehleDlg::AddRow(QListWidget *list, const QString &text)
{
    auto *item = new QListWidgetItem(text, list);
    // The row's width is its text's, with the margins the list draws it in.
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    item->setSizeHint(
        QSize(list->fontMetrics().horizontalAdvance(text) + margin + 2, list->fontMetrics().height() + 2));
}

void CSonderbefehleDlg::AddReplyRows(const QString &hex, const QString &chars)
{
    AddRow(m_replyHex, hex);
    AddRow(m_replyChars, chars);
}

void CSonderbefehleDlg::ShowReply(KocResult result, const ReplyRecord &reply, QString *charsOverride)
{
    // A failed exchange shows one row: the result's text, with an empty character row beside it.
    if (result != 0) {
        AddReplyRows(ResultText(result), QString());
        return;
    }
    auto hex = std::make_unique<char[]>(kReplyHexSize);
    auto chars = std::make_unique<char[]>(kReplyCharsSize);
    FormatReply(reply, hex.get(), chars.get());
    QString charLine = FromCp1252(chars.get());
    // The override is used only when the reply holds no bytes. Example: an empty reply to Clear
    // Ringbuffer shows "Clear Ringbuffer OK"; any bytes are shown as characters instead.
    if (charsOverride && reply.count == 0)
        charLine = *charsOverride;
    AddReplyRows(QString::fromLatin1(hex.get()), charLine);
}

void CSonderbefehleDlg::OnSendButton(int line, bool longBlock)
{
    // Pulls first so m_line holds the edits as typed, including lines not being sent.
    ExchangeData(true);
    // All eight lines, so that edits of lines not sent survive too.
    {
        SettingsWriteBatch batch;
        for (int i = 0; i < kSendLineCount; ++i)
            WriteSettingText(settings::kRoot, settings::kLine[i], ToCp1252(m_line[i]).constData());
    }
    // The result is not used here; SendLine has already shown it.
    SendLine(m_line[line], longBlock);
}

KocResult CSonderbefehleDlg::SendLine(const QString &text, bool longBlock)
{
    // Without a connection it returns 0, leaving the lists and the time field as they were.
    if (!Host()->CheckConnection())
        return 0;
    QElapsedTimer started;
    started.start();
    ClearReplyLists();

    SendBlockBuffer block{};
    const ComposedBlock composed =
        ComposeSendBlock(block, ToCp1252(text).constData(), longBlock ? BlockForm::Long : BlockForm::Short);
    // Neither hint updates the time field, because both return before the time is written.
    if (composed.status == ComposeStatus::Empty) {
        AddRow(m_replyHex, QStringLiteral("Zuerst Sendeblock eintragen!"));
        return 0;
    }
    if (composed.status == ComposeStatus::TooLongForShort) {
        AddRow(m_replyHex, kShortBlockTooLong);
        return 0;
    }

    auto reply = std::make_unique<ReplyRecord>();
    const KocResult result = koc_Send(Host()->ConnectionHandle, reply.get(), block.data(), 0, 1, 0);
    ShowReply(result, *reply);
    // The push also rewrites the send lines from m_line, but these have not changed since the
    // pull, so SetTextIfChanged leaves the edits and their carets alone.
    m_timeText = QString::number(started.elapsed());
    ExchangeData(false);
    return result;
}

void CSonderbefehleDlg::OnRunSpecialCommand()
{
    // Tests the handle directly and, when it is 0, clears only the hex list before showing the
    // hint there.
    if (Host()->ConnectionHandle == 0) {
        m_replyHex->clear();
        AddRow(m_replyHex, QStringLiteral("serielle Schnittstelle einstellen"));
        return;
    }
    ExchangeData(true);
    // Disabled for the whole run; every case ends in a break, so the button is always enabled
    // again at the end.
    m_runSpecialCommand->setEnabled(false);
    QElapsedTimer started;
    started.start();

    const int index = m_specialCommands->CurrentIndex();
    ClearReplyLists();
    auto reply = std::make_unique<ReplyRecord>();
    const KocHandle handle = Host()->ConnectionHandle;
    // For index -1 the cast value is never used, since that case only shows a message.
    const auto command = SpecialCommand(index);
    switch (index) {
    case -1:
        Prompts::Current().MessageBox(this, QStringLiteral("Bitte Sonderbefehl wählen!"), QStringLiteral("Hinweis"),
                                      PromptButtons::Ok, PromptIcon::Information);
        break;
    case int(SpecialCommand::GetRingbuffer):
    case int(SpecialCommand::GetRingbufferEx):
        ShowReply(SendSpecialCommand(handle, command, *reply), *reply);
        break;
    case int(SpecialCommand::ClearRingbuffer):
    case int(SpecialCommand::ResetVu):
    case int(SpecialCommand::RestartVu): {
        QString ok = command == SpecialCommand::ClearRingbuffer ? QStringLiteral("Clear Ringbuffer OK")
            : command == SpecialCommand::ResetVu                ? QStringLiteral("Reset Vu+ OK")
                                                                : QStringLiteral("Restart VU+ OK");
        ShowReply(SendSpecialCommand(handle, command, *reply), *reply, &ok);
        break;
    }
    case int(SpecialCommand::ClearTextfeld):
        ClearReplyLists();
        break;
    case int(SpecialCommand::EmergencyReset): {
        // The interface restarts at once: the reply's bytes mean nothing, but
        // a reset that did not go out is reported as any failed send is.
        const KocResult result = SendSpecialCommand(handle, command, *reply);
        ClearReplyLists();
        if (result != 0)
            AddReplyRows(ResultText(result), QString());
        break;
    }
    case int(SpecialCommand::DownloadModule):
        DownloadModule(started);
        break;
    default:
        break;
    }

    m_timeText = QString::number(started.elapsed());
    ExchangeData(false);
    // Selects the entry read at the start again, after the push has written the combo's text.
    m_specialCommands->SetCurrentIndex(index);
    m_runSpecialCommand->setEnabled(true);
}

void CSonderbefehleDlg::DownloadModule(QElapsedTimer &started)
{
    FileDialogRequest request;
    request.filter = QStringLiteral("Download-Modul Dateien (*.dlm)|*.dlm||");
    request.defaultExtension = QStringLiteral("dlm");
    const FileDialogResult chosen = Prompts::Current().OpenFile(this, request);
    if (!chosen.accepted) {
        // A cancelled dialog restarts the timer, so the dialog's time is left out. A file that
        // fails to open returns without a restart, so its shown time includes the dialog.
        started.start();
        return;
    }
    // Only a regular file, opened without waiting: a FIFO or a device picked
    // by mistake must not freeze the window.
    QFile file;
    if (!OpenRegularFile(chosen.path, file).ok()) {
        Prompts::Current().MessageBox(this, QStringLiteral("Die ausgewählte Datei kann nicht geöffnet werden!"),
                                      QStringLiteral("Hinweis"), PromptButtons::Ok, PromptIcon::Information);
        return;
    }
    started.start(); // the time shown covers the transfer only
    auto reply = std::make_unique<ReplyRecord>();
    const ModuleOutcome outcome = SendModule(
        Host()->ConnectionHandle,
        [&file](uint8_t *buffer, int64_t size) { return int64_t(file.read(reinterpret_cast<char *>(buffer), size)); },
        *reply);
    file.close();
    // A failed read shows only the fixed message; the reply is not formatted.
    if (outcome.readFailed) {
        AddReplyRows(kModuleReadFailed, QString());
        return;
    }
    ShowReply(outcome.result, *reply);
}
