#include "MacroFile.h"

#include "Text.h"

#include <QFile>

std::optional<LoadedMacro> LoadMacroFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    LoadedMacro macro;
    if (!bytes.isEmpty())
        macro.loadedFlag = 1;
    // The macro ends at a zero byte; a tab would only be a separator, so the
    // editor shows it as the blank it means.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    bytes.replace('\t', ' ');
    macro.text = FromCp1252(bytes);
    return macro;
}
