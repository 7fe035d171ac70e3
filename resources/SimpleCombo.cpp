/*
 * Stacks an edit over an always-visible list in a zero-margin vertical layout, with the list
 * taking the spare height, and keeps the two in step. Choosing a row copies its text into the
 * edit, and typing clears the row.
 */
#include "resources/SimpleCombo.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

SimpleCombo::SimpleCombo(QWidget *parent) : QWidget(parent), m_edit(new QLineEdit(this)), m_list(new QListWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_edit);
    layout->addWidget(m_list, 1);
    // Focus given to the combo goes to the edit.
    setFocusProxy(m_edit);
    // Fires for both user and programmatic row changes, including SetCurrentIndex; at row -1 the
    // edit text is kept and selectionChanged(-1) is still emitted.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            m_edit->setText(m_list->item(row)->text());
        emit selectionChanged(row);
    });
    // Typing names no line: the selection goes, so what is run is never a
    // line other than the text the edit shows.
    connect(m_edit, &QLineEdit::textEdited, this, [this] {
        // textEdited fires only on user input, so the setText above does not loop back here;
        // clearing the row emits selectionChanged(-1) through the first connection.
        if (m_list->currentRow() >= 0)
            m_list->setCurrentRow(-1);
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { emit itemDoubleClicked(m_list->row(item)); });
}

void SimpleCombo::AddItem(const QString &text)
{
    m_list->addItem(text);
}
int SimpleCombo::Count() const
{
    return m_list->count();
}
QString SimpleCombo::ItemText(int index) const
{
    const QListWidgetItem *item = m_list->item(index);
    // An out-of-range index gives an empty string.
    return item ? item->text() : QString();
}
QString SimpleCombo::text() const
{
    return m_edit->text();
}
void SimpleCombo::setText(const QString &text)
{
    m_edit->setText(text);
}
int SimpleCombo::CurrentIndex() const
{
    return m_list->currentRow();
}
void SimpleCombo::SetCurrentIndex(int index)
{
    m_list->setCurrentRow(index);
}
