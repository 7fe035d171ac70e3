/*
 * Checks that a Windows filter string, in which descriptions and pattern lists alternate between
 * bars and a double bar ends the list, parses into ordered entries. It also checks that those
 * entries convert into Qt name filters whose patterns accept exactly the file names each case
 * expects.
 */
#include "ui/FileFilter.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Whether a Qt name filter's patterns match `name` as QFileDialog's wildcard
// matching does (case-sensitive, as on Linux).
bool Matches(const QString &qtFilter, const QString &name)
{
    // Takes the text after the last opening parenthesis and drops its closing one, so "A (x) (*.a
    // *.b)" yields "*.a *.b" and parentheses inside a description are passed over.
    const QString patterns = qtFilter.section(QLatin1Char('('), -1).chopped(1);
    for (const QString &p : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
        if (re.match(name).hasMatch())
            return true;
    }
    return false;
}
} // namespace

TEST(FileFilter, WindowsListBecomesQtFiltersInOrder)
{
    const auto entries =
        ParseWindowsFilter(QStringLiteral("Download|*.ram;*.010|XML in RAM (*.xml;*.kxh)|*.xml;*.kxh|ROM-AMD29F040 "
                                          "(*.040) |*.040|Alle Dateien (*.*)|*.*||"));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[1].description, QStringLiteral("XML in RAM (*.xml;*.kxh)"));
    EXPECT_EQ(entries[1].patterns, (QStringList{QStringLiteral("*.xml"), QStringLiteral("*.kxh")}));
    const QStringList filters = ToQtNameFilters(entries);
    ASSERT_EQ(filters.size(), 4);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("Download (")));
}

TEST(FileFilter, PatternsMatchWithoutRegardToCaseAndStarDotStarIsEveryFile)
{
    const QStringList filters =
        ToQtNameFilters(ParseWindowsFilter(QStringLiteral("Text|*.TXT|Alle Dateien (*.*)|*.*||")));
    ASSERT_EQ(filters.size(), 2);
    const struct {
        int filter;
        const char *name;
        bool match;
    } cases[] = {
        {0, "macro.txt", true}, {0, "MACRO.TXT", true},    {0, "Macro.TxT", true}, {0, "macro.txt.bak", false},
        {0, "macro.tx", false}, {1, "firmware.ram", true}, {1, "README", true},    {1, "no.dot.at.all", true},
    };
    // Matches compares case-sensitively, so the mixed-case names pass only if the converted filter
    // itself covers each casing; likewise README passes only if *.* becomes a pattern that needs
    // no dot.
    for (const auto &c : cases)
        EXPECT_EQ(Matches(filters[c.filter], QString::fromUtf8(c.name)), c.match)
            << filters[c.filter].toStdString() << " " << c.name;
}
