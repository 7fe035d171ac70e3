// The download group: firmware download and its repeat, flash erase, licence read.
#include "pages/identification/CIdentifikationDlg.h"

#include "core/Connection.h"
#include "core/DownloadKind.h"
#include "core/ResultText.h"
#include "core/SafeFile.h"
#include "core/SettingNames.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "pages/identification/UserInputBlocker.h"
#include "ui/Prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <limits>
#include <memory>
#include <new>

const char *const CIdentifikationDlg::kFirmwareFilter = FirmwareFilterText();

namespace {

// Marks a library operation of the download group as running and keeps user
// input away from every window until it returns.
class OperationScope {
public:
    explicit OperationScope(bool &running) : m_running(running) { m_running = true; }
    ~OperationScope() { m_running = false; }

private:
    bool &m_running;
    UserInputBlocker m_blocker;
};

// The library resolves the bare file name against the current directory. The
// folder of the chosen file is made current for the call only, so a repeat
// downloads the very file that was chosen, whatever another dialog or page
// did in between, and the rest of the program keeps its directory.
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const QString &folder) : m_previous(QDir::currentPath())
    {
        m_entered = QDir::setCurrent(folder);
    }
    ~CurrentDirectoryScope()
    {
        if (m_entered)
            QDir::setCurrent(m_previous);
    }
    bool Entered() const { return m_entered; }

private:
    QString m_previous;
    bool m_entered = false;
};

} // namespace

void CIdentifikationDlg::OnFirmware()
{
    if (m_operationRunning)
        return;
    if (Handle() == 0) {
        Prompts::Current().MessageBox(this, QStringLiteral("Zuerst Schnittstelle auswählen!"),
                                      QStringLiteral("Hinweis"), PromptButtons::Ok, PromptIcon::None);
        return;
    }
    FileDialogRequest request;
    request.filter = m_fileFilter;
    request.filterIndex = m_lastFileType;
    const FileDialogResult chosen = Prompts::Current().OpenFile(this, request);
    if (!chosen.accepted) {
        EnableDownloadControls(true);
        return;
    }
    const QFileInfo file(chosen.path);
    m_lastFileName = file.fileName();
    m_lastFileFolder = file.absolutePath();
    m_status = QStringLiteral("Download gestartet");
    Exchange(false);
    EnableDownloadControls(false);
    m_lastFileType = chosen.filterIndex;
    WriteSettingNumber(settings::kRoot, settings::kLastFileType, uint32_t(m_lastFileType));
    // The filter the user chose decides the kind of download, not the file's extension.
    m_lastXmlTarget = XmlTargetOfFilterIndex(m_lastFileType);
    RunDownload();
}

void CIdentifikationDlg::OnRepeatDownload()
{
    if (m_operationRunning)
        return;
    m_status = QStringLiteral("Download gestartet");
    Exchange(false);
    EnableDownloadControls(false);
    RunDownload();
}

void CIdentifikationDlg::RunDownload()
{
    int32_t code = 0;
    {
        OperationScope operation(m_operationRunning);
        CurrentDirectoryScope directory(m_lastFileFolder);
        // File names go to the library as the file system spells them. Should
        // the folder have gone, the full path lets the library report the
        // missing file rather than find another of the same name.
        const QByteArray name =
            QFile::encodeName(directory.Entered() ? m_lastFileName : QDir(m_lastFileFolder).filePath(m_lastFileName));
        code = ::RunDownload(Handle(), name, m_lastXmlTarget, *this);
    }
    m_status = QStringLiteral("Ergebnis: %1 = ").arg(code) + ResultText(code);
    Exchange(false);
    if (code == 0)
        ShowIdentification();
    EnableDownloadControls(true);
}

