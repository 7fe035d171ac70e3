/*
 * Holds the firmware types in the dialog's order, and derives from them the dialog's filter text,
 * the XML target of a chosen filter and the target that a file's extension or a named option
 * selects. DescribeProgress turns each progress record from the library into the status text and
 * the clamped percent a view shows. DownloadResultCode decodes the library's result. The table's
 * order matters, because filter indexes count into it from 1, and the patterns of its XML types
 * decide which extensions reach which target.
 */
#include "core/DownloadKind.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

const FirmwareType kFirmwareTypes[kFirmwareTypeCount] = {
    {"Download", "*.ram;*.010;*.040;*.ubi;*.zbl", kBinaryDownload},
    {"XML in RAM (*.xml;*.kxh)", "*.xml;*.kxh", KOC_XML_RAM},
    {"XML in Flash (*.xml;*.kxh)", "*.xml;*.kxh", KOC_XML_FLASH},
    {"XML in Co-CPU (*.xml;*.kxc)", "*.xml;*.kxc", KOC_XML_COCPU},
    {"RAM (*.ram)", "*.ram", kBinaryDownload},
    {"ROM-AMD29F010 (*.rom; *.010) ", "*.rom;*.010", kBinaryDownload},
    {"ROM-AMD29F040 (*.040) ", "*.040", kBinaryDownload},
    {"Bootloader (*.zbi) ", "*.zbi", kBinaryDownload},
    {"WLan/Datenlogger (*.ubi)", "*.ubi", kBinaryDownload},
    {"RA-Virer Firmware (*.zbl)", "*.zbl", kBinaryDownload},
    {"Alle Dateien (*.*)", "*.*", kBinaryDownload},
};

const char *FirmwareFilterText()
{
    // The text is built on the first call and kept in a static, so the returned pointer stays
    // valid. Each type adds "label|patterns|", and the final '|' ends the list with "||", as in
    // "...Alle Dateien (*.*)|*.*||".
    static const QByteArray text = [] {
        QByteArray t;
        for (const FirmwareType &type : kFirmwareTypes)
            t += QByteArray(type.label) + '|' + type.patterns + '|';
        return t + '|';
    }();
    return text.constData();
}

int32_t XmlTargetOfFilterIndex(int filterIndex)
{
    // Index 0, negative indexes and anything above 11 count as binary. For example, 2 gives "XML
    // in RAM", which is KOC_XML_RAM, and 12 gives kBinaryDownload.
    if (filterIndex < 1 || filterIndex > int(kFirmwareTypeCount))
        return kBinaryDownload;
    return kFirmwareTypes[filterIndex - 1].xmlTarget;
}

namespace {

// The XML targets whose types list `suffix`, as a set of KOC_XML_ bits.
int32_t XmlTargetsListing(const QString &suffix)
{
    // Each type's patterns are compared whole, so the suffix "xml" looks for the entry "*.xml",
    // and "XML" matches it as well.
    const QString pattern = QStringLiteral("*.") + suffix;
    int32_t targets = 0;
    // Only XML types add bits; binary types such as "RAM (*.ram)" or "*.*" add nothing, so a
    // suffix that only they list gives 0. For example, "xml" gets the RAM and flash bits, and
    // "kxc" gets the Co-CPU bit alone.
    for (const FirmwareType &type : kFirmwareTypes)
        if (type.xmlTarget != kBinaryDownload &&
            QString::fromLatin1(type.patterns).split(QLatin1Char(';')).contains(pattern, Qt::CaseInsensitive))
            targets |= type.xmlTarget;
    return targets;
}

} // namespace

