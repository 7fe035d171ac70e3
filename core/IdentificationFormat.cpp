/*
 * Turns an interface's identification record and its hardware options into the texts a page shows.
 * FormatIdentification fills the eleven row values and the four hardware lines: fixed-size
 * character areas go through RecordText, the two option words through FormatHardwareOptionBits,
 * and each module index through VariantName. Each function works only on its arguments, so they
 * can be called in any order.
 */
#include "core/IdentificationFormat.h"

#include "core/Text.h"

#include <cstring>

QString RecordText(const char *area, size_t size)
{
    const void *nul = std::memchr(area, 0, size);
    // When the area holds no NUL, the whole area is the text, so reading never passes its size;
    // "AB\0C" with size 4 gives two characters.
    const size_t length = nul ? size_t(static_cast<const char *>(nul) - area) : size;
    return FromCp1252(area, qsizetype(length));
}

QString FormatHardwareOptionBits(uint32_t word0, uint32_t word1)
{
    QString line;
    for (const uint32_t word : {word0, word1}) {
        // 0x1A2B is padded to "00001a2b" and gets a blank after four digits; the final toUpper
        // gives "0000 1A2B ".
        QString digits = QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
        digits.insert(4, QLatin1Char(' '));
        line += digits + QLatin1Char(' ');
    }
    return line.toUpper();
}

QString VariantName(unsigned index)
{
    if (index == 0)
        return QStringLiteral("keine Angabe");
    return QStringLiteral("Variante %1").arg(index);
}

IdentificationTexts FormatIdentification(const InterfaceInfo &info, const HardwareOptions &options)
{
    IdentificationTexts t;
    t.rows[0] = RecordText(info.firmwareName, sizeof info.firmwareName);
    t.rows[1] = QStringLiteral("FW %1.%2.%3.%4 / %5")
                    .arg(info.firmwareVersion[0])
                    .arg(info.firmwareVersion[1])
                    .arg(info.firmwareVersion[2])
                    .arg(info.firmwareVersion[3])
                    .arg((info.identifier & 0x80000000u) ? QStringLiteral("intern") : QStringLiteral("extern"));
    t.rows[2] = RecordText(info.date, sizeof info.date);
    t.rows[3] = RecordText(info.serialNumber, sizeof info.serialNumber);
    // ramSize is divided by 1024, rounding down: 65536 gives "64 kByte".
    t.rows[4] = QStringLiteral("%1 kByte").arg(info.ramSize >> 10);
    switch (info.programLocation) {
    case 1:
        t.rows[5] = QStringLiteral("im RAM");
        break;
    case 2:
        t.rows[5] = QStringLiteral("im Flash");
        break;
    case 3:
        t.rows[5] = QStringLiteral("im internen RAM");
        break;
    default:
        t.rows[5] = QStringLiteral("im ???");
        break;
    }
    t.rows[6] = (info.flags & 1u) ? QStringLiteral("aktiv") : QStringLiteral("nicht aktiv");
    // A high part of 2 and a low part of 5 give 0x00020005.
    const uint32_t bootloader = info.bootloaderHigh * 65536u + info.bootloaderLow;
    t.rows[7] = QStringLiteral("0x%1").arg(bootloader, 8, 16, QLatin1Char('0'));
    t.rows[8] = RecordText(info.exceptionText, sizeof info.exceptionText);
    switch (info.flashType) {
    case 0:
        t.rows[9] = QStringLiteral("Unknown ID: [0x%1]").arg(info.flashChipId, 2, 16, QLatin1Char('0'));
        break;
    case 1:
        t.rows[9] = QStringLiteral("29F010");
        break;
    case 2:
        t.rows[9] = QStringLiteral("29F040");
        break;
    default:
        t.rows[9].clear();
        break;
    }
    // The full identifier, top bit included, in decimal.
    t.rows[10] = QString::number(info.identifier);

    t.hardwareLines[0] = FormatHardwareOptionBits(options.optionBits[0], options.optionBits[1]);
    t.hardwareLines[1] = VariantName(options.interfaceVariant);
    t.hardwareLines[2] = VariantName(options.addOnModule);
    t.hardwareLines[3] = VariantName(options.adapterModule);
    return t;
}
