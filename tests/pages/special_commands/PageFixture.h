// PageFixture.h - the "Sonderbefehle" page built offscreen over the fake library.
#pragma once

#include "core/SendBlock.h"
#include "pages/special_commands/CSonderbefehleDlg.h"
#include "resources/SimpleCombo.h"
#include "resources/templates/Dialog130.h"
#include "tests/support/FakeKorComm.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestHost.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// SetUp already creates the page with connection handle 5, so tests use it directly and call
// MakePage only to mimic a restart.
class PageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configDir.isValid());
        // Settings stores that follow XDG write into the temporary directory, so saved send lines
        // do not leak between tests.
        qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
        fake::Reset();
        // The ring-buffer sequence is shared by the commands. Resetting it makes every test's
        // first Get Ringbuffer send sequence byte 00.
        ResetRingBufferSequence();
        // 5 shows up as the first recorded argument of each koc_Send call.
        host.ConnectionHandle = 5;
        MakePage();
    }

    void MakePage()
    {
        // The new page is built before the assignment deletes the old one. The new page reads
        // saved lines when it is created, which is how restart tests check persistence.
        page = std::make_unique<CSonderbefehleDlg>(&host);
        page->Create(&host.window);
    }

    template <class T> T *Get(int id) const
    {
        T *w = page->Controls().get<T>(id);
        // EXPECT rather than ASSERT, so a missing ID is reported with its number and the helper
        // still returns the null pointer.
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    QLineEdit *Line(int line) const { return Get<QLineEdit>(SendLineId(line)); }
    QListWidget *Hex() const { return Get<QListWidget>(IDC_REPLY_HEX); }
    QListWidget *Chars() const { return Get<QListWidget>(IDC_REPLY_CHARS); }
    QLineEdit *Time() const { return Get<QLineEdit>(IDC_TIME); }
    SimpleCombo *Commands() const { return Get<SimpleCombo>(IDC_SPECIAL_COMMAND); }
    QPushButton *RunButton() const { return Get<QPushButton>(IDC_RUN_SPECIAL_COMMAND); }

    static QStringList Rows(const QListWidget *list)
    {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i)->text();
        return rows;
    }

    std::vector<std::vector<uint8_t>> SentBlocks() const
    {
        std::vector<std::vector<uint8_t>> out;
        // The block bytes of every koc_Send call, in call order.
        for (const fake::Call &c : fake::Get().CallsOf("koc_Send"))
            out.push_back(c.block);
        return out;
    }

    void RunCommand(int index)
    {
        // The entry is selected first and then run through the button, as a user would do it.
        Commands()->SetCurrentIndex(index);
        RunButton()->click();
    }

    QTemporaryDir configDir;
    TestHost host;
    ScriptedPrompts prompts;
    // Declared last, so the page is destroyed before host, whose window is its parent.
    std::unique_ptr<CSonderbefehleDlg> page;
};
