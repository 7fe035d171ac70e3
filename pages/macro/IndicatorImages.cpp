/*
 * Draws the macro page's outcome images at run time and supplies their text for screen readers.
 * LookOf maps an indicator to a field colour, an ink colour, two text lines and a warning flag.
 * IndicatorImage paints the field, the triangle when the flag is set, and the two lines centred in
 * the space left, using the largest font up to a limit in which both lines fit. It then reduces
 * the result to the 16-colour palette. IndicatorText joins the same two lines, so the spoken text
 * always matches the image.
 */
#include "pages/macro/IndicatorImages.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QVector>

namespace {

struct IndicatorLook {
    QColor field;
    QColor ink;
    const char *lines[2]; // UTF-8
    bool warning;         // triangle above the text
};

IndicatorLook LookOf(MacroIndicator indicator)
{
    switch (indicator) {
    case MacroIndicator::Ok:
        return {QColor(0, 255, 0), Qt::black, {"Skript", "fehlerfrei"}, false};
    case MacroIndicator::Failed:
        return {QColor(255, 0, 0), Qt::black, {"Skript", "fehlerhaft"}, false};
    case MacroIndicator::NoInterface:
        return {QColor(255, 255, 0), Qt::black, {"Schnittstelle", "auswählen"}, false};
    case MacroIndicator::NoModule:
    case MacroIndicator::None: // no image: the page shows none of the four
        break;
    }
    // Reached for NoModule, and also for None through the break. IndicatorText returns before
    // calling LookOf for None, but IndicatorImage(None) draws this look.
    return {QColor(0, 0, 255), Qt::white, {"keine Verbindung", "zum VU+ Modul"}, true};
}

// The 16 colours of the standard palette; the images use no others.
QVector<QRgb> Palette16()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

// The largest sans-serif face up to `maxPixels` in which both lines fit the width.
QFont FittingFont(const QString &first, const QString &second, int maxPixels, int width, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setBold(bold);
    // Hard edges keep every pixel in one of the palette's colours.
    font.setStyleStrategy(QFont::NoAntialias);
    for (int pixels = maxPixels; pixels > 6; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetrics fm(font);
        if (fm.horizontalAdvance(first) <= width && fm.horizontalAdvance(second) <= width)
            break;
    }
    return font;
}

void DrawWarningTriangle(QPainter &painter)
{
    const int cx = kIndicatorWidth / 2;
    // The apex is at y 2 and the base at y 21, 22 px wide and centred on x 51. The text area then
    // starts at 23, just below the base's 2-px outline.
    const QPolygon triangle({QPoint(cx, 2), QPoint(cx - 11, 21), QPoint(cx + 11, 21)});
    painter.setPen(QPen(QColor(255, 0, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::white);
    painter.drawPolygon(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRect(cx - 1, 8, 2, 7);  // stroke
    painter.drawRect(cx - 1, 17, 2, 2); // dot
}

} // namespace

QImage IndicatorImage(MacroIndicator indicator)
{
    const IndicatorLook look = LookOf(indicator);
    const QString first = QString::fromUtf8(look.lines[0]);
    const QString second = QString::fromUtf8(look.lines[1]);

    QImage canvas(kIndicatorWidth, kIndicatorHeight, QImage::Format_RGB32);
    canvas.fill(look.field);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);

    // A 2-px margin all round gives a 98 x 44 area; with the triangle, setTop(23) keeps the bottom
    // and leaves 23 px of height.
    QRect textArea(2, 2, kIndicatorWidth - 4, kIndicatorHeight - 4);
    int maxPixels = 15;
    if (look.warning) {
        DrawWarningTriangle(painter);
        textArea.setTop(23);
        maxPixels = 12;
    }
    // Bold only without the triangle, where there is room for the larger face.
    const QFont font = FittingFont(first, second, maxPixels, textArea.width(), !look.warning);
    painter.setFont(font);
    painter.setPen(look.ink);
    const QFontMetrics fm(font);
    const int lineHeight = fm.height();
    // Centres the two-line block. If lineHeight were 17 with no triangle: 2 + (44 - 34) / 2 = 7. A
    // block taller than the area gives a negative offset and starts above it.
    const int top = textArea.top() + (textArea.height() - 2 * lineHeight) / 2;
    painter.drawText(QRect(textArea.left(), top, textArea.width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                     first);
    painter.drawText(QRect(textArea.left(), top + lineHeight, textArea.width(), lineHeight),
                     Qt::AlignHCenter | Qt::AlignVCenter, second);
    painter.end();

    // Without dithering each pixel takes its nearest palette entry. Every colour painted above is
    // itself a palette entry, so the colours come through unchanged.
    return canvas.convertToFormat(QImage::Format_Indexed8, Palette16(), Qt::ThresholdDither | Qt::AvoidDither);
}

QString IndicatorText(MacroIndicator indicator)
{
    // No image is shown for None, so there is nothing to say.
    if (indicator == MacroIndicator::None)
        return QString();
    const IndicatorLook look = LookOf(indicator);
    return QString::fromUtf8(look.lines[0]) + QLatin1Char(' ') + QString::fromUtf8(look.lines[1]);
}
