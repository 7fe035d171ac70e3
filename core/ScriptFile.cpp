#include "ScriptFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

std::optional<QByteArray> ReadScriptFile(const QString &path)
{
    // A directory or a FIFO would fail late or block the page: only plain files load.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;

    QByteArray buffer(kScriptLoadBuffer, '\0');
    // One byte short of the buffer: the text always ends inside it.
    if (file.read(buffer.data(), kScriptLoadBuffer - 1) < 0)
        return std::nullopt;
    buffer.truncate(qstrnlen(buffer.constData(), kScriptLoadBuffer));
    return buffer;
}

bool WriteScriptFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
