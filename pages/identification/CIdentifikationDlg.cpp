#include "pages/identification/CIdentifikationDlg.h"

#include "core/Connection.h"
#include "core/DownloadKind.h"
#include "core/IdentificationFormat.h"
#include "core/ResultText.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "resources/templates/Dialog129.h"
#include "ui/Prompts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <limits>

namespace {

constexpr int kFirstComPort = 3; // index of "COM1" in the interface choice

// The connection texts are written as typed, however long; they come back whole.
QString ReadText(const char *name)
{
    return FromCp1252(QByteArray::fromStdString(ReadSettingTextWhole(settings::kRoot, name, "")));
}

void WriteText(const char *name, const QString &text)
{
    WriteSettingText(settings::kRoot, name, ToCp1252(text).constData());
}

// atol's rules in 64 bits: a time-out beyond 32 bits is told apart from the
// wrapped number it would otherwise become.
int64_t AtolWide(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || (text[i].unicode() >= 9 && text[i].unicode() <= 13)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    int64_t value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        value = qMin<int64_t>(value * 10 + (text[i].unicode() - '0'), int64_t(1) << 40);
    return negative ? -value : value;
}

} // namespace

const QString CIdentifikationDlg::kIdentificationFailedText = QStringLiteral("Identifikation nicht lesbar");
const QString CIdentifikationDlg::kNoConnectionText = QStringLiteral("Keine Verbindung");

CIdentifikationDlg::CIdentifikationDlg(PageHost *host) : PageBase(host)
{
}

CIdentifikationDlg::~CIdentifikationDlg()
{
    ForgetScannedDevices();
}

const DialogTemplate &CIdentifikationDlg::Template() const
{
    return Dialog129();
}

QWidget *CIdentifikationDlg::FocusControl()
{
    return m_interface;
}

void CIdentifikationDlg::OnInitDialog()
{
    m_interface = m_controls.get<QComboBox>(IDC_INTERFACE);
    m_reinit = m_controls.get<QPushButton>(IDC_REINIT);
    m_serialEdit = m_controls.get<QLineEdit>(IDC_SERIAL);
    m_timeoutEdit = m_controls.get<QLineEdit>(IDC_TIMEOUT);
    m_serverEdit = m_controls.get<QLineEdit>(IDC_SERVER);
    m_portEdit = m_controls.get<QLineEdit>(IDC_PORT);
    m_firmware = m_controls.get<QPushButton>(IDC_FIRMWARE);
    m_repeat = m_controls.get<QPushButton>(IDC_REPEAT);
    m_clearFlash = m_controls.get<QPushButton>(IDC_CLEAR_FLASH);
    m_licence = m_controls.get<QPushButton>(IDC_LICENCE);
    m_progress = m_controls.get<QProgressBar>(IDC_PROGRESS);
    m_statusEdit = m_controls.get<QLineEdit>(IDC_STATUS);
    m_hardwareList = m_controls.get<QListWidget>(IDC_HW_OPTIONS);
    // The label edits read as labels: no field background of their own.
    for (int row = 0; row <= kIdentRows; ++row) {
        QWidget *label = m_controls[row < kIdentRows ? IDC_ROW_LABEL[row] : IDC_HW_LABELS];
        QPalette palette = label->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        label->setPalette(palette);
        label->setFocusPolicy(Qt::NoFocus); // the tab key goes from value to value
    }
    // The four label lines stand level with the four lines of the list beside them.
    auto *hardwareLabels = m_controls.get<QPlainTextEdit>(IDC_HW_LABELS);
    hardwareLabels->viewport()->setPalette(hardwareLabels->palette());
    hardwareLabels->document()->setDocumentMargin(m_hardwareList->frameWidth() + 1);
    // The list takes its name from the first of the four label lines beside it.
    m_hardwareList->setAccessibleName(QStringLiteral("Hardwareoptionen:"));
    m_controls[IDC_HW_LABELS]->setAccessibleName(QStringLiteral("Hardwareoptionen:"));

    // A selection the user makes (not one the program makes) starts a connection.
    connect(m_interface, &QComboBox::activated, this, [this] { OnInterfaceChanged(); });
    connect(m_reinit, &QPushButton::clicked, this, [this] { ApplyTimeoutAndReconnect(); });
    connect(m_serialEdit, &QLineEdit::textChanged, this, [this] { OnSerialChanged(); });
    connect(m_timeoutEdit, &QLineEdit::textChanged, this, [this] { OnTimeoutChanged(); });
    connect(m_firmware, &QPushButton::clicked, this, [this] { OnFirmware(); });
    connect(m_repeat, &QPushButton::clicked, this, [this] { OnRepeatDownload(); });
    connect(m_clearFlash, &QPushButton::clicked, this, [this] { OnClearFlash(); });
    connect(m_licence, &QPushButton::clicked, this, [this] { OnReadLicence(); });

    SetHandle(0);
    for (int row = 0; row < kIdentificationRowCount; ++row)
        m_rowLabels[row] = QString::fromUtf8(kIdentificationRows[row].label);
    m_hardwareLabels = QString::fromUtf8(kHardwareLineLabelsText);
    m_status = QStringLiteral("Status");

    m_server = ReadText(settings::kTcpServer);
    m_tcpPort = ReadText(settings::kTcpPort);
    m_timeout = ReadText(settings::kTimeout);
    m_lastFileType = int32_t(ReadSettingNumber(settings::kRoot, settings::kLastFileType, 0));

    Exchange(false);
    EnableDownloadControls(false);
    m_interface->setCurrentIndex(0);
    m_progress->setRange(0, 100);
    m_host->InterfaceListBox()->addItem(m_interface->itemText(0));
    m_interface->setFocus();
}

