#include "pages/macro/CLinAllgemDlg.h"

#include "controls/CDropFileName.h"
#include "core/MacroFile.h"
#include "core/SafeFile.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/macro/IndicatorImages.h"
#include "resources/templates/Dialog137.h"
#include "ui/Prompts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kSettingBuffer = 1024;
constexpr int kEditorCellHeight = 14; // pixels, the macro editor's character cell

constexpr MacroIndicator kIndicators[4] = {MacroIndicator::Ok, MacroIndicator::Failed, MacroIndicator::NoInterface,
                                           MacroIndicator::NoModule};

QWidget *MakeEditor(const ControlTemplate &, QWidget *parent)
{
    auto *editor = new CDropFileName(parent);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return editor;
}

// The page's texts end lines with CR LF; the result and error fields are
// plain Qt text widgets that hold LF.
QString ToWidgetLines(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString FromWidgetLines(const QPlainTextEdit *field)
{
    return field->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

} // namespace

const QString CLinAllgemDlg::kMacroFileUnreadable = QStringLiteral("Die ausgewählte Datei kann nicht gelesen werden!");
const QString CLinAllgemDlg::kMacroFileTooLarge =
    QStringLiteral("Die ausgewählte Datei ist für ein Makro zu groß (mehr als %1 MByte)!").arg(kMaxMacroFileSize >> 20);

const DialogTemplate &CLinAllgemDlg::Template() const
{
    return Dialog137();
}

CustomFactory CLinAllgemDlg::CustomControls() const
{
    return &MakeEditor;
}

QWidget *CLinAllgemDlg::FocusControl()
{
    return m_loadButton;
}

void CLinAllgemDlg::OnInitDialog()
{
    m_lineDisplay = Controls().get<QLabel>(IDC_MACRO_LINE);
    m_loadButton = Controls().get<QPushButton>(IDC_MACRO_LOAD);
    m_editor = Controls().get<CDropFileName>(IDC_MACRO_EDITOR);
    m_resultField = Controls().get<QPlainTextEdit>(IDC_MACRO_RESULT);
    m_errorField = Controls().get<QPlainTextEdit>(IDC_MACRO_ERROR);
    for (size_t i = 0; i < m_indicators.size(); ++i) {
        QLabel *image = Controls().get<QLabel>(int(kIndicators[i]));
        // As an image control does, the control takes the image's own size
        // (plus its sunken edge) from where the template places it.
        image->setScaledContents(false);
        image->setIndent(0);
        image->setMargin(0);
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        image->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        image->setLineWidth(1);
        image->setPixmap(QPixmap::fromImage(IndicatorImage(kIndicators[i])));
        const int edge = image->frameWidth();
        image->resize(kIndicatorWidth + 2 * edge, kIndicatorHeight + 2 * edge);
        image->setAccessibleName(IndicatorText(kIndicators[i]));
        m_indicators[i] = image;
    }
    // The log's lines are never wrapped; the field scrolls sideways instead.
    m_resultField->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A log has nothing to undo; an undo history would only grow with it.
    m_resultField->setUndoRedoEnabled(false);
    m_resultField->setAccessibleName(QStringLiteral("Ergebnis"));
    m_errorField->setAccessibleName(QStringLiteral("Erster Fehler"));
    m_lineDisplay->setAccessibleName(QStringLiteral("Line"));

    connect(Controls().get<QPushButton>(IDC_MACRO_RUN), &QPushButton::clicked, this, &CLinAllgemDlg::RunMacro);
    connect(m_loadButton, &QPushButton::clicked, this, &CLinAllgemDlg::ChooseMacroFile);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &CLinAllgemDlg::OnEditorChanged);
    connect(m_editor, &CDropFileName::caretLine, this, &CLinAllgemDlg::ShowCaretLine);

    char remembered[kSettingBuffer];
    ReadSettingText(settings::kRoot, settings::kMakroFile, "", remembered, kSettingBuffer);
    // A remembered file that has gone or changed into something unreadable is
    // not worth a message at start-up; the editor stays empty.
    if (remembered[0] != '\0')
        LoadMacroFile(FromCp1252(remembered), false);

    m_editorFont = CellHeightFont("Courier New", kEditorCellHeight);
    m_editor->setFont(m_editorFont);
}

void CLinAllgemDlg::RunMacro()
{
    // An earlier run's verdict does not stand beside this run's log.
    HideIndicators();
    m_running = true;
    m_sinceRepaint.invalidate();
    m_lastRun = ::RunMacro(m_macroText, m_loaded, *this);
    m_running = false;
    DoDataExchange(false);
}

void CLinAllgemDlg::ChooseMacroFile()
{
    FileDialogRequest request;
    request.filter = QStringLiteral("Text|*.TXT||");
    request.filterIndex = 1;
    const FileDialogResult chosen = Prompts::Current().OpenFile(this, request);
    if (!chosen.accepted)
        return;
    WriteSettingText(settings::kRoot, settings::kMakroFile, ToCp1252(chosen.path).constData());
    LoadMacroFile(chosen.path);
}

