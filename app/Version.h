// Version.h - the product version as the window title and the About box show it.
#pragma once

#include <QString>

// The product version of the build ("2, 0, 0, 0" in the version resource's
// spelling) with every "," turned into "." and the blanks removed: "2.0.0.0".
// Empty when the build carries no version.
QString ProductVersionText();

// The same rule on any version resource text.
QString VersionTextOf(const QString &productVersion);
