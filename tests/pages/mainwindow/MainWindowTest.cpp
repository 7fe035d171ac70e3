// The main window: page table, tabs, page menu, title and About box.
#include "tests/pages/mainwindow/MainWindowFixture.h"

#include "app/CAboutDlg.h"
#include "app/CROzIzuvApp.h"
#include "app/Version.h"
#include "resources/StringTable.h"
#include "resources/templates/Dialog100.h"
#include "resources/templates/Dialog102.h"

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

TEST_F(MainWindowTest, StartShowsTheIdentifikationPageAlone)
{
    Open();
    EXPECT_EQ(TabTitles(), (QStringList{"Identifikation", "Sonderbefehle", "Makro", "Parameter"}));
    EXPECT_EQ(dlg->TabControl()->currentIndex(), 0);
    EXPECT_EQ(dlg->CurrentPageIndex(), 0);
    // Only table index 0 is visible after start; the other pages are hidden.
    EXPECT_EQ(VisiblePages(), std::vector<int>{0});
    // The Identifikation page fills the main window's list box as it initialises.
    ASSERT_EQ(dlg->InterfaceListBox()->count(), 1);
    EXPECT_EQ(dlg->InterfaceListBox()->item(0)->text(), QStringLiteral("Ausgeschaltet"));

    // Expected dialog IDs, one per table slot in table order.
    const uint32_t ids[] = {129, 130, 137, 148};
    // The placeholder stays hidden, and only its rectangle is reused as every page's geometry.
    const QRect placeholder = dlg->Controls()[IDC_PAGE_PLACEHOLDER]->geometry();
    EXPECT_TRUE(dlg->Controls()[IDC_PAGE_PLACEHOLDER]->isHidden());
    for (int i = 0; i < CROzIzuvDlg::kPageCount; ++i) {
        const PageEntry &entry = dlg->PageTable()[i];
        EXPECT_EQ(entry.dialogId, ids[i]);
        EXPECT_EQ(entry.locked, 0);
        ASSERT_NE(entry.page, nullptr);
        EXPECT_EQ(uint32_t(entry.page->DialogId()), ids[i]);
        EXPECT_EQ(entry.focusControl, entry.page->FocusControl());
        EXPECT_EQ(entry.page->geometry(), placeholder) << "every page sits in the placeholder's rectangle";
    }
    // One extra entry after kPageCount ends the table, with ID 0 and no page.
    const PageEntry &end = dlg->PageTable()[CROzIzuvDlg::kPageCount];
    EXPECT_EQ(end.dialogId, 0u);
    EXPECT_EQ(end.page, nullptr);

    // Starting talks to no device and asks nothing.
    EXPECT_TRUE(fake::Get().calls.empty());
    EXPECT_TRUE(prompts.records.empty());
    EXPECT_EQ(dlg->ConnectionHandle, 0u);
}

TEST_F(MainWindowTest, TitleCarriesTheProductVersion)
{
    Open();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("ROzIzuv V2.0.0.0"));
    EXPECT_EQ(ProductVersionText(), QStringLiteral("2.0.0.0"));
    const struct {
        const char *resource;
        const char *text;
    } cases[] = {{"2, 0, 0, 0", "2.0.0.0"}, {"1,2,3,4", "1.2.3.4"}, {" 3 , 1 ", "3.1"}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(VersionTextOf(QString::fromUtf8(c.resource)), QString::fromUtf8(c.text)) << c.resource;
}

TEST_F(MainWindowTest, PageMenuHoldsItsFiveCommandsAndTheAboutEntry)
{
    Open();
    const struct {
        const char *text;
        int command;
    } items[] = {{"Identifikation", 40001},
                 {"Sonderbefehle", 40002},
                 {"Test VU+", 40003},
                 {"Makro", 40006},
                 {"Parameter", 40007}};
    ASSERT_FALSE(dlg->MenuBar()->actions().isEmpty());
    // The first menu of the bar is the page menu; each action's data carries its command number,
    // checked below.
    QMenu *pages = dlg->MenuBar()->actions().first()->menu();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(dlg->MenuBar()->actions().first()->text(), QStringLiteral("Seite..."));
    ASSERT_EQ(pages->actions().size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pages->actions()[i]->text(), QString::fromUtf8(items[i].text));
        EXPECT_EQ(pages->actions()[i]->data().toInt(), items[i].command);
        EXPECT_TRUE(pages->actions()[i]->shortcut().isEmpty()) << "the main window has no keyboard shortcuts";
    }
    // Lookup uses the text with its '&' marker, the same text as resource string 101.
    QAction *about = MenuAction(QStringLiteral("?"), QStringLiteral("Inf&o über ROzIzuv..."));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->data().toInt(), 16);
}

