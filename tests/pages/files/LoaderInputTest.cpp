// Every loader of a user-chosen or remembered file against what a user may
// pick by mistake: the call returns at once with the page's own word, and
// nothing is remembered that would hang the next start.
#include "controls/CDropFileName.h"
#include "core/SafeFile.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "pages/parameter/CParameterScript.h"
#include "pages/special_commands/CSonderbefehleDlg.h"
#include "resources/SimpleCombo.h"
#include "resources/templates/Dialog130.h"
#include "resources/templates/Dialog137.h"
#include "resources/templates/Dialog148.h"
#include "tests/pages/files/FileTrouble.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace {

// PrintTo indexes its name arrays with these values, so both enums must keep the same order as
// those arrays.
enum class Loader { MacroChosen, MacroRemembered, ScriptChosen, ModuleChosen };
enum class Input { Fifo, Folder, Unreadable, Empty, OverTheBound, ZeroByteInside };

struct LoaderCase {
    Loader loader;
    Input input;
};

void PrintTo(const LoaderCase &c, std::ostream *os)
{
    static const char *const loaders[] = {"MacroChosen", "MacroRemembered", "ScriptChosen", "ModuleChosen"};
    static const char *const inputs[] = {"Fifo", "Folder", "Unreadable", "Empty", "OverTheBound", "ZeroByteInside"};
    *os << loaders[int(c.loader)] << "/" << inputs[int(c.input)];
}

// The explicit length of 13 keeps the embedded zero: "10 20\r\n" is 7 bytes, then the zero byte,
// then " 30\r\n" is 5 bytes. Built from the literal alone, the array would end at the zero.
const QByteArray kWithZero("10 20\r\n\0 30\r\n", 13);
constexpr int kModuleCommand = 7; // the last entry of the special commands
const QString kUnreadableMacro = QStringLiteral("Die ausgewählte Datei kann nicht gelesen werden!");
const QString kUnopenableModule = QStringLiteral("Die ausgewählte Datei kann nicht geöffnet werden!");

bool Refused(Input input)
{
    // Empty and ZeroByteInside are the only inputs not listed here, so they are the two a loader
    // is expected to accept.
    return input == Input::Fifo || input == Input::Folder || input == Input::Unreadable || input == Input::OverTheBound;
}

class LoaderInput : public ::testing::TestWithParam<LoaderCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Settings go to a config folder inside the temporary dir, so a remembered file never
        // reaches the real configuration or another test.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        fake::Reset();
        m_host.ConnectionHandle = 5;
        // MakeInput returns an empty path when it could not build the input, and that stops the
        // test here.
        m_path = MakeInput();
        ASSERT_FALSE(m_path.isEmpty());
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString MakeInput()
    {
        const QString path = m_dir.filePath(QStringLiteral("input"));
        switch (GetParam().input) {
        case Input::Fifo:
            return MakeFifo(path) ? path : QString();
        case Input::Folder:
            return QDir().mkdir(path) ? path : QString();
        case Input::Unreadable:
            if (IsRoot()) {
                // Root reads a file of any mode; this regular file fails at
                // its first read, for root as for anyone.
                return QStringLiteral("/proc/self/mem");
            }
            WriteFile(path, "10\r\n");
            // Clearing every permission bit makes the open fail for any user who is not root.
            return QFile::setPermissions(path, {}) ? path : QString();
        case Input::Empty:
            WriteFile(path, QByteArray());
            return path;
        case Input::OverTheBound:
            // A sparse file one byte over kMaxMacroFileSize passes the bound without taking up
            // that much disk space.
            return MakeSparseFile(path, kMaxMacroFileSize + 1) ? path : QString();
        case Input::ZeroByteInside:
            WriteFile(path, kWithZero);
            return path;
        }
        return QString();
    }
    // A failed ASSERT only leaves this helper; MakeInput still returns the path afterwards.
    static void WriteFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    std::unique_ptr<CLinAllgemDlg> MacroPage()
    {
        auto page = std::make_unique<CLinAllgemDlg>(&m_host);
        page->Create(&m_host.window);
        return page;
    }
    std::unique_ptr<CParameterScript> ScriptPage()
    {
        auto page = std::make_unique<CParameterScript>(&m_host);
        page->Create(&m_host.window);
        return page;
    }
    static QString EditorText(QWidget *page, int id)
    {
        return static_cast<PageBase *>(page)->Controls().get<CDropFileName>(id)->text();
    }

    // The start after this one: whatever was remembered loads without
    // blocking and without a word.
    void ExpectANormalNextStart()
    {
        // Only the FIFO input can block in open(), so it is the only input that gets a watchdog.
        const std::unique_ptr<FifoWatchdog> watchdog =
            GetParam().input == Input::Fifo ? std::make_unique<FifoWatchdog>(m_path) : nullptr;
        // This fresh prompt recorder collects only what the second start says.
        ScriptedPrompts quiet;
        // The returned page is a temporary that is destroyed at the end of the statement; building
        // and creating it is the start being checked.
        if (GetParam().loader == Loader::ScriptChosen)
            ScriptPage();
        else
            MacroPage();
        if (watchdog) {
            EXPECT_FALSE(watchdog->released()) << "the next start blocked on the remembered file";
        }
        // The no-message check is skipped for the ZeroByteInside input.
        if (GetParam().input != Input::ZeroByteInside) {
            EXPECT_TRUE(quiet.MessageTexts().isEmpty()) << quiet.MessageTexts().join(QLatin1Char('|')).toStdString();
        }
    }

    QTemporaryDir m_dir;
    TestHost m_host;
    QString m_path;
};