void CIdentifikationDlg::OnClearFlash()
{
    if (m_operationRunning)
        return;
    const PromptAnswer answer = Prompts::Current().MessageBox(
        this, QStringLiteral("Flash wird im Anwenderbereich gelöscht! \nBootloader bleibt erhalten.\n\nFortsetzen?"),
        QStringLiteral("Hinweis"), PromptButtons::YesNoCancel, PromptIcon::Warning);
    if (answer != PromptAnswer::Yes)
        return;
    EnableDownloadControls(false);
    KocResult result = 0;
    {
        OperationScope operation(m_operationRunning);
        result = RunClearUserFlash(Handle(), *this);
    }
    if (result == 0) {
        m_status = QStringLiteral("Flash gelöscht");
        Exchange(false);
        ShowIdentification();
    } else {
        // The library may fail before any progress report: without this the
        // status line would keep an older text, even "Flash gelöscht".
        m_status = QStringLiteral("Ergebnis: %1 = ").arg(result) + ResultText(result);
        Exchange(false);
    }
    EnableDownloadControls(true);
}

void CIdentifikationDlg::OnReadLicence()
{
    if (m_operationRunning)
        return;
    InterfaceInfo info{};
    if (!LibraryYes(koc_GetInterfaceInfo(Handle(), &info))) {
        m_status = QStringLiteral("Keine Verbindung zum Interface");
        Exchange(false);
        return;
    }
    const uint32_t bootloader = info.bootloaderHigh * 65536u + info.bootloaderLow;
    if (bootloader < 0x00020014u) {
        m_status = QStringLiteral("Keine Lizenzinformationen vorhanden");
        Exchange(false);
        return;
    }
    EnableDownloadControls(false);
    std::unique_ptr<char[]> buffer;
    uint32_t capacity = 0;
    uint32_t length = 0;
    bool read = false;
    {
        const KocResult r = koc_GetLicenceInformation(Handle(), &length, 0, nullptr);
        if (r != 0) {
            m_status = ResultText(r);
        } else if (length == 0) {
            m_status = QStringLiteral("Keine Lizenzinformationen vorhanden");
        } else {
            // length + 1 must not wrap to 0.
            if (length < std::numeric_limits<uint32_t>::max()) {
                capacity = length + 1;
                buffer.reset(new (std::nothrow) char[capacity]);
            }
            if (!buffer) {
                m_status = QStringLiteral("Pufferspeicher kann nicht angelegt werden");
            } else if (koc_GetLicenceInformation(Handle(), &length, capacity, buffer.get()) != 0) {
                m_status = QStringLiteral("Lizenzinformationen konnten nicht ausgelesen werden");
                buffer.reset();
            } else {
                read = true;
            }
        }
    }
    if (read) {
        // Never more than the buffer holds, whatever the second call reported.
        SaveLicence(buffer.get(), qint64(length < capacity ? length : capacity));
        buffer.reset();
    }
    Exchange(false);
    EnableDownloadControls(true);
}

void CIdentifikationDlg::SaveLicence(const char *bytes, qint64 length)
{
    FileDialogRequest request;
    request.filter = QStringLiteral("Alle Dateien (*.*)|*.*||");
    request.overwritePrompt = true;
    const FileDialogResult chosen = Prompts::Current().SaveFile(this, request);
    if (!chosen.accepted)
        return;
    // Replace the file whole or not at all: a half-written licence is worse
    // than none, and a full disk must not cost the licence saved before.
    const FileOutcome saved = WriteFileWhole(chosen.path, QByteArray::fromRawData(bytes, qsizetype(length)));
    if (!saved.ok()) {
        QString text = QStringLiteral("Die Lizenzinformationen konnten nicht in die Datei \"%1\" geschrieben werden.")
                           .arg(QDir::toNativeSeparators(chosen.path));
        if (!saved.reason.isEmpty())
            text += QStringLiteral("\n%1.").arg(saved.reason);
        if (QFileInfo::exists(chosen.path))
            text += QStringLiteral("\nDie vorhandene Datei bleibt unverändert.");
        Prompts::Current().MessageBox(this, text, QStringLiteral("Fehler"), PromptButtons::Ok, PromptIcon::Error);
    }
}

void CIdentifikationDlg::ShowProgress(const ProgressUpdate &update)
{
    if (update.hasText)
        m_status = update.text;
    if (update.hasPercent)
        m_progress->setValue(update.percent);
    // The library waits in its transfer: the window answers from here.
    if (update.processEvents)
        QCoreApplication::processEvents();
    Exchange(false);
    m_statusEdit->repaint();
}
