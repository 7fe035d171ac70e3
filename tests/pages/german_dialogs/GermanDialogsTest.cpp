// The Identifikation page with the real prompts after the program's start-up has
// loaded Qt's German texts: the flash-erase question's buttons and the firmware
// file dialog speak German.
#include "app/CROzIzuvApp.h"
#include "tests/pages/identification/PageFixture.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

namespace {

// Runs `act` on the modal dialog that the next action opens; true once it ran.
class WhenModal {
public:
    explicit WhenModal(std::function<void(QWidget *)> act) : m_act(std::move(act))
    {
        m_deadline = QDeadlineTimer(10000);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                m_timer.stop();
                m_ran = true;
                m_act(modal);
            } else if (m_deadline.hasExpired()) {
                m_timer.stop();
            }
        });
        m_timer.start(10);
    }
    bool Ran() const { return m_ran; }

private:
    std::function<void(QWidget *)> m_act;
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    bool m_ran = false;
};

// Another dialog than the one expected: record it and close it, so the test ends.
void CloseUnexpected(QWidget *modal)
{
    ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className();
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}

QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

class GermanDialogsTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        static const bool loaded = CROzIzuvApp::InstallQtTranslations();
        ASSERT_TRUE(loaded) << "Qt's German translations (qt6-translations-l10n) are not installed";
        Start();
        ConnectCom();
        Prompts::Install(nullptr); // the real message boxes and file dialogs
    }
};

TEST_F(GermanDialogsTest, QuestionButtonsReadJaNeinAbbrechen)
{
    QStringList buttons;
    WhenModal answer([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return CloseUnexpected(modal);
        for (auto which : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            buttons << (box->button(which) ? Plain(box->button(which)->text()) : QString());
        box->button(QMessageBox::No)->click();
    });
    Button(IDC_CLEAR_FLASH)->click();
    ASSERT_TRUE(answer.Ran());
    EXPECT_EQ(buttons, (QStringList{"Ja", "Nein", "Abbrechen"}));
    // "Nein" answered the question: nothing was erased.
    EXPECT_TRUE(fake::Get().calls.empty());
}

TEST_F(GermanDialogsTest, FileDialogIsGerman)
{
    QString open, cancel, fileName;
    WhenModal answer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return CloseUnexpected(modal);
        if (auto *box = dialog->findChild<QDialogButtonBox *>()) {
            if (QAbstractButton *b = box->button(QDialogButtonBox::Open))
                open = Plain(b->text());
            if (QAbstractButton *b = box->button(QDialogButtonBox::Cancel))
                cancel = Plain(b->text());
        }
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("fileNameLabel")))
            fileName = Plain(label->text());
        dialog->reject();
    });
    Button(IDC_FIRMWARE)->click();
    ASSERT_TRUE(answer.Ran());
    EXPECT_EQ(open, "Öffnen");
    EXPECT_EQ(cancel, "Abbrechen");
    EXPECT_EQ(fileName, "Dateiname:");
    EXPECT_TRUE(fake::Get().calls.empty());
}

} // namespace