void CIdentifikationDlg::Exchange(bool pull)
{
    const bool wasExchanging = m_exchanging;
    m_exchanging = true;
    auto lineEdit = [this](int id) { return m_controls.get<QLineEdit>(id); };
    auto *hardwareLabels = m_controls.get<QPlainTextEdit>(IDC_HW_LABELS);
    if (pull) {
        for (int row = 0; row < kIdentRows; ++row) {
            m_rowLabels[row] = lineEdit(IDC_ROW_LABEL[row])->text();
            m_rowValues[row] = lineEdit(IDC_ROW_VALUE[row])->text();
        }
        // The widget holds LF line ends; the field keeps the platform's CR LF.
        m_hardwareLabels = hardwareLabels->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        m_tcpPort = m_portEdit->text();
        m_server = m_serverEdit->text();
        m_timeout = m_timeoutEdit->text();
        m_status = m_statusEdit->text();
    } else {
        auto set = [](QLineEdit *edit, const QString &text) {
            if (edit->text() != text) {
                edit->setText(text);
                edit->setCursorPosition(0); // a text set by the program shows its start
            }
        };
        for (int row = 0; row < kIdentRows; ++row) {
            set(lineEdit(IDC_ROW_LABEL[row]), m_rowLabels[row]);
            set(lineEdit(IDC_ROW_VALUE[row]), m_rowValues[row]);
        }
        const QString labels = QString(m_hardwareLabels).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (hardwareLabels->toPlainText() != labels)
            hardwareLabels->setPlainText(labels);
        set(m_portEdit, m_tcpPort);
        set(m_serverEdit, m_server);
        set(m_timeoutEdit, m_timeout);
        set(m_statusEdit, m_status);
    }
    m_exchanging = wasExchanging;
}

QString CIdentifikationDlg::SerialText() const
{
    return m_serialEdit->text();
}

void CIdentifikationDlg::SetSerialText(const QString &text)
{
    // Every change the program makes to the serial text re-evaluates 1012,
    // also when the text stays the same.
    if (m_serialEdit->text() == text)
        OnSerialChanged();
    else
        m_serialEdit->setText(text);
}

int CIdentifikationDlg::SelectedInterface() const
{
    return m_interface->currentIndex();
}

void CIdentifikationDlg::SetInterfaceListLine(const QString &line)
{
    QListWidget *list = m_host->InterfaceListBox();
    list->clear();
    list->addItem(line);
}

void CIdentifikationDlg::PushAndRepaintStatus()
{
    Exchange(false);
    // The next library call blocks the user-interface thread: show the text now.
    m_statusEdit->repaint();
}

void CIdentifikationDlg::ClearIdentification()
{
    for (QString &value : m_rowValues)
        value.clear();
    m_hardwareList->clear();
    Exchange(false);
}

void CIdentifikationDlg::EnableDownloadControls(bool on)
{
    m_reinit->setEnabled(on);
    m_firmware->setEnabled(on);
    m_repeat->setEnabled(on && !m_lastFileName.isEmpty());
    m_clearFlash->setEnabled(on);
    m_licence->setEnabled(on);
    if (on)
        m_progress->setValue(0);
}

