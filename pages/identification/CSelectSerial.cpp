/*
 * A modal dialog that lists the serial numbers in m_serials and records the one the user picks.
 * The constructor builds the controls from a template and connects selection changes,
 * double-clicks and the OK button to the handlers. DoModal fills the list through OnInitDialog
 * before exec, so m_serials must be set before it is called. OK stays disabled until a line is
 * selected. OnOk maps the selected row back to m_serials by index, stores that value in
 * m_selectedSerial and accepts.
 */
#include "pages/identification/CSelectSerial.h"

#include "resources/templates/Dialog162.h"

#include <QListWidget>
#include <QPushButton>

CSelectSerial::CSelectSerial(QWidget *parent) : QDialog(parent)
{
    // A modal frame with a close box and nothing else: no help button, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    m_controls = BuildDialog(this, Dialog162());
    // Fixes the window at the size the template gave it.
    setFixedSize(size());
    m_list = m_controls.get<QListWidget>(IDC_SERIAL_LIST);
    m_ok = m_controls.get<QPushButton>(IDC_SELECT_OK);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnOk(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    // Escape and the close box end the dialog through QDialog::reject: cancel, no choice.
}

int CSelectSerial::DoModal()
{
    OnInitDialog();
    return exec();
}

void CSelectSerial::OnInitDialog()
{
    m_list->clear();
    for (const uint32_t serial : m_serials)
        m_list->addItem(QString::number(serial));
    // No line starts out selected, so OK starts disabled and the user has to make a choice.
    m_list->setCurrentRow(-1);
    m_list->clearSelection();
    m_ok->setEnabled(false);
    m_list->setFocus();
}

void CSelectSerial::OnSelectionChanged()
{
    m_ok->setEnabled(!m_list->selectedItems().isEmpty());
}

void CSelectSerial::OnOk()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_list->row(selected.constFirst());
    // Rows match indexes in m_serials because the lines were added in that order; a row outside
    // the vector leaves the dialog open.
    if (row < 0 || size_t(row) >= m_serials.size())
        return;
    m_selectedSerial = m_serials[size_t(row)];
    accept();
}
