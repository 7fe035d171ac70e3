// DownloadKind.h - which download a firmware file gets: binary, or XML to one of three targets.
//
// The page decides by the file-type filter the user picked; a command line has only the file's
// name and an option, so it decides by the extension, as the filters group them.
#pragma once

#include <QString>
#include <cstdint>

// The XML target of a filter of the page's firmware dialog (1-based index as the dialog counts):
// KOC_XML_RAM, KOC_XML_FLASH, KOC_XML_COCPU, or 0 for a binary download.
int32_t XmlTargetOfFilterIndex(int filterIndex);

enum class DownloadChoiceStatus {
    Ok,
    XmlTargetNeeded, // *.xml and *.kxh go to RAM or to flash: only the technician can say which
    UnknownTarget,   // the named target is none of ram, flash, cocpu
};

struct DownloadChoice {
    DownloadChoiceStatus status = DownloadChoiceStatus::Ok;
    int32_t xmlTarget = 0; // 0: binary
};

// `xmlOption` is the target a technician named ("ram", "flash", "cocpu"; empty: none). Without
// it, *.kxc goes to the Co-CPU, *.xml and *.kxh need the option, everything else is binary.
DownloadChoice ChooseDownload(const QString &fileName, const QString &xmlOption);
