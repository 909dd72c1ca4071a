// Draws the viewer's built-in skin: button strips, the dialog background,
// slider bitmaps, the pane's background picture, the logo, the splash picture and the
// G-sensor graph's legends, as PNG files named by bitmap id. The images are committed; run this again
// after changing it:
//   g++ -std=c++20 -fPIC -O1 resources/ui/skingen.cpp -o /tmp/skingen \
//       $(pkg-config --cflags --libs Qt6Gui) && /tmp/skingen resources/ui
// (offscreen is enough: QT_QPA_PLATFORM=offscreen).
//
// Look: a dark graphite theme that stays out of the way of the video, light
// grey glyphs, one blue accent for hover and for the played part of a slider.
// Button strips hold four frames side by side: normal, hover, pressed (also
// checked), disabled.
#include <QGuiApplication>

#include "gen_save.h"
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kAccent(0x4a, 0x9e, 0xea);
const QColor kGlyph(0xcf, 0xd5, 0xdc);
const QColor kGlyphHover(0xff, 0xff, 0xff);
const QColor kGlyphDisabled(0x5a, 0x60, 0x69);
const QColor kKey(0xff, 0x00, 0xff);  // transparent colour of the slider thumbs

enum class Glyph {
    Stop, Exit, Pause, Play, Save, Min, Next, Back, ToolBox, Open, Delete, Snapshot,
    Unlock, GSensor, Map, ViewLarge, ViewMedium, ViewSmall, Kmh, Mph, CardCheck, Blank,
    Kml, Rotate, RepeatOn, RepeatOff
};

enum State { Normal, Hover, Pressed, Disabled };

using Draw = std::function<void(QPainter&, QRectF)>;

