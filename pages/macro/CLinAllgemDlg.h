// CLinAllgemDlg.h - the "Makro" page: macro editor, macro file, and the run.
//
// The editor takes input only once a non-empty macro file was loaded. The
// file chosen last is remembered ("MakroFile") and loaded again at start.
// "Makro &starten" hands the macro to the runner (MacroRunner.h); the page
// shows what the run reports: the reply log, the first failure, one of four
// indicators. The page's texts live in three fields that one exchange
// routine copies to and from the controls.
#pragma once

#include "core/MacroRunner.h"
#include "ui/PageBase.h"

#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <array>

class CDropFileName;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CLinAllgemDlg : public PageBase, private MacroRunView {
    Q_OBJECT
public:
    explicit CLinAllgemDlg(PageHost *host) : PageBase(host) { }
    int DialogId() const override { return 137; }
    QWidget *FocusControl() override;

    // Handlers.
    void RunMacro();
    void ChooseMacroFile();
    // Loads the file as the macro; a file that cannot be read (or is no
    // regular file, or is larger than kMaxMacroFileSize) changes nothing and
    // is reported only when `report` is set (not for the remembered file at start).
    void LoadMacroFile(const QString &path, bool report = true);
    void ShowCaretLine(int line);

    // Messages of a load that fails (caption "Hinweis").
    static const QString kMacroFileUnreadable;
    static const QString kMacroFileTooLarge;

    // Page state.
    int32_t LoadedFlag() const { return m_loaded; }
    const QString &MacroText() const { return m_macroText; }
    const QString &ResultText() const { return m_resultText; }
    const QString &ErrorText() const { return m_errorText; }
    // What the last run did.
    const MacroRunSummary &LastRun() const { return m_lastRun; }
    // During a run the result field, the error field and the indicators are
    // brought up to date and painted as the log is emptied (at the start and
    // at the first failure), at the first reply, then at most once in this
    // many milliseconds, and at the end: the run holds the window's
    // thread, so nothing else would paint them, and painting after every
    // reply would cost more than the replies themselves.
    void SetRunRepaintInterval(int milliseconds) { m_repaintInterval = milliseconds; }

protected:
    const DialogTemplate &Template() const override;
    CustomFactory CustomControls() const override;
    void OnInitDialog() override;

    // MacroRunView: a run's effects on the page.
    KocHandle ConnectionHandle() override;
    void SetMacroText(const QString &text) override;
    void ClearResultText() override;
    void AppendResultText(const QString &lines) override;
    void ShowErrorText(const QString &text) override;
    void Refresh() override;
    void ShowIndicator(MacroIndicator indicator) override;

private:
    // Both directions of the data exchange: fromControls copies editor, result
    // field and error field into the three texts, else the texts go into the
    // controls. A control whose text has not changed since the last exchange
    // is left alone, and a result text that has only grown gets its new lines
    // appended, so a refresh after each reply costs what that reply added.
    // During a run the exchange happens at the repaints (see
    // SetRunRepaintInterval) and once at the run's end, so the result field
    // takes the replies in a few large pieces.
    void DoDataExchange(bool fromControls);
    // Appends lines ended by CR LF to the result field.
    void AppendToResultField(QStringView lines);
    // Copies the texts into the controls and paints them at once.
    void RepaintDuringRun();
    void OnEditorChanged();
    void HideIndicators();

    // page state
    int32_t m_loaded = 0;
    QString m_macroText;
    QString m_resultText;
    QString m_errorText;
    MacroRunSummary m_lastRun;

    // what the controls show, relative to the texts
    bool m_exchanging = false;
    bool m_macroChanged = false;
    bool m_resultReplaced = false;
    qsizetype m_resultShown = 0;  // leading part of m_resultText the result field shows
    qsizetype m_resultBreaks = 0; // line breaks the result field holds
    bool m_errorChanged = false;

    // the run in progress
    bool m_running = false;
    int m_repaintInterval = 50;
    QElapsedTimer m_sinceRepaint; // invalid until the run's first repaint

    // controls
    QFont m_editorFont;
    QLabel *m_lineDisplay = nullptr;
    QPushButton *m_loadButton = nullptr;
    CDropFileName *m_editor = nullptr;
    QPlainTextEdit *m_resultField = nullptr;
    QPlainTextEdit *m_errorField = nullptr;
    std::array<QLabel *, 4> m_indicators{}; // 1142 to 1145
};
