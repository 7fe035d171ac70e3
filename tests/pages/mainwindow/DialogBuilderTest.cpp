// The template builder as the main window and the About box use it.
#include "resources/DialogTemplate.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

// Per the expectations, a label names the control after it only when that control has no text of
// its own: the edit and the list box take their label's text as accessible name, while the button
// keeps its own, so the label before it gets no buddy and its '&' markers are resolved for
// display.
TEST(DialogBuilder, LabelsNameTheirControlAndShowMnemonicsOnlyThen)
{
    // The 200 by 100 and each control's last four numbers are dialog units, as the pixel checks at
    // the end show; statics carry -1 because they are reached only by position through inOrder().
    static const DialogTemplate t{999,
                                  "",
                                  200,
                                  100,
                                  "MS Sans Serif",
                                  8,
                                  {
                                      {-1, ControlKind::Static, "&Server:", 5, 5, 40, 8},
                                      {1001, ControlKind::Edit, "", 50, 5, 60, 12},
                                      {-1, ControlKind::Static, "Hinweis && &Info", 5, 20, 80, 8},
                                      {1002, ControlKind::Button, "&Senden", 5, 35, 50, 14},
                                      {-1, ControlKind::Static, "Liste:", 5, 55, 40, 8},
                                      {1003, ControlKind::ListBox, "", 50, 55, 60, 30},
                                  }};
    QWidget host;
    // The result is looked up both ways: operator[] by control ID, inOrder() by position in the
    // template, so index 2 is the second static.
    const DialogControls c = BuildDialog(&host, t);
    auto *server = qobject_cast<QLabel *>(c.inOrder()[0]);
    auto *hint = qobject_cast<QLabel *>(c.inOrder()[2]);
    EXPECT_EQ(server->buddy(), c[1001]);
    EXPECT_EQ(server->text(), QStringLiteral("&Server:"));
    EXPECT_EQ(c[1001]->accessibleName(), QStringLiteral("Server:"));
    EXPECT_EQ(hint->buddy(), nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Hinweis & Info")) << "no '&' shown where no control is named";
    EXPECT_EQ(c[1002]->accessibleName(), QStringLiteral("Senden"));
    EXPECT_EQ(c[1003]->accessibleName(), QStringLiteral("Liste:"));

    // Sizes are compared after converting from dialog units with the host font's base units, so
    // the test holds whatever font the platform supplies.
    const DialogUnits units = BaseUnitsOf(host.font());
    EXPECT_EQ(host.size(), units.toPixels(200, 100));
    EXPECT_EQ(c[1001]->geometry(), units.toPixels(50, 5, 60, 12));
}

TEST(DialogBuilder, StripMnemonic)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"&Firmware...", "Firmware..."}, {"A && B", "A & B"}, {"Ende&", "Ende"}, {"", ""}, {"x&&&y", "x&y"}};
    for (const auto &c : cases)
        EXPECT_EQ(StripMnemonic(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