// A glyph in the box r (about 14 x 14 on the transport buttons).
void DrawGlyph(QPainter& p, Glyph g, QRectF r, const QColor& c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double x = r.left(), y = r.top(), w = r.width(), h = r.height();
    auto tri = [&](double x0, double y0, double x1, double y1, double x2, double y2) {
        QPainterPath path;
        path.moveTo(x0, y0);
        path.lineTo(x1, y1);
        path.lineTo(x2, y2);
        path.closeSubpath();
        p.fillPath(path, c);
    };
    switch (g) {
    case Glyph::Stop:
        p.fillRect(QRectF(x + w * 0.2, y + h * 0.2, w * 0.6, h * 0.6), c);
        break;
    case Glyph::Pause:
        p.fillRect(QRectF(x + w * 0.2, y + h * 0.15, w * 0.2, h * 0.7), c);
        p.fillRect(QRectF(x + w * 0.6, y + h * 0.15, w * 0.2, h * 0.7), c);
        break;
    case Glyph::Play:
        tri(x + w * 0.25, y + h * 0.12, x + w * 0.25, y + h * 0.88, x + w * 0.88, y + h * 0.5);
        break;
    case Glyph::Next:
        tri(x + w * 0.05, y + h * 0.2, x + w * 0.05, y + h * 0.8, x + w * 0.5, y + h * 0.5);
        tri(x + w * 0.5, y + h * 0.2, x + w * 0.5, y + h * 0.8, x + w * 0.95, y + h * 0.5);
        break;
    case Glyph::Back:
        tri(x + w * 0.95, y + h * 0.2, x + w * 0.95, y + h * 0.8, x + w * 0.5, y + h * 0.5);
        tri(x + w * 0.5, y + h * 0.2, x + w * 0.5, y + h * 0.8, x + w * 0.05, y + h * 0.5);
        break;
    case Glyph::Exit:
        p.drawLine(QPointF(x + w * 0.25, y + h * 0.25), QPointF(x + w * 0.75, y + h * 0.75));
        p.drawLine(QPointF(x + w * 0.75, y + h * 0.25), QPointF(x + w * 0.25, y + h * 0.75));
        break;
    case Glyph::Min:
        p.drawLine(QPointF(x + w * 0.25, y + h * 0.7), QPointF(x + w * 0.75, y + h * 0.7));
        break;
    case Glyph::Save: {  // a disk
        QPainterPath path;
        path.moveTo(x + w * 0.15, y + h * 0.1);
        path.lineTo(x + w * 0.72, y + h * 0.1);
        path.lineTo(x + w * 0.88, y + h * 0.26);
        path.lineTo(x + w * 0.88, y + h * 0.9);
        path.lineTo(x + w * 0.15, y + h * 0.9);
        path.closeSubpath();
        p.drawPath(path);
        p.fillRect(QRectF(x + w * 0.3, y + h * 0.1, w * 0.36, h * 0.25), c);
        p.drawRect(QRectF(x + w * 0.3, y + h * 0.55, w * 0.42, h * 0.35));
        break;
    }
    case Glyph::Open: {  // eject: triangle over a bar
        tri(x + w * 0.5, y + h * 0.12, x + w * 0.12, y + h * 0.58, x + w * 0.88, y + h * 0.58);
        p.fillRect(QRectF(x + w * 0.12, y + h * 0.7, w * 0.76, h * 0.16), c);
        break;
    }
    case Glyph::Delete: {  // a bin
        p.drawLine(QPointF(x + w * 0.12, y + h * 0.22), QPointF(x + w * 0.88, y + h * 0.22));
        p.drawLine(QPointF(x + w * 0.38, y + h * 0.1), QPointF(x + w * 0.62, y + h * 0.1));
        QPainterPath path;
        path.moveTo(x + w * 0.22, y + h * 0.3);
        path.lineTo(x + w * 0.3, y + h * 0.92);
        path.lineTo(x + w * 0.7, y + h * 0.92);
        path.lineTo(x + w * 0.78, y + h * 0.3);
        p.drawPath(path);
        p.drawLine(QPointF(x + w * 0.44, y + h * 0.42), QPointF(x + w * 0.46, y + h * 0.8));
        p.drawLine(QPointF(x + w * 0.56, y + h * 0.42), QPointF(x + w * 0.54, y + h * 0.8));
        break;
    }
    case Glyph::Snapshot: {  // a camera
        QPainterPath body;
        body.addRoundedRect(QRectF(x + w * 0.05, y + h * 0.28, w * 0.9, h * 0.6), 2, 2);
        p.drawPath(body);
        p.fillRect(QRectF(x + w * 0.32, y + h * 0.14, w * 0.36, h * 0.14), c);
        p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.58), w * 0.17, h * 0.17);
        break;
    }
    case Glyph::ToolBox: {  // a gear
        const QPointF o(x + w / 2, y + h / 2);
        const double ro = w * 0.45, ri = w * 0.32;
        QPainterPath path;
        for (int i = 0; i < 16; ++i) {
            double a0 = i * M_PI / 8, rr = (i % 2) ? ri : ro;
            QPointF pt(o.x() + rr * std::cos(a0), o.y() + rr * std::sin(a0));
            if (i == 0) path.moveTo(pt); else path.lineTo(pt);
        }
        path.closeSubpath();
        path.addEllipse(o, w * 0.13, w * 0.13);
        path.setFillRule(Qt::OddEvenFill);
        p.fillPath(path, c);
        break;
    }
    case Glyph::Unlock: {
        p.fillRect(QRectF(x + w * 0.2, y + h * 0.48, w * 0.6, h * 0.44), c);
        QPainterPath shackle;
        shackle.moveTo(x + w * 0.34, y + h * 0.48);
        shackle.lineTo(x + w * 0.34, y + h * 0.3);
        shackle.arcTo(QRectF(x + w * 0.34, y + h * 0.08, w * 0.4, h * 0.4), 180, -180);
        shackle.lineTo(x + w * 0.74, y + h * 0.34);
        p.drawPath(shackle);
        break;
    }
    case Glyph::GSensor: {
        QPainterPath wave;
        for (int i = 0; i <= 20; ++i) {
            double t = i / 20.0;
            QPointF pt(x + w * t, y + h * (0.5 - 0.35 * std::sin(t * 2 * M_PI * 1.5) * (1 - t * 0.5)));
            if (i == 0) wave.moveTo(pt); else wave.lineTo(pt);
        }
        p.drawPath(wave);
        break;
    }
    case Glyph::Map: {  // a pin
        QPainterPath pin;
        pin.moveTo(x + w * 0.5, y + h * 0.95);
        pin.cubicTo(x + w * 0.1, y + h * 0.55, x + w * 0.12, y + h * 0.05, x + w * 0.5, y + h * 0.05);
        pin.cubicTo(x + w * 0.88, y + h * 0.05, x + w * 0.9, y + h * 0.55, x + w * 0.5, y + h * 0.95);
        pin.addEllipse(QPointF(x + w * 0.5, y + h * 0.36), w * 0.12, h * 0.12);
        pin.setFillRule(Qt::OddEvenFill);
        p.fillPath(pin, c);
        break;
    }
    case Glyph::ViewLarge:
    case Glyph::ViewMedium:
    case Glyph::ViewSmall: {
        double f = g == Glyph::ViewLarge ? 1.0 : g == Glyph::ViewMedium ? 0.72 : 0.46;
        QRectF box(0, 0, w * f, h * f);
        box.moveCenter(r.center());
        p.drawRect(box);
        break;
    }
    case Glyph::Kmh:
    case Glyph::Mph: {
        QFont font("Liberation Sans");
        font.setPixelSize(static_cast<int>(h * 0.95));
        font.setBold(true);
        p.setFont(font);
        p.drawText(r, Qt::AlignCenter, g == Glyph::Kmh ? "km/h" : "mph");
        break;
    }
    case Glyph::CardCheck: {
        QPainterPath card;
        card.moveTo(x + w * 0.18, y + h * 0.05);
        card.lineTo(x + w * 0.65, y + h * 0.05);
        card.lineTo(x + w * 0.85, y + h * 0.25);
        card.lineTo(x + w * 0.85, y + h * 0.95);
        card.lineTo(x + w * 0.18, y + h * 0.95);
        card.closeSubpath();
        p.drawPath(card);
        p.drawLine(QPointF(x + w * 0.32, y + h * 0.58), QPointF(x + w * 0.46, y + h * 0.74));
        p.drawLine(QPointF(x + w * 0.46, y + h * 0.74), QPointF(x + w * 0.7, y + h * 0.4));
        break;
    }
    case Glyph::Kml: {  // a route between two points
        QPainterPath route;
        route.moveTo(x + w * 0.15, y + h * 0.85);
        route.cubicTo(x + w * 0.9, y + h * 0.85, x + w * 0.1, y + h * 0.15, x + w * 0.85, y + h * 0.15);
        p.drawPath(route);
        p.setBrush(c);
        p.drawEllipse(QPointF(x + w * 0.15, y + h * 0.85), 1.8, 1.8);
        p.drawEllipse(QPointF(x + w * 0.85, y + h * 0.15), 1.8, 1.8);
        break;
    }
    case Glyph::Rotate: {
        QRectF arc(x + w * 0.15, y + h * 0.15, w * 0.7, h * 0.7);
        p.drawArc(arc, 90 * 16, 270 * 16);
        tri(x + w * 0.5, y + h * 0.0, x + w * 0.5, y + h * 0.3, x + w * 0.72, y + h * 0.15);
        break;
    }
    case Glyph::RepeatOn:
    case Glyph::RepeatOff: {
        QPainterPath loop;
        loop.addRoundedRect(QRectF(x + w * 0.1, y + h * 0.25, w * 0.8, h * 0.5), h * 0.25, h * 0.25);
        p.drawPath(loop);
        tri(x + w * 0.55, y + h * 0.1, x + w * 0.55, y + h * 0.4, x + w * 0.75, y + h * 0.25);
        if (g == Glyph::RepeatOff)
            p.drawLine(QPointF(x + w * 0.1, y + h * 0.9), QPointF(x + w * 0.9, y + h * 0.1));
        break;
    }
    case Glyph::Blank:
        break;
    }
    p.restore();
}

