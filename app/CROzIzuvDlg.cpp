#include "app/CROzIzuvDlg.h"

#include "app/Artwork.h"
#include "app/CAboutDlg.h"
#include "app/CROzIzuvDlgAutoProxy.h"
#include "app/Version.h"
#include "resources/StringTable.h"
#include "resources/templates/Dialog102.h"
#include "ui/PageBase.h"
#include "ui/Prompts.h"

#include "pages/identification/CIdentifikationDlg.h"
#include "pages/macro/CLinAllgemDlg.h"
#include "pages/parameter/CParameterScript.h"
#include "pages/special_commands/CSonderbefehleDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The pane of the tab control below its tabs, where the pages sit.
class TabPane : public QWidget {
public:
    TabPane(QTabBar *tabs, QWidget *parent) : QWidget(parent), m_tabs(tabs) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter p(this);
        QStyleOptionTabWidgetFrame option;
        option.initFrom(this);
        option.shape = QTabBar::RoundedNorth;
        option.tabBarSize = m_tabs->sizeHint();
        option.rect = rect();
        p.drawPrimitive(QStyle::PE_FrameTabWidget, option);
    }

private:
    QTabBar *m_tabs;
};

const struct {
    int command;
    const char *text;
    uint32_t dialogId;
} kPageMenu[] = {
    {ID_PAGE_IDENTIFIKATION, "Identifikation", 129},
    {ID_PAGE_SONDERBEFEHLE, "Sonderbefehle", 130},
    {ID_PAGE_TEST_VU, "Test VU+", 131}, // no page of the table: the command does nothing
    {ID_PAGE_MAKRO, "Makro", 137},
    {ID_PAGE_PARAMETER, "Parameter", 148},
};

} // namespace

CROzIzuvDlg::CROzIzuvDlg()
{
    setWindowIcon(AppIcon());
    // The page table, in tab order. Focus controls exist once the pages are created.
    PageBase *pages[kPageCount] = {new CIdentifikationDlg(this), new CSonderbefehleDlg(this), new CLinAllgemDlg(this),
                                   new CParameterScript(this)};
    for (int i = 0; i < kPageCount; ++i)
        m_pageTable[i] = PageEntry{uint32_t(pages[i]->DialogId()), 0, pages[i], nullptr};
    m_pageCount = kPageCount;
    ConnectionHandle = 0;
    OnInitDialog();
}

CROzIzuvDlg::~CROzIzuvDlg()
{
    if (m_autoProxy)
        m_autoProxy->ForgetDialog();
    for (int i = 0; i < m_pageCount; ++i) {
        delete m_pageTable[i].page;
        m_pageTable[i].page = nullptr;
    }
}

void CROzIzuvDlg::OnInitDialog()
{
    // A fixed frame with system menu and minimise box, no maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // No accessible name of its own: a screen reader reads the window's
    // title, "ROzIzuv V2.0.0.0", as everyone else sees it.

    // The dialog's controls live in a client area of their own, so that the
    // menu bar takes its height above them, as a window menu does.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_menuBar = new QMenuBar(this);
    layout->setMenuBar(m_menuBar);
    m_client = new QWidget(this);
    layout->addWidget(m_client);

    const DialogTemplate &tmpl = Dialog102();
    m_controls = BuildDialog(m_client, tmpl);
    m_client->setFixedSize(m_client->size());
    setFont(m_client->font());
    m_interfaceList = m_controls.get<QListWidget>(IDC_INTERFACE_LIST);
    m_tabs = m_controls.get<QTabBar>(IDC_PAGE_TABS);

    // Label 1279 stands on the white band: white behind its text too, and
    // dark text on it whatever the palette's text colour (light in a dark
    // palette).
    if (auto *label = m_controls.get<QLabel>(IDC_INTERFACE_LABEL)) {
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, Qt::white);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::WindowText,
                         group == QPalette::Disabled ? QColor(Qt::gray) : QColor(Qt::black));
        label->setPalette(pal);
        label->setWordWrap(false);
    }
    for (size_t i = 0; i < tmpl.controls.size(); ++i) {
        if (tmpl.controls[i].kind != ControlKind::Bitmap)
            continue;
        auto *banner = qobject_cast<QLabel *>(m_controls.inOrder()[i]);
        banner->setPixmap(BannerPixmap(banner->size()));
        banner->setAccessibleName(QStringLiteral("ROzIzuv"));
    }
    m_tabs->setAccessibleName(QStringLiteral("Seite"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabPane = new TabPane(m_tabs, m_client);

    BuildMenu();

    const QString version = ProductVersionText();
    setWindowTitle(version.isEmpty() ? QString::fromUtf8(tmpl.caption)
                                     : QString::fromUtf8(tmpl.caption) + QStringLiteral(" V") + version);

    CreatePages();
    PlaceTabs();
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int) { ShowSelectedPage(); });
}

void CROzIzuvDlg::BuildMenu()
{
    // Menu 144.
    QMenu *pages = m_menuBar->addMenu(QStringLiteral("Seite..."));
    for (const auto &item : kPageMenu) {
        QAction *action = pages->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        connect(action, &QAction::triggered, this, [this, command = item.command] { OnCommand(command); });
    }
    // The platform's system menu carries the About entry; here it is the
    // last menu of the menu bar, "?", where German programs keep it.
    const QString about = LoadResourceString(IDS_ABOUTBOX).value_or(QString());
    if (!about.isEmpty()) {
        QMenu *help = m_menuBar->addMenu(QStringLiteral("?"));
        QAction *action = help->addAction(about);
        action->setData(int(IDM_ABOUTBOX));
        connect(action, &QAction::triggered, this, [this] { OnCommand(IDM_ABOUTBOX); });
    }
}