void CLinAllgemDlg::LoadMacroFile(const QString &path, bool report)
{
    FileOutcome failure;
    const std::optional<LoadedMacro> macro = ::LoadMacroFile(path, &failure);
    if (!macro) {
        if (report)
            Prompts::Current().MessageBox(
                this, failure.status == FileStatus::TooLarge ? kMacroFileTooLarge : kMacroFileUnreadable,
                QStringLiteral("Hinweis"), PromptButtons::Ok, PromptIcon::Information);
        return;
    }
    if (macro->loadedFlag == 1) {
        m_editor->setEnabled(true);
        m_loaded = 1;
    }
    SetMacroText(macro->text);
    HideIndicators();
    DoDataExchange(false);
}

void CLinAllgemDlg::ShowCaretLine(int line)
{
    const QString text = QString::asprintf("Line: %d", line);
    m_lineDisplay->setText(text);
    m_lineDisplay->setAccessibleName(text);
}

void CLinAllgemDlg::OnEditorChanged()
{
    if (m_exchanging)
        return;
    DoDataExchange(true);
}

void CLinAllgemDlg::DoDataExchange(bool fromControls)
{
    m_exchanging = true;
    if (fromControls) {
        m_macroText = m_editor->text();
        m_resultText = FromWidgetLines(m_resultField);
        m_errorText = FromWidgetLines(m_errorField);
    } else {
        if (m_macroChanged)
            m_editor->setExactText(m_macroText);
        if (m_resultReplaced) {
            // Emptied at once, not line by line: a log can hold many thousand lines.
            m_resultField->clear();
            m_resultBreaks = 0;
            AppendToResultField(QStringView(m_resultText));
        } else if (m_resultText.size() > m_resultShown) {
            AppendToResultField(QStringView(m_resultText).sliced(m_resultShown));
        }
        if (m_errorChanged)
            m_errorField->setPlainText(ToWidgetLines(m_errorText));
    }
    m_macroChanged = false;
    m_resultReplaced = false;
    m_resultShown = m_resultText.size();
    m_errorChanged = false;
    m_exchanging = false;
}

void CLinAllgemDlg::AppendToResultField(QStringView lines)
{
    // Every reply gives two lines. The field holds them as one paragraph with
    // a line break inside, which it shows and hands out (toPlainText, copy)
    // exactly as two lines, at half the bookkeeping per reply.
    QString text;
    text.reserve(lines.size());
    qsizetype from = 0;
    for (qsizetype at; (at = lines.indexOf(QLatin1String("\r\n"), from)) >= 0; from = at + 2) {
        text.append(lines.sliced(from, at - from));
        text.append(m_resultBreaks++ % 2 == 0 ? QChar(QChar::LineSeparator) : QChar(QChar::ParagraphSeparator));
    }
    text.append(lines.sliced(from));
    QTextCursor end(m_resultField->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
}

void CLinAllgemDlg::HideIndicators()
{
    for (QLabel *image : m_indicators)
        image->hide();
}

KocHandle CLinAllgemDlg::ConnectionHandle()
{
    return m_host ? m_host->ConnectionHandle : 0;
}

void CLinAllgemDlg::SetMacroText(const QString &text)
{
    m_macroText = text;
    m_macroChanged = true;
}

void CLinAllgemDlg::ClearResultText()
{
    m_resultText.resize(0); // keeps its storage for the run that fills it again
    m_resultReplaced = true;
    // A run empties the log as it starts and at its first failure: both show
    // at once, not only with the next reply.
    if (m_running)
        RepaintDuringRun();
}

void CLinAllgemDlg::AppendResultText(const QString &lines)
{
    m_resultText.append(lines);
}

void CLinAllgemDlg::ShowErrorText(const QString &text)
{
    // Visible from the first failure on; it stays disabled and read-only.
    m_errorField->show();
    // While the run goes on, the failure shows at once; its end chooses the
    // final indicator.
    if (m_running)
        ShowIndicator(MacroIndicator::Failed);
    m_errorText = text;
    m_errorChanged = true;
}

void CLinAllgemDlg::Refresh()
{
    if (!m_running) {
        DoDataExchange(false);
        return;
    }
    if (m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < m_repaintInterval)
        return;
    RepaintDuringRun();
    m_sinceRepaint.start();
}

void CLinAllgemDlg::RepaintDuringRun()
{
    DoDataExchange(false);
    // The newest reply in view, as a log that grows shows it.
    QScrollBar *bar = m_resultField->verticalScrollBar();
    bar->setValue(bar->maximum());
    for (QWidget *w : {static_cast<QWidget *>(m_resultField), static_cast<QWidget *>(m_errorField)})
        if (w->isVisible())
            w->repaint();
    for (QLabel *image : m_indicators)
        if (image->isVisible())
            image->repaint();
}

void CLinAllgemDlg::ShowIndicator(MacroIndicator indicator)
{
    for (size_t i = 0; i < m_indicators.size(); ++i)
        m_indicators[i]->setVisible(kIndicators[i] == indicator);
}
