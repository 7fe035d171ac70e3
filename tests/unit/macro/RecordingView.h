// RecordingView.h - a MacroRunView that keeps the page's texts and shows
// them the way the page does: only at a refresh.
#pragma once

#include "core/MacroRunner.h"

#include <optional>

struct RecordingView : MacroRunView {
    KocHandle handle = 1;

    // page state
    QString macroText;
    QString resultText;
    QString errorText;
    bool errorVisible = false;

    // what the controls show after the last refresh
    QString shownMacro;
    QString shownResult;
    QString shownError;
    int refreshes = 0;
    std::optional<MacroIndicator> indicator;

    KocHandle ConnectionHandle() override { return handle; }
    void SetMacroText(const QString &text) override { macroText = text; }
    void ClearResultText() override { resultText.clear(); }
    void AppendResultText(const QString &lines) override { resultText += lines; }
    void ShowErrorText(const QString &text) override
    {
        errorVisible = true;
        errorText = text;
    }
    void Refresh() override
    {
        ++refreshes;
        shownMacro = macroText;
        shownResult = resultText;
        shownError = errorText;
    }
    void ShowIndicator(MacroIndicator which) override { indicator = which; }
};
