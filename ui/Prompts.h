// Prompts.h - message boxes and file dialogs behind one small interface.
//
// Production shows QMessageBox and QFileDialog (QtPrompts); tests install a
// scripted implementation and assert on texts, captions and buttons.
#pragma once

#include <QString>
#include <memory>

class QFileDialog;
class QWidget;

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Cancel, Yes, No };

struct FileDialogRequest {
    // Filter list in the Windows form: "Text|*.TXT|Alle Dateien (*.*)|*.*||".
    // Patterns match without regard to case, as on the platform the files come from.
    QString filter;
    int filterIndex = 0;          // 1-based; 0 selects the first filter
    QString defaultExtension;     // without the dot; empty for none
    QString initialFile;          // initial file name or full path
    bool overwritePrompt = false; // save: ask before replacing a file
};

struct FileDialogResult {
    bool accepted = false;
    QString path;        // full path of the chosen file
    int filterIndex = 0; // 1-based index of the filter selected when the dialog closed
};

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual PromptAnswer MessageBox(QWidget *owner, const QString &text, const QString &caption, PromptButtons buttons,
                                    PromptIcon icon) = 0;
    virtual FileDialogResult OpenFile(QWidget *owner, const FileDialogRequest &request) = 0;
    virtual FileDialogResult SaveFile(QWidget *owner, const FileDialogRequest &request) = 0;

    // The implementation in use; QtPrompts until another is installed.
    static Prompts &Current();
    // Installs `prompts` (not owned); nullptr restores QtPrompts.
    static void Install(Prompts *prompts);
};

// The caption the program uses where a message box names the application.
inline const QString kAppTitle = QStringLiteral("ROzIzuv");

// The file dialog that the production prompts run for `request`, set up but
// not shown: its name filters, the selected one, its options.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget *owner, const FileDialogRequest &request, bool save);
// 1-based index of the filter selected in a dialog made by MakeFileDialog.
int SelectedFilterIndex(const QFileDialog &dialog);
