// CSelectSerial.h - "Select Serial": the user picks one of the serial numbers a scan found.
#pragma once

#include "resources/DialogTemplate.h"

#include <QDialog>
#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

class CSelectSerial : public QDialog {
    Q_OBJECT
public:
    explicit CSelectSerial(QWidget *parent = nullptr);

    // Fills the list from m_serials and shows the dialog modally; QDialog::Accepted after OK.
    int DoModal();

    // The steps of the dialog, public so that a caller (or a test) can drive it.
    void OnInitDialog();
    void OnSelectionChanged();
    void OnOk(); // OK button and double-click on a line

    QListWidget *List() const { return m_list; }
    QPushButton *OkButton() const { return m_ok; }

    std::vector<uint32_t> m_serials; // to offer, in scan order; copied in before DoModal
    uint32_t m_selectedSerial = 0;   // 0 until OK

private:
    DialogControls m_controls;
    QListWidget *m_list = nullptr; // 1175
    QPushButton *m_ok = nullptr;   // 1
};