DownloadChoice ChooseDownload(const QString &fileName, const QString &xmlOption)
{
    DownloadChoice choice;
    // The option is lower-cased, so "Flash" matches. A named option decides on its own, without
    // the file name, and an unknown name leaves the target binary with UnknownTarget.
    const QString option = xmlOption.toLower();
    if (!option.isEmpty()) {
        if (option == QLatin1String("ram"))
            choice.xmlTarget = KOC_XML_RAM;
        else if (option == QLatin1String("flash"))
            choice.xmlTarget = KOC_XML_FLASH;
        else if (option == QLatin1String("cocpu") || option == QLatin1String("co-cpu"))
            choice.xmlTarget = KOC_XML_COCPU;
        else
            choice.status = DownloadChoiceStatus::UnknownTarget;
        return choice;
    }
    // The dialog matches its filters without regard to case; so does this.
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return choice;
    const int32_t targets = XmlTargetsListing(suffix);
    if (targets == 0)
        return choice;
    // `targets` is non-zero here, so this test holds only when exactly one bit is set. "kxc"
    // selects the Co-CPU, while "xml" sets two bits, needs the option, and leaves the target
    // binary.
    if ((targets & (targets - 1)) == 0)
        choice.xmlTarget = targets;
    else
        choice.status = DownloadChoiceStatus::XmlTargetNeeded;
    return choice;
}

ProgressUpdate DescribeProgress(const ProgressInfo &info)
{
    ProgressUpdate u;
    u.status = info.status;
    // hasText tells the view to replace its text. Records that leave it false keep the text
    // already shown.
    auto text = [&u](const QString &t) {
        u.hasText = true;
        u.text = t;
    };
    auto fileName = [&info] {
        // The value is read as a file-name pointer only by the two file-name statuses, and a null
        // pointer gives an empty name.
        const char *name = reinterpret_cast<const char *>(info.value);
        return name ? QFile::decodeName(name) : QString();
    };
    auto percent = [&u, &info] {
        // As the platform's progress bar does, positions outside the range are clamped.
        const intptr_t v = info.value;
        u.hasPercent = true;
        // For example, -5 shows 0, 250 shows 100 and 42 shows 42.
        u.percent = int(v < 0 ? 0 : v > 100 ? 100 : v);
    };
    switch (info.status) {
    case kProgressDownload:
        text(QStringLiteral("Download"));
        percent();
        break;
    case kProgressProgramming:
        text(QStringLiteral("Programmierung"));
        percent();
        break;
    case kProgressErase:
        // The erase percent carries no text, so the view keeps its earlier text.
        percent();
        break;
    case kProgressReset:
        text(QStringLiteral("Interface wird zurückgesetzt"));
        break;
    case kProgressFileMissing:
        text(QStringLiteral("%1 nicht gefunden").arg(fileName()));
        break;
    case kProgressProcessEvents:
        // This record brings no text and no percent; it only asks the view to keep its window
        // answering.
        u.processEvents = true;
        break;
    case kProgressEraseStart:
        text(QStringLiteral("Flash wird gelöscht"));
        break;
    case kProgressFailed:
        text(QStringLiteral("Download nicht Ok"));
        break;
    case kProgressDone:
        text(QStringLiteral("Download Ok"));
        break;
    case kProgressNoMemory:
        text(QStringLiteral("Fehler: Speichermangel"));
        break;
    case kProgressAborted:
        text(QStringLiteral("Download wurde abgebrochen"));
        break;
    case kProgressNoFlashLoader:
        text(QStringLiteral("Fehler: Flash-Ladeprogramm nicht im Interface"));
        break;
    case kProgressCrcError:
        text(QStringLiteral("Fehler: CRC-Fehler"));
        break;
    case kProgressWrongFlashType:
        text(QStringLiteral("Fehler: Falscher Flashtyp (AMD29F0x0)"));
        break;
    case kProgressSerialNumber:
        text(QStringLiteral("Seriennummer wird programmiert "));
        break;
    case kProgressFileName:
        text(QStringLiteral("Filename: ") + fileName());
        break;
    case kProgressHardwareOptions:
        text(QStringLiteral("Hardwareoptionen werden programmiert "));
        break;
    case kProgressLicence:
        text(QStringLiteral("Lizenzdatei wird programmiert "));
        break;
    default:
        // The reserved status 4 and any status not listed give an update with only `status` set.
        break;
    }
    return u;
}

int32_t DownloadResultCode(int32_t raw)
{
    // Keeps the low 16 bits as a signed number: raw 0x0001FFFF gives -1, and raw 0x00010005 gives
    // 5.
    return int16_t(uint16_t(uint32_t(raw) & 0xFFFFu));
}
