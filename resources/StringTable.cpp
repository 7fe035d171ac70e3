/*
 * Keeps every resource string in one function-local static hash, built on first use.
 * LoadResourceString looks an ID up in it, and StringTableOverride edits it in place for its
 * lifetime. Two overrides of the same ID restore the table correctly only when destroyed in
 * reverse order of creation, since each one restores what it saw when constructed.
 */
#include "resources/StringTable.h"

#include <QHash>

namespace {
QHash<unsigned, QString> &Table()
{
    static QHash<unsigned, QString> table{
        {100, QStringLiteral("TR")},
        {101, QStringLiteral("Inf&o über ROzIzuv...")},
        {102, QStringLiteral("SOFTWARE\\Korvan GmbH\\ROZIzuv")},
        {129, QStringLiteral("Identifikation")},
        {130, QStringLiteral("Sonderbefehle")},
        {137, QStringLiteral("Makro")},
        {148, QStringLiteral("Parameter")},
    };
    return table;
}
} // namespace

std::optional<QString> LoadResourceString(unsigned id)
{
    const auto it = Table().constFind(id);
    if (it == Table().constEnd())
        return std::nullopt;
    return *it;
}

StringTableOverride::StringTableOverride(unsigned id, std::optional<QString> text)
    : m_id(id), m_saved(LoadResourceString(id))
{
    if (text)
        Table().insert(id, *text);
    else
        Table().remove(id);
}

StringTableOverride::~StringTableOverride()
{
    if (m_saved)
        Table().insert(m_id, *m_saved);
    else
        Table().remove(m_id);
}
