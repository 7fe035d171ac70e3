/*
 * Implements the test Prompts: each message box and file dialog is appended to records in call
 * order, then answered from the front of its queue, or with a fixed default once that queue is
 * empty.
 */
#include "tests/support/ScriptedPrompts.h"

#include <QStringList>

ScriptedPrompts::ScriptedPrompts()
{
    Prompts::Install(this);
}
ScriptedPrompts::~ScriptedPrompts()
{
    Prompts::Install(nullptr);
}

QStringList ScriptedPrompts::MessageTexts() const
{
    QStringList texts;
    for (const PromptRecord &r : records)
        if (r.kind == PromptRecord::Message)
            texts << r.text;
    return texts;
}

PromptAnswer ScriptedPrompts::MessageBox(QWidget *, const QString &text, const QString &caption, PromptButtons buttons,
                                         PromptIcon icon)
{
    records.push_back(PromptRecord{PromptRecord::Message, text, caption, buttons, icon, {}});
    if (!answers.empty()) {
        const PromptAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // With no scripted answer, Ok and OkCancel boxes get Ok and every other button set gets Yes,
    // so a YesNo question is accepted.
    return buttons == PromptButtons::Ok || buttons == PromptButtons::OkCancel ? PromptAnswer::Ok : PromptAnswer::Yes;
}

FileDialogResult ScriptedPrompts::OpenFile(QWidget *, const FileDialogRequest &request)
{
    records.push_back(PromptRecord{PromptRecord::Open, {}, {}, PromptButtons::Ok, PromptIcon::None, request});
    if (fileAnswers.empty())
        return {};
    // Open and save dialogs draw from the same fileAnswers queue, so a script lists their results
    // in the order the dialogs appear.
    FileDialogResult r = fileAnswers.front();
    fileAnswers.pop_front();
    return r;
}

FileDialogResult ScriptedPrompts::SaveFile(QWidget *, const FileDialogRequest &request)
{
    records.push_back(PromptRecord{PromptRecord::Save, {}, {}, PromptButtons::Ok, PromptIcon::None, request});
    if (fileAnswers.empty())
        return {};
    FileDialogResult r = fileAnswers.front();
    fileAnswers.pop_front();
    return r;
}
