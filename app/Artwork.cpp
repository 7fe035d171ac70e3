#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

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
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(IconPixmap(size));
    return icon;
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
    p.setBrush(Qt::NoBrush);
    for (int line = 0; line < 3; ++line) {
        QColor c = line == 0 ? kSignal : QColor(255, 255, 255, 70 - line * 15);
        p.setPen(QPen(c, line == 0 ? 2.0 : 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        const double top = h * (0.22 + 0.2 * line);
        p.drawPath(BusWave(QRectF(w * 0.42, top, w * 0.56, h * 0.14), 24 + 8 * line));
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