void CIdentifikationDlg::OnTimeoutChanged()
{
    if (m_exchanging)
        return;
    Exchange(true);
}

void CIdentifikationDlg::OnSerialChanged()
{
    m_reinit->setEnabled(!SerialText().isEmpty() && SelectedInterface() > 0);
}

void CIdentifikationDlg::OnInterfaceChanged()
{
    if (m_operationRunning)
        return;
    const int i = SelectedInterface();
    Exchange(true);
    ClearIdentification();
    CloseConnection();
    EnableDownloadControls(false);
    if (i == 1) {
        ScanUsb();
        Connect();
    } else if (i == 2) {
        const KocResult probe = ScanTcp();
        if (probe != 0) {
            // The server in the edits cannot be reached: that, not a missing
            // serial number, is what the technician has to fix. Short enough
            // for the status line to show it whole.
            m_status = QStringLiteral("Server: ") + ResultText(probe);
            Exchange(false);
            return;
        }
        Connect();
    } else if (i >= kFirstComPort && i <= kFirstComPort + 7) {
        ForgetScannedDevices();
        SetSerialText(QString());
        Connect();
    } else {
        // "Ausgeschaltet": the interface list box keeps the line it had.
        SetSerialText(QString());
        ClearIdentification();
        Exchange(true);
    }
}

void CIdentifikationDlg::ApplyTimeoutAndReconnect()
{
    if (m_operationRunning)
        return;
    const int64_t t = AtolWide(m_timeout);
    EnableDownloadControls(false);
    const bool wasConnected = Handle() != 0;
    if (wasConnected)
        ApplyTimeout(t);
    if (SerialText().isEmpty()) {
        Prompts::Current().MessageBox(this, QStringLiteral("Serial must contain a valid serial number!"), kAppTitle,
                                      PromptButtons::Ok, PromptIcon::None);
        // The connection stays open: its buttons stay usable.
        if (Handle() != 0)
            EnableDownloadControls(true);
        OnSerialChanged();
        return;
    }
    Connect();
    // Without a connection before, the time-out typed goes to the new one.
    if (!wasConnected && Handle() != 0)
        ApplyTimeout(t);
}

void CIdentifikationDlg::ApplyTimeout(int64_t typed)
{
    // "" and "1" stand for the default of 500 ms; any other number goes to
    // the library whole, and a number it refuses is said so, never replaced.
    const int64_t ms = typed <= 1 ? 500 : typed;
    QString reason;
    if (ms > std::numeric_limits<int32_t>::max()) {
        reason = QStringLiteral("Wert zu groß");
    } else {
        const KocResult r = koc_SetSerialTimeout(Handle(), int32_t(ms));
        if (r != 0)
            reason = ResultText(r);
    }
    if (!reason.isEmpty())
        Prompts::Current().MessageBox(
            this, QStringLiteral("Der Timeout von %1 ms wurde nicht übernommen: %2").arg(ms).arg(reason),
            QStringLiteral("Hinweis"), PromptButtons::Ok, PromptIcon::Warning);
}

void CIdentifikationDlg::CloseConnection()
{
    if (Handle() != 0) {
        koc_CommOff(Handle());
        SetHandle(0);
    }
}

void CIdentifikationDlg::Connect()
{
    const int i = SelectedInterface();
    const QString s = SerialText();
    if (i < kFirstComPort && s.isEmpty()) {
        Prompts::Current().MessageBox(this, QStringLiteral("Serial must contain a valid serial number!"), kAppTitle,
                                      PromptButtons::Ok, PromptIcon::None);
        return;
    }
    QByteArray server; // the record's server text: it must outlive the call
    const ConnectionRecord record = PrepareConnection(i, uint32_t(Atol32(s)), &server);
    const ConnectOutcome outcome = OpenConnection(record);
    if (outcome.ok())
        ShowConnected(outcome.handle, i, s);
    else
        ShowConnectFailure(outcome.result);
}

ConnectionRecord CIdentifikationDlg::PrepareConnection(int choice, uint32_t serialNumber, QByteArray *server)
{
    Exchange(true);
    ClearIdentification();
    CloseConnection();
    EnableDownloadControls(false);
    {
        SettingsWriteBatch batch;
        WriteText(settings::kTcpServer, m_server);
        WriteText(settings::kTcpPort, m_tcpPort);
        WriteText(settings::kTimeout, m_timeout);
    }
    SetInterfaceListLine(m_interface->itemText(choice));

    *server = ToCp1252(m_server);
    ConnectionRecord record{};
    if (const std::optional<ConnectionRecord> scanned = FindScannedDevice(serialNumber))
        record = *scanned;
    else if (choice == 1)
        record = UsbRecord(serialNumber);
    else if (choice == 2)
        record = TcpRecord(server->constData(), uint32_t(Atol32(m_tcpPort)));
    else
        record = SerialRecord(uint32_t(choice - kFirstComPort), serialNumber);
    PushAndRepaintStatus();
    return record;
}

