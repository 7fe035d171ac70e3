#include "pages/parameter/CParameterScript.h"

#include "controls/CDropFileName.h"
#include "core/ScriptFile.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "resources/templates/Dialog148.h"
#include "ui/Prompts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace {

// Script files may have any name: the one filter shows every file.
const QString kScriptFilter = QStringLiteral("*.*|*.*||");
constexpr uint32_t kSettingBuffer = 1024;
// The editor font is asked for by character-cell height in pixels, as the
// platform's logical fonts are; the Makro page's editor uses the same.
constexpr int kEditorCellHeight = 14;

QWidget *MakeEditor(const ControlTemplate &c, QWidget *parent)
{
    auto *editor = new CDropFileName(parent);
    editor->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    editor->setHorizontalScrollBarPolicy((c.style & kHScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    return editor;
}

FileDialogRequest ScriptDialogRequest(const QString &initialFile, bool save)
{
    FileDialogRequest request;
    request.filter = kScriptFilter;
    request.filterIndex = 1;
    request.initialFile = initialFile;
    request.overwritePrompt = save;
    return request;
}

QString LoadFailureText(const FileOutcome &outcome)
{
    // Far beyond any script: said as such, so nobody looks for a fault in the file.
    if (outcome.status == FileStatus::TooLarge)
        return QStringLiteral("Error loading file\n(larger than %1 MB)").arg(kMaxScriptFileSize >> 20);
    return QStringLiteral("Error loading file");
}

void RememberScriptPath(const QString &path)
{
    WriteSettingText(settings::kRoot, settings::kParamScript, ToCp1252(path).constData());
}

} // namespace

const DialogTemplate &CParameterScript::Template() const
{
    return Dialog148();
}

CustomFactory CParameterScript::CustomControls() const
{
    return &MakeEditor;
}

QWidget *CParameterScript::FocusControl()
{
    return m_runButton;
}

void CParameterScript::OnInitDialog()
{
    m_lineDisplay = Controls().get<QLabel>(IDC_PARAM_LINE);
    m_result = Controls().get<QPlainTextEdit>(IDC_PARAM_RESULT);
    m_editor = Controls().get<CDropFileName>(IDC_PARAM_EDITOR);
    m_runButton = Controls().get<QPushButton>(IDC_PARAM_RUN);

    // The label stands after the editor in the template, so the builder cannot
    // pair them; the line display and the result field have no label at all.
    m_editor->setAccessibleName(QStringLiteral("Parameter Script"));
    m_lineDisplay->setAccessibleName(QStringLiteral("Line"));
    m_result->setAccessibleName(QStringLiteral("Result"));

    connect(m_runButton, &QPushButton::clicked, this, &CParameterScript::RunParameterScript);
    connect(Controls().get<QPushButton>(IDC_PARAM_LOAD), &QPushButton::clicked, this,
            &CParameterScript::ChooseAndLoadScript);
    connect(Controls().get<QPushButton>(IDC_PARAM_SAVE), &QPushButton::clicked, this,
            &CParameterScript::ChooseAndSaveScript);
    connect(m_editor, &CDropFileName::caretLine, this, &CParameterScript::ShowCaretLine);

    char remembered[kSettingBuffer];
    ReadSettingText(settings::kRoot, settings::kParamScript, "", remembered, kSettingBuffer);
    if (remembered[0] != '\0') {
        const QString path = FromCp1252(remembered);
        // A script that has gone since the last session is not worth a message
        // at start-up; its path still opens the next file dialog.
        LoadScriptFile(path, false);
        m_scriptPath = path;
    }

    m_editorFont = CellHeightFont("Courier New", kEditorCellHeight);
    m_editor->setFont(m_editorFont);
}

void CParameterScript::ShowResult(const QString &text)
{
    m_result->setPlainText(text);
}

void CParameterScript::ShowCaretLine(int line)
{
    m_lineDisplay->setText(QStringLiteral("Line: %1").arg(line));
}

void CParameterScript::RunParameterScript()
{
    ShowResult(QString());
    const QByteArray script = ToCp1252(m_editor->text());
    int32_t line = 0;
    // No connection check of our own: with handle 0 the library's answer is the message.
    const KocResult result =
        koc_RunScript(m_host->ConnectionHandle, script.constData(), &CParameterScript::OnScriptEvent, this, &line);
    if (result == 0)
        ShowResult(QStringLiteral("No error"));
    else
        ShowResult(QStringLiteral("Error %1 in line: %2").arg(result).arg(line));
}

void CParameterScript::OnScriptEvent(ScriptEvent *event, void *user)
{
    auto *page = static_cast<CParameterScript *>(user);
    if (!event || !page)
        return;
    // Replies (4), messages (6) and values (7) belong to the library; only an
    // error is shown, and the run's final outcome replaces it.
    if (event->kind != KOC_SCRIPT_EVENT_ERROR)
        return;
    page->ShowResult(QStringLiteral("Error %1 in Line %2").arg(event->errorCode).arg(event->line));
    // The run blocks the event loop; paint the field now so the error is seen while it lasts.
    page->m_result->repaint();
}

void CParameterScript::ChooseAndLoadScript()
{
    const FileDialogResult chosen = Prompts::Current().OpenFile(this, ScriptDialogRequest(m_scriptPath, false));
    if (!chosen.accepted)
        return;
    RememberScriptPath(chosen.path);
    LoadScriptFile(chosen.path, true);
    m_scriptPath = chosen.path;
}

void CParameterScript::ChooseAndSaveScript()
{
    if (m_editor->text().isEmpty()) {
        ShowResult(QStringLiteral("No script ?"));
        return;
    }
    if (!ConfirmCharactersLost())
        return;
    const FileDialogResult chosen = Prompts::Current().SaveFile(this, ScriptDialogRequest(m_scriptPath, true));
    if (!chosen.accepted)
        return;
    RememberScriptPath(chosen.path);
    SaveScriptFile(chosen.path);
    m_scriptPath = chosen.path;
}

void CParameterScript::LoadScriptFile(const QString &path, bool report)
{
    const ScriptLoad load = ReadScriptFile(path);
    if (!load.outcome.ok()) {
        if (report)
            Prompts::Current().MessageBox(this, LoadFailureText(load.outcome), QStringLiteral("Error"),
                                          PromptButtons::Ok, PromptIcon::None);
        return;
    }
    // Exactly as the file holds it: a lone CR or LF stays what it was, so a save gives the same bytes.
    m_editor->setExactText(FromCp1252(load.bytes));
    // Said even for the remembered script at start-up: a later save over the
    // file would lose the bytes without a word otherwise.
    if (load.droppedZeros > 0)
        Prompts::Current().MessageBox(
            this,
            QStringLiteral("The file holds %1 zero byte(s), which a script cannot contain. They are left out: "
                           "saving the script writes the file without them.")
                .arg(load.droppedZeros),
            QStringLiteral("Warning"), PromptButtons::Ok, PromptIcon::Warning);
}

void CParameterScript::SaveScriptFile(const QString &path)
{
    // A failed save (a full disk included) leaves the old file as it was.
    if (!WriteScriptFile(path, ToCp1252(m_editor->text())).ok())
        Prompts::Current().MessageBox(this, QStringLiteral("Error saving file"), QStringLiteral("Error"),
                                      PromptButtons::Ok, PromptIcon::None);
}

bool CParameterScript::ConfirmCharactersLost()
{
    const QString missing = CharactersWithoutCp1252Byte(m_editor->text());
    if (missing.isEmpty())
        return true;
    // A few are enough to find them; a pair of surrogates stays whole.
    QString shown;
    qsizetype i = 0;
    for (; i < missing.size() && (shown.size() < 40 || missing[i].isLowSurrogate()); ++i) {
        if (!shown.isEmpty() && !missing[i].isLowSurrogate())
            shown.append(QLatin1Char(' '));
        shown.append(missing[i]);
    }
    if (i < missing.size())
        shown.append(QStringLiteral(" ..."));
    const PromptAnswer answer = Prompts::Current().MessageBox(
        this,
        QStringLiteral("The script holds characters that a script file (Windows-1252) cannot hold: %1\n"
                       "They would be saved as \"?\". Save anyway?")
            .arg(shown),
        QStringLiteral("Warning"), PromptButtons::YesNo, PromptIcon::Warning);
    return answer == PromptAnswer::Yes;
}
