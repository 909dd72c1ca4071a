#include "app/ListImages.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "controls/SkinBitmaps.h"

namespace {

constexpr int kSize = 16, kCount = 8;

void DrawLock(QPainter& p, const QColor& body) {
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawEllipse(QPointF(8, 11), 1.2, 1.2);
}

void DrawWrench(QPainter& p) {
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(QColor(0x9a, 0x9a, 0xb8));
    QPainterPath path;
    path.addEllipse(QPointF(10.5, 5.5), 4, 4);
    QPainterPath jaw;
    jaw.addRect(QRectF(10, 1, 6, 3.5));
    path = path.subtracted(jaw);
    QPainterPath handle;
    handle.moveTo(1.5, 13);
    handle.lineTo(8.5, 6);
    handle.lineTo(10.5, 8);
    handle.lineTo(3.5, 15);
    handle.closeSubpath();
    p.drawPath(path.united(handle));
}

QPixmap Drawn(int index) {
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (index) {
        case 1: DrawLock(p, QColor(0xe0, 0xb0, 0x30)); break;  // a folder with locked recordings
        case 2: DrawWrench(p); break;                          // repairable
        case 3: DrawLock(p, QColor(0xe0, 0x60, 0x40)); break;  // the camera's event lock
        case 4: DrawLock(p, QColor(0x50, 0x90, 0xe0)); break;  // the user's lock
        case 5:                                                // both
            DrawLock(p, QColor(0xe0, 0x60, 0x40));
            p.setBrush(QColor(0x50, 0x90, 0xe0));
            p.setPen(Qt::NoPen);
            p.drawRect(QRectF(8.5, 8, 4.5, 6.5));
            break;
        default: break;
    }
    p.end();
    return QPixmap::fromImage(img);
}

}  // namespace

QIcon ListImage(int index) {
    if (index < 0 || index >= kCount) return {};
    // A strip of eight 16 x 16 images in the program's bitmaps takes the
    // drawn ones' place; magenta is its transparent colour.
    static const QImage strip = skin::ResourceBitmap(165);
    if (!strip.isNull() && strip.width() >= kSize * kCount && strip.height() >= kSize) {
        QImage one = strip.copy(index * kSize, 0, kSize, kSize).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if ((one.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) one.setPixel(x, y, 0);
        return QIcon(QPixmap::fromImage(one));
    }
    return QIcon(Drawn(index));
}

QList<QIcon> ListImages() {
    QList<QIcon> out;
    for (int i = 0; i < kCount; ++i) out << ListImage(i);
    return out;
}
