/*
 * Turns DialogTemplate data into live Qt child widgets laid out in pixels. BuildDialog picks the
 * font with DialogFont and derives base units with BaseUnitsOf. For each ControlTemplate in order,
 * MakeControl creates the widget, DialogUnits::toPixels places it, and a DialogControls records
 * it. Accessible names and label buddies pass from one control to the next through a pending-name
 * state kept during that single pass, so template order decides which label names which control.
 * After the pass, backdrops are lowered and labels left without a buddy lose their '&' markers.
 */
#include "resources/DialogTemplate.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "resources/SimpleCombo.h"

// A lone '&' is dropped and the character after it kept, "&&" becomes one '&', and a trailing '&'
// vanishes; for example "Li&zenz" gives "Lizenz".
QString StripMnemonic(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                out.append(QLatin1Char('&'));
            // Steps past the '&' so that the marked character, or the second '&' of a pair, is the
            // one examined next.
            ++i;
            // For a pair the '&' was already appended above, so the second one is not copied
            // again, and the loop's own increment then moves past it.
            if (i < text.size() && text[i] != QLatin1Char('&'))
                out.append(text[i]);
            continue;
        }
        out.append(text[i]);
    }
    return out;
}

QFont DialogFont(const char *face, int points)
{
    // The Windows faces are not on Linux; Liberation Sans and Liberation Mono
    // are their metric equivalents, reached by family fallback.
    QFont font;
    const QString wanted = QString::fromUtf8(face);
    QStringList families{wanted};
    // Any face name containing "Courier" gets monospace fallbacks; every other face falls back to
    // sans-serif families.
    if (wanted.contains(QLatin1String("Courier")))
        families << QStringLiteral("Liberation Mono") << QStringLiteral("DejaVu Sans Mono")
                 << QStringLiteral("monospace");
    else
        families << QStringLiteral("Liberation Sans") << QStringLiteral("Arial") << QStringLiteral("DejaVu Sans");
    font.setFamilies(families);
    // The point size set here is replaced by a pixel size in CellHeightFont.
    font.setPointSize(points);
    return font;
}

DialogUnits BaseUnitsOf(const QFont &font)
{
    // As the dialog manager computes them: the average width of the 52
    // letters, and the character height of the font.
    const QFontMetricsF fm(font);
    const double width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounding width/26 and then halving gives the 52-letter average rounded to the nearest half
    // pixel: a total width of 315 px yields round(12.115)/2 = 6.0.
    const double baseX = std::round(width / 26.0) / 2.0;
    // A zero width falls back to 6.0 px; the height is rounded up to whole pixels.
    return DialogUnits{baseX > 0 ? baseX : 6.0, std::ceil(fm.height())};
}

// Each edge is rounded on its own and the size is the difference, so controls that touch in dialog
// units also touch in pixels. With baseX 6, x 7 and cx 84 give edges lround(10.5)=11 and
// lround(136.5)=137, a width of 126.
QRect DialogUnits::toPixels(int x, int y, int cx, int cy) const
{
    const int left = int(std::lround(x * baseX / 4.0));
    const int top = int(std::lround(y * baseY / 8.0));
    const int right = int(std::lround((x + cx) * baseX / 4.0));
    const int bottom = int(std::lround((y + cy) * baseY / 8.0));
    return QRect(left, top, right - left, bottom - top);
}

// Measured from the origin; BuildDialog uses it for the dialog's own extent.
QSize DialogUnits::toPixels(int cx, int cy) const
{
    return toPixels(0, 0, cx, cy).size();
}