TEST_F(MainWindowTest, MenuSelectsPagesAndIgnoresTestVu)
{
    Open();
    QApplication::setActiveWindow(dlg.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));

    MenuAction(QStringLiteral("Seite..."), QStringLiteral("Sonderbefehle"))->trigger();
    EXPECT_EQ(dlg->TabControl()->currentIndex(), 1);
    EXPECT_EQ(VisiblePages(), std::vector<int>{1});

    // "Test VU+" is in the menu but selects nothing: tab and current page stay at index 1.
    MenuAction(QStringLiteral("Seite..."), QStringLiteral("Test VU+"))->trigger();
    EXPECT_EQ(dlg->TabControl()->currentIndex(), 1);
    EXPECT_EQ(dlg->CurrentPageIndex(), 1);
    EXPECT_EQ(VisiblePages(), std::vector<int>{1});

    MenuAction(QStringLiteral("Seite..."), QStringLiteral("Makro"))->trigger();
    EXPECT_EQ(dlg->TabControl()->currentIndex(), 2);
    EXPECT_EQ(dlg->CurrentPageIndex(), 2);
    EXPECT_EQ(VisiblePages(), std::vector<int>{2});
    // Focus is checked only when the page has a focus control; WaitFor is needed because focus
    // changes arrive through the event loop, and focus on a child counts too.
    if (QWidget *focus = Page(2)->FocusControl()) {
        EXPECT_TRUE(WaitFor([&] { return focus->hasFocus() || focus->isAncestorOf(QApplication::focusWidget()); }))
            << "the Makro page's focus control gets the focus";
    }

    MenuAction(QStringLiteral("Seite..."), QStringLiteral("Parameter"))->trigger();
    EXPECT_EQ(VisiblePages(), std::vector<int>{3});
    MenuAction(QStringLiteral("Seite..."), QStringLiteral("Identifikation"))->trigger();
    EXPECT_EQ(VisiblePages(), std::vector<int>{0});
    EXPECT_TRUE(fake::Get().calls.empty());
}

TEST_F(MainWindowTest, ClickedTabShowsItsPageAndLockedPagesFallBackToTheFirst)
{
    Open();
    QTabBar *tabs = dlg->TabControl();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
    EXPECT_EQ(dlg->CurrentPageIndex(), 3);
    EXPECT_EQ(VisiblePages(), std::vector<int>{3});

    // A locked page is refused: clicking its tab sets tab and page back to index 0, and selecting
    // its ID 130 is refused as well.
    dlg->PageTable()[1].locked = 1;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(dlg->CurrentPageIndex(), 0);
    EXPECT_EQ(VisiblePages(), std::vector<int>{0});
    dlg->SelectPageById(130);
    EXPECT_EQ(VisiblePages(), std::vector<int>{0});

    // Unknown IDs change nothing.
    dlg->SelectPageById(148);
    dlg->SelectPageById(0);
    dlg->SelectPageById(131);
    EXPECT_EQ(tabs->currentIndex(), 3);
    EXPECT_EQ(VisiblePages(), std::vector<int>{3});
}

// The pages read their settings while they are created: whichever page is
// asked for first, and whether before or after the first paint, the pages are
// created in table order, each once.
TEST_F(MainWindowTest, PagesAreCreatedInTableOrderWhicheverIsShownFirst)
{
    // Installed on the application, the filter sees ChildAdded for every object and records the
    // dialog ID of each page child in the order they arrive.
    struct CreationOrder : QObject {
        std::vector<int> ids;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded)
                if (auto *page = qobject_cast<PageBase *>(static_cast<QChildEvent *>(event)->child()))
                    ids.push_back(page->DialogId());
            // Returning false lets every event continue to its receiver.
            return false;
        }
    } order;
    qApp->installEventFilter(&order);

    // Construction alone creates only the first page.
    dlg = std::make_unique<CROzIzuvDlg>();
    EXPECT_EQ(order.ids, (std::vector<int>{129}));
    // Asking for 137, table index 2, first creates 130 so that creation keeps table order.
    dlg->SelectPageById(137);
    EXPECT_EQ(order.ids, (std::vector<int>{129, 130, 137}));
    EXPECT_EQ(dlg->CurrentPageIndex(), 2);

    dlg->show();
    // 148 is created only after the first paint, so the test polls for it.
    EXPECT_TRUE(WaitFor([&] { return order.ids.size() >= 4; })) << "the last page follows the first paint";
    EXPECT_EQ(order.ids, (std::vector<int>{129, 130, 137, 148}));
    // Removed while the local filter object still exists.
    qApp->removeEventFilter(&order);
    EXPECT_EQ(VisiblePages(), std::vector<int>{2});
}

