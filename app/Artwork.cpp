#include "app/Artwork.h"

#include <QApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyle>
#include <QStyleOption>

#include <array>
#include <cmath>

namespace {

const QColor kDeepBlue(0x12, 0x3a, 0x6b);
const QColor kBrightBlue(0x2f, 0x7f, 0xc8);
const QColor kSignal(0xf2, 0xb1, 0x34);

// A square-wave bus signal from left to right across `area`.
QPainterPath BusWave(const QRectF &area, int bits)
{
    static const int kPattern[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    QPainterPath path;
    const double step = area.width() / bits;
    double level = area.bottom();
    path.moveTo(area.left(), level);
    for (int i = 0; i < bits; ++i) {
        const double next = kPattern[i % 16] ? area.top() : area.bottom();
        path.lineTo(area.left() + i * step, next);
        path.lineTo(area.left() + (i + 1) * step, next);
        level = next;
    }
    return path;
}

// The same wave as whole-pixel rectangles, for the banner: its lines run only
// across and up, so they need no antialiasing, and filling plain rectangles
// keeps the raster engine on its fast path (a long antialiased stroke makes it
// start fill threads at start-up). A line narrower than two pixels is drawn two
// pixels wide with its alpha scaled, so that it carries the same ink.
void FillBusWave(QPainter &p, const QRectF &area, int bits, const QColor &color, double penWidth)
{
    static const int kPattern[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    const int pen = qMax(1, int(std::ceil(penWidth)));
    const int half = pen / 2;
    const double step = area.width() / bits;
    const int top = int(std::lround(area.top()));
    const int bottom = int(std::lround(area.bottom()));
    QRegion wave;
    int level = bottom;
    int from = int(std::lround(area.left()));
    for (int i = 0; i < bits; ++i) {
        const int next = kPattern[i % 16] ? top : bottom;
        const int x = int(std::lround(area.left() + i * step));
        if (next != level) {
            wave += QRect(from - half, level - half, x - from + pen, pen);
            wave += QRect(x - half, qMin(level, next) - half, pen, qAbs(next - level) + pen);
            from = x;
            level = next;
        }
    }
    wave += QRect(from - half, level - half, int(std::lround(area.right())) - from + pen, pen);
    QColor ink = color;
    ink.setAlphaF(float(color.alphaF() * qMin(1.0, penWidth / pen)));
    for (const QRect &r : wave)
        p.fillRect(r, ink);
}

// The icon's sizes; a size between them is drawn at the next larger one and scaled down.
constexpr std::array<int, 6> kIconSizes{16, 24, 32, 48, 64, 128};

// Draws each size of the icon when it is first asked for: the window system
// may never ask for most of them.
class IconEngine : public QIconEngine {
public:
    QIconEngine *clone() const override { return new IconEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int s : kIconSizes)
            sizes << QSize(s, s);
        return sizes;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        if (side <= 0)
            return QPixmap();
        size_t slot = kIconSizes.size() - 1;
        for (size_t i = 0; i < kIconSizes.size(); ++i) {
            if (kIconSizes[i] >= side) {
                slot = i;
                break;
            }
        }
        if (m_drawn[slot].isNull())
            m_drawn[slot] = IconPixmap(kIconSizes[slot]);
        QPixmap pm = m_drawn[slot];
        if (pm.width() != side)
            pm = pm.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Disabled && qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QStyleOption opt;
            opt.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
        }
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    std::array<QPixmap, kIconSizes.size()> m_drawn;
};

} // namespace

QPixmap IconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // The interface box.
    QLinearGradient body(0, 0, 0, s);
    body.setColorAt(0, kBrightBlue);
    body.setColorAt(1, kDeepBlue);
    p.setPen(QPen(kDeepBlue.darker(140), qMax(1.0, s / 32)));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.18, s * 0.88, s * 0.64), s * 0.12, s * 0.12);
    // Its two connectors.
    p.setBrush(QColor(0xd8, 0xdd, 0xe4));
    p.drawRect(QRectF(s * 0.0, s * 0.38, s * 0.1, s * 0.24));
    p.drawRect(QRectF(s * 0.9, s * 0.38, s * 0.1, s * 0.24));
    // The bus signal on its face.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kSignal, qMax(1.0, s / 14), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(BusWave(QRectF(s * 0.2, s * 0.36, s * 0.6, s * 0.28), 6));
    return pixmap;
}

QIcon AppIcon()
{
    return QIcon(new IconEngine);
}

QPixmap BannerPixmap(const QSize &size)
{
    const QSize sz = size.isValid() && !size.isEmpty() ? size : QSize(693, 59);
    QPixmap pixmap(sz);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = sz.width();
    const double h = sz.height();

    QLinearGradient sky(0, 0, w, 0);
    sky.setColorAt(0, kDeepBlue);
    sky.setColorAt(0.55, kBrightBlue);
    sky.setColorAt(1, QColor(0x7f, 0xb8, 0xe6));
    p.fillRect(pixmap.rect(), sky);

    // Three bus lines running across, the way signals pass through the box.
    for (int line = 0; line < 3; ++line) {
        const QColor c = line == 0 ? kSignal : QColor(255, 255, 255, 70 - line * 15);
        const double top = h * (0.22 + 0.2 * line);
        FillBusWave(p, QRectF(w * 0.42, top, w * 0.56, h * 0.14), 24 + 8 * line, c, line == 0 ? 2.0 : 1.5);
    }

    const QPixmap icon = IconPixmap(int(h * 0.8));
    p.drawPixmap(QPointF(h * 0.15, h * 0.1), icon);

    QFont title(QStringLiteral("Liberation Sans"));
    title.setBold(true);
    title.setPixelSize(qMax(8, int(h * 0.42)));
    p.setFont(title);
    p.setPen(Qt::white);
    const double textLeft = h * 1.1;
    p.drawText(QRectF(textLeft, 0, w * 0.4, h * 0.62), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("ROzIzuv"));
    QFont sub(QStringLiteral("Liberation Sans"));
    sub.setPixelSize(qMax(6, int(h * 0.2)));
    p.setFont(sub);
    p.setPen(QColor(0xdc, 0xe8, 0xf5));
    p.drawText(QRectF(textLeft, h * 0.62, w * 0.5, h * 0.36), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Service und Test für das VU+ Interface"));
    return pixmap;
}