// One frame of a button: a rounded plate with a glyph.
void DrawButtonFrame(QPainter& p, QRect f, State s, Glyph g, bool flat) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QRectF plate = QRectF(f).adjusted(1.5, 1.5, -1.5, -1.5);
    QLinearGradient grad(plate.topLeft(), plate.bottomLeft());
    QColor border;
    switch (s) {
    case Normal:
        grad.setColorAt(0, QColor(0x3a, 0x40, 0x48));
        grad.setColorAt(1, QColor(0x26, 0x2a, 0x31));
        border = QColor(0x4a, 0x51, 0x5b);
        break;
    case Hover:
        grad.setColorAt(0, QColor(0x46, 0x4e, 0x59));
        grad.setColorAt(1, QColor(0x30, 0x36, 0x3e));
        border = kAccent;
        break;
    case Pressed:
        grad.setColorAt(0, QColor(0x1a, 0x1d, 0x22));
        grad.setColorAt(1, QColor(0x24, 0x29, 0x30));
        border = kAccent.darker(130);
        break;
    case Disabled:
        grad.setColorAt(0, QColor(0x27, 0x2a, 0x2f));
        grad.setColorAt(1, QColor(0x22, 0x25, 0x29));
        border = QColor(0x33, 0x37, 0x3d);
        break;
    }
    if (!flat || s != Normal) {
        double radius = std::min(plate.height(), plate.width()) * 0.28;
        p.setPen(QPen(border, 1.0));
        p.setBrush(grad);
        p.drawRoundedRect(plate, radius, radius);
    }
    QColor gc = s == Disabled ? kGlyphDisabled : s == Hover ? kGlyphHover : s == Pressed ? kAccent : kGlyph;
    if (g == Glyph::Exit && s == Hover) gc = QColor(0xff, 0x6b, 0x5e);
    double side = std::min(f.height() - 8, 14);
    if (g == Glyph::Kmh || g == Glyph::Mph) side = f.height() - 4;
    QRectF box(0, 0, (g == Glyph::Kmh || g == Glyph::Mph) ? f.width() - 6 : side, side);
    box.moveCenter(QRectF(f).center() + (s == Pressed ? QPointF(1, 1) : QPointF(0, 0)));
    DrawGlyph(p, g, box, gc);
    p.restore();
}

