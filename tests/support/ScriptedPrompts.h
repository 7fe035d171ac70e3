// ScriptedPrompts.h - Prompts for tests: records every request, answers from a script.
#pragma once

#include "ui/Prompts.h"

#include <deque>
#include <vector>

struct PromptRecord {
    enum Kind { Message, Open, Save } kind;
    QString text;    // message text
    QString caption; // message caption
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
    FileDialogRequest request; // file dialogs
};

class ScriptedPrompts : public Prompts {
public:
    // Installs itself on construction and restores the default on destruction.
    ScriptedPrompts();
    ~ScriptedPrompts() override;

    std::vector<PromptRecord> records;
    std::deque<PromptAnswer> answers;         // message boxes; empty: Ok / Yes
    std::deque<FileDialogResult> fileAnswers; // file dialogs; empty: cancelled

    // Messages shown so far, texts only.
    QStringList MessageTexts() const;

    PromptAnswer MessageBox(QWidget *owner, const QString &text, const QString &caption, PromptButtons buttons,
                            PromptIcon icon) override;
    FileDialogResult OpenFile(QWidget *owner, const FileDialogRequest &request) override;
    FileDialogResult SaveFile(QWidget *owner, const FileDialogRequest &request) override;
};
