// CParameterScript.h - the "Parameter" page: an editor for parameter scripts
// that the device library runs over the open connection.
//
// The page does not parse scripts. It hands the editor's whole text to
// koc_RunScript, shows the outcome in its result field, loads and saves script
// files unchanged, remembers the last one ("ParamScript") and shows the
// editor's caret line.
#pragma once

#include "device/korComm2.h"
#include "ui/PageBase.h"

#include <QFont>
#include <QString>

class CDropFileName;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CParameterScript : public PageBase {
    Q_OBJECT
public:
    explicit CParameterScript(PageHost *host) : PageBase(host) { }
    int DialogId() const override { return 148; }
    QWidget *FocusControl() override;

    // Button handlers.
    void RunParameterScript();
    void ChooseAndLoadScript();
    void ChooseAndSaveScript();

    // Replaces the editor's text with the whole file's (zero bytes left out,
    // and said); a failure leaves the editor as it was and shows a message
    // only when `report` is set.
    void LoadScriptFile(const QString &path, bool report);
    void SaveScriptFile(const QString &path);
    void ShowCaretLine(int line);

    // The library's script callback; `user` is the page that started the run.
    static void OnScriptEvent(ScriptEvent *event, void *user);

    // File chosen last in either dialog, or remembered from the last session.
    const QString &ScriptPath() const { return m_scriptPath; }

protected:
    const DialogTemplate &Template() const override;
    CustomFactory CustomControls() const override;
    void OnInitDialog() override;

private:
    void ShowResult(const QString &text);
    // Asks before characters without a Windows-1252 byte are saved as "?";
    // true when there are none or the user wants the save all the same.
    bool ConfirmCharactersLost();

    // editor font and script file
    QFont m_editorFont;
    QString m_scriptPath;

    // controls
    QLabel *m_lineDisplay = nullptr;
    QPlainTextEdit *m_result = nullptr;
    CDropFileName *m_editor = nullptr;
    QPushButton *m_runButton = nullptr;
};