// The colours of the background's bands, so that a strip's corners blend
// with the place its button sits on.
QLinearGradient TitleBand(double y0) {
    QLinearGradient title(0, -y0, 0, 36 - y0);
    title.setColorAt(0, QColor(0x2d, 0x32, 0x39));
    title.setColorAt(1, QColor(0x1f, 0x23, 0x28));
    return title;
}
QLinearGradient BottomBar(double y0) {  // y0: distance of the strip's top below the bar's top
    QLinearGradient bar(0, -y0, 0, 46 - y0);
    bar.setColorAt(0, QColor(0x20, 0x24, 0x29));
    bar.setColorAt(1, QColor(0x16, 0x18, 0x1c));
    return bar;
}

// flat: a title-band button (close, minimise, view sizes, units) whose
// normal frame shows only its glyph; y0 is its top in the title band.
QImage Strip(int width, int height, Glyph g, bool flat = false, int y0 = 0) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    // Transport buttons sit 32 px above the bottom, 14 px into the bar.
    p.fillRect(img.rect(), flat ? TitleBand(y0) : BottomBar(14));
    const int fw = width / 4;
    for (int i = 0; i < 4; ++i) DrawButtonFrame(p, QRect(i * fw, 0, fw, height), static_cast<State>(i), g, flat);
    return img;
}

// The main dialog's background (800 x 600). It is cut into pieces that keep
// the corners and stretch the middle of the lower half sideways, so away
// from the left and right edges every column is alike.
QImage Background() {
    const int w = 800, h = 600;
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, QColor(0x17, 0x1a, 0x1e));
    body.setColorAt(1, QColor(0x12, 0x14, 0x17));
    p.fillRect(img.rect(), body);
    // Title band.
    p.fillRect(QRect(0, 0, w, 36), TitleBand(0));
    p.fillRect(QRect(0, 35, w, 1), QColor(0x0b, 0x0c, 0x0e));
    p.fillRect(QRect(0, 0, w, 1), QColor(0x44, 0x4b, 0x54));
    // Bottom bar with the transport buttons (their row is 32 px above the bottom).
    p.translate(0, h - 46);
    p.fillRect(QRect(0, 0, w, 46), BottomBar(0));
    p.resetTransform();
    p.fillRect(QRect(0, h - 46, w, 1), QColor(0x32, 0x38, 0x40));
    // Outer edge: light on the left, darker on the right.
    p.fillRect(QRect(0, 0, 1, h), QColor(0x3a, 0x40, 0x48));
    p.fillRect(QRect(w - 1, 0, 1, h), QColor(0x0c, 0x0d, 0x0f));
    p.fillRect(QRect(0, h - 1, w, 1), QColor(0x0c, 0x0d, 0x0f));
    // A small accent mark at the start of the title band.
    p.fillRect(QRect(10, 12, 3, 12), kAccent);
    return img;
}

