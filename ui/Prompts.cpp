/*
 * Implements the Prompts interface with Qt. QtPrompts maps the button and icon enums onto a
 * QMessageBox and maps the clicked button back. It runs file dialogs that MakeFileDialog builds
 * from a Windows-style filter request, then reads the chosen path and 1-based filter index back
 * through SelectedFilterIndex. Prompts::Current hands out whichever implementation Install last
 * set, falling back to one function-local QtPrompts.
 */
#include "ui/Prompts.h"

#include "ui/FileFilter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <memory>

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
        case PromptIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case PromptIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case PromptIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case PromptIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case PromptIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        }
        switch (buttons) {
        case PromptButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case PromptButtons::OkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case PromptButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        case PromptButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // Only Ok, Yes and No are told apart; any other result, including Cancel or a box closed
        // without a button, comes back as Cancel.
        switch (box.exec()) {
        case QMessageBox::Ok:
            return PromptAnswer::Ok;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        default:
            return PromptAnswer::Cancel;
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
        // The unique_ptr deletes the dialog when Run returns, on every path.
        const std::unique_ptr<QFileDialog> made = MakeFileDialog(owner, request, mode == QFileDialog::AcceptSave);
        QFileDialog &dialog = *made;
        FileDialogResult result;
        // A rejected dialog or an empty selection returns the default result: accepted false,
        // empty path, filterIndex 0.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return result;
        result.accepted = true;
        result.path = dialog.selectedFiles().constFirst();
        result.filterIndex = SelectedFilterIndex(dialog);
        return result;
    }
};

// Set only by Install; while null, Current returns the built-in QtPrompts.
Prompts *g_installed = nullptr;

} // namespace

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget *owner, const FileDialogRequest &request, bool save)
{
    auto dialog = std::make_unique<QFileDialog>(owner);
    const QFileDialog::AcceptMode mode = save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen;
    dialog->setAcceptMode(mode);
    // Saving accepts a name that does not exist yet; opening demands an existing file.
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.overwritePrompt)
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    // The filter names read as the program gives them ("Download", "Alle
    // Dateien (*.*)"); the case-blind patterns behind them only do the matching.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = ToQtNameFilters(ParseWindowsFilter(request.filter));
    dialog->setNameFilters(filters);
    if (!filters.isEmpty()) {
        // Any index outside 1..count falls back to the first filter. With three filters, 0 or 4
        // selects filters[0], and 2 selects filters[1].
        const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
        dialog->selectNameFilter(filters[index - 1]);
    }
    if (!request.defaultExtension.isEmpty())
        dialog->setDefaultSuffix(request.defaultExtension);
    if (!request.initialFile.isEmpty())
        dialog->selectFile(request.initialFile);
    return dialog;
}

// Matches the dialog's selected name against each filter it holds, in order, so the first match
// wins.
int SelectedFilterIndex(const QFileDialog &dialog)
{
    // With the details hidden the dialog names the filter by its shown name
    // ("XML in Flash (*.xml;*.kxh)"), without the patterns it was given.
    const QString selected = dialog.selectedNameFilter();
    const QStringList filters = dialog.nameFilters();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QString &filter = filters[i];
        // The shown name is everything before the last " (", compared with runs of whitespace
        // collapsed. A filter "Name (patterns)" therefore matches a selection that reads "Name".
        const qsizetype patterns = filter.lastIndexOf(QLatin1String(" ("));
        if (filter == selected || (patterns >= 0 && filter.left(patterns).simplified() == selected.simplified()))
            return int(i) + 1;
    }
    // When no filter matches, the result is 1, the same filter MakeFileDialog selects by default.
    return 1;
}

Prompts &Prompts::Current()
{
    // Built on first use and kept for the program's life, so Install(nullptr) can always return to
    // it.
    static QtPrompts qtPrompts;
    return g_installed ? *g_installed : qtPrompts;
}

void Prompts::Install(Prompts *prompts)
{
    // Replaces the pointer without deleting the old object; the caller must keep an installed
    // object alive until it is replaced.
    g_installed = prompts;
}
