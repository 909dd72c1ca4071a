// Draws the program's icon (the window's, the About box's and the desktop
// entry's) at the sizes of the hicolor icon theme, as kestra_<size>.png with
// an alpha channel. The images are committed; run this again after
// changing it:
//   g++ -std=c++20 -fPIC -O1 resources/icon/icongen.cpp -o /tmp/icongen \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/icongen resources/icon
//
// Look: a camera lens on a dark rounded square, with the red dot of a
// camera that records.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

namespace {

QImage DrawIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3F, 0x41, 0x42));
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s / 6, s / 6);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.36, s * 0.36);
    p.setBrush(QColor(0x30, 0x70, 0xC0));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.22, s * 0.22);
    p.setBrush(QColor(0xE0, 0xF0, 0xFF));
    p.drawEllipse(QPointF(s * 0.43, s * 0.43), s * 0.06, s * 0.06);
    p.setBrush(QColor(0xE0, 0x30, 0x30));
    p.drawEllipse(QPointF(s * 0.82, s * 0.18), s * 0.07, s * 0.07);
    p.end();
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path = QString("%1/kestra_%2.png").arg(dir).arg(size);
        if (!DrawIcon(size).convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