TEST_F(MainWindowTest, MissingTabTitleIsReportedAndTheTabTitledUnknown)
{
    // String 137 is missing for the whole test; the third tab's title lookup uses that same
    // number, the Makro page's dialog ID, so that tab becomes "Unknown".
    const StringTableOverride missing(137, std::nullopt);
    Open();
    // Exactly one prompt appears: a message with an Ok button.
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, PromptRecord::Message);
    EXPECT_EQ(prompts.records[0].text,
              QStringLiteral("Fenstername wurde nicht in der String Resource eingetragen\n\n"
                             "z.B. muss IDD_IDENTIFIKATION als Dialog existieren\n"
                             "     und zusätzlich der Name in der String Resource"));
    EXPECT_EQ(prompts.records[0].caption, QStringLiteral("Fehler"));
    EXPECT_EQ(prompts.records[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(TabTitles(), (QStringList{"Identifikation", "Sonderbefehle", "Unknown", "Parameter"}));
    // The page is created and reachable all the same.
    dlg->SelectPageById(137);
    EXPECT_EQ(VisiblePages(), std::vector<int>{2});
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersion)
{
    {
        // Built on its own first; the block ends its lifetime before the window opens.
        CAboutDlg about;
        EXPECT_EQ(about.windowTitle(), QStringLiteral("Info about ROzIzuv"));
        ASSERT_NE(about.VersionLabel(), nullptr);
        EXPECT_EQ(about.VersionLabel()->text(), QStringLiteral("2.0.0.0"));
        EXPECT_EQ(about.Controls()[IDC_ABOUT_VERSION], about.VersionLabel());
    }
    Open();
    QString seenTitle, seenVersion;
    // The box runs modally, so trigger() returns only once it is closed; this zero timer runs
    // inside that modal loop, reads the box and closes it with Return, and any other modal widget
    // leaves both strings empty.
    QTimer::singleShot(0, [&] {
        WaitFor([] { return QApplication::activeModalWidget() != nullptr; });
        if (auto *box = qobject_cast<CAboutDlg *>(QApplication::activeModalWidget())) {
            seenTitle = box->windowTitle();
            seenVersion = box->VersionLabel()->text();
            QTest::keyClick(box, Qt::Key_Return); // the OK button closes it
        }
    });
    MenuAction(QStringLiteral("?"), QStringLiteral("Inf&o über ROzIzuv..."))->trigger();
    EXPECT_EQ(seenTitle, QStringLiteral("Info about ROzIzuv"));
    EXPECT_EQ(seenVersion, QStringLiteral("2.0.0.0"));
    // The main window remains visible after the box closes.
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindowTest, ControlsCarryTheirAccessibleNames)
{
    Open();
    const DialogControls &c = dlg->Controls();
    // Label and list share one accessible name, and the label's buddy is the list.
    EXPECT_EQ(c[IDC_INTERFACE_LABEL]->accessibleName(), QStringLiteral("Aktuelle Schnittstelle (Identifikation):"));
    EXPECT_EQ(c[IDC_INTERFACE_LIST]->accessibleName(), QStringLiteral("Aktuelle Schnittstelle (Identifikation):"));
    EXPECT_EQ(c[IDC_PAGE_TABS]->accessibleName(), QStringLiteral("Seite"));
    EXPECT_EQ(qobject_cast<QLabel *>(c[IDC_INTERFACE_LABEL])->buddy(), c[IDC_INTERFACE_LIST]);
    EXPECT_EQ(dlg->InterfaceListBox(), c[IDC_INTERFACE_LIST]);
    EXPECT_EQ(dlg->HostWindow(), dlg.get());
    // The label stands on white.
    EXPECT_EQ(c[IDC_INTERFACE_LABEL]->palette().color(QPalette::Window), QColor(Qt::white));
    // Without autoFillBackground the label would not paint its white Window color.
    EXPECT_TRUE(c[IDC_INTERFACE_LABEL]->autoFillBackground());
}

TEST_F(MainWindowTest, WindowHasTheFixedSizeOfDialog102)
{
    Open();
    const QWidget *tabs = dlg->Controls()[IDC_PAGE_TABS];
    const DialogUnits units = BaseUnitsOf(tabs->parentWidget()->font());
    // 462 by 389 dialog units, converted with the base units of the font the controls were laid
    // out with.
    EXPECT_EQ(tabs->parentWidget()->size(), units.toPixels(462, 389));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize()) << "a fixed frame";
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg->windowIcon().isNull());

    // For a look at it: ROZ_SCREENSHOT=/tmp/main.png
    const QString shot = qEnvironmentVariable("ROZ_SCREENSHOT");
    // The screenshot is taken only when the variable is set; otherwise the test skips it.
    if (!shot.isEmpty()) {
        EXPECT_TRUE(dlg->grab().save(shot));
    }
}

