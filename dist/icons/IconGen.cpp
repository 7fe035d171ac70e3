// Writes the program icon as hicolor PNGs at build time, drawn by the same code
// that draws it in the running program:
//   rz_icongen OUTDIR NAME SIZE...   ->   OUTDIR/<SIZE>x<SIZE>/apps/NAME.png
#include "app/Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: rz_icongen OUTDIR NAME SIZE...\n");
        return 2;
    }
    // A build machine has no display; painting into a pixmap needs none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "rz_icongen: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !IconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "rz_icongen: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
