/*
 * Shows the program's message boxes and file dialogs through Qt. QtPrompts maps PromptIcon and
 * PromptButtons onto a QMessageBox and the pressed button back onto a PromptAnswer, and builds one
 * QFileDialog from a FileDialogRequest for both open and save. Prompts::Current hands out whatever
 * Install last stored and falls back to the QtPrompts instance while nothing is installed, so an
 * installed replacement serves every later Current call.
 */
#include "Prompts.h"

#include "FileFilter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

class QtPrompts final : public Prompts {
public:
    PromptAnswer MessageBox(QWidget *owner, const QString &text, const QString &caption, PromptButtons buttons,
                            PromptIcon icon) override
    {
        QMessageBox box(owner);
        box.setText(text);
        box.setWindowTitle(caption);
        switch (icon) {
        case PromptIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
        case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        switch (buttons) {
        case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case PromptButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case PromptButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case PromptButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // Any result other than Ok, Yes or No, Cancel included, comes back as Cancel.
        switch (box.exec()) {
        case QMessageBox::Ok: return PromptAnswer::Ok;
        case QMessageBox::Yes: return PromptAnswer::Yes;
        case QMessageBox::No: return PromptAnswer::No;
        default: return PromptAnswer::Cancel;
        }
    }

    FileDialogResult OpenFile(QWidget *owner, const FileDialogRequest &request) override
    {
        return Run(owner, request, QFileDialog::AcceptOpen);
    }

    FileDialogResult SaveFile(QWidget *owner, const FileDialogRequest &request) override
    {
        return Run(owner, request, QFileDialog::AcceptSave);
    }

private:
    static FileDialogResult Run(QWidget *owner, const FileDialogRequest &request, QFileDialog::AcceptMode mode)
    {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(mode);
        // Open accepts only a file that exists; save accepts any name.
        dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!request.overwritePrompt)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        const QStringList filters = ToQtNameFilters(ParseWindowsFilter(request.filter));
        dialog.setNameFilters(filters);
        if (!filters.isEmpty()) {
            // filterIndex counts from 1; with three filters, 0 or 5 falls back to the first.
            const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
            dialog.selectNameFilter(filters[index - 1]);
        }
        if (!request.defaultExtension.isEmpty())
            dialog.setDefaultSuffix(request.defaultExtension);
        if (!request.initialFile.isEmpty())
            dialog.selectFile(request.initialFile);
        FileDialogResult result;
        // A rejected dialog or empty selection returns the result with accepted left unset.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return result;
        result.accepted = true;
        result.path = dialog.selectedFiles().constFirst();
        // indexOf gives -1 when the chosen filter is not in the list, so 0 here, which becomes 1
        // below.
        result.filterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
        if (result.filterIndex <= 0)
            result.filterIndex = 1;
        return result;
    }
};

// Null means the QtPrompts instance in Current is used.
Prompts *g_installed = nullptr;

} // namespace

Prompts &Prompts::Current()
{
    static QtPrompts qtPrompts;
    return g_installed ? *g_installed : qtPrompts;
}

void Prompts::Install(Prompts *prompts)
{
    g_installed = prompts;
}