void CIdentifikationDlg::ShowConnectFailure(KocResult r)
{
    Exchange(false);
    m_status = QStringLiteral("Fehler beim Verbindungsaufbau (kode: %1)").arg(r);
    // A COM port that the ports file refuses: which line, and why, is what the technician must fix.
    const int choice = SelectedInterface();
    if (choice >= kFirstComPort && choice <= kFirstComPort + 7) {
        const QString detail = LastFailureDetail().text;
        const qsizetype at = detail.indexOf(QLatin1String("ports file "));
        if (at >= 0)
            m_status += QStringLiteral(": ") + detail.mid(at);
    }
    const QString explanation = TcpFailureExplanation(r);
    if (!explanation.isEmpty())
        Prompts::Current().MessageBox(this, explanation, QString::fromUtf8(kTcpFailureCaption), PromptButtons::Ok,
                                      PromptIcon::None);
    SetHandle(0);
    ClearIdentification();
    SetInterfaceListLine(m_interface->itemText(0));
    m_reinit->setEnabled(false);
    ClearIdentification();
    ShowIdentification();
}

void CIdentifikationDlg::ShowConnected(KocHandle h, int choice, const QString &typedSerial)
{
    m_status = QStringLiteral("Verbindung hergestellt");
    Exchange(false);
    EnableDownloadControls(true);
    SetHandle(h);
    ClearIdentification();
    const bool identified = ShowIdentification();
    EnableDownloadControls(true);
    koc_SetUserArrayOverwriteMode(kUserArrayOverwriteMode);
    // An interface that does not tell who it is has no serial number to take
    // or to compare; the connection stays open for a download that repairs it.
    if (!identified)
        return;

    const QString shownSerial = m_controls.get<QLineEdit>(IDC_SERIAL_NUMBER_VALUE)->text();
    if (choice >= kFirstComPort)
        SetSerialText(shownSerial);
    if (choice < kFirstComPort && uint32_t(Atol32(shownSerial)) != uint32_t(Atol32(typedSerial))) {
        const QString question = QStringLiteral("Es gibt kein Schnittstelle mit der angegebenen Seriennummer (") +
            typedSerial + QStringLiteral(")! \nEine Schnittstelle mit der Seriennummer ") + shownSerial +
            QStringLiteral(" wurde gefunden, wollen Sie es hinzufügen?");
        const PromptAnswer answer =
            Prompts::Current().MessageBox(this, question, QString(), PromptButtons::YesNo, PromptIcon::None);
        if (answer == PromptAnswer::Yes) {
            SetSerialText(shownSerial);
        } else {
            CloseConnection();
            SetInterfaceListLine(m_interface->itemText(0));
            m_status = kNoConnectionText;
            ClearIdentification();
            ShowIdentification();
            EnableDownloadControls(false);
        }
    }
}

bool CIdentifikationDlg::ShowIdentification()
{
    if (Handle() == 0)
        return false;
    m_info = InterfaceInfo{};
    m_fileFilter = QString::fromUtf8(kFirmwareFilter);
    if (!LibraryYes(koc_GetInterfaceInfo(Handle(), &m_info))) {
        // A zeroed record is no identification: empty rows, and the status
        // line says so after what it said before.
        for (QString &value : m_rowValues)
            value.clear();
        m_hardwareList->clear();
        m_status += QStringLiteral(" - ") + kIdentificationFailedText;
        Exchange(false);
        return false;
    }
    // The hardware options come from the interface itself; a record it does
    // not deliver stays all zero.
    HardwareOptions options{};
    koc_GetHardwareOptions(Handle(), KOC_HARDWARE_OPTION_WORDS, reinterpret_cast<uint32_t *>(&options));
    const IdentificationTexts texts = FormatIdentification(m_info, options);
    for (int row = 0; row < kIdentRows; ++row)
        m_rowValues[row] = texts.rows[size_t(row)];
    m_hardwareList->clear();
    for (const QString &line : texts.hardwareLines)
        m_hardwareList->addItem(line);
    Exchange(false);
    return true;
}
