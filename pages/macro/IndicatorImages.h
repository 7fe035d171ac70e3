// IndicatorImages.h - the four outcome images of the macro page (138 to 141).
//
// 102 x 48 pixels in the 16 colours of the standard palette, drawn here
// rather than shipped as files: a coloured field with a two-line text, and
// for "keine Verbindung zum VU+ Modul" a warning triangle above it.
#pragma once

#include "core/MacroRunner.h"

#include <QImage>
#include <QString>

inline constexpr int kIndicatorWidth = 102;
inline constexpr int kIndicatorHeight = 48;

QImage IndicatorImage(MacroIndicator indicator);
// The image's text in one line, as a screen reader says it.
QString IndicatorText(MacroIndicator indicator);
