// Loading, saving and remembering parameter-script files.
#include "tests/pages/parameter/ParameterFixture.h"

#include "core/ScriptFile.h"

#include <QDir>

TEST_F(ParameterPage, SaveWithAnEmptyEditorAsksForAScriptInsteadOfAFile)
{
    Open();
    // With an empty editor the page shows "No script ?" as its result and opens no file dialog.
    Click(IDC_PARAM_SAVE);
    EXPECT_EQ(Result(), QStringLiteral("No script ?"));
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ParameterPage, LoadAndSaveKeepTheFileByteForByte)
{
    // CR LF lines, Windows-1252 letters, a tab, trailing blanks, a lone LF and
    // a lone CR inside lines, every other byte, no final line end.
    QByteArray original("# Parameter\r\nwrite 0x10 \xe4\xf6\xfc\xdf \x80\t\r\n\r\nread\n0x10 \r  \r\nend ");
    // Appends every byte from 0x01 to 0xFF; zero is left out because loading drops zero bytes.
    for (int b = 0x01; b <= 0xFF; ++b)
        original.append(char(b));
    const QString source = PathOf("source.script");
    const QString copy = PathOf("copy.script");
    WriteBytes(source, original);

    Open();
    // File answers are used in order: the first by the open dialog, the second by the save dialog.
    prompts.fileAnswers = {Chosen(source), Chosen(copy)};
    Click(IDC_PARAM_LOAD);
    // The editor shows the Windows-1252 reading of the bytes, with CR LF, lone LF and lone CR all
    // kept.
    EXPECT_EQ(Editor()->text(), FromCp1252(original));
    Click(IDC_PARAM_SAVE);

    EXPECT_EQ(ReadBytes(copy), original);
    ASSERT_EQ(prompts.records.size(), 2u);
    const FileDialogRequest &open = prompts.records[0].request;
    const FileDialogRequest &save = prompts.records[1].request;
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Open);
    EXPECT_EQ(open.filter, QStringLiteral("*.*|*.*||"));
    EXPECT_EQ(open.defaultExtension, QString());
    EXPECT_FALSE(open.overwritePrompt);
    EXPECT_EQ(prompts.records[1].kind, PromptRecord::Save);
    EXPECT_EQ(save.filter, open.filter);
    // The save dialog starts at the file loaded last.
    EXPECT_EQ(save.initialFile, source); // the file loaded last
    EXPECT_TRUE(save.overwritePrompt);
    EXPECT_EQ(page->ScriptPath(), copy);
}

TEST_F(ParameterPage, SavedFileHoldsTheEditorsTextWithCrLfLineEnds)
{
    Open();
    const QString target = PathOf("typed.script");
    // The old 5000-byte file must be cut to the new length, not overwritten only at its start.
    WriteBytes(target, QByteArray(5000, 'o')); // an older, longer script is replaced, not overlaid
    Editor()->setPlainText(QStringLiteral("send 01 02\nwait 10\n\u00c4nderung"));
    prompts.fileAnswers = {Chosen(target)};
    Click(IDC_PARAM_SAVE);
    // Each "\n" is written as CR LF, and the one non-ASCII letter as its single Windows-1252 byte.
    EXPECT_EQ(ReadBytes(target), QByteArray("send 01 02\r\nwait 10\r\n\xc4nderung"));
    EXPECT_TRUE(prompts.MessageTexts().isEmpty());
}