// Slider channel: a groove over the control's height; the active one (left
// of the thumb) is filled with the accent.
QImage Channel(int width, int height, bool active) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(0x12, 0x14, 0x17));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double gh = std::max(3, height / 2 - 1);
    QRectF groove(1.5, (height - gh) / 2.0, width - 3, gh);
    p.setPen(QPen(QColor(0x06, 0x07, 0x08), 1));
    if (active) {
        QLinearGradient g(groove.topLeft(), groove.bottomLeft());
        g.setColorAt(0, kAccent.lighter(115));
        g.setColorAt(1, kAccent.darker(125));
        p.setBrush(g);
    } else {
        p.setBrush(QColor(0x2c, 0x31, 0x38));
    }
    p.drawRoundedRect(groove, gh / 2, gh / 2);
    return img;
}

// Slider thumb on the key colour (pixel (0, 0) is the key). Drawn without
// antialiasing at the edge, so no pixel blends with the key.
QImage Thumb(int width, int height, bool active) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(kKey);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x0a, 0x0b, 0x0d));
    p.setBrush(active ? kAccent.lighter(120) : QColor(0xd8, 0xdc, 0xe1));
    if (width == height)
        p.drawEllipse(QRect(0, 0, width - 1, height - 1));
    else
        p.drawRoundedRect(QRect(0, 0, width - 1, height - 1), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(active ? QColor(0xff, 0xff, 0xff) : QColor(0x80, 0x88, 0x92));
    p.drawEllipse(QRect(width / 2 - 1, height / 2 - 1, 3, 3));
    return img;
}

// The pane's background picture (1280 x 720): a night road under a dim sky.
// Only its edge strips are seen, as letterbox or pillarbox bars.
QImage PaneBackground() {
    const int w = 1280, h = 720;
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, h * 0.55);
    sky.setColorAt(0, QColor(0x0a, 0x0d, 0x14));
    sky.setColorAt(1, QColor(0x1c, 0x24, 0x33));
    p.fillRect(QRect(0, 0, w, h), sky);
    QLinearGradient ground(0, h * 0.55, 0, h);
    ground.setColorAt(0, QColor(0x14, 0x16, 0x19));
    ground.setColorAt(1, QColor(0x08, 0x09, 0x0a));
    p.fillRect(QRectF(0, h * 0.55, w, h * 0.45), ground);
    QRadialGradient glow(QPointF(w / 2.0, h * 0.55), w * 0.35);
    glow.setColorAt(0, QColor(0x3a, 0x4a, 0x66, 120));
    glow.setColorAt(1, QColor(0x3a, 0x4a, 0x66, 0));
    p.fillRect(QRectF(0, 0, w, h * 0.55), glow);
    QPainterPath road;
    road.moveTo(w * 0.47, h * 0.55);
    road.lineTo(w * 0.53, h * 0.55);
    road.lineTo(w * 0.95, h);
    road.lineTo(w * 0.05, h);
    road.closeSubpath();
    p.fillPath(road, QColor(0x1b, 0x1d, 0x21));
    p.setPen(QPen(QColor(0x6a, 0x6e, 0x74), 3));
    for (int i = 0; i < 6; ++i) {  // centre dashes, closer together far away
        double t0 = std::pow(i / 6.0, 1.6), t1 = std::pow((i + 0.5) / 6.0, 1.6);
        double y0 = h * 0.55 + t0 * h * 0.45, y1 = h * 0.55 + t1 * h * 0.45;
        p.setPen(QPen(QColor(0x6a, 0x6e, 0x74), 1 + 5 * t1));
        p.drawLine(QPointF(w / 2.0, y0), QPointF(w / 2.0, y1));
    }
    for (int i = 0; i < 60; ++i) {  // a few stars, placed by a fixed sequence
        int sx = (i * 7919) % w, sy = (i * 104729) % static_cast<int>(h * 0.45);
        p.fillRect(QRect(sx, sy, 1, 1), QColor(0x8a, 0x92, 0xa0));
    }
    return img;
}

