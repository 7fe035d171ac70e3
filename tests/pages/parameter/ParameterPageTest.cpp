// The Parameter page's controls and its script runs, over the fake library.
#include "tests/pages/parameter/ParameterFixture.h"

#include <QFontMetrics>
#include <QTest>
#include <cstring>

namespace {

// One row of the dialog template. The rectangle is in dialog units and becomes pixels through
// DialogUnits::toPixels.
struct ExpectedControl {
    int id;
    const char *className;
    const char *text;
    int x, y, cx, cy;
};

} // namespace

TEST_F(ParameterPage, BuildsDialog148WithItsControlsWhereTheyBelong)
{
    Open();
    // Each row gives ID, Qt class name, button text, and position and size in dialog units.
    const ExpectedControl expected[] = {
        {IDC_PARAM_EDITOR, "CDropFileName", "", 13, 29, 353, 227},
        {IDC_PARAM_RUN, "QPushButton", "Script &Starten", 382, 9, 70, 14},
        {IDC_PARAM_LOAD, "QPushButton", "Script &Laden", 382, 28, 70, 14},
        {IDC_PARAM_SAVE, "QPushButton", "Script S&peichern", 382, 47, 70, 14},
        {IDC_PARAM_LINE, "QLabel", "", 405, 244, 44, 11},
        {IDC_PARAM_RESULT, "QPlainTextEdit", "", 13, 269, 436, 27},
    };
    // The base units come from 8-point MS Sans Serif, so the expected pixel rectangles scale with
    // that font's metrics on the machine running the test.
    const DialogUnits units = BaseUnitsOf(DialogFont("MS Sans Serif", 8));
    for (const ExpectedControl &e : expected) {
        SCOPED_TRACE(e.id);
        QWidget *w = page->Controls()[e.id];
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), e.className);
        EXPECT_EQ(w->geometry(), units.toPixels(e.x, e.y, e.cx, e.cy));
        // Only buttons have their text compared. The text column stays empty for the other rows.
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(e.text));
        }
    }
    EXPECT_EQ(page->size(), units.toPixels(461, 312));

    // The one label, without an ID.
    QLabel *label = nullptr;
    // The label has no ID, so it is found by its text among all controls. If several matched, the
    // last one would win.
    for (QWidget *w : page->Controls().inOrder())
        if (auto *l = qobject_cast<QLabel *>(w); l && l->text() == QLatin1String("Parameter Script"))
            label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), units.toPixels(15, 15, 53, 8));

    EXPECT_TRUE(Editor()->isEnabled());
    EXPECT_FALSE(Editor()->isReadOnly());
    auto *result = page->Controls().get<QPlainTextEdit>(IDC_PARAM_RESULT);
    EXPECT_TRUE(result->isReadOnly());
    EXPECT_EQ(result->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The run button takes the focus when the page is opened.
    EXPECT_EQ(page->FocusControl(), page->Controls()[IDC_PARAM_RUN]);
}

TEST_F(ParameterPage, EveryControlCarriesAnAccessibleName)
{
    Open();
    for (QWidget *w : page->Controls().inOrder())
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    EXPECT_EQ(Editor()->accessibleName(), QStringLiteral("Parameter Script"));
    EXPECT_EQ(page->Controls()[IDC_PARAM_SAVE]->accessibleName(), QStringLiteral("Script Speichern"));
}

TEST_F(ParameterPage, EditorWritesInCourierNewWithACellOf14Pixels)
{
    Open();
    const QFont font = Editor()->font();
    // Courier New is asked for first, with Liberation Mono listed as a fallback for systems that
    // lack it.
    EXPECT_EQ(font.families().value(0), QStringLiteral("Courier New"));
    EXPECT_TRUE(font.families().contains(QStringLiteral("Liberation Mono")));
    EXPECT_EQ(font.weight(), QFont::Normal);
    // Height 14 as the platform means it: the character cell, not the em.
    const int cell = QFontMetrics(font).height();
    EXPECT_LE(cell, 14);
    // A cell height from 12 to 14 pixels is accepted, which leaves room for whichever family
    // actually gets used.
    EXPECT_GE(cell, 12);
}

TEST_F(ParameterPage, CaretLineFollowsTheEditor)
{
    Open();
    // Before any caret movement the line label is empty.
    EXPECT_EQ(LineDisplay(), QString());
    // Lines end in CR LF. With position 2 taken as the start of "b", Key_Down moves the caret to
    // "c", and the label shows the 1-based "Line: 3".
    Editor()->setText(QStringLiteral("a\r\nb\r\nc\r\nd"));
    QTextCursor cursor = Editor()->textCursor();
    cursor.setPosition(2); // start of line 2
    Editor()->setTextCursor(cursor);
    QTest::keyClick(Editor(), Qt::Key_Down);
    EXPECT_EQ(LineDisplay(), QStringLiteral("Line: 3"));
}

