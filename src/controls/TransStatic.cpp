#include "controls/TransStatic.h"

#include <QPainter>

#include "controls/SkinBitmaps.h"

CTransStatic::CTransStatic(QWidget* parent) : QLabel(parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    SetTextColour(0);
}

void CTransStatic::SetTextColour(uint32_t c) {
    m_crText = c;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(skin::RgbFromColorRef(c)));
    setPalette(pal);
    update();
}

void CTransStatic::SetBitmap(const QImage& img) {
    // Red becomes transparent: the mask keeps every pixel that is not red.
    QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFF0000) line[x] = 0;
    }
    m_bmp = argb;
    update();
}

void CTransStatic::paintEvent(QPaintEvent* e) {
    if (m_bmp.isNull()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.drawImage(0, 0, m_bmp);
}
