// DownloadKind.h - the download, once for every front: which kind a firmware file gets (binary, or
// XML to one of three targets) from one table of firmware types that also gives the file dialog its
// filter text, the progress statuses the library reports and their texts, and the result's decoding.
//
// The page decides the kind by the file-type filter the user picked; a command line has only the
// file's name and an option, so it decides by the extension, as the same filters group them.
#pragma once

#include "device/korComm2.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// A binary download: the file goes to the interface as it is.
inline constexpr int32_t kBinaryDownload = 0;

// One file type of the firmware dialog, in the dialog's order.
struct FirmwareType {
    const char *label;    // as the dialog lists it
    const char *patterns; // "*.xml;*.kxh"
    int32_t xmlTarget;    // KOC_XML_RAM, KOC_XML_FLASH, KOC_XML_COCPU, or kBinaryDownload
};
inline constexpr std::size_t kFirmwareTypeCount = 11;
extern const FirmwareType kFirmwareTypes[kFirmwareTypeCount];

// The firmware dialog's filter list in the file dialog's form ("label|patterns|...||").
const char *FirmwareFilterText();

// The XML target of a filter of the firmware dialog (1-based index as the dialog counts):
// KOC_XML_RAM, KOC_XML_FLASH, KOC_XML_COCPU, or kBinaryDownload.
int32_t XmlTargetOfFilterIndex(int filterIndex);

enum class DownloadChoiceStatus {
    Ok,
    XmlTargetNeeded, // *.xml and *.kxh go to RAM or to flash: only the technician can say which
    UnknownTarget,   // the named target is none of ram, flash, cocpu
};

struct DownloadChoice {
    DownloadChoiceStatus status = DownloadChoiceStatus::Ok;
    int32_t xmlTarget = kBinaryDownload;
};

// `xmlOption` is the target a technician named ("ram", "flash", "cocpu"; empty: none). Without it,
// an extension that only XML types of one target list goes there (*.kxc to the Co-CPU), one that
// XML types of several targets list needs the option (*.xml, *.kxh), everything else is binary.
DownloadChoice ChooseDownload(const QString &fileName, const QString &xmlOption);

// What the library reports through the progress callback (ProgressInfo::status).
enum ProgressStatus : int32_t {
    // the library's names where its header has them, the rest as the library numbers them
    kProgressDownload = KOC_PROGRESS_DOWNLOAD,            // value: download percent
    kProgressProgramming = KOC_PROGRESS_PROGRAMMING,      // value: programming percent
    kProgressErase = KOC_PROGRESS_ERASE,                  // value: erase percent
    kProgressReserved = 4,                                // nothing to show
    kProgressReset = 5,                                   // the interface is being reset
    kProgressFileMissing = KOC_PROGRESS_FILE_MISSING,     // value: the file name
    kProgressProcessEvents = KOC_PROGRESS_PROCESS_EVENTS, // at least every 50 ms: a window keeps answering
    kProgressEraseStart = KOC_PROGRESS_ERASE_START,       // the flash is being erased
    kProgressFailed = KOC_PROGRESS_FAILED,                // the download ended badly
    kProgressDone = KOC_PROGRESS_DONE,                    // the download ended well
    kProgressNoMemory = 11,                               // the interface ran out of memory
    kProgressAborted = 12,                                // the download was cancelled
    kProgressNoFlashLoader = 13,                          // the interface has no flash loader
    kProgressCrcError = 14,                               // the file's CRC did not match
    kProgressWrongFlashType = 15,                         // the image is for another flash chip
    kProgressSerialNumber = 16,                           // the serial number is being programmed
    kProgressFileName = KOC_PROGRESS_FILE_NAME,           // value: the file name
    kProgressHardwareOptions = 18,
    kProgressLicence = 19,
};

// What one progress record changes on a view: the status text, the percent, or neither.
struct ProgressUpdate {
    int32_t status = 0;
    bool hasText = false;
    QString text;
    bool hasPercent = false;
    int percent = 0; // 0..100; the library's value clamped, as a progress bar clamps it
    bool processEvents = false;
};
ProgressUpdate DescribeProgress(const ProgressInfo &info);

// A front that shows a running download or flash erase.
class DownloadView {
public:
    virtual ~DownloadView() = default;
    // One progress record; the view returns at once (the library waits for it).
    virtual void ShowProgress(const ProgressUpdate &update) = 0;
};

// The download's result: the library reports it in the low 16 bits, as a signed number.
int32_t DownloadResultCode(int32_t raw);

// Downloads `fileName` (the file system's bytes) as binary or as XML to `xmlTarget`; the decoded
// result code.
int32_t RunDownload(KocHandle handle, const QByteArray &fileName, int32_t xmlTarget, DownloadView &view);
// Erases the user flash (the bootloader stays).
KocResult RunClearUserFlash(KocHandle handle, DownloadView &view);
