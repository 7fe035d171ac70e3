// SimpleCombo.h - a combo box of the "simple" kind: an edit field over a
// list that is always visible, unsorted. Typing in the edit clears the list's
// selection; choosing a line copies its text into the edit.
#pragma once

#include <QWidget>

class QLineEdit;
class QListWidget;

class SimpleCombo : public QWidget {
    Q_OBJECT
public:
    explicit SimpleCombo(QWidget *parent = nullptr);

    void AddItem(const QString &text);
    int Count() const;
    QString ItemText(int index) const;

    QString text() const;
    void setText(const QString &text);
    int CurrentIndex() const;        // -1: no line selected
    void SetCurrentIndex(int index); // also copies the line into the edit

    QLineEdit *Edit() const { return m_edit; }
    QListWidget *List() const { return m_list; }

signals:
    void selectionChanged(int index);
    void itemDoubleClicked(int index);

private:
    QLineEdit *m_edit;
    QListWidget *m_list;
};