// The picture of the pane's bitmap mode (no video), stretched over the
// pane; its size is also the logo's (the logo control takes it).
constexpr int kLogoW = 168, kLogoH = 32;
QImage NoVideo() {
    const int w = kLogoW, h = kLogoH;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(0x10, 0x12, 0x15));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QColor c(0x3a, 0x40, 0x48);
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(66, 9, 24, 15), 3, 3);
    QPainterPath lens;
    lens.moveTo(90, 14);
    lens.lineTo(100, 9);
    lens.lineTo(100, 24);
    lens.lineTo(90, 19);
    lens.closeSubpath();
    p.fillPath(lens, c);
    p.drawLine(QPointF(62, 28), QPointF(104, 4));
    return img;
}

// The logo at the dialog's top left: a lens and the name, drawn without
// antialiasing on pure red, the colour its control leaves transparent (an
// edge blended with red would show as a pink seam on the skin).
QImage Logo() {
    QImage img(kLogoW, kLogoH, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2d, 0x32, 0x39));
    p.drawEllipse(QRect(2, 3, 26, 26));
    p.setBrush(kAccent);
    p.drawEllipse(QRect(8, 9, 14, 14));
    p.setBrush(QColor(0x10, 0x12, 0x15));
    p.drawEllipse(QRect(12, 13, 6, 6));
    QFont font("Liberation Sans");
    font.setPixelSize(20);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(kGlyph);
    p.drawText(QRect(34, 2, kLogoW - 34, 22), Qt::AlignLeft | Qt::AlignVCenter, "KESTRA");
    font.setPixelSize(9);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(0x8a, 0x92, 0xa0));
    p.drawText(QRect(35, 22, kLogoW - 35, 10), Qt::AlignLeft | Qt::AlignVCenter, "DRIVE RECORDER VIEWER");
    return img;
}

// The splash picture on grey 128, the splash window's colour key.
QImage Splash() {
    const int w = 400, h = 240;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 128));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(0x2d, 0x32, 0x39));
    g.setColorAt(1, QColor(0x14, 0x16, 0x19));
    p.setPen(QPen(kAccent, 2));
    p.setBrush(g);
    p.drawRoundedRect(QRect(2, 2, w - 5, h - 5), 18, 18);
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont font("Liberation Sans");
    font.setPixelSize(40);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kGlyph);
    p.drawText(QRect(0, 70, w, 60), Qt::AlignCenter, "KESTRA");
    font.setPixelSize(15);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(0x8a, 0x92, 0xa0));
    p.drawText(QRect(0, 130, w, 30), Qt::AlignCenter, "Drive recorder viewer");
    return img;
}

// The G-sensor graph's legend, copied to the graph at (0, 15): the axis in
// the left 20 pixels, then a grid that the graph tiles from x = 20 on (the
// part right of x = 20 repeats every width - 20 pixels). zero is the row of
// 0 G and g the pixels per G, as the graph draws its curves.
QImage Legend(int width, int height, int zero, int g) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor grid(0x2a, 0x30, 0x37), axis(0x5a, 0x60, 0x69);
    const int step = (width - 20) / 4;
    p.setPen(grid);
    for (int x = 20; x < width; x += step) p.drawLine(x, 0, x, height - 1);
    p.setPen(QPen(grid, 1, Qt::DotLine));
    for (int y : {zero - g, zero + g}) p.drawLine(20, y, width - 1, y);
    p.setPen(axis);
    p.drawLine(20, zero, width - 1, zero);
    p.drawLine(19, 0, 19, height - 1);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font("Liberation Sans");
    font.setPixelSize(height < 100 ? 7 : 10);
    p.setFont(font);
    p.setPen(kGlyph);
    const int th = font.pixelSize() + 2;
    const struct { int y; const char* text; } labels[] = {
        {zero - g, height < 100 ? "1" : "1G"}, {zero, "0"}, {zero + g, height < 100 ? "-1" : "-1G"}};
    for (const auto& l : labels)
        p.drawText(QRect(0, std::clamp(l.y - th / 2, 0, height - th), 18, th), Qt::AlignRight | Qt::AlignVCenter, l.text);
    return img;
}