TEST_F(ParameterPage, LoadShowsTheWholeFileAndSaysWhatIsLeftOut)
{
    struct Case {
        const char *name;
        QByteArray file;
        QByteArray shown;
        int zeros; // left out, and said before anything can be saved
    };
    const QByteArray longScript = QByteArray("send 01 02 03\r\n").repeated(8000); // 120,000 bytes
    // Zero bytes are dropped wherever they stand and counted: "\0\0abc\0" shows "abc" and reports
    // 3, while the empty file and the 120,000-byte script load with no prompt.
    const Case cases[] = {
        {"zero byte", QByteArray("read 1\r\n\0write 2\r\n", 18), QByteArray("read 1\r\nwrite 2\r\n"), 1},
        {"zero bytes first and last", QByteArray("\0\0abc\0", 6), QByteArray("abc"), 3},
        {"empty file", QByteArray(), QByteArray(), 0},
        {"far longer than the old load buffer", longScript, longScript, 0},
    };
    Open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompts.records.clear();
        Editor()->setText(QStringLiteral("old text"));
        const QString path = PathOf("whole.script");
        WriteBytes(path, c.file);
        // true asks for problems to be reported, which is why a warning is expected here.
        page->LoadScriptFile(path, true);
        EXPECT_EQ(Editor()->text(), FromCp1252(c.shown));
        if (c.zeros == 0) {
            EXPECT_TRUE(prompts.records.empty());
            continue;
        }
        ASSERT_EQ(prompts.records.size(), 1u);
        EXPECT_EQ(prompts.records[0].caption, QStringLiteral("Warning"));
        // The warning text begins with the zero-byte count.
        EXPECT_TRUE(prompts.records[0].text.startsWith(QStringLiteral("The file holds %1 zero byte(s)").arg(c.zeros)))
            << prompts.records[0].text.toStdString();
    }
}

TEST_F(ParameterPage, CharactersWithoutAFileByteAreSaidBeforeTheSave)
{
    Open();
    const QString target = PathOf("arrows.script");
    WriteBytes(target, "old");
    // The arrow occurs twice, Omega and the emoji once each; the umlaut and the euro sign have a
    // Windows-1252 byte.
    Editor()->setText(QStringLiteral("send 01 \u2192 02\r\n# \u03a9 \u2192 \u00e4 \u20ac \U0001F600"));

    // Answering No stops before any file dialog, and the file keeps "old".
    prompts.answers = {PromptAnswer::No};
    Click(IDC_PARAM_SAVE);
    ASSERT_EQ(prompts.records.size(), 1u) << "no file dialog after No";
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::YesNo);
    // Each such character once; the umlaut and the euro sign have their byte.
    EXPECT_TRUE(prompts.records[0].text.contains(QStringLiteral(": \u2192 \u03a9 \U0001F600\n")))
        << prompts.records[0].text.toStdString();
    EXPECT_EQ(ReadBytes(target), QByteArray("old"));

    prompts.records.clear();
    prompts.answers = {PromptAnswer::Yes};
    prompts.fileAnswers = {Chosen(target)};
    Click(IDC_PARAM_SAVE);
    ASSERT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(prompts.records[1].kind, PromptRecord::Save);
    EXPECT_EQ(ReadBytes(target), QByteArray("send 01 ? 02\r\n# ? ? \xe4 \x80 ??")); // one "?" per UTF-16 unit

    // A text the file can hold is saved without a question.
    prompts.records.clear();
    // Every character here has a byte, so the save goes straight to the file dialog without a
    // Yes/No question.
    Editor()->setText(QStringLiteral("\u00c4nderung \u20ac"));
    prompts.fileAnswers = {Chosen(target)};
    Click(IDC_PARAM_SAVE);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Save);
}

TEST_F(ParameterPage, UnreadableFileLeavesTheEditorAndReportsOnlyWhenAsked)
{
    Open();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Both a missing file and a directory count as unreadable.
    for (const QString &path : {PathOf("missing.script"), PathOf("folder")}) {
        SCOPED_TRACE(path.toStdString());
        prompts.records.clear();
        Editor()->setText(QStringLiteral("kept\r\n"));

        // false suppresses the report: no prompt appears and the editor is untouched.
        page->LoadScriptFile(path, false);
        EXPECT_TRUE(prompts.records.empty());
        EXPECT_EQ(Editor()->text(), QStringLiteral("kept\r\n"));

        prompts.fileAnswers = {Chosen(path)};
        Click(IDC_PARAM_LOAD);
        // Two records: the open dialog, then the error message.
        ASSERT_EQ(prompts.records.size(), 2u);
        const PromptRecord &message = prompts.records[1];
        EXPECT_EQ(message.kind, PromptRecord::Message);
        EXPECT_EQ(message.text, QStringLiteral("Error loading file"));
        EXPECT_EQ(message.caption, QStringLiteral("Error"));
        EXPECT_EQ(message.buttons, PromptButtons::Ok);
        EXPECT_EQ(Editor()->text(), QStringLiteral("kept\r\n"));
        EXPECT_EQ(page->ScriptPath(), path); // the chosen path is the next dialog's start
    }
}

