// Closing the main window: the connection is turned off once, Return and
// Escape never close it, and an automation client keeps the program alive.
#include "tests/pages/mainwindow/MainWindowFixture.h"

#include "app/CROzIzuvDlgAutoProxy.h"
#include "resources/templates/Dialog102.h"

#include <QListWidget>
#include <QSignalSpy>

// After Open the handle is 0, so closing ends the dialog once and the fake library records no call
// at all.
TEST_F(MainWindowTest, ClosingWithoutConnectionCallsNoLibraryFunction)
{
    Open();
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    EXPECT_TRUE(dlg->close());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(fake::Get().calls.empty());
}

TEST_F(MainWindowTest, ClosingWithConnectionTurnsItOffExactlyOnce)
{
    Open();
    dlg->ConnectionHandle = 77;
    // A failure result is queued for koc_CommOff; the close still has to succeed and hide the
    // window.
    fake::Get().results["koc_CommOff"].push_back(10025); // a failure is ignored
    EXPECT_TRUE(dlg->close());
    EXPECT_FALSE(dlg->isVisible());
    // Neither a second close nor a reject of the hidden window may call koc_CommOff again.
    dlg->close();
    dlg->reject();
    ASSERT_EQ(fake::Get().Names(), std::vector<std::string>{"koc_CommOff"});
    EXPECT_EQ(fake::Get().calls[0].args, std::vector<int64_t>{77});
    // The handle is not cleared after the turn-off, so calling it only once cannot rest on the
    // handle being 0.
    EXPECT_EQ(dlg->ConnectionHandle, 77u) << "the field keeps its value";
}

TEST_F(MainWindowTest, ReturnAndEscapeNeverCloseTheWindow)
{
    Open();
    // Key clicks reach these widgets only while the window is active, hence the wait.
    QApplication::setActiveWindow(dlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    dlg->ConnectionHandle = 5;
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    // Targets are the window, its tab bar, its list box, each page and, where a page has one, its
    // focus control.
    std::vector<QWidget *> targets{dlg.get(), dlg->TabControl(), dlg->InterfaceListBox()};
    for (int i = 0; i < dlg->PageCount(); ++i) {
        targets.push_back(Page(i));
        if (QWidget *focus = Page(i)->FocusControl())
            targets.push_back(focus);
    }
    for (QWidget *target : targets) {
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(dlg->isVisible()) << target->metaObject()->className() << " key " << key;
        }
    }
    // No finished signal and no library call together show that no key reached accept, reject or
    // the close path.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(fake::Get().calls.empty());
}

TEST_F(MainWindowTest, AutomationClientKeepsTheWindowOnlyHidden)
{
    Open();
    dlg->ConnectionHandle = 9;
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    // Building the proxy registers it with the window and links it back, which the two checks
    // confirm.
    auto proxy = std::make_unique<CROzIzuvDlgAutoProxy>(dlg.get());
    EXPECT_EQ(dlg->AutoProxy(), proxy.get());
    EXPECT_EQ(proxy->Dialog(), dlg.get());

    // With a proxy alive, close only hides: the connection is still turned off, but finished is
    // not emitted.
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(finished.count(), 0) << "hidden, not ended";
    EXPECT_EQ(fake::Get().Names(), std::vector<std::string>{"koc_CommOff"});

    // Destroying the proxy clears the window's pointer, so the next close ends the dialog
    // normally.
    proxy.reset();
    EXPECT_EQ(dlg->AutoProxy(), nullptr);
    dlg->show();
    dlg->close();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(fake::Get().Names(), (std::vector<std::string>{"koc_CommOff", "koc_CommOff"}))
        << "shown again, the next close turns the connection off again";

    // The window going first unlinks the object.
    proxy = std::make_unique<CROzIzuvDlgAutoProxy>(dlg.get());
    // Destroying the window first leaves the proxy with a null Dialog(); TearDown's reset then has
    // nothing left to destroy.
    dlg.reset();
    EXPECT_EQ(proxy->Dialog(), nullptr);
}