TEST_P(LoaderInput, ReturnsAtOnceWithThePagesWord)
{
    const LoaderCase c = GetParam();
    // A known good file is loaded first, so a refused choice can be seen to leave "40\r\n" in
    // place.
    const QString good = m_dir.filePath(QStringLiteral("good.txt"));
    WriteFile(good, "40\r\n");
    ScriptedPrompts prompts;
    // The watchdog is created before the loader runs, so a loader stuck in open() is released
    // after 10 s instead of hanging the test.
    const std::unique_ptr<FifoWatchdog> watchdog =
        c.input == Input::Fifo ? std::make_unique<FifoWatchdog>(m_path) : nullptr;

    switch (c.loader) {
    case Loader::MacroChosen: {
        auto page = MacroPage();
        page->LoadMacroFile(good);
        prompts.fileAnswers.push_back(FileDialogResult{true, m_path, 1});
        page->ChooseMacroFile();
        QStringList expected;
        // An input over the bound gets the too-large text and the other refused inputs get the
        // unreadable text; Empty and ZeroByteInside expect no message at all.
        if (c.input == Input::OverTheBound)
            expected << CLinAllgemDlg::kMacroFileTooLarge;
        else if (Refused(c.input))
            expected << kUnreadableMacro;
        EXPECT_EQ(prompts.MessageTexts(), expected);
        // An empty file empties the text, a file with a zero byte shows only what comes before
        // that byte, and a refused file leaves the good file's text.
        const QString shown = c.input == Input::Empty ? QString()
            : c.input == Input::ZeroByteInside        ? QStringLiteral("10 20\r\n")
                                                      : QStringLiteral("40\r\n");
        EXPECT_EQ(page->MacroText(), shown);
        // The flag is 1 in every case, because the good file was loaded first.
        EXPECT_EQ(page->LoadedFlag(), 1);
        break;
    }
    case Loader::MacroRemembered: {
        // The path is stored in Cp1252 before the page exists, so that creating the page loads it
        // as a remembered file.
        WriteSettingText(settings::kRoot, settings::kMakroFile, ToCp1252(m_path).constData());
        auto page = MacroPage();
        EXPECT_TRUE(prompts.MessageTexts().isEmpty()) << "a start says nothing of a remembered file";
        // Of all the inputs, only ZeroByteInside loads at start, and the editor is enabled only in
        // that case.
        const bool loads = c.input == Input::ZeroByteInside;
        EXPECT_EQ(page->LoadedFlag(), loads ? 1 : 0);
        EXPECT_EQ(page->Controls().get<CDropFileName>(IDC_MACRO_EDITOR)->isEnabled(), loads);
        EXPECT_EQ(page->MacroText(), loads ? QStringLiteral("10 20\r\n") : QString());
        break;
    }
    case Loader::ScriptChosen: {
        auto page = ScriptPage();
        page->LoadScriptFile(good, true);
        prompts.fileAnswers.push_back(FileDialogResult{true, m_path, 1});
        page->ChooseAndLoadScript();
        const QString text = EditorText(page.get(), IDC_PARAM_EDITOR);
        if (c.input == Input::OverTheBound) {
            EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Error loading file\n(larger than 16 MB)")});
            EXPECT_EQ(text, QStringLiteral("40\r\n"));
        } else if (Refused(c.input)) {
            EXPECT_EQ(prompts.MessageTexts(), QStringList{QStringLiteral("Error loading file")});
            EXPECT_EQ(text, QStringLiteral("40\r\n"));
        } else if (c.input == Input::Empty) {
            EXPECT_TRUE(prompts.MessageTexts().isEmpty());
            EXPECT_EQ(text, QString());
        } else {
            // All of the file but the zero byte, and a word that it is left out.
            EXPECT_EQ(text, QStringLiteral("10 20\r\n 30\r\n"));
            ASSERT_EQ(prompts.MessageTexts().size(), 1);
            EXPECT_TRUE(prompts.MessageTexts()[0].contains(QStringLiteral("1 zero byte")));
        }
        break;
    }
    case Loader::ModuleChosen: {
        CSonderbefehleDlg page(&m_host);
        page.Create(&m_host.window);
        prompts.fileAnswers.push_back(FileDialogResult{true, m_path, 1});
        page.Controls().get<SimpleCombo>(IDC_SPECIAL_COMMAND)->SetCurrentIndex(kModuleCommand);
        page.Controls().get<QPushButton>(IDC_RUN_SPECIAL_COMMAND)->click();
        const auto sends = fake::Get().CallsOf("koc_Send");
        auto *hex = page.Controls().get<QListWidget>(IDC_REPLY_HEX);
        // OverTheBound is excluded here because the module path has no size bound and sends such a
        // file.
        if (Refused(c.input) && c.input != Input::OverTheBound) {
            EXPECT_TRUE(sends.empty());
            // Refused at the open, or (the file that fails at its first read) in the reply list.
            const bool told = prompts.MessageTexts() == QStringList{kUnopenableModule} ||
                (hex->count() == 1 && hex->item(0)->text() == CSonderbefehleDlg::kModuleReadFailed);
            EXPECT_TRUE(told);
        } else {
            // A module is sent as it is, whatever its size or bytes: it goes
            // out piece by piece and is never held whole.
            EXPECT_TRUE(prompts.MessageTexts().isEmpty());
            QByteArray sent;
            for (const fake::Call &call : sends)
                sent.append(reinterpret_cast<const char *>(call.block.data()) + 7, qsizetype(call.block.size()) - 7);
            // Only OverTheBound, ZeroByteInside and Empty reach this branch, and Empty is expected
            // to send 0 bytes.
            const qint64 size = c.input == Input::OverTheBound ? kMaxMacroFileSize + 1
                : c.input == Input::ZeroByteInside             ? kWithZero.size()
                                                               : 0;
            EXPECT_EQ(sent.size(), size);
            if (c.input == Input::ZeroByteInside) {
                EXPECT_EQ(sent, kWithZero);
            }
        }
        break;
    }
    }
    if (watchdog) {
        EXPECT_FALSE(watchdog->released()) << "the loader blocked in open()";
    }
    // The next-start check runs only for the two loaders that choose a file through a dialog.
    if (c.loader == Loader::MacroChosen || c.loader == Loader::ScriptChosen)
        ExpectANormalNextStart();
}

std::vector<LoaderCase> AllCases()
{
    std::vector<LoaderCase> cases;
    // Four loaders times six inputs give 24 cases.
    for (Loader l : {Loader::MacroChosen, Loader::MacroRemembered, Loader::ScriptChosen, Loader::ModuleChosen})
        for (Input i :
             {Input::Fifo, Input::Folder, Input::Unreadable, Input::Empty, Input::OverTheBound, Input::ZeroByteInside})
            cases.push_back({l, i});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Loaders, LoaderInput, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<LoaderCase> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             std::string text = name.str();
                             // gtest test names may hold only letters, digits and underscores, so
                             // the '/' that PrintTo writes is replaced with '_'.
                             std::replace(text.begin(), text.end(), '/', '_');
                             return text;
                         });

} // namespace
