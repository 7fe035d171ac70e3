// The four indicator images: size, palette, field colour and their marks.
#include "pages/macro/IndicatorImages.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

// One indicator case: the colour filling its field, the colour of its text, and the text
// IndicatorText must return.
struct ImageCase {
    MacroIndicator indicator;
    QRgb field;
    QRgb ink;
    const char *text;
};

class Indicator : public ::testing::TestWithParam<ImageCase> { };

// Counts the pixels exactly equal to colour by scanning every row and column. For an indexed
// image, pixel() gives the palette colour, so QRgb values compare directly.
int CountOf(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour ? 1 : 0;
    return n;
}

// Both corners must be field colour, and the field must cover more than half of the 102 by 48
// pixels, that is over 2448. More than 60 pixels must be in the ink colour, so some text is drawn.
TEST_P(Indicator, IsAFieldOfItsColourWithTextInSixteenColours)
{
    const ImageCase &c = GetParam();
    const QImage image = IndicatorImage(c.indicator);
    EXPECT_EQ(image.size(), QSize(102, 48));
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_LE(image.colorCount(), 16);
    EXPECT_EQ(image.pixel(0, 0), c.field);
    EXPECT_EQ(image.pixel(101, 47), c.field);
    // The field dominates; the text is there in its ink.
    EXPECT_GT(CountOf(image, c.field), 102 * 48 / 2);
    EXPECT_GT(CountOf(image, c.ink), 60);
    EXPECT_EQ(IndicatorText(c.indicator), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Images, Indicator,
    ::testing::Values(
        ImageCase{MacroIndicator::Ok, qRgb(0, 255, 0), qRgb(0, 0, 0), "Skript fehlerfrei"},
        ImageCase{MacroIndicator::Failed, qRgb(255, 0, 0), qRgb(0, 0, 0), "Skript fehlerhaft"},
        ImageCase{MacroIndicator::NoInterface, qRgb(255, 255, 0), qRgb(0, 0, 0), "Schnittstelle auswählen"},
        ImageCase{MacroIndicator::NoModule, qRgb(0, 0, 255), qRgb(255, 255, 255), "keine Verbindung zum VU+ Modul"}));

// The top 22 rows of this image must hold red, white and black marks. Rows 23 to 47 must hold no
// black at all, because its text is white.
TEST(IndicatorWarning, HasARedRimmedTriangleWithABlackMarkAboveTheText)
{
    const QImage image = IndicatorImage(MacroIndicator::NoModule);
    const QImage top = image.copy(0, 0, 102, 22);
    EXPECT_GT(CountOf(top, qRgb(255, 0, 0)), 20);
    EXPECT_GT(CountOf(top, qRgb(255, 255, 255)), 40);
    EXPECT_GT(CountOf(top, qRgb(0, 0, 0)), 8);
    // No black in the text below: the text is white.
    EXPECT_EQ(CountOf(image.copy(0, 23, 102, 25), qRgb(0, 0, 0)), 0);
}

} // namespace