TEST_F(ParameterPage, UnwritableFileIsReportedAndTheNextDialogStartsThere)
{
    Open();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // A path inside a folder that does not exist and an existing directory both fail to save.
    for (const QString &path : {PathOf("no-such-folder/x.script"), PathOf("folder")}) {
        SCOPED_TRACE(path.toStdString());
        prompts.records.clear();
        Editor()->setText(QStringLiteral("write 1 2"));
        prompts.fileAnswers = {Chosen(path)};
        Click(IDC_PARAM_SAVE);
        ASSERT_EQ(prompts.records.size(), 2u);
        const PromptRecord &message = prompts.records[1];
        EXPECT_EQ(message.text, QStringLiteral("Error saving file"));
        EXPECT_EQ(message.caption, QStringLiteral("Error"));
        EXPECT_EQ(message.buttons, PromptButtons::Ok);
        EXPECT_EQ(page->ScriptPath(), path);
    }
    // The failed save leaves the directory in place, still a directory.
    EXPECT_TRUE(QFileInfo(PathOf("folder")).isDir());
}

TEST_F(ParameterPage, CancelledDialogsChangeNothing)
{
    Open();
    Editor()->setText(QStringLiteral("stays"));
    // No file answers are queued, so each dialog is recorded and yields no path.
    Click(IDC_PARAM_LOAD);
    Click(IDC_PARAM_SAVE);
    EXPECT_EQ(prompts.records.size(), 2u);
    EXPECT_EQ(Editor()->text(), QStringLiteral("stays"));
    EXPECT_EQ(page->ScriptPath(), QString());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ParameterPage, EitherDialogRemembersTheScriptForTheNextStart)
{
    // The name holds a non-ASCII character, so the stored setting must round-trip through
    // Windows-1252, hence FromCp1252 in the checks.
    const QString loaded = PathOf("loaded \xc3\xa4.script");
    const QString saved = PathOf("saved.script");
    WriteBytes(loaded, "read 7\r\n");

    Open();
    prompts.fileAnswers = {Chosen(loaded)};
    Click(IDC_PARAM_LOAD);
    // Loading alone already updates the remembered script.
    EXPECT_EQ(FromCp1252(RememberedScript().c_str()), loaded);

    prompts.fileAnswers = {Chosen(saved)};
    Click(IDC_PARAM_SAVE);
    EXPECT_EQ(FromCp1252(RememberedScript().c_str()), saved);

    // The next start loads it again.
    Open();
    EXPECT_EQ(Editor()->text(), QStringLiteral("read 7\r\n"));
    EXPECT_EQ(page->ScriptPath(), saved);
}

TEST_F(ParameterPage, RememberedScriptThatHasGoneIsSkippedSilently)
{
    const QString gone = PathOf("gone.script");
    // The setting is written directly and points at a file that was never created.
    WriteSettingText(settings::kRoot, settings::kParamScript, ToCp1252(gone).constData());

    Open();
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(Editor()->text(), QString());
    // The missing file is skipped without a prompt, yet its path is kept and becomes the load
    // dialog's starting file.
    EXPECT_EQ(page->ScriptPath(), gone);
    Click(IDC_PARAM_LOAD);
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].request.initialFile, gone);
}
