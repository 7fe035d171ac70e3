#include "ui/FileFilter.h"

QList<FilterEntry> ParseWindowsFilter(const QString &filter)
{
    QList<FilterEntry> entries;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            break; // "||" ends the list
        FilterEntry entry;
        entry.description = parts[i];
        for (const QString &p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            entry.patterns << p.trimmed();
        entries << entry;
    }
    return entries;
}

QString CaseBlindPattern(const QString &pattern)
{
    QString out;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

QStringList ToQtNameFilters(const QList<FilterEntry> &entries)
{
    QStringList filters;
    for (const FilterEntry &e : entries) {
        QStringList blind;
        for (const QString &p : e.patterns) {
            // "*.*" is every file on the platform the filters come from, also
            // one without a dot in its name; here that is "*".
            blind << (p == QLatin1String("*.*") ? QStringLiteral("*") : CaseBlindPattern(p));
        }
        // Qt takes the patterns from the last parentheses of the entry.
        filters << QStringLiteral("%1 (%2)").arg(e.description.trimmed(), blind.join(QLatin1Char(' ')));
    }
    return filters;
}