void CROzIzuvDlg::CreatePages()
{
    QWidget *placeholder = m_controls[IDC_PAGE_PLACEHOLDER];
    m_pageRect = placeholder->geometry();
    placeholder->hide();

    const QSignalBlocker noNotifications(m_tabs);
    for (int i = 0; i < m_pageCount; ++i) {
        QString title;
        if (const auto text = LoadResourceString(m_pageTable[i].dialogId)) {
            title = *text;
        } else {
            Prompts::Current().MessageBox(
                this,
                QStringLiteral("Fenstername wurde nicht in der String Resource eingetragen\n\n"
                               "z.B. muss IDD_IDENTIFIKATION als Dialog existieren\n"
                               "     und zusätzlich der Name in der String Resource"),
                QStringLiteral("Fehler"), PromptButtons::Ok, PromptIcon::None);
            title = QStringLiteral("Unknown");
        }
        m_tabs->insertTab(i, title);
    }
    m_tabs->setCurrentIndex(0);
    ShowSelectedPage();
}

void CROzIzuvDlg::CreatePagesUpTo(int index)
{
    // The pages read their settings as they are created, always in table
    // order; a page not yet needed waits until the window has painted.
    for (; m_pagesCreated <= index && m_pagesCreated < m_pageCount; ++m_pagesCreated) {
        PageEntry &entry = m_pageTable[m_pagesCreated];
        entry.page->Create(m_client);
        entry.page->setGeometry(m_pageRect);
        entry.focusControl = entry.page->FocusControl();
    }
}

PageEntry *CROzIzuvDlg::PageTable()
{
    CreatePagesUpTo(m_pageCount - 1);
    return m_pageTable.data();
}

void CROzIzuvDlg::PlaceTabs()
{
    // The tab control's rectangle holds the tabs at its top and the pane
    // below them; the pages lie on the pane.
    const QRect area = BaseUnitsOf(m_client->font()).toPixels(0, 53, 462, 336);
    const int tabHeight = m_tabs->sizeHint().height();
    m_tabs->setGeometry(area.left() + 2, area.top(), area.width() - 4, tabHeight);
    m_tabPane->setGeometry(area.left(), area.top() + tabHeight - 1, area.width(), area.height() - tabHeight + 1);
    m_tabPane->lower();
    m_tabPane->show();
}

void CROzIzuvDlg::ShowSelectedPage()
{
    m_currentPage = m_tabs->currentIndex();
    if (m_currentPage < 0 || m_currentPage >= m_pageCount)
        return;
    if (m_pageTable[m_currentPage].locked) {
        m_currentPage = 0;
        const QSignalBlocker noNotification(m_tabs);
        m_tabs->setCurrentIndex(0);
    }
    CreatePagesUpTo(m_currentPage);
    for (int i = 0; i < m_pagesCreated; ++i)
        if (m_pageTable[i].page && i != m_currentPage)
            m_pageTable[i].page->hide();
    const PageEntry &entry = m_pageTable[m_currentPage];
    entry.page->show();
    if (entry.focusControl)
        entry.focusControl->setFocus(Qt::OtherFocusReason);
}

void CROzIzuvDlg::SelectPageById(uint32_t dialogId)
{
    for (int i = 0; i < m_pageCount; ++i) {
        if (m_pageTable[i].dialogId == dialogId) {
            {
                const QSignalBlocker noNotification(m_tabs);
                m_tabs->setCurrentIndex(i);
            }
            ShowSelectedPage();
            return;
        }
    }
}

void CROzIzuvDlg::OnCommand(int commandId)
{
    if (commandId == IDM_ABOUTBOX) {
        ShowAboutBox();
        return;
    }
    for (const auto &item : kPageMenu) {
        if (item.command == commandId) {
            SelectPageById(item.dialogId);
            return;
        }
    }
}

void CROzIzuvDlg::ShowAboutBox()
{
    CAboutDlg about(this);
    about.exec();
}

void CROzIzuvDlg::keyPressEvent(QKeyEvent *event)
{
    // Return and Escape belong to the control that has the focus; the window
    // neither closes nor presses a default button on them.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CROzIzuvDlg::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (m_pagesCreated < m_pageCount && !m_restQueued) {
        m_restQueued = true;
        QTimer::singleShot(0, this, [this] { CreatePagesUpTo(m_pageCount - 1); });
    }
}

void CROzIzuvDlg::showEvent(QShowEvent *event)
{
    // Shown again (after an automation client kept the program alive): a
    // connection made from now on is turned off at the next close.
    m_turnedOff = 0;
    QDialog::showEvent(event);
}

void CROzIzuvDlg::TurnConnectionOff()
{
    if (ConnectionHandle == 0 || ConnectionHandle == m_turnedOff)
        return;
    // The result is of no use while closing; the field keeps its value.
    koc_CommOff(ConnectionHandle);
    m_turnedOff = ConnectionHandle;
}

void CROzIzuvDlg::reject()
{
    TurnConnectionOff();
    if (m_autoProxy) {
        // An automation client still holds the program: only hide.
        hide();
        return;
    }
    QDialog::reject();
}
