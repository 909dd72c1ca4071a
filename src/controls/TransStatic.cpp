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

void CTransStatic::TakeBackgroundCopy() {
    QWidget* parent = parentWidget();
    if (!parent || isWindow() || size().isEmpty()) return;
    // The parent alone (its background and its own painting), not its
    // children: this control among them would be drawn into its own copy.
    QImage copy(size(), QImage::Format_ARGB32_Premultiplied);
    copy.fill(Qt::transparent);
    parent->render(&copy, QPoint(0, 0), QRegion(geometry()), QWidget::DrawWindowBackground);
    m_background = copy;
}

void CTransStatic::paintEvent(QPaintEvent* e) {
    if (m_background.isNull() || m_background.size() != size()) TakeBackgroundCopy();
    {
        QPainter p(this);
        if (!m_background.isNull()) p.drawImage(0, 0, m_background);
        if (!m_bmp.isNull()) {
            p.drawImage(0, 0, m_bmp);
            return;
        }
    }
    QLabel::paintEvent(e);
}
