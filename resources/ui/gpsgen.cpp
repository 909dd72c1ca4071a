// Draws the GPS read-out's pictures and the map area's panel as PNG files
// named by bitmap id: 200 fix, 201 no fix, 247 the empty compass, 248..255
// the compass pointing north, north-east, ... clockwise, and 277 the panel
// shown in the map's place while there is no position to show. The images
// are committed; run this again after changing it:
//   g++ -std=c++20 -fPIC -O1 resources/ui/gpsgen.cpp -o /tmp/gpsgen \
//       $(pkg-config --cflags --libs Qt6Gui) && /tmp/gpsgen resources/ui
// Same look as the skin (skingen.cpp): graphite, light grey, one blue accent.
#include <QGuiApplication>

#include "gen_save.h"
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

const QColor kBand(0x1f, 0x23, 0x28);  // the title band behind the read-out
const QColor kAccent(0x4a, 0x9e, 0xea);
const QColor kGlyph(0xcf, 0xd5, 0xdc);
const QColor kDim(0x5a, 0x60, 0x69);
const QColor kFix(0xff, 0x80, 0x00);  // the read-out's colour with a fix

// A satellite: body and two panels; with a fix, signal arcs in orange.
QImage Signal(bool fix) {
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(kBand);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor c = fix ? kGlyph : kDim;
    p.translate(8, 12);
    p.rotate(-45);
    p.fillRect(QRectF(-2, -2, 4, 4), c);
    p.fillRect(QRectF(-8, -1.5, 5, 3), c);
    p.fillRect(QRectF(3, -1.5, 5, 3), c);
    p.resetTransform();
    p.setPen(QPen(fix ? kFix : kDim, 1.4, Qt::SolidLine, Qt::RoundCap));
    if (fix) {
        p.drawArc(QRectF(8, 1, 10, 10), 0 * 16, 90 * 16);
        p.drawArc(QRectF(5, -2, 16, 16), 0 * 16, 90 * 16);
    } else {
        p.drawLine(QPointF(12, 2), QPointF(18, 8));
        p.drawLine(QPointF(18, 2), QPointF(12, 8));
    }
    return img;
}

// The compass ring; direction < 0: no needle.
QImage Compass(int direction) {
    QImage img(27, 27, QImage::Format_RGB32);
    img.fill(kBand);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(13.5, 13.5);
    p.setPen(QPen(kDim, 1.2));
    p.setBrush(QColor(0x15, 0x18, 0x1c));
    p.drawEllipse(c, 12, 12);
    p.setPen(QPen(kDim, 1));
    for (int i = 0; i < 8; ++i) {  // ticks of the eight directions
        const double a = i * M_PI / 4;
        const double len = i % 2 ? 1.5 : 2.5;
        p.drawLine(QPointF(c.x() + std::sin(a) * (11.5 - len), c.y() - std::cos(a) * (11.5 - len)),
                   QPointF(c.x() + std::sin(a) * 11.5, c.y() - std::cos(a) * 11.5));
    }
    if (direction >= 0) {
        p.translate(c);
        p.rotate(direction);
        QPainterPath head;
        head.moveTo(0, -10);
        head.lineTo(4, 2);
        head.lineTo(0, 0);
        head.lineTo(-4, 2);
        head.closeSubpath();
        p.fillPath(head, kAccent);
        QPainterPath tail;
        tail.moveTo(0, 0);
        tail.lineTo(3, 2);
        tail.lineTo(0, 7);
        tail.lineTo(-3, 2);
        tail.closeSubpath();
        p.fillPath(tail, kDim);
    } else {
        p.setBrush(kDim);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c, 1.5, 1.5);
    }
    return img;
}

// The map area without a position: a faint street grid and a pin.
QImage Panel() {
    const int w = 286, h = 385;
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0x1c, 0x21, 0x28));
    g.setColorAt(1, QColor(0x12, 0x15, 0x19));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(0x2a, 0x30, 0x39), 6));
    p.drawLine(QPointF(-20, 90), QPointF(w + 20, 150));
    p.drawLine(QPointF(60, -10), QPointF(110, h + 10));
    p.drawLine(QPointF(220, -10), QPointF(180, h + 10));
    p.setPen(QPen(QColor(0x24, 0x29, 0x31), 3));
    p.drawLine(QPointF(-10, 270), QPointF(w + 10, 250));
    p.drawLine(QPointF(-10, 40), QPointF(w + 10, 10));
    // The pin, hollow: no place to show.
    const QPointF tip(w / 2.0, h / 2.0 + 30);
    QPainterPath pin;
    pin.moveTo(tip);
    pin.cubicTo(tip + QPointF(-8, -18), tip + QPointF(-26, -34), tip + QPointF(-26, -52));
    pin.arcTo(QRectF(tip.x() - 26, tip.y() - 78, 52, 52), 180, -180);
    pin.cubicTo(tip + QPointF(26, -34), tip + QPointF(8, -18), tip);
    p.setPen(QPen(kDim, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pin);
    p.drawEllipse(QPointF(tip.x(), tip.y() - 52), 9, 9);
    p.setPen(QPen(kDim, 2, Qt::DashLine));
    p.drawEllipse(QPointF(tip.x(), tip.y() + 4), 30, 8);
    return img;
}

bool Save(const QString& dir, int id, const QImage& img) { return SaveBitmap(dir, id, img); }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? argv[1] : ".";
    bool ok = Save(dir, 200, Signal(true));
    ok &= Save(dir, 201, Signal(false));
    ok &= Save(dir, 247, Compass(-1));
    for (int i = 0; i < 8; ++i) ok &= Save(dir, 248 + i, Compass(i * 45));
    ok &= Save(dir, 277, Panel());
    return ok ? 0 : 1;
}
