// HeadlessMacroView.h - the Makro page's view of a macro run without controls: it keeps the texts
// and the indicator as the page would show them, for tests and benchmarks that run macros headless.
#pragma once

#include "core/MacroRunner.h"

#include <QString>
#include <functional>

struct HeadlessMacroView : MacroRunView {
    KocHandle handle = 0;
    QString macroText, resultText, errorText;
    int refreshes = 0;
    MacroIndicator indicator = MacroIndicator::Ok;
    // Runs after each refresh with the number of refreshes so far (a test's hook into the run).
    std::function<void(int)> afterRefresh;

    KocHandle ConnectionHandle() override { return handle; }
    void SetMacroText(const QString &text) override { macroText = text; }
    void ClearResultText() override { resultText.clear(); }
    void AppendResultText(const QString &lines) override { resultText += lines; }
    void ShowErrorText(const QString &text) override { errorText = text; }
    void Refresh() override
    {
        ++refreshes;
        if (afterRefresh)
            afterRefresh(refreshes);
    }
    void ShowIndicator(MacroIndicator which) override { indicator = which; }
};
