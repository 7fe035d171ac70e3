#include "core/DownloadKind.h"

#include "device/korComm2.h"

#include <QFileInfo>

int32_t XmlTargetOfFilterIndex(int filterIndex)
{
    switch (filterIndex) {
    case 2:
        return KOC_XML_RAM;
    case 3:
        return KOC_XML_FLASH;
    case 4:
        return KOC_XML_COCPU;
    default:
        return 0;
    }
}

DownloadChoice ChooseDownload(const QString &fileName, const QString &xmlOption)
{
    DownloadChoice choice;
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
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("kxc"))
        choice.xmlTarget = KOC_XML_COCPU;
    else if (suffix == QLatin1String("xml") || suffix == QLatin1String("kxh"))
        choice.status = DownloadChoiceStatus::XmlTargetNeeded;
    return choice;
}
