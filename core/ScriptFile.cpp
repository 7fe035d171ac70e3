#include "core/ScriptFile.h"

#include "core/Text.h"

ScriptLoad ReadScriptFile(const QString &path)
{
    ScriptLoad load;
    FileContents contents = ReadRegularFile(path, kMaxScriptFileSize);
    load.outcome = contents.outcome;
    if (!load.outcome.ok())
        return load;
    load.bytes = std::move(contents.bytes);
    const qsizetype before = load.bytes.size();
    load.bytes.replace(QByteArrayView("\0", 1), QByteArrayView());
    load.droppedZeros = before - load.bytes.size();
    return load;
}

FileOutcome WriteScriptFile(const QString &path, const QByteArray &bytes)
{
    return WriteFileWhole(path, bytes);
}

QString CharactersWithoutCp1252Byte(const QString &text)
{
    QString missing;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            continue; // the common case, one byte each
        // A character outside the basic plane is a surrogate pair: one character, two units.
        const qsizetype length =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const QString character = text.mid(i, length);
        i += length - 1;
        if (missing.contains(character))
            continue;
        if (length == 2 || ToCp1252(character) == "?")
            missing.append(character);
    }
    return missing;
}

bool ScriptHasCommand(const QByteArray &bytes)
{
    // A line whose first character other than a blank, a tab or a CR is not '#' holds a command
    // word (or a wrong one, which the run then reports by its line).
    bool lineStart = true;
    for (const char c : bytes) {
        if (c == '\n') {
            lineStart = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            continue;
        } else if (lineStart) {
            if (c != '#')
                return true;
            lineStart = false;
        }
    }
    return false;
}
