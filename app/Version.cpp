/*
 * Turns the build's version resource text into display form, commas becoming dots and spaces
 * dropped.
 */
#include "app/Version.h"

#ifndef ROZ_PRODUCT_VERSION
#define ROZ_PRODUCT_VERSION ""
#endif

QString VersionTextOf(const QString &productVersion)
{
    QString text = productVersion;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    text.remove(QLatin1Char(' '));
    return text;
}

QString ProductVersionText()
{
    return VersionTextOf(QStringLiteral(ROZ_PRODUCT_VERSION));
}
