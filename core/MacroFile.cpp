#include "core/MacroFile.h"

#include "core/Text.h"

std::optional<LoadedMacro> LoadMacroFile(const QString &path, FileOutcome *failure)
{
    // Opened without blocking and only as a regular file within the bound: a
    // FIFO, a device or a huge file picked by mistake, and remembered, must
    // not freeze this start or the next.
    FileContents contents = ReadRegularFile(path, kMaxMacroFileSize);
    if (failure)
        *failure = contents.outcome;
    if (!contents.outcome.ok())
        return std::nullopt;
    QByteArray &bytes = contents.bytes;
    LoadedMacro macro;
    if (!bytes.isEmpty())
        macro.loadedFlag = 1;
    // The macro ends at a zero byte; a tab would only be a separator, so the
    // editor shows it as the blank it means.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    bytes.replace('\t', ' ');
    // A file written on this platform ends its lines with LF alone. The editor and the run take
    // them as the line ends they are; CR LF lines stay exactly as they were.
    if (bytes.contains('\n')) {
        QByteArray lines;
        lines.reserve(bytes.size() + bytes.size() / 8);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
                lines.append('\r');
            lines.append(bytes[i]);
        }
        bytes = std::move(lines);
    }
    macro.text = FromCp1252(bytes);
    return macro;
}
