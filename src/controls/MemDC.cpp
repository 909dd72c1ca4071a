#include "controls/MemDC.h"

#include <QPaintDevice>
#include <QPaintEngine>

namespace Foo {

CMemDC::CMemDC(QPainter* target, const QRect* rect, bool copyBackground) : m_pTarget(target) {
    if (!target || !target->isActive()) return;
    QPaintDevice* dev = target->device();
    const bool printing = dev && dev->devType() == QInternal::Printer;
    if (rect)
        m_rect = *rect;
    else if (target->hasClipping())
        m_rect = target->clipBoundingRect().toAlignedRect();
    else
        m_rect = target->window();
    if (printing || m_rect.isEmpty()) {
        m_pDC = target;  // straight into the target
        return;
    }
    m_bMemDC = true;
    const qreal dpr = dev ? dev->devicePixelRatioF() : 1.0;
    m_bitmap = QImage(m_rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    m_bitmap.setDevicePixelRatio(dpr);
    const QImage* src = dev && dev->devType() == QInternal::Image ? static_cast<const QImage*>(dev) : nullptr;
    if (copyBackground && src) {
        // The target's pixels under the rectangle, through its transform.
        const QRect devRect = target->transform().mapRect(m_rect);
        m_bitmap.fill(Qt::transparent);
        QPainter copy(&m_bitmap);
        copy.drawImage(QRect(QPoint(0, 0), m_rect.size()), *src, devRect);
    } else if (copyBackground) {
        m_bitmap.fill(Qt::transparent);
    } else {
        const QBrush bg = target->background();
        m_bitmap.fill(bg.style() == Qt::NoBrush ? QColor(Qt::white) : bg.color());
    }
    m_own = std::make_unique<QPainter>(&m_bitmap);
    m_own->setFont(target->font());
    m_own->setPen(target->pen());
    m_own->setBrush(target->brush());
    m_own->setBackground(target->background());
    // The same logical coordinates as the target.
    m_own->translate(-m_rect.topLeft());
    m_pDC = m_own.get();
}

CMemDC::~CMemDC() {
    if (!m_bMemDC) return;
    m_own->end();
    m_own.reset();
    m_pTarget->drawImage(m_rect.topLeft(), m_bitmap);
}

}  // namespace Foo
