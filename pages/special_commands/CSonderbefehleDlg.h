// CSonderbefehleDlg.h - the "Sonderbefehle" page: eight send lines sent as
// short or long blocks, eight special commands, and the reply of the last
// exchange as hex bytes and as characters with its time in milliseconds.
#pragma once

#include "device/korComm2.h"
#include "resources/templates/Dialog130.h"
#include "ui/PageBase.h"

#include <QString>

class QElapsedTimer;
class QLineEdit;
class QListWidget;
class QPushButton;
class SimpleCombo;

class CSonderbefehleDlg : public PageBase {
    Q_OBJECT
public:
    explicit CSonderbefehleDlg(PageHost *host) : PageBase(host) { }
    int DialogId() const override { return 130; }
    QWidget *FocusControl() override;

    // Sends `text` as one block; 0 when nothing was sent, else koc_Send's result.
    KocResult SendLine(const QString &text, bool longBlock);

    // Shown in the upper list instead of sending a short block whose count
    // would not fit its count byte.
    static const QString kShortBlockTooLong;
    // Shown in the upper list when a module file fails mid-way; the rest of
    // the module is not sent and no block is marked last.
    static const QString kModuleReadFailed;

protected:
    const DialogTemplate &Template() const override;
    void OnInitDialog() override;
    // Return and Escape end here: they never reach the main window's dialog
    // handling, so they neither close nor hide the page.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Pull (controls into fields) or push (fields into controls).
    void ExchangeData(bool pull);

    void OnSendButton(int line, bool longBlock);
    void OnRunSpecialCommand();
    // Index 7: returns with the start time reset to the transfer, if any.
    void DownloadModule(QElapsedTimer &started);

    void ClearReplyLists();
    void AddRow(QListWidget *list, const QString &text);
    void AddReplyRows(const QString &hex, const QString &chars);
    void ShowReply(KocResult result, const ReplyRecord &reply, QString *charsOverride = nullptr);
    // The other list follows a row chosen in one of them.
    void CoupleSelection(QListWidget *to, int row);

    // fields bound to controls
    QString m_line[kSendLineCount];
    QString m_selectedCommand;
    QString m_timeText;

    // controls
    QLineEdit *m_lineEdit[kSendLineCount] = {};
    QListWidget *m_replyHex = nullptr;
    QListWidget *m_replyChars = nullptr;
    QLineEdit *m_time = nullptr;
    SimpleCombo *m_specialCommands = nullptr;
    QPushButton *m_runSpecialCommand = nullptr;

    bool m_exchanging = false;
};