TEST_F(MainWindowTest, AScreenReaderReadsTheWindowTitle)
{
    Open();
    ASSERT_EQ(dlg->windowTitle(), QStringLiteral("ROzIzuv V2.0.0.0"));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(dlg.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("ROzIzuv V2.0.0.0"));
}

// Dark text on the white band, whatever the palette; the light text of a
// dark palette would vanish on it.
TEST_F(MainWindowTest, TheBandsLabelIsReadableWithADarkPalette)
{
    // The application palette is restored at the end, after the window is destroyed.
    const QPalette original = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    QApplication::setPalette(dark);
    Open();
    auto *label = qobject_cast<QLabel *>(dlg->Controls()[IDC_INTERFACE_LABEL]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
    // Lightness below 80 of 255 in both the active and inactive groups keeps the text dark whether
    // or not the window has focus.
    EXPECT_LT(label->palette().color(QPalette::Active, QPalette::WindowText).lightness(), 80);
    EXPECT_LT(label->palette().color(QPalette::Inactive, QPalette::WindowText).lightness(), 80);
    // Drawn, the label has dark pixels (its text) on its white ground.
    const QImage drawn = label->grab().toImage();
    int darkPixels = 0;
    // Counts the pixels drawn darker than lightness 100; more than 20 show that text really
    // appears on the white ground.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            darkPixels += QColor(drawn.pixel(x, y)).lightness() < 100;
    EXPECT_GT(darkPixels, 20);
    // For a look at it: ROZ_SCREENSHOT_DIR=/tmp/shots
    const QString folder = qEnvironmentVariable("ROZ_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/main_dark.png")));
        dlg->SelectPageById(148);
        EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/main_dark_parameter.png")));
    }
    dlg.reset();
    QApplication::setPalette(original);
}

// Every control of every page lies whole inside the page area it is shown in.
TEST_F(MainWindowTest, NoPageCutsOffItsControls)
{
    Open();
    for (int i = 0; i < dlg->PageCount(); ++i) {
        PageBase *page = Page(i);
        for (QWidget *w : page->Controls().inOrder()) {
            // Hidden controls are exempt; each visible one must lie wholly within the page's own
            // rectangle.
            if (w->isHidden())
                continue;
            EXPECT_TRUE(page->rect().contains(w->geometry()))
                << page->DialogId() << " " << w->accessibleName().toStdString() << " right edge "
                << w->geometry().right() << " of " << page->rect().right();
        }
    }
    const QString folder = qEnvironmentVariable("ROZ_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        dlg->SelectPageById(148);
        EXPECT_TRUE(dlg->grab().save(folder + QStringLiteral("/main_parameter.png")));
    }
}

TEST(MainWindowResources, SettingsKeyAndAutomationSwitches)
{
    EXPECT_EQ(LoadResourceString(102), QStringLiteral("SOFTWARE\\Korvan GmbH\\ROZIzuv"));
    EXPECT_EQ(LoadResourceString(101), QStringLiteral("Inf&o über ROzIzuv..."));
    // Resource strings 100 to 102 as the program loads them.
    EXPECT_EQ(LoadResourceString(100), QStringLiteral("TR"));
    const struct {
        const char *argument;
        bool isSwitch;
    } cases[] = {{"-Embedding", true}, {"/Embedding", true},  {"-Automation", true},  {"/Automation", true},
                 {"-embedding", true}, {"/AUTOMATION", true}, {"Embedding", false},   {"--Embedding", false},
                 {"-Embed", false},    {"", false},           {"/Automationx", false}};
    for (const auto &c : cases)
        EXPECT_EQ(CROzIzuvApp::IsAutomationSwitch(QString::fromUtf8(c.argument)), c.isSwitch) << c.argument;
    // The first argument is taken as the program's name and never tested as a switch.
    EXPECT_TRUE(CROzIzuvApp::StartedAsServer({"rozizuv", "-Automation"}));
    EXPECT_FALSE(CROzIzuvApp::StartedAsServer({"-Automation"})); // the program's own name is no switch
}
