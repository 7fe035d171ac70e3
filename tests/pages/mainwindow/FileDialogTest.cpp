// The file dialog the program shows: filter names as the program gives them,
// matching without regard to case behind them.
#include "pages/identification/CIdentifikationDlg.h"
#include "ui/Prompts.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Reads the names from the widget dialog's file type combo box, found by object name; every caller
// first sets DontUseNativeDialog so that this combo exists, and a missing combo yields an empty
// list plus a failed expectation.
QStringList ShownFilterNames(QFileDialog &dialog)
{
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    EXPECT_NE(combo, nullptr);
    QStringList names;
    for (int i = 0; combo && i < combo->count(); ++i)
        names << combo->itemText(i);
    return names;
}

TEST(FileDialog, ShowsTheFirmwareFilterNamesAsGiven)
{
    FileDialogRequest request;
    request.filter = QString::fromUtf8(CIdentifikationDlg::kFirmwareFilter);
    // The index counts from 1, so 3 picks the third name, "XML in Flash", whose entry
    // nameFilters().at(2) checks below.
    request.filterIndex = 3;
    auto dialog = MakeFileDialog(nullptr, request, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Names must appear exactly as the filter gives them, including the first one with no pattern
    // in it and the space after the semicolon in one entry.
    EXPECT_EQ(ShownFilterNames(*dialog),
              (QStringList{"Download", "XML in RAM (*.xml;*.kxh)", "XML in Flash (*.xml;*.kxh)",
                           "XML in Co-CPU (*.xml;*.kxc)", "RAM (*.ram)", "ROM-AMD29F010 (*.rom; *.010)",
                           "ROM-AMD29F040 (*.040)", "Bootloader (*.zbi)", "WLan/Datenlogger (*.ubi)",
                           "RA-Virer Firmware (*.zbl)", "Alle Dateien (*.*)"}));
    EXPECT_EQ(SelectedFilterIndex(*dialog), 3);
    // Behind the names the patterns match case-blind.
    EXPECT_EQ(dialog->nameFilters().at(2),
              QStringLiteral("XML in Flash (*.xml;*.kxh) (*.[xX][mM][lL] *.[kK][xX][hH])"));
}

// The index the user leaves selected comes back, for every filter: the
// page stores it as "LastFileType" and picks the download by it.
TEST(FileDialog, EverySelectedFilterComesBackByItsIndex)
{
    // 1 through 11 covers each of the eleven names listed above.
    for (int index = 1; index <= 11; ++index) {
        FileDialogRequest request;
        request.filter = QString::fromUtf8(CIdentifikationDlg::kFirmwareFilter);
        request.filterIndex = index;
        auto dialog = MakeFileDialog(nullptr, request, false);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        EXPECT_EQ(SelectedFilterIndex(*dialog), index);
    }
}

// Each filter is name '|' pattern and ends with "||"; the name is shown as given even when it is a
// bare pattern or has no parentheses.
TEST(FileDialog, OtherFilterListsReadAsGivenToo)
{
    const struct {
        const char *filter;
        QStringList names;
    } cases[] = {
        {"Text|*.TXT||", {"Text"}},
        {"Alle Dateien (*.*)|*.*||", {"Alle Dateien (*.*)"}},
        {"*.*|*.*||", {"*.*"}},
        {"Download-Modul Dateien (*.dlm)|*.dlm||", {"Download-Modul Dateien (*.dlm)"}},
    };
    for (const auto &c : cases) {
        FileDialogRequest request;
        request.filter = QString::fromUtf8(c.filter);
        auto dialog = MakeFileDialog(nullptr, request, true);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        EXPECT_EQ(ShownFilterNames(*dialog), c.names) << c.filter;
    }
}

TEST(FileDialog, MatchingStaysCaseBlind)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The three text files differ only in the case of their names, and notiz.doc must stay out of
    // the list.
    for (const char *name : {"makro.txt", "MAKRO2.TXT", "Makro3.Txt", "notiz.doc"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    FileDialogRequest request;
    request.filter = QStringLiteral("Text|*.TXT||");
    auto dialog = MakeFileDialog(nullptr, request, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(dir.path());
    // The dialog's own model filters by the name filter in use.
    auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    QStringList shown;
    // The dialog's model fills the directory asynchronously, so the lambda is re-evaluated until
    // three rows appear or 10000 ms pass; it clears the list on each try.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            shown.clear();
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                shown << view->model()->index(row, 0, root).data().toString();
            return shown.size() >= 3;
        }(),
        10000);
    // QStringList::sort compares case-sensitively, so upper-case letters sort first: "MAKRO2.TXT"
    // before "Makro3.Txt" before "makro.txt".
    shown.sort();
    // Exactly three names: the case-blind pattern admits every .txt spelling and still rejects
    // notiz.doc.
    EXPECT_EQ(shown, (QStringList{"MAKRO2.TXT", "Makro3.Txt", "makro.txt"}));
}

} // namespace
