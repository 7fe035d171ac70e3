// MainWindowFixture.h - a main window on the fake library, with scripted
// prompts and a settings store of its own.
#pragma once

#include "app/CROzIzuvDlg.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/Wait.h"
#include "ui/PageBase.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// Each test gets its own configuration directory through XDG_CONFIG_HOME and a reset fake library,
// so settings and recorded calls do not carry over.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        // qgetenv gives a null array when the variable is unset, which TearDown uses to tell
        // unsetting apart from restoring.
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        fake::Reset();
    }
    void TearDown() override
    {
        // The window goes first, while the temporary configuration directory is still in effect.
        dlg.reset();
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }

    // Builds the window and shows it, as the application's modal run does.
    void Open()
    {
        // The new window is built before the assignment destroys any earlier one.
        dlg = std::make_unique<CROzIzuvDlg>();
        dlg->show();
        // Waiting for exposure lets visibility and geometry settle before tests inspect them.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }

    // No bounds check: index must be below PageCount().
    PageBase *Page(int index) { return dlg->PageTable()[index].page; }
    // The pages that are not hidden, by table index.
    std::vector<int> VisiblePages()
    {
        std::vector<int> shown;
        for (int i = 0; i < dlg->PageCount(); ++i)
            if (Page(i)->isVisible())
                shown.push_back(i);
        return shown;
    }
    // Matches the texts exactly, '&' markers included; it returns nullptr when nothing matches,
    // and callers that trigger the result directly rely on it being found.
    QAction *MenuAction(const QString &menuTitle, const QString &itemText)
    {
        for (QAction *menuAction : dlg->MenuBar()->actions()) {
            if (menuAction->text() != menuTitle || !menuAction->menu())
                continue;
            for (QAction *item : menuAction->menu()->actions())
                if (item->text() == itemText)
                    return item;
        }
        return nullptr;
    }
    QStringList TabTitles()
    {
        QStringList titles;
        for (int i = 0; i < dlg->TabControl()->count(); ++i)
            titles << dlg->TabControl()->tabText(i);
        return titles;
    }

    // Declared before dlg, so members are destroyed in reverse order and the window always goes
    // before the scripted prompts.
    ScriptedPrompts prompts;
    std::unique_ptr<CROzIzuvDlg> dlg;

private:
    QTemporaryDir m_config;
    QByteArray m_oldConfig;
};
