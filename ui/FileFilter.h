// FileFilter.h - the Windows file-dialog filter list in Qt's form.
#pragma once

#include <QString>
#include <QStringList>

struct FilterEntry {
    QString description;  // as shown, e.g. "XML in RAM (*.xml;*.kxh)"
    QStringList patterns; // e.g. {"*.xml", "*.kxh"}
};

// "Text|*.TXT|Alle Dateien (*.*)|*.*||" -> its entries, in order.
QList<FilterEntry> ParseWindowsFilter(const QString &filter);
// One Qt name filter per entry. Patterns are made case-blind ("*.TXT" finds
// "macro.txt"), as the Windows dialog matches them.
QStringList ToQtNameFilters(const QList<FilterEntry> &entries);
// "*.TXT" -> "*.[tT][xX][tT]".
QString CaseBlindPattern(const QString &pattern);