namespace {

// A static with text, or a read-only edit with text, counts as a label whose text names the
// control that follows it.
bool NamesNextControl(const ControlTemplate &c)
{
    if (!c.text || !*c.text)
        return false;
    return c.kind == ControlKind::Static || (c.kind == ControlKind::Edit && (c.style & kReadOnly));
}

// Only these kinds accept a preceding label's text as their accessible name; buttons and group
// boxes keep their own text.
bool TakesLabelName(ControlKind kind)
{
    return kind == ControlKind::Edit || kind == ControlKind::ListBox || kind == ControlKind::ComboDropList ||
        kind == ControlKind::ComboSimple || kind == ControlKind::Progress || kind == ControlKind::Custom;
}

// Maps style bits to widget settings for one entry, with host as parent; geometry, names and
// visibility are left to BuildDialog.
QWidget *MakeControl(const ControlTemplate &c, QWidget *host, CustomFactory custom)
{
    const QString text = QString::fromUtf8(c.text ? c.text : "");
    switch (c.kind) {
    case ControlKind::Static: {
        auto *label = new QLabel(text, host);
        // Plain text format keeps label text from ever being parsed as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((c.style & kCentered)           ? Qt::AlignHCenter | Qt::AlignTop
                                : (c.style & kRightAligned) ? Qt::AlignRight | Qt::AlignTop
                                                            : Qt::AlignLeft | Qt::AlignTop);
        if (c.style & kSunken)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    }
    case ControlKind::Edit: {
        if (c.style & kMultiLine) {
            auto *edit = new QPlainTextEdit(host);
            edit->setPlainText(text);
            edit->setReadOnly(c.style & kReadOnly);
            // A horizontal-scroll style turns wrapping off; otherwise lines wrap at the widget
            // width.
            edit->setLineWrapMode((c.style & kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
            edit->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((c.style & kHScroll) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
            if (c.style & kNoBorder)
                edit->setFrameStyle(QFrame::NoFrame);
            return edit;
        }
        auto *edit = new QLineEdit(text, host);
        edit->setReadOnly(c.style & kReadOnly);
        if (c.style & kCentered)
            edit->setAlignment(Qt::AlignHCenter);
        if (c.style & kDigitsOnly)
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        if (c.style & kNoBorder)
            edit->setFrame(false);
        return edit;
    }
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        auto *button = new QPushButton(text, host);
        // With auto-default off, only the DefaultButton kind is the default, not whichever button
        // has focus.
        button->setAutoDefault(false);
        button->setDefault(c.kind == ControlKind::DefaultButton);
        return button;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(text, host);
    case ControlKind::ComboDropList: {
        auto *combo = new QComboBox(host);
        for (const char *item : c.items)
            combo->addItem(QString::fromUtf8(item));
        // Index -1 starts the drop list with nothing chosen even though items were added.
        combo->setCurrentIndex(-1);
        return combo;
    }
    case ControlKind::ComboSimple: {
        auto *combo = new SimpleCombo(host);
        for (const char *item : c.items)
            combo->AddItem(QString::fromUtf8(item));
        return combo;
    }
    case ControlKind::ListBox: {
        auto *list = new QListWidget(host);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // Unlike the multi-line edit, the list shows the requested scroll bars only when needed.
        list->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy((c.style & kHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        return list;
    }
    case ControlKind::Progress: {
        auto *bar = new QProgressBar(host);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::Bitmap: {
        auto *label = new QLabel(host);
        label->setScaledContents(true);
        // The text names the pixmap to load; an empty text leaves the label blank.
        if (!text.isEmpty())
            label->setPixmap(QPixmap(text));
        return label;
    }
    case ControlKind::WhiteRect: {
        auto *frame = new QFrame(host);
        // Auto-fill with the palette's Window colour set to white paints the whole rectangle
        // white.
        frame->setAutoFillBackground(true);
        QPalette pal = frame->palette();
        pal.setColor(QPalette::Window, Qt::white);
        frame->setPalette(pal);
        return frame;
    }
    case ControlKind::GreyRect: {
        auto *frame = new QFrame(host);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        return frame;
    }
    case ControlKind::Tab:
        return new QTabBar(host);
    case ControlKind::Custom:
        // Without a factory, a Custom entry becomes a bare QWidget.
        return custom ? custom(c, host) : new QWidget(host);
    }
    // Reached only for a kind value outside the cases handled above.
    return new QWidget(host);
}

} // namespace

// Returns the widgets both in template order and by non-negative ID; host must be non-null.
DialogControls BuildDialog(QWidget *host, const DialogTemplate &tmpl, CustomFactory custom)
{
    DialogControls controls;
    const QFont font = DialogFont(tmpl.fontFace, tmpl.fontPoints);
    // The font is set on host before any child exists so the children inherit it, and the same
    // font drives the unit conversion.
    host->setFont(font);
    const DialogUnits units = BaseUnitsOf(font);
    host->resize(units.toPixels(tmpl.cx, tmpl.cy));
    if (tmpl.caption && *tmpl.caption)
        host->setWindowTitle(QString::fromUtf8(tmpl.caption));

    // pendingName holds the stripped text of the last label-like control; pendingLabel is that
    // control only when it is a QLabel, so a read-only label edit names its neighbour without
    // becoming its buddy.
    QString pendingName;
    QLabel *pendingLabel = nullptr;
    QWidget *previousFocusable = nullptr;
    std::vector<QWidget *> backdrops;
    for (const ControlTemplate &c : tmpl.controls) {
        QWidget *w = MakeControl(c, host, custom);
        w->setGeometry(units.toPixels(c.x, c.y, c.cx, c.cy));
        // Only addressed controls get an object name, of the form "control<id>".
        if (c.id >= 0)
            w->setObjectName(QStringLiteral("control%1").arg(c.id));
        const QString own = StripMnemonic(QString::fromUtf8(c.text ? c.text : ""));

        // A naming control never takes a pending name itself, so of two labels in a row each keeps
        // its own text and only the second is passed on.
        if (TakesLabelName(c.kind) && !pendingName.isEmpty() && !NamesNextControl(c)) {
            w->setAccessibleName(pendingName);
            if (pendingLabel)
                pendingLabel->setBuddy(w);
        } else if (c.kind != ControlKind::Bitmap) {
            w->setAccessibleName(own);
        }
        if (NamesNextControl(c)) {
            pendingName = own;
            pendingLabel = qobject_cast<QLabel *>(w);
        } else if (c.kind != ControlKind::GroupBox) {
            pendingName.clear();
            pendingLabel = nullptr;
        }

        if (c.style & kDisabled)
            w->setEnabled(false);
        // Each child is shown or hidden explicitly, because a child added to an already visible
        // parent stays hidden until shown.
        if (c.style & kHidden)
            w->hide();
        else
            w->show();
        // Tab order follows template order among widgets whose focus policy accepts focus;
        // disabled and hidden ones still join the chain.
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previousFocusable)
                QWidget::setTabOrder(previousFocusable, w);
            previousFocusable = w;
        }
        if (c.kind == ControlKind::GroupBox || c.kind == ControlKind::WhiteRect || c.kind == ControlKind::GreyRect)
            backdrops.push_back(w);
        // Every entry is added, so inOrder()[i] matches tmpl.controls[i], which the loop below
        // relies on.
        controls.add(c.id, w);
    }
    // Group boxes and filled rectangles frame the controls after them; keep them behind.
    for (QWidget *w : backdrops)
        w->lower();
    // A label shows its mnemonic only when it names a control; any other label
    // would show the '&' itself, where the platform's static text hides it.
    for (size_t i = 0; i < tmpl.controls.size(); ++i) {
        // Buddies are set only by the naming pass above, so a Static without one did not come
        // directly before a nameable control.
        auto *label = qobject_cast<QLabel *>(controls.inOrder()[i]);
        if (label && tmpl.controls[i].kind == ControlKind::Static && !label->buddy() &&
            label->text().contains(QLatin1Char('&')))
            label->setText(StripMnemonic(label->text()));
    }
    return controls;
}

// Requests a pixel size equal to the cell; if the font's line height overshoots, the size is
// scaled once by cellPixels/height. A cell of 16 with a measured height of 19 gives
// lround(16*16/19) = 13 px, and the result is never below 1.
QFont CellHeightFont(const char *face, int cellPixels)
{
    QFont font = DialogFont(face, 8);
    font.setWeight(QFont::Normal);
    font.setPixelSize(cellPixels);
    const int cell = QFontMetrics(font).height();
    if (cell > cellPixels)
        font.setPixelSize(std::max(1, int(std::lround(double(cellPixels) * cellPixels / cell))));
    return font;
}