TEST_F(ParameterPage, RunHandsTheWholeTextToTheLibraryWithItsFiveArguments)
{
    Open();
    // A nonzero handle lets the check on args[0] show that the host's handle is passed through
    // unchanged.
    host.ConnectionHandle = 7;
    Editor()->setText(QStringLiteral("write 12 34\nread 12 \u00e4\n"));
    // The stale text proves that the result field is cleared before the library is called.
    page->Controls().get<QPlainTextEdit>(IDC_PARAM_RESULT)->setPlainText(QStringLiteral("old"));

    QString resultDuringCall;
    const ScriptCallback expectedCallback = &CParameterScript::OnScriptEvent;
    ScriptCallback seenCallback = nullptr;
    void *seenUser = nullptr;
    // The hook stands in for the library call. It captures the callback and user pointer it was
    // given and reads the result field while the run is still in progress.
    fake::Get().onRunScript = [&](const char *, ScriptCallback callback, void *user, int32_t *line) {
        seenCallback = callback;
        seenUser = user;
        resultDuringCall = Result();
        *line = 99; // the library may write it even on success
        return 0;
    };
    Click(IDC_PARAM_RUN);

    const std::vector<fake::Call> calls = fake::Get().CallsOf("koc_RunScript");
    ASSERT_EQ(calls.size(), 1u);
    const fake::Call &call = calls[0];
    EXPECT_EQ(call.args[0], 7);                                           // the ConnectionHandle
    // Each LF is sent as CR LF, and ä (U+00E4) becomes the single byte E4 rather than two UTF-8
    // bytes.
    EXPECT_EQ(call.text, std::string("write 12 34\r\nread 12 \xe4\r\n")); // CR LF, Windows-1252
    EXPECT_EQ(seenCallback, expectedCallback);
    EXPECT_EQ(seenUser, page.get());
    EXPECT_EQ(call.args[4], 1); // a line number to write into
    EXPECT_EQ(call.args[5], 0); // set to 0 before the call
    EXPECT_EQ(resultDuringCall, QString());
    // The line was set to 99, but code 0 shows plain "No error" without a line.
    EXPECT_EQ(Result(), QStringLiteral("No error"));
}

TEST_F(ParameterPage, RunShowsTheLibrarysCodeAsANumberWithItsLine)
{
    struct Case {
        int32_t code;
        int32_t line;
        const char *shown;
    };
    // Any nonzero code is shown as "Error <code> in line: <line>", with the code as a signed
    // decimal, so -1 prints as "-1". The constants produce 10053 and 10052 in the text.
    const Case cases[] = {
        {0, 0, "No error"},
        {KOC_ERR_SCRIPT_UNKNOWN, 3, "Error 10053 in line: 3"},
        {KOC_ERR_SCRIPT_MALFORMED, 12, "Error 10052 in line: 12"},
        {-1, 0, "Error -1 in line: 0"},
    };
    Open();
    Editor()->setText(QStringLiteral("x"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        // The lambda captures c by reference. It is replaced on every pass, and the click runs in
        // the same pass, so the reference is never stale.
        fake::Get().onRunScript = [&](const char *, ScriptCallback, void *, int32_t *line) {
            *line = c.line;
            return c.code;
        };
        Click(IDC_PARAM_RUN);
        EXPECT_EQ(Result(), QString::fromUtf8(c.shown));
    }
}

TEST_F(ParameterPage, RunWithoutConnectionPassesHandle0AndShowsTheLibrarysAnswer)
{
    Open();
    Editor()->setText(QStringLiteral("x"));
    // With no hook, the queued result is what the fake returns from the call.
    fake::Get().results["koc_RunScript"] = {KOC_ERR_NOT_CONNECTED};
    Click(IDC_PARAM_RUN);
    ASSERT_EQ(fake::Get().CallsOf("koc_RunScript").size(), 1u);
    EXPECT_EQ(fake::Get().CallsOf("koc_RunScript")[0].args[0], 0);
    EXPECT_EQ(Result(), QStringLiteral("Error %1 in line: 0").arg(KOC_ERR_NOT_CONNECTED));
    EXPECT_TRUE(prompts.records.empty());
}

TEST_F(ParameterPage, AnErrorEventIsShownDuringTheRunAndTheOutcomeReplacesIt)
{
    Open();
    Editor()->setText(QStringLiteral("x"));
    QString duringRun;
    fake::Get().onRunScript = [&](const char *, ScriptCallback callback, void *user, int32_t *) {
        ScriptEvent event{};
        event.kind = KOC_SCRIPT_EVENT_ERROR;
        event.line = 4;
        event.errorCode = 10052;
        callback(&event, user);
        duringRun = Result();
        return 0;
    };
    Click(IDC_PARAM_RUN);
    EXPECT_EQ(duringRun, QStringLiteral("Error 10052 in Line 4"));
    // The final outcome overwrites the text the event left.
    EXPECT_EQ(Result(), QStringLiteral("No error"));
}

TEST_F(ParameterPage, OtherEventsShowNothing)
{
    Open();
    Editor()->setText(QStringLiteral("x"));
    ReplyRecord reply = fake::MakeReply({0x12, 0x34});
    const char *message = "Hallo";
    QStringList duringRun;
    fake::Get().onRunScript = [&](const char *, ScriptCallback callback, void *user, int32_t *) {
        // Besides the named kinds, 0, 3, 8 and -5 are tried. Every field is filled, so any use of
        // text, reply or errorCode by a non-error kind would show up in the result field.
        for (int32_t kind : std::initializer_list<int32_t>{KOC_SCRIPT_EVENT_REPLY, KOC_SCRIPT_EVENT_MESSAGE,
                                                           KOC_SCRIPT_EVENT_VALUE, 0, 3, 8, -5}) {
            ScriptEvent event{};
            event.kind = kind;
            event.line = 2;
            event.errorCode = 10053;
            event.text = message;
            event.reply = &reply;
            callback(&event, user);
            duringRun << Result();
        }
        callback(nullptr, user); // a careless library must not crash the page
        return 0;
    };
    Click(IDC_PARAM_RUN);
    for (const QString &shown : duringRun)
        EXPECT_EQ(shown, QString());
    EXPECT_EQ(Result(), QStringLiteral("No error"));
}