bool Save(const QString& dir, int id, const QImage& img) { return SaveBitmap(dir, id, img); }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString dir = argc > 1 ? argv[1] : ".";
    struct StripDef { int id; int w, h; Glyph g; bool flat; int y0 = 0; };
    const StripDef strips[] = {
        {149, 180, 24, Glyph::Stop, false},     {151, 184, 18, Glyph::Exit, true, 1},
        {152, 180, 24, Glyph::Pause, false},    {153, 180, 24, Glyph::Play, false},
        {154, 180, 24, Glyph::Save, false},     {155, 104, 18, Glyph::Min, true, 1},
        {159, 180, 24, Glyph::Next, false},     {160, 180, 24, Glyph::Back, false},
        {161, 180, 24, Glyph::ToolBox, false},  {162, 180, 24, Glyph::Open, false},
        {189, 180, 24, Glyph::Delete, false},   {1005, 180, 24, Glyph::Snapshot, false},
        // Run-time buttons: the small row at the bottom right and the view sizes.
        {198, 96, 24, Glyph::Unlock, false},    {196, 96, 24, Glyph::GSensor, false},
        {195, 96, 24, Glyph::Map, false},       {177, 96, 16, Glyph::ViewLarge, true, 20},
        {178, 96, 16, Glyph::ViewMedium, true, 20}, {179, 96, 16, Glyph::ViewSmall, true, 20},
        {202, 160, 14, Glyph::Kmh, true, 19},       {203, 160, 14, Glyph::Mph, true, 19},
        {204, 96, 24, Glyph::CardCheck, false}, {224, 96, 24, Glyph::Blank, false},
        {246, 96, 24, Glyph::Kml, false},       {256, 96, 24, Glyph::Rotate, false},
        {257, 96, 24, Glyph::RepeatOn, false},  {258, 96, 24, Glyph::RepeatOff, false},
    };
    bool ok = true;
    for (const auto& s : strips) ok &= Save(dir, s.id, Strip(s.w, s.h, s.g, s.flat, s.y0));
    ok &= Save(dir, 148, Background());
    // Position slider channels for panes of 640, 848 and 1280 pixels (+4).
    ok &= Save(dir, 341, Channel(644, 11, false));
    ok &= Save(dir, 344, Channel(644, 11, true));
    ok &= Save(dir, 342, Channel(852, 11, false));
    ok &= Save(dir, 345, Channel(852, 11, true));
    ok &= Save(dir, 343, Channel(1284, 11, false));
    ok &= Save(dir, 346, Channel(1284, 11, true));
    // Screens up to 800 wide: the pane of 640 less (1024 - 800) / 2.
    ok &= Save(dir, 272, Channel(532, 11, false));
    ok &= Save(dir, 273, Channel(532, 11, true));
    ok &= Save(dir, 347, Thumb(11, 11, false));
    ok &= Save(dir, 348, Thumb(11, 11, true));
    // Volume slider (100 x 13).
    ok &= Save(dir, 190, Channel(100, 13, false));
    ok &= Save(dir, 191, Channel(100, 13, true));
    ok &= Save(dir, 192, Thumb(9, 13, false));
    ok &= Save(dir, 194, Thumb(9, 13, true));
    ok &= Save(dir, 199, NoVideo());
    ok &= Save(dir, 271, Logo());
    ok &= Save(dir, 205, Splash());
    ok &= Save(dir, 275, PaneBackground());
    // G-sensor legends: docked under the pane (54 high: 0 G at row 33 of the
    // graph, 14 pixels per G) and in the one-pane view (720 high: 0 G at
    // row 366, 288 pixels per G), less the 15 rows above the legend.
    ok &= Save(dir, 223, Legend(160, 35, 33 - 15, 14));
    ok &= Save(dir, 276, Legend(160, 700, 366 - 15, 288));
    return ok ? 0 : 1;
}
