// CROzIzuvDlg.h - the main window: page table, tabs, interface list box,
// page menu, About box, and the one ConnectionHandle of the program.
#pragma once

#include "resources/DialogTemplate.h"
#include "ui/PageHost.h"

#include <QDialog>
#include <array>
#include <cstdint>

class CROzIzuvDlgAutoProxy;
class PageBase;
class QListWidget;
class QMenuBar;
class QTabBar;

// One record of the page table.
struct PageEntry {
    uint32_t dialogId = 0;           // dialog resource ID, also the ID of the tab title string
    int32_t locked = 0;              // non-zero: choosing the page shows the first one instead
    PageBase *page = nullptr;        // the page dialog
    QWidget *focusControl = nullptr; // gets the focus whenever the page is shown; may be null
};

// Menu 144, "Seite...": command IDs.
enum MainMenuCommand {
    ID_PAGE_IDENTIFIKATION = 40001,
    ID_PAGE_SONDERBEFEHLE = 40002,
    ID_PAGE_TEST_VU = 40003,
    ID_PAGE_MAKRO = 40006,
    ID_PAGE_PARAMETER = 40007,
    IDM_ABOUTBOX = 16, // "Inf&o über ROzIzuv..."
};

class CROzIzuvDlg : public QDialog, public PageHost {
    Q_OBJECT
public:
    static constexpr int kPageCount = 4;

    CROzIzuvDlg();
    ~CROzIzuvDlg() override;

    // PageHost
    QListWidget *InterfaceListBox() override { return m_interfaceList; }
    QWidget *HostWindow() override { return this; }

    // The tab of the entry with that dialog ID is selected and its page shown;
    // an ID that no entry holds does nothing.
    void SelectPageById(uint32_t dialogId);
    // Shows the page of the selected tab (and only it), focusing its focus control.
    void ShowSelectedPage();
    // The menu commands of menu 144 and the About entry.
    void OnCommand(int commandId);
    void ShowAboutBox();

    // The page table: kPageCount entries, then one of all zeros. Every page
    // is created once the table is asked for.
    PageEntry *PageTable();
    int PageCount() const { return m_pageCount; }
    int CurrentPageIndex() const { return m_currentPage; }
    QTabBar *TabControl() const { return m_tabs; }
    QMenuBar *MenuBar() const { return m_menuBar; }
    const DialogControls &Controls() const { return m_controls; }

    // Set while an automation client holds the automation object.
    CROzIzuvDlgAutoProxy *AutoProxy() const { return m_autoProxy; }
    void SetAutoProxy(CROzIzuvDlgAutoProxy *proxy) { m_autoProxy = proxy; }

public slots:
    // Closing: the connection is turned off, then the window ends (or only
    // hides while an automation client holds the program).
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void OnInitDialog();
    void BuildMenu();
    void CreatePages();
    // Creates the pages of the table up to `index` that do not exist yet, in order.
    void CreatePagesUpTo(int index);
    void PlaceTabs();
    void TurnConnectionOff();

    // page table
    std::array<PageEntry, kPageCount + 1> m_pageTable{};
    int m_pageCount = kPageCount;
    int m_currentPage = 0;
    // Pages 0 .. m_pagesCreated-1 are created; the others follow the first
    // paint (or a request for one of them), in table order.
    int m_pagesCreated = 0;
    bool m_restQueued = false;
    QRect m_pageRect;

    // controls
    QWidget *m_client = nullptr; // the dialog's client area, below the menu bar
    DialogControls m_controls;
    QListWidget *m_interfaceList = nullptr;
    QTabBar *m_tabs = nullptr;
    QWidget *m_tabPane = nullptr;
    QMenuBar *m_menuBar = nullptr;

    // automation
    CROzIzuvDlgAutoProxy *m_autoProxy = nullptr;

    // connection state: the handle already turned off by a close, so that a
    // second close of the same window does not turn it off again
    KocHandle m_turnedOff = 0;
};
